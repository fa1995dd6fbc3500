#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/BaseCoreImpl.h"
#include "core/FaceGeometry.h"
#include "core/ImageOps.h"
#include "core/StageSupport.h"

namespace {

constexpr int kEyeSide = 128;
constexpr int kFaceSide = 112;

// One eye of the 98-point layout: the landmark indices of its two corners
// (x read) and its two lids (y read), and the document key of its state.
struct Eye {
  int cornerA, lidB, cornerC, lidD;
  const char* key;
};
constexpr Eye kEyes[] = {{60, 62, 64, 66, "righteyeopen"}, {68, 70, 72, 74, "lefteyeopen"}};

int saturatedSum(int a, int b) {
  return static_cast<int>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
}

// The face box as a frame rectangle, clipped to the frame.
facecore::PixelRect faceCrop(const facecore::FaceBox& box, const CorvaneImageStruct& image) {
  const facecore::PixelRect rect{box.left, box.top, saturatedSum(box.left, box.width),
                                 saturatedSum(box.top, box.height)};
  return facecore::clipRect(rect, image.width, image.height);
}

// Calls visit(i, crop) for faces i = 0 .. "face_num" - 1 with the face box
// clipped to the frame. A box outside the frame (detection gives an empty
// one for a face beyond the edge) is skipped; visit returning false ends
// the walk with false.
template <typename Visit>
bool forEachFaceBox(nlohmann::json& document, const CorvaneImageStruct& image, Visit visit) {
  const int faceCount = document["face_num"].get<int>();
  for (int i = 0; i < faceCount; ++i) {
    const facecore::FaceBox box = facecore::readBox(document.at("face_list").at(i).at("location"));
    const facecore::PixelRect crop = faceCrop(box, image);
    if (!crop.empty() && !visit(i, crop)) return false;
  }
  return true;
}

// Runs a face-box model on its clipped box and returns a host copy of the
// named output; null when the output is missing or holds fewer than
// minValues values (the stage reports it).
std::unique_ptr<VYNTRX::Tensor> runFaceBoxModel(ModelSlot& slot, const char* modelName,
                                                const CorvaneImageStruct& image,
                                                const facecore::PixelRect& crop,
                                                const VYNTRX::CV::Matrix& matrix,
                                                const char* outputName, int minValues) {
  const std::vector<unsigned char> pixels = facecore::cropForModel(slot, modelName, image, crop);
  facecore::convertAndRun(slot, pixels.data(), crop.width(), crop.height(), image.channels, matrix);
  const VYNTRX::Tensor* output = slot.interpreter->getSessionOutput(slot.session, outputName);
  if (output == nullptr || output->elementSize() < minValues) return nullptr;
  return facecore::hostCopy(output);
}

std::unique_ptr<VYNTRX::Tensor> runOcclusionModel(ModelSlot& slot, const CorvaneImageStruct& image,
                                                  const facecore::PixelRect& crop) {
  return runFaceBoxModel(slot, "FaceOcc_model", image, crop,
                         facecore::letterboxMatrix(crop.width(), crop.height(), kFaceSide), "output", 2);
}

std::unique_ptr<VYNTRX::Tensor> runQualityModel(ModelSlot& slot, const CorvaneImageStruct& image,
                                                const facecore::PixelRect& crop) {
  return runFaceBoxModel(slot, "FaceQuality_model", image, crop,
                         facecore::stretchMatrix(crop.width(), crop.height(), kFaceSide),
                         "quality_score", 1);
}

std::unique_ptr<VYNTRX::Tensor> runEyeModel(ModelSlot& slot, const CorvaneImageStruct& image,
                                            const facecore::PixelRect& crop) {
  const std::vector<unsigned char> pixels = facecore::cropForModel(slot, "EyeBlink_model", image, crop);
  facecore::convertAndRun(slot, pixels.data(), crop.width(), crop.height(), image.channels,
                          facecore::letterboxMatrix(crop.width(), crop.height(), kEyeSide));
  return facecore::hostCopy(facecore::defaultOutput(slot));
}

// The eye square clipped to the frame, from the corner columns and lid rows.
facecore::PixelRect eyeCrop(int a, int b, int c, int d, const CorvaneImageStruct& image) {
  return facecore::clipRect(facecore::eyeSquare(a, b, c, d), image.width, image.height);
}

// The frame's face boxes clipped to the frame, read without changing the
// document, up to the first face that cannot be read; empty crops are
// left out as the stages skip them.
std::vector<facecore::PixelRect> detectedCrops(const nlohmann::json& document,
                                               const CorvaneImageStruct& image) {
  std::vector<facecore::PixelRect> crops;
  try {
    const int faceCount = document.at("face_num").get<int>();
    for (int i = 0; i < faceCount; ++i) {
      const facecore::PixelRect crop =
          faceCrop(facecore::readBox(document.at("face_list").at(i).at("location")), image);
      if (!crop.empty()) crops.push_back(crop);
    }
  } catch (const std::exception&) {
    // The stage itself meets the same fault and reports it.
  }
  return crops;
}

// Records the runs of a face-box model up to the first that fails.
template <typename Run>
void prefetchFaceBoxes(const nlohmann::json& detected, const CorvaneImageStruct& image,
                       facecore::AheadQueue& queue, Run run) {
  for (const facecore::PixelRect& crop : detectedCrops(detected, image)) {
    queue.record(crop, [&] { return run(crop); });
    if (queue.lastFailed() || !queue.runs.back().output) break;
  }
}

// Softmax probability of the second of two classes. The plain form
// overflows to inf / inf for large logits; the equivalent logistic form
// stands in then.
float secondClassProbability(float o0, float o1) {
  const float e0 = std::exp(o0);
  const float e1 = std::exp(o1);
  const float sum = e0 + e1;
  if (std::isfinite(sum) && sum > 0.0f) return e1 / sum;
  return 1.0f / (1.0f + std::exp(o0 - o1));
}

}  // namespace

