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

// The faces' boxes as detection wrote them, read without changing the
// document: up to the first face that cannot be read.
std::vector<facecore::FaceBox> detectedBoxes(const nlohmann::json& document) {
  std::vector<facecore::FaceBox> boxes;
  try {
    const int faceCount = document.at("face_num").get<int>();
    const nlohmann::json& faces = document.at("face_list");
    for (int i = 0; i < faceCount; ++i) boxes.push_back(facecore::readBox(faces.at(i).at("location")));
  } catch (const std::exception&) {
    // The stage itself meets the same fault and reports it.
  }
  return boxes;
}

// Runs the 98-point model on a non-empty crop inside the frame.
std::unique_ptr<VYNTRX::Tensor> runLandmarkModel(ModelSlot& slot, const CorvaneImageStruct& image,
                                                 const facecore::PixelRect& crop) {
  const std::vector<unsigned char> pixels =
      facecore::cropForModel(slot, "FaceLandmark_model", image, crop);
  VYNTRX::CV::Matrix matrix;
  matrix.reset();
  matrix.postScale(1.0f / kLandmarkSide, 1.0f / kLandmarkSide);
  matrix.postScale(static_cast<float>(crop.width()), static_cast<float>(crop.height()));
  facecore::convertAndRun(slot, pixels.data(), crop.width(), crop.height(), image.channels, matrix,
                          /*normalizeInput=*/true);
  return facecore::hostCopy(facecore::defaultOutput(slot));
}

// Zero rows and columns where the PFLD square leaves the frame.
struct PfldPadding {
  int top, bottom, left, right;
};

PfldPadding pfldPadding(const facecore::PixelRect& square, const CorvaneImageStruct& image) {
  return {square.y0 < 0 ? -square.y0 : 0, square.y1 > image.height ? square.y1 - image.height : 0,
          square.x0 < 0 ? -square.x0 : 0, square.x1 > image.width ? square.x1 - image.width : 0};
}

// Runs the PFLD model on a square whose part inside the frame is not empty;
// zero bytes stand for the rest, so the model always sees the whole square.
std::unique_ptr<VYNTRX::Tensor> runPfldModel(ModelSlot& slot, const CorvaneImageStruct& image,
                                             const facecore::PixelRect& square) {
  const facecore::PixelRect crop = facecore::clipRect(square, image.width, image.height);
  const std::vector<unsigned char> cropped =
      facecore::cropForModel(slot, "PFLDLandmark_model", image, crop);
  const PfldPadding pad = pfldPadding(square, image);
  const int side = square.width();
  {
    const std::vector<unsigned char> padded = padImage(cropped.data(), crop.width(), crop.height(),
                                                       image.channels, pad.top, pad.bottom,
                                                       pad.left, pad.right);
    VYNTRX::CV::Matrix matrix;
    matrix.reset();
    matrix.postScale(1.0f / kLandmarkSide, 1.0f / kLandmarkSide);
    matrix.postScale(static_cast<float>(side), static_cast<float>(side));
    facecore::convertAndRun(slot, padded.data(), side, side, image.channels, matrix);
  }
  return facecore::hostCopy(facecore::defaultOutput(slot));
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

      const auto host = facecore::takeOrRun(ahead != nullptr ? &ahead->landmark : nullptr, crop,
                                            [&] { return runLandmarkModel(landmark, image, crop); });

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

      const auto host = facecore::takeOrRun(ahead != nullptr ? &ahead->pfld : nullptr, square,
                                            [&] { return runPfldModel(pfld, image, square); });
      const PfldPadding pad = pfldPadding(square, image);

      processLandmarks_PFLD(landmarkValues(*host), kPoints, square.width(), crop.x0, crop.y0,
                            pad.left, pad.top, points);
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

void BaseCore::BaseCoreImpl::PrefetchLandmarksAndEyes(CorvaneImageStruct image,
                                                      const nlohmann::json& detected, bool eyes,
                                                      facecore::FrameAhead& out) {
  const std::vector<facecore::FaceBox> boxes = detectedBoxes(detected);
  // Points of each face whose landmarks the stage will write; the walk ends
  // where the stage would stop.
  std::vector<PointList> facePoints;
  bool pointsInTurn = true;
  for (const facecore::FaceBox& box : boxes) {
    const facecore::PixelRect crop =
        facecore::clipRect(facecore::landmarkSquare(box), image.width, image.height);
    if (crop.empty()) {
      pointsInTurn = false;  // a face without points: eye state stops there
      continue;
    }
    out.landmark.record(crop, [&] { return runLandmarkModel(landmark, image, crop); });
    const facecore::AheadRun& run = out.landmark.runs.back();
    // The stage stops at a failed run or a short output.
    if (run.error || !run.output || run.output->elementSize() < 2 * kPoints) break;
    if (!pointsInTurn) continue;
    PointList points;
    processLandmarks(run.output->host<float>(), kPoints, crop.width(), crop.height(), crop.x0,
                     crop.y0, points);
    facePoints.push_back(std::move(points));
  }
  if (eyes) PrefetchEyes(image, facePoints, out.eye);
}

void BaseCore::BaseCoreImpl::PrefetchPFLD(CorvaneImageStruct image, const nlohmann::json& detected,
                                          facecore::FrameAhead& out) {
  for (const facecore::FaceBox& box : detectedBoxes(detected)) {
    const facecore::PixelRect square = facecore::pfldSquare(box);
    if (facecore::clipRect(square, image.width, image.height).empty()) continue;
    out.pfld.record(square, [&] { return runPfldModel(pfld, image, square); });
    const facecore::AheadRun& run = out.pfld.runs.back();
    if (run.error || !run.output || run.output->elementSize() < 2 * kPoints) break;
  }
}
