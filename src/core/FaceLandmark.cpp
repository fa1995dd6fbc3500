#include <stdexcept>
#include <string>

#include "core/BaseCoreImpl.h"
#include "core/FaceGeometry.h"
#include "core/ImageOps.h"
#include "core/StageSupport.h"

namespace {

constexpr int kPoints = 98;
constexpr int kLandmarkSide = 112;

// Both landmark models answer with the (u, v) of 98 points; a shorter
// output would be read past its end.
const float* landmarkValues(const VYNTRX::Tensor& host) {
  if (host.elementSize() < 2 * kPoints) {
    throw std::runtime_error("the landmark output holds " + std::to_string(host.elementSize()) +
                             " values, " + std::to_string(2 * kPoints) + " needed");
  }
  return host.host<float>();
}

// Calls visit(i, box) for faces i = 0 .. "face_num" - 1. Both are read
// through the member access that enters absent members as null: a frame
// without faces gains "face_list": null, one without detection a null
// "face_num" (and the type error).
template <typename Visit>
void forEachFace(nlohmann::json& document, Visit visit) {
  const int faceCount = document["face_num"].get<int>();
  const nlohmann::json faces = document["face_list"];
  for (int i = 0; i < faceCount; ++i) visit(i, facecore::readBox(faces.at(i).at("location")));
}

}  // namespace

bool BaseCore::BaseCoreImpl::InferFaceLandmark(CorvaneImageStruct image, nlohmann::json& document,
                                               float shakeRatio) {
  try {
    PointList points;
    forEachFace(document, [&](int i, const facecore::FaceBox& box) {
      // Near the border the crop is smaller than the square and is
      // stretched; a square wholly outside the frame leaves the face
      // without points.
      const facecore::PixelRect crop =
          facecore::clipRect(facecore::landmarkSquare(box), image.width, image.height);
      if (crop.empty()) return;

      const std::vector<unsigned char> pixels =
          facecore::cropForModel(landmark, "FaceLandmark_model", image, crop);
      VYNTRX::CV::Matrix matrix;
      matrix.reset();
      matrix.postScale(1.0f / kLandmarkSide, 1.0f / kLandmarkSide);
      matrix.postScale(static_cast<float>(crop.width()), static_cast<float>(crop.height()));
      facecore::convertAndRun(landmark, pixels.data(), crop.width(), crop.height(), image.channels,
                              matrix, /*normalizeInput=*/true);
      const auto host = facecore::hostCopy(facecore::defaultOutput(landmark));

      processLandmarks(landmarkValues(*host), kPoints, crop.width(), crop.height(), crop.x0,
                       crop.y0, points);
      nlohmann::json& entry = document["face_list"][i];
      entry["landmark72"] = facecore::pointsToJson(points);
      if (shakeRatio != 0) entry["shake_head"] = facecore::shakeHeadDecision(points, shakeRatio);
    });
    return true;
  } catch (const std::exception& e) {
    return facecore::reportStageFailure(document, "InferFaceLandmark",
                                        "An exception occurred during landmark detection: ", e);
  }
}

bool BaseCore::BaseCoreImpl::InferPFLDLandmark(CorvaneImageStruct image, nlohmann::json& document,
                                               int mouthThreshold) {
  try {
    PointList points;
    forEachFace(document, [&](int i, const facecore::FaceBox& box) {
      // A square wholly outside the frame leaves the face without points.
      const facecore::PixelRect square = facecore::pfldSquare(box);
      const facecore::PixelRect crop = facecore::clipRect(square, image.width, image.height);
      if (crop.empty()) return;

      const std::vector<unsigned char> cropped =
          facecore::cropForModel(pfld, "PFLDLandmark_model", image, crop);
      // Zero bytes where the square leaves the frame, so the model always
      // sees the whole square.
      const int padTop = square.y0 < 0 ? -square.y0 : 0;
      const int padBottom = square.y1 > image.height ? square.y1 - image.height : 0;
      const int padLeft = square.x0 < 0 ? -square.x0 : 0;
      const int padRight = square.x1 > image.width ? square.x1 - image.width : 0;
      const int side = square.width();
      {
        const std::vector<unsigned char> padded =
            padImage(cropped.data(), crop.width(), crop.height(), image.channels, padTop,
                     padBottom, padLeft, padRight);
        VYNTRX::CV::Matrix matrix;
        matrix.reset();
        matrix.postScale(1.0f / kLandmarkSide, 1.0f / kLandmarkSide);
        matrix.postScale(static_cast<float>(side), static_cast<float>(side));
        facecore::convertAndRun(pfld, padded.data(), side, side, image.channels, matrix);
      }
      const auto host = facecore::hostCopy(facecore::defaultOutput(pfld));

      processLandmarks_PFLD(landmarkValues(*host), kPoints, side, crop.x0, crop.y0, padLeft,
                            padTop, points);
      nlohmann::json& entry = document["face_list"][i];
      entry["landmarkPFLD"] = facecore::pointsToJson(points);
      if (mouthThreshold >= 1) {
        entry["open_mouth"] = facecore::openMouthDecision(points, mouthThreshold);
      }
    });
    return true;
  } catch (const std::exception& e) {
    return facecore::reportStageFailure(document, "InferPFLDLandmark",
                                        "An exception occurred during PFLD landmark detection: ", e);
  }
}