bool BaseCore::BaseCoreImpl::BlinkDetection(CorvaneImageStruct image, nlohmann::json& document) {
  try {
    const int faceCount = document["face_num"].get<int>();
    for (int i = 0; i < faceCount; ++i) {
      const nlohmann::json face = document.at("face_list").at(i);
      const nlohmann::json& points = face.at("landmark72");
      for (const Eye& eye : kEyes) {
        const int a = points.at(eye.cornerA).at(0).get<int>();
        const int b = points.at(eye.lidB).at(1).get<int>();
        const int c = points.at(eye.cornerC).at(0).get<int>();
        const int d = points.at(eye.lidD).at(1).get<int>();
        // The eye square is clipped to the frame like the landmark crop; an
        // eye wholly outside it (or of zero width) gets no state.
        const facecore::PixelRect crop = eyeCrop(a, b, c, d, image);
        if (crop.empty()) continue;

        const auto host = facecore::takeOrRun(ahead != nullptr ? &ahead->eye : nullptr, crop,
                                              [&] { return runEyeModel(eyeBlink, image, crop); });
        if (host->elementSize() < 2) throw std::runtime_error("the eye-state output holds fewer than 2 values");
        const float* o = host->host<float>();
        document["face_list"][i][eye.key] = o[1] > o[0];
      }
    }
    return true;
  } catch (const std::exception& e) {
    return facecore::reportStageFailure(document, "BlinkDetection",
                                        "An exception occurred during blink detection: ", e);
  }
}

bool BaseCore::BaseCoreImpl::FaceOccDetection(CorvaneImageStruct image, nlohmann::json& document) {
  try {
    return forEachFaceBox(document, image, [&](int i, const facecore::PixelRect& crop) {
      const auto host =
          facecore::takeOrRun(ahead != nullptr ? &ahead->occlusion : nullptr, crop,
                              [&] { return runOcclusionModel(faceOcc, image, crop); });
      if (!host) {
        facecore::reportMissingOutput();
        return false;
      }
      const float* o = host->host<float>();
      document["face_list"][i]["quality"]["occlusion"] =
          static_cast<double>(secondClassProbability(o[0], o[1]));
      return true;
    });
  } catch (const std::exception& e) {
    return facecore::reportStageFailure(document, "FaceOccDetection",
                                        "An exception occurred during occlusion detection: ", e);
  }
}

