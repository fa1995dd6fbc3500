#pragma once
// Drives the handler chain frame by frame from analysis documents and
// records what reaches the host: state and event reports in order, and the
// images handed off (kind, threaded or not, whose frame's bytes).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chain/AuthenticationContext.h"
#include "chain/DefaultStrategies.h"
#include "chain/FaceDetectionHandler.h"
#include "chain/FaceScoreDetectionHandler.h"
#include "chain/ImageHandoff.h"
#include "chain/OcclusionDetectionHandler.h"
#include "chain/RealAuthenticationHandlerChain.h"
#include "chain/StrategyHandler.h"
#include "chain/TerminatorHandler.h"
#include "chain_fake_core.h"
#include "records/ConfigManager.h"
#include "face/VarnelFaceDetectionService.h"

namespace chaintest {

// Builds one face object of an analysis document; defaults describe a
// steady, frontal, well-placed face with open eyes and a good score.
class F {
 public:
  F ratio(double v) const { return with("face_ratio", v); }
  F prob(double v) const { return with("face_probability", v); }
  F box(double l, double t, double w, double h) const {
    return with("location", {{"left", l}, {"top", t}, {"width", w}, {"height", h}});
  }
  // Eye state as the blink action sees it: right * 2 + left.
  F eyes(int state) const {
    return with("righteyeopen", (state & 2) != 0).with("lefteyeopen", (state & 1) != 0);
  }
  F occ(double v) const {
    F f = *this;
    f.j_["quality"]["occlusion"] = v;
    return f;
  }
  F score(double v) const {
    F f = *this;
    f.j_["quality"]["quality_score"] = v;
    return f;
  }
  F pose(double roll, double yaw, double pitch) const {
    return with("pose", {{"roll", roll}, {"yaw", yaw}, {"pitch", pitch}});
  }
  F shake(int v) const { return with("shake_head", v); }
  F mouth(bool v) const { return with("open_mouth", v); }
  const nlohmann::json& json() const { return j_; }

 private:
  F with(const char* key, nlohmann::json value) const {
    F f = *this;
    f.j_[key] = std::move(value);
    return f;
  }

  nlohmann::json j_ = {{"location", {{"left", 200}, {"top", 150}, {"width", 200}, {"height", 200}}},
                       {"face_probability", 0.95},
                       {"face_ratio", 0.3},
                       {"righteyeopen", true},
                       {"lefteyeopen", true},
                       {"quality", {{"occlusion", 0.1}, {"quality_score", 0.8}}},
                       {"pose", {{"roll", 0}, {"yaw", 0}, {"pitch", 0}}},
                       {"shake_head", 0},
                       {"open_mouth", false}};
};

inline std::string doc(const std::vector<F>& faces, int faceNum = -1) {
  nlohmann::json d = {{"message", "Success"}};
  d["face_num"] = faceNum >= 0 ? faceNum : static_cast<int>(faces.size());
  if (!faces.empty()) {
    d["face_list"] = nlohmann::json::array();
    for (const F& f : faces) d["face_list"].push_back(f.json());
  }
  return d.dump();
}
inline std::string doc(const F& face) { return doc(std::vector<F>{face}); }
inline std::string noFace() { return R"({"face_num":0,"message":"Success"})"; }

struct Report {
  char kind;  // 'S' state, 'E' event, 'I' image delivered on the frame thread
  int code;
  FaceResult::Face face;
  std::string message;
  int frameIndex;
};

struct Delivered {
  int tag;
  bool detachWhenDone;
  bool onFrameThread;
  std::vector<unsigned char> bytes;
  int frameWidth, frameHeight, rotation;
  bool pixelsNull;
};

class RecordingHandoff : public ImageHandoff {
 public:
  void deliver(const SaveImageJob& job) override {
    Delivered d{
        job.imageTag,
        job.detachWhenDone,
        std::this_thread::get_id() == frameThread,
        std::vector<unsigned char>(job.image.frameData, job.image.frameData + job.nv21.size()),
        job.image.frameWidth,
        job.image.frameHeight,
        job.image.rotation,
        job.image.pixels == nullptr};
    if (d.onFrameThread && onFrameThread) onFrameThread(d.tag);
    std::lock_guard<std::mutex> lock(mutex);
    delivered.push_back(std::move(d));
  }
  std::vector<Delivered> take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(delivered, {});
  }

  std::thread::id frameThread = std::this_thread::get_id();
  // Deliveries on the frame thread, in order with the reports.
  std::function<void(int)> onFrameThread;
  std::mutex mutex;
  std::vector<Delivered> delivered;
};

// Every job holds a reference to its receiver until it is freed, so once
// only ours and the installed one remain, every job made so far has been
// delivered and freed.
inline bool waitForJobs(const std::shared_ptr<RecordingHandoff>& receiver, long baseline) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (receiver.use_count() > baseline) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// "S100 I1 E400": the reports of one frame in order, with the images
// delivered on the frame thread among them.
inline std::string codes(const std::vector<Report>& reports, size_t from = 0) {
  std::ostringstream out;
  for (size_t i = from; i < reports.size(); ++i) {
    if (i > from) out << ' ';
    out << reports[i].kind << reports[i].code;
  }
  return out.str();
}

