#include <algorithm>
#include <cstdint>

#include "core/BaseCoreImpl.h"
#include "core/ImageOps.h"
#include "core/ImageQuality.h"
#include "core/StageSupport.h"

namespace {

// "quality" of face i, created when absent. Faces are written only where
// "face_list" holds them: a "face_num" larger than the list raises the
// JSON library's out-of-range error instead of growing the list.
nlohmann::json& qualityOf(nlohmann::json& document, int i) {
  return document.at("face_list").at(i)["quality"];
}

}  // namespace

bool BaseCore::BaseCoreImpl::InferBrightness(CorvaneImageStruct image, nlohmann::json& document) {
  try {
    // An absent "face_num" reads 0 and is not created; a null one raises.
    const int faceCount = document.value("face_num", 0);
    if (faceCount != 0) {
      // Once per frame, the same value for every face.
      const float score =
          ahead != nullptr && ahead->brightnessReady
              ? ahead->brightness
              : calculateRelativeBrightnessScore(image.pixels, image.width, image.height,
                                                 image.channels);
      for (int i = 0; i < faceCount; ++i) qualityOf(document, i)["brightness"] = static_cast<double>(score);
    }
    return true;
  } catch (const std::exception& e) {
    return facecore::reportStageFailure(document, "InferBrightness",
                                        "An exception occurred during brightness analysis: ", e);
  }
}

bool BaseCore::BaseCoreImpl::InferClarity(CorvaneImageStruct image, nlohmann::json& document) {
  try {
    const int faceCount = document.value("face_num", 0);
    if (faceCount <= 0) return true;
    for (int i = 0; i < faceCount; ++i) {
      const facecore::FaceBox box =
          facecore::readBox(document.at("face_list").at(i).at("location"));
      const int64_t x1 = std::max(box.left, 0);
      const int64_t y1 = std::max(box.top, 0);
      const int64_t x2 = std::min<int64_t>(int64_t{box.left} + box.width, image.width);
      const int64_t y2 = std::min<int64_t>(int64_t{box.top} + box.height, image.height);
      // A box outside the frame gets no clarity; one inside but under 3
      // pixels wide scores 0.
      if (x2 - x1 < 1 || y2 - y1 < 1) continue;
      const int w = static_cast<int>(x2 - x1);
      const int h = static_cast<int>(y2 - y1);
      const std::vector<unsigned char> crop =
          cropImage(image.pixels, image.width, image.height, image.channels, static_cast<int>(x1),
                    static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2));
      const float clarity =
          calculateClarity(crop.empty() ? nullptr : crop.data(), w, h, image.channels);
      qualityOf(document, i)["clarity"] = static_cast<double>(clarity);
    }
    return true;
  } catch (const std::exception& e) {
    return facecore::reportStageFailure(document, "InferClarity",
                                        "An exception occurred during clarity analysis: ", e);
  }
}
