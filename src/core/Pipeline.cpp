#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/BaseCoreImpl.h"
#include "core/ImageQuality.h"

namespace {

// A switch is on only when it holds the JSON boolean true.
bool switchedOn(const nlohmann::json& switches, const char* key) {
  const auto it = switches.find(key);
  return it != switches.end() && *it == true;
}

// Which of the stages after detection a frame asks for.
struct StagePlan {
  bool landmark = false;
  bool eyes = false;
  bool occlusion = false;
  bool quality = false;
  bool pfld = false;
  bool brightness = false;
};

// Runs the models of the planned stages ahead of them, side by side: the
// landmark and eye runs on the calling thread (every second eye run on a
// worker, on the second eye-state session), the others on the core's
// pool. Each job reads `detected` (the document as detection left it) and
// the frame, and records into its own part of `out`. False, with `out`
// empty, when fewer than two jobs would run (the eye runs count as two),
// the frame has no face to analyse or the pool has no threads: the stages
// then run their models in turn.
bool runStagesAhead(BaseCore::BaseCoreImpl& core, const CorvaneImageStruct& image,
                    const nlohmann::json& document, const StagePlan& plan, facecore::FrameAhead& out) {
  try {
    const nlohmann::json detected = document;
    const auto faceCount = detected.find("face_num");
    if (faceCount == detected.end() || !faceCount->is_number_integer() || *faceCount < 1) return false;
    std::vector<std::function<void()>> jobs;
    if (plan.landmark) {
      jobs.emplace_back([&] { core.PrefetchLandmarksAndEyes(image, detected, plan.eyes, out); });
    }
    if (plan.pfld) jobs.emplace_back([&] { core.PrefetchPFLD(image, detected, out); });
    if (plan.occlusion) jobs.emplace_back([&] { core.PrefetchOcclusion(image, detected, out); });
    if (plan.quality) jobs.emplace_back([&] { core.PrefetchQuality(image, detected, out); });
    if (plan.brightness) {
      jobs.emplace_back([&] {
        out.brightness =
            calculateRelativeBrightnessScore(image.pixels, image.width, image.height, image.channels);
        out.brightnessReady = true;
      });
    }
    // Landmarks and eyes alone are worth it when the eyes go side by side.
    if (jobs.size() < 2 && !(plan.eyes && core.eyesSideBySide)) return false;
    if (!core.pool) core.pool = std::make_unique<StagePool>(3);
    if (!core.pool->start()) return false;
    // The second eye-state session is made before the jobs start, while no
    // thread runs the eye model.
    if (plan.eyes && core.eyesSideBySide) core.PrepareSecondEyeSession();
    if (core.pool->runAll(jobs)) return true;
  } catch (const std::exception&) {
    // Out of memory before any job ran: the stages run in turn.
  }
  out = facecore::FrameAhead{};
  return false;
}

// Points the core at the frame's runs made ahead while it lives.
class AheadScope {
 public:
  AheadScope(facecore::FrameAhead*& slot, facecore::FrameAhead* frame) : slot_(slot) { slot_ = frame; }
  ~AheadScope() { slot_ = nullptr; }
  AheadScope(const AheadScope&) = delete;
  AheadScope& operator=(const AheadScope&) = delete;

 private:
  facecore::FrameAhead*& slot_;
};

}  // namespace

bool BaseCore::BaseCoreImpl::InferSingleImageFromBuffer(CorvaneImageStruct image,
                                                        nlohmann::json switches,
                                                        nlohmann::json& document) {
  // A switch document that is not an object or null raises the JSON
  // library's type error to the caller from here.
  validateAndSetJsonKeys(switches, stageKeys);

  try {
    std::string error;
    if (!validateMouthAndShakeParams(switches, error)) {
      document["message"] = "Parameter validation failed: " + error;
      document["success"] = false;
      return false;
    }

    // Both measures are required: an absent one reads as null and raises
    // the JSON library's type error.
    const float mouthDistance = switches["open_mouth_distance"].get<float>();
    const float shakeRatio = switches["shake_head_ratio"].get<float>();

    document["message"] = "Success";

    // The results of the stages before brightness are not examined: a
    // failed stage leaves its report in the document and the next one runs.
    if (switchedOn(switches, "infer_facedetection_model")) InferFaceDetection(image, document);

    // The stages below read the frame and what detection wrote; eye state
    // and pose also read the 98 points. Their models may run ahead, side by
    // side; the stages then take those answers in their turn, so the
    // document, its messages and the standard-error lines are the ones the
    // stages in turn give.
    facecore::FrameAhead frameAhead;
    bool ranAhead = false;
    if (parallelStages) {
      StagePlan plan;
      plan.eyes = switchedOn(switches, "infer_eyeblink_model");
      plan.landmark = shakeRatio > 0 || plan.eyes || switchedOn(switches, "infer_pose_estimation");
      plan.occlusion = switchedOn(switches, "infer_facequality_model");
      plan.quality = switchedOn(switches, "infer_facescore_model");
      plan.pfld = mouthDistance > 0;
      plan.brightness = switchedOn(switches, "infer_brightness_analysis");
      ranAhead = runStagesAhead(*this, image, document, plan, frameAhead);
      if (ranAhead) ++framesRunAhead;
    }
    const AheadScope scope(ahead, ranAhead ? &frameAhead : nullptr);

    if (shakeRatio > 0) InferFaceLandmark(image, document, shakeRatio);
    if (switchedOn(switches, "infer_eyeblink_model")) {
      if (!(shakeRatio > 0)) InferFaceLandmark(image, document, shakeRatio);
      BlinkDetection(image, document);
    }
    if (switchedOn(switches, "infer_facequality_model")) FaceOccDetection(image, document);
    if (switchedOn(switches, "infer_facescore_model")) FaceQualityDetection(image, document);
    // Validation bounds the distance to 0 .. 100, so the truncation fits.
    if (mouthDistance > 0) InferPFLDLandmark(image, document, static_cast<int>(mouthDistance));
    if (switchedOn(switches, "infer_pose_estimation")) {
      if (!(shakeRatio > 0)) InferFaceLandmark(image, document, shakeRatio);
      InferPoseEstimation(image, document);
    }
    if (switchedOn(switches, "infer_brightness_analysis") && !InferBrightness(image, document)) {
      return false;
    }
    if (switchedOn(switches, "infer_clarity_analysis") && !InferClarity(image, document)) {
      return false;
    }
    return true;
  } catch (const nlohmann::json::exception& e) {
    document["message"] = std::string("JSON error during inference: ") + e.what();
    document["success"] = false;
    std::cerr << "JSON error in InferSingleImageFromBuffer: " << e.what() << std::endl;
    return false;
  } catch (const std::exception& e) {
    document["message"] = std::string("An unexpected error occurred during inference: ") + e.what();
    document["success"] = false;
    std::cerr << "Unexpected error in InferSingleImageFromBuffer: " << e.what() << std::endl;
    return false;
  }
}
