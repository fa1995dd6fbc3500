// The handler chain's own share of a frame: processed after the analysis
// (compact text of the document, reading it into records, the face gate,
// occlusion gate, best-frame scorer and a running blink action with its two
// reports), for a one-face document with 98 + 98 landmarks.
//
// The face analysis core is replaced at link time by a stand-in that moves
// in a document prepared outside the timed region, so the figure holds no
// inference and no copy; BM_DocumentCopy shows what one such copy would
// cost. The core's own per-frame work is bench_core's.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Machine.h"
#include "chain/AuthenticationContext.h"
#include "chain/DefaultStrategies.h"
#include "chain/FaceDetectionHandler.h"
#include "chain/FaceScoreDetectionHandler.h"
#include "chain/OcclusionDetectionHandler.h"
#include "chain/RealAuthenticationHandlerChain.h"
#include "chain/StrategyHandler.h"
#include "chain/TerminatorHandler.h"
#include "core/BaseCore.h"
#include "records/ConfigManager.h"
#include "face/VarnelFaceDetectionService.h"

namespace {

// Values as the core writes them: doubles of float results.
double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

nlohmann::json landmarks(int dx, int dy) {
  nlohmann::json points = nlohmann::json::array();
  for (int i = 0; i < 98; ++i)
    points.push_back({220 + dx + (i * 7) % 200, 140 + dy + (i * 13) % 200});
  return points;
}

const nlohmann::json& oneFaceDocument() {
  static const nlohmann::json document = [] {
    nlohmann::json face = {
        {"location", {{"left", 220}, {"top", 140}, {"width", 200}, {"height", 200}}},
        {"face_probability", f32(0.987)},
        {"face_ratio", f32(0.3125)},
        {"landmark72", landmarks(0, 0)},
        {"landmarkPFLD", landmarks(1, 1)},
        {"shake_head", 0},
        {"open_mouth", false},
        {"righteyeopen", true},
        {"lefteyeopen", true},
        {"quality",
         {{"occlusion", f32(0.04)},
          {"quality_score", f32(0.83)},
          {"brightness", f32(61.5)},
          {"clarity", f32(47.25)}}},
        {"pose", {{"pitch", f32(-3.2)}, {"yaw", f32(4.7)}, {"roll", f32(1.1)}}},
    };
    return nlohmann::json{{"face_list", {face}}, {"face_num", 1}, {"message", "Success"}};
  }();
  return document;
}

// Documents waiting to be handed out, refilled outside the timed region.
std::vector<nlohmann::json> prepared;

void prepare(size_t count) { prepared.assign(count, oneFaceDocument()); }

}  // namespace

// The stand-in core: the analysis is over, its document is ready.
class BaseCore::BaseCoreImpl {};
BaseCore::BaseCore() = default;
BaseCore::~BaseCore() = default;
bool BaseCore::Build(const char*, ImageFormat, nlohmann::json) { return true; }
bool BaseCore::InferSingleImageFromBuffer(CorvaneImageStruct, nlohmann::json,
                                          nlohmann::json& document) {
  if (prepared.empty()) {
    document = oneFaceDocument();
  } else {
    document = std::move(prepared.back());
    prepared.pop_back();
  }
  return true;
}
VarnelFaceDetectionService::VarnelFaceDetectionService(const void*, size_t, ImageFormat) {}
VarnelFaceDetectionService::~VarnelFaceDetectionService() = default;

namespace {

constexpr int kWidth = 640, kHeight = 480;

// A blink run that never completes: the eyes stay open, so every frame
// goes through every handler up to the strategy and sends 100, 201, 201.
void BM_ChainProcessed(benchmark::State& state) {
  ConfigManager* config = ConfigManager::getInstance();
  config->livenessCombinations = {"faceBlinkLiveness"};
  config->isOpenQualityCheck = true;

  std::vector<std::unique_ptr<AuthenticationHandler>> handlers;
  handlers.push_back(std::make_unique<FaceDetectionHandler>());
  handlers.push_back(std::make_unique<OcclusionDetectionHandler>());
  handlers.push_back(std::make_unique<FaceScoreDetectionHandler>());
  auto strategies = std::make_unique<StrategyHandler>();
  strategies->strategies.push_back(getDefaultStrategies().at("faceBlinkLiveness").get());
  handlers.push_back(std::move(strategies));
  handlers.push_back(std::make_unique<TerminatorHandler>());
  realAuthenticationHandlerChain.setHandlers(std::move(handlers));

  VarnelFaceDetectionService service(static_cast<const void*>(nullptr), 0, ImageFormatCode::RGB);
  AuthenticationContext context;
  context.service = &service;
  context.core = &service.core;
  context.coreConfig = {{"infer_facedetection_model", true},
                        {"infer_eyeblink_model", true},
                        {"shake_head_ratio", 0},
                        {"open_mouth_distance", 0},
                        {"infer_pose_estimation", true},
                        {"infer_brightness_analysis", true},
                        {"infer_clarity_analysis", true},
                        {"infer_facequality_model", true},
                        {"infer_facescore_model", true}};
  size_t received = 0;
  context.actionStateCallback = [&](int, FaceResult::Face face, std::string message, int) {
    received += face.landmark72.size() + message.size();
  };
  context.actionDoneCallback = [&](int code) { received += static_cast<size_t>(code); };

  std::vector<unsigned char> nv21(kWidth * kHeight * 3 / 2, 128);
  std::vector<unsigned char> rgb(kWidth * kHeight * 3, 90);
  context.image = CorvaneImageStruct{
      rgb.data(), nv21.data(), kHeight, kWidth, kWidth, kHeight, 3, 0, 0, ImageFormatCode::RGB};
  for (int i = 0; i < 4; ++i) realAuthenticationHandlerChain.processed(&context);  // past the hold

  constexpr size_t kBatch = 16;  // small enough to stay in cache, like a fresh document
  for (auto _ : state) {
    if (prepared.empty()) {
      state.PauseTiming();
      prepare(kBatch);
      state.ResumeTiming();
    }
    ++context.image.frameIndex;
    benchmark::DoNotOptimize(realAuthenticationHandlerChain.processed(&context));
  }
  prepared.clear();
  benchmark::DoNotOptimize(received);
  if (context.finished || context.blinkDone) state.SkipWithError("the run was meant to stay open");
  realAuthenticationHandlerChain.setHandlers({});
}

void BM_DocumentCopy(benchmark::State& state) {
  for (auto _ : state) {
    nlohmann::json document = oneFaceDocument();
    benchmark::DoNotOptimize(document);
  }
}

BENCHMARK(BM_ChainProcessed)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_DocumentCopy)->Unit(benchmark::kMicrosecond)->Repetitions(9);

}  // namespace

BENCHMARK_MAIN();
