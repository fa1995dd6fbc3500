#include <iostream>
#include <string>

#include "core/BaseCoreImpl.h"

namespace {

// A switch is on only when it holds the JSON boolean true.
bool switchedOn(const nlohmann::json& switches, const char* key) {
  const auto it = switches.find(key);
  return it != switches.end() && *it == true;
}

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