bool BaseCore::BaseCoreImpl::FaceQualityDetection(CorvaneImageStruct image,
                                                  nlohmann::json& document) {
  try {
    return forEachFaceBox(document, image, [&](int i, const facecore::PixelRect& crop) {
      const auto host =
          facecore::takeOrRun(ahead != nullptr ? &ahead->quality : nullptr, crop,
                              [&] { return runQualityModel(faceQuality, image, crop); });
      if (!host) {
        facecore::reportMissingOutput();
        return false;
      }
      document["face_list"][i]["quality"]["quality_score"] =
          static_cast<double>(host->host<float>()[0]);
      return true;
    });
  } catch (const std::exception& e) {
    return facecore::reportStageFailure(document, "FaceQualityDetection",
                                        "An exception occurred during quality score detection: ", e);
  }
}

void BaseCore::BaseCoreImpl::PrefetchEyes(CorvaneImageStruct image,
                                          const std::vector<PointList>& facePoints,
                                          facecore::AheadQueue& queue) {
  // The eye crops in the order the stage runs them.
  std::vector<facecore::PixelRect> crops;
  for (const PointList& points : facePoints) {
    if (points.size() <= 74) break;
    for (const Eye& eye : kEyes) {
      const facecore::PixelRect crop =
          eyeCrop(points[eye.cornerA].first, points[eye.lidB].second, points[eye.cornerC].first,
                  points[eye.lidD].second, image);
      if (!crop.empty()) crops.push_back(crop);
    }
  }
  // The stage stops at a run that raised or gave fewer than 2 values.
  auto stops = [](const facecore::AheadRun& run) { return run.error || run.output->elementSize() < 2; };

  if (crops.size() >= 2 && eyesSideBySide && eyeBlinkSecond.loaded() && pool) {
    // Two lanes, each on its own session: the calling thread takes the
    // even runs on eyeBlink, a worker the odd ones on eyeBlinkSecond. A
    // lane ends after a run the stage stops at, and skips runs after the
    // earliest such run of either lane; the runs are then queued in the
    // stage's order up to that one or up to the first run not made.
    std::vector<facecore::AheadRun> runs(crops.size());
    std::vector<char> made(crops.size(), 0);
    std::atomic<size_t> stopAt{crops.size()};
    auto lane = [&](ModelSlot& slot, size_t first) {
      for (size_t i = first; i < crops.size() && i < stopAt.load(); i += 2) {
        const facecore::PixelRect& crop = crops[i];
        runs[i] = facecore::runAhead(crop, [&] { return runEyeModel(slot, image, crop); });
        made[i] = 1;
        if (stops(runs[i])) {
          size_t seen = stopAt.load();
          while (i < seen && !stopAt.compare_exchange_weak(seen, i)) {
          }
          return;
        }
      }
    };
    std::vector<std::function<void()>> jobs;
    jobs.emplace_back([&] { lane(eyeBlink, 0); });
    jobs.emplace_back([&] { lane(eyeBlinkSecond, 1); });
    if (pool->runAll(jobs)) {
      for (size_t i = 0; i < crops.size() && made[i]; ++i) {
        queue.runs.push_back(std::move(runs[i]));
        if (stops(queue.runs.back())) break;
      }
      return;
    }
  }
  for (const facecore::PixelRect& crop : crops) {
    queue.record(crop, [&] { return runEyeModel(eyeBlink, image, crop); });
    if (stops(queue.runs.back())) return;
  }
}

void BaseCore::BaseCoreImpl::PrefetchOcclusion(CorvaneImageStruct image,
                                               const nlohmann::json& detected,
                                               facecore::FrameAhead& out) {
  prefetchFaceBoxes(detected, image, out.occlusion,
                    [&](const facecore::PixelRect& crop) { return runOcclusionModel(faceOcc, image, crop); });
}

void BaseCore::BaseCoreImpl::PrefetchQuality(CorvaneImageStruct image, const nlohmann::json& detected,
                                             facecore::FrameAhead& out) {
  prefetchFaceBoxes(detected, image, out.quality, [&](const facecore::PixelRect& crop) {
    return runQualityModel(faceQuality, image, crop);
  });
}