// "7T#5": kind 7, threaded, bytes of frame 5 ("S" for the frame thread).
inline std::string images(const std::vector<Delivered>& list) {
  std::ostringstream out;
  for (size_t i = 0; i < list.size(); ++i) {
    const Delivered& d = list[i];
    if (i) out << ' ';
    out << d.tag
        << (d.detachWhenDone && !d.onFrameThread
                ? 'T'
                : (!d.detachWhenDone && d.onFrameThread ? 'S' : '?'));
    bool uniform = !d.bytes.empty();
    for (unsigned char b : d.bytes) uniform = uniform && b == d.bytes[0];
    if (uniform) {
      out << '#' << static_cast<int>(d.bytes[0]);
    } else {
      out << "#?";
    }
  }
  return out.str();
}

// A chain assembled as the face service assembles it, on a context of its
// own, with the recording callables and receiver installed.
class ChainHarness {
 public:
  static constexpr int kFrameWidth = 4, kFrameHeight = 2;  // NV21: 12 bytes
  static constexpr int kWidth = 640, kHeight = 480;        // upright frame

  ChainHarness(const std::vector<std::string>& actions, bool qualityCheck,
               bool multiFaceCheck = false)
      : savedConfig_(*ConfigManager::getInstance()),
        service_(static_cast<const void*>(nullptr), 0, 1) {
    ConfigManager* config = ConfigManager::getInstance();
    config->livenessCombinations = actions;
    config->isOpenQualityCheck = qualityCheck;
    config->isNeedMultiFaceCheck = multiFaceCheck;

    std::vector<std::unique_ptr<AuthenticationHandler>> list;
    list.push_back(std::make_unique<FaceDetectionHandler>());
    if (qualityCheck) list.push_back(std::make_unique<OcclusionDetectionHandler>());
    list.push_back(std::make_unique<FaceScoreDetectionHandler>());
    auto strategies = std::make_unique<StrategyHandler>();
    for (const std::string& name : actions) {
      auto it = getDefaultStrategies().find(name);
      if (it != getDefaultStrategies().end() && it->second)
        strategies->strategies.push_back(it->second.get());
    }
    list.push_back(std::move(strategies));
    list.push_back(std::make_unique<TerminatorHandler>());
    realAuthenticationHandlerChain.setHandlers(std::move(list));

    context.service = &service_;
    context.core = &service_.core;
    context.coreConfig = {{"infer_facedetection_model", true}};
    context.actionStateCallback = [this](int code, FaceResult::Face face, std::string message,
                                         int index) {
      reports.push_back({'S', code, std::move(face), std::move(message), index});
    };
    context.actionDoneCallback = [this](int code) { reports.push_back({'E', code, {}, {}, 0}); };
    receiver->onFrameThread = [this](int tag) { reports.push_back({'I', tag, {}, {}, 0}); };
    setImageHandoff(receiver);
    fakecore::clear();
  }

  ~ChainHarness() {
    setImageHandoff(nullptr);
    realAuthenticationHandlerChain.setHandlers({});
    *ConfigManager::getInstance() = savedConfig_;
    fakecore::clear();
  }

  // Runs one frame whose NV21 bytes all equal the frame index; returns the
  // chain's result. The bytes are overwritten after the call, so an image
  // handed off later shows whether its job copied them in time.
  bool run(const std::string& document) {
    ++frameIndex_;
    std::vector<unsigned char> nv21(kFrameWidth * kFrameHeight * 3 / 2,
                                    static_cast<unsigned char>(frameIndex_));
    std::vector<unsigned char> rgb(3, 0);
    context.image = CorvaneImageStruct{rgb.data(),   nv21.data(), kHeight, kWidth,      kFrameWidth,
                                       kFrameHeight, 3,           90,      frameIndex_, 1};
    fakecore::pushDocument(document);
    const size_t first = reports.size();
    const int callsBefore = fakecore::calls();
    const bool result = realAuthenticationHandlerChain.processed(&context);
    analysed = fakecore::calls() > callsBefore;
    fakecore::discardScript();
    std::fill(nv21.begin(), nv21.end(), 0xEE);
    EXPECT_TRUE(waitForJobs(receiver, 2)) << "a handed-off job was never freed";
    // Every state report carries the frame's text and index.
    const std::string text = nlohmann::json::parse(document).dump();
    for (size_t i = first; i < reports.size(); ++i) {
      if (reports[i].kind != 'S') continue;
      EXPECT_EQ(reports[i].message, text) << "frame " << frameIndex_;
      EXPECT_EQ(reports[i].frameIndex, frameIndex_);
    }
    return result;
  }

  int frameIndex() const { return frameIndex_; }
  // Whether the last frame reached the analysis core.
  bool analysed = false;

  AuthenticationContext context;
  std::vector<Report> reports;
  std::shared_ptr<RecordingHandoff> receiver = std::make_shared<RecordingHandoff>();

 private:
  ConfigManager savedConfig_;
  VarnelFaceDetectionService service_;
  int frameIndex_ = 0;
};

}  // namespace chaintest
