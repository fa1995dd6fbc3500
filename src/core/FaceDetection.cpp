#include <algorithm>
#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "core/BaseCoreImpl.h"
#include "core/FaceGeometry.h"
#include "core/StageSupport.h"

namespace {

constexpr int kRowFloats = 6;  // cx, cy, w, h, objectness, class score

float clampUnit(float value) {
  // Written so that a NaN score becomes 0 and cannot upset the sort.
  return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
}

// Saturates, because the difference of two int edges can exceed the int range.
int narrow(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

void BaseCore::BaseCoreImpl::setFrame(int width, int height) {
  frameWidth = width;
  frameHeight = height;
  // A 640 x 480 frame gives 640 / 256 = 2.5, so input pixel 100 lies at frame pixel 250 on both
  // axes.
  scale = static_cast<float>(std::max(width, height)) / static_cast<float>(inputWidth);
}

void BaseCore::BaseCoreImpl::generateBBox(std::vector<Candidate>& candidates, const float* values,
                                          size_t count) const {
  // Whole rows only: a trailing partial row is not read, and a negative rowCount counts as zero.
  const size_t rows = std::min(static_cast<size_t>(std::max(rowCount, 0)), count / kRowFloats);
  const float s = scale;
  const float invW = 1.0f / static_cast<float>(inputWidth);
  const float invH = 1.0f / static_cast<float>(inputHeight);
  for (size_t r = 0; r < rows; ++r) {
    const float* row = values + r * kRowFloats;
    const float objectness = row[4];
    // The threshold applies to the objectness alone, before any box
    // arithmetic.
    if (!(objectness > scoreThreshold)) continue;
    const float cx = row[0], cy = row[1], w = row[2], h = row[3];
    Candidate c;
    // Centre and size become corners: cx 100, w 40 and scale 2.5 give 200 and 300. Corners may lie
    // outside the frame until nms clips them.
    c[kX1] = (cx - w * 0.5f) * s;
    c[kY1] = (cy - h * 0.5f) * s;
    c[kX2] = (cx + w * 0.5f) * s;
    c[kY2] = (cy + h * 0.5f) * s;
    c[kScore] = clampUnit(objectness * row[5]);
    // Share of the whole square input, padding included: 128 x 128 of 256 x 256 is 0.25.
    c[kRatio] = w * h * invW * invH;
    candidates.push_back(c);
  }
}

bool BaseCore::BaseCoreImpl::nms(std::vector<Candidate>& candidates, nlohmann::json& document,
                                 int kind) const {
  const auto higher = [](const Candidate& a, const Candidate& b) { return a[kScore] > b[kScore]; };
  if (candidates.size() > kMaxCandidates) {
    std::nth_element(candidates.begin(), candidates.begin() + kMaxCandidates, candidates.end(), higher);
    candidates.resize(kMaxCandidates);
  }
  std::sort(candidates.begin(), candidates.end(), higher);

  std::vector<const Candidate*> kept;
  std::vector<char> grouped(candidates.size(), 0);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (grouped[i]) continue;
    // Only kind 1 exists. An unknown kind must not end the host process:
    // it fails the detection and leaves the document as it was.
    if (kind != 1) {
      std::cerr << "Wrong type of NMS." << std::endl;
      return false;
    }
    grouped[i] = 1;
    const Candidate& a = candidates[i];
    kept.push_back(&a);
    const float areaA = (a[kY2] - a[kY1] + 1) * (a[kX2] - a[kX1] + 1);
    for (size_t j = i + 1; j < candidates.size(); ++j) {
      if (grouped[j]) continue;
      const Candidate& b = candidates[j];
      const float iw = std::max(std::min(a[kX2], b[kX2]) - std::max(a[kX1], b[kX1]) + 1, 0.0f);
      const float ih = std::max(std::min(a[kY2], b[kY2]) - std::max(a[kY1], b[kY1]) + 1, 0.0f);
      if (iw <= 0 || ih <= 0) continue;
      const float inter = iw * ih;
      const float areaB = (b[kY2] - b[kY1] + 1) * (b[kX2] - b[kX1] + 1);
      const float iou = inter / (areaA + areaB - inter);
      if (iou > iouThreshold) grouped[j] = 1;
    }
  }

  document["face_num"] = static_cast<int>(kept.size());
  if (kept.empty()) return true;
  nlohmann::json faces = nlohmann::json::array();
  for (const Candidate* c : kept) {
    const int64_t left = std::max(facecore::truncToInt((*c)[kX1]), 0);
    const int64_t top = std::max(facecore::truncToInt((*c)[kY1]), 0);
    const int64_t right = std::min(frameWidth, facecore::truncToInt((*c)[kX2]));
    const int64_t bottom = std::min(frameHeight, facecore::truncToInt((*c)[kY2]));
    nlohmann::json face;
    face["location"] = {{"left", narrow(left)},
                        {"top", narrow(top)},
                        {"width", narrow(right - left)},
                        {"height", narrow(bottom - top)}};
    face["face_probability"] = static_cast<double>((*c)[kScore]);
    face["face_ratio"] = static_cast<double>((*c)[kRatio]);
    faces.push_back(std::move(face));
  }
  document["face_list"] = std::move(faces);
  return true;
}

bool BaseCore::BaseCoreImpl::InferFaceDetection(CorvaneImageStruct image, nlohmann::json& document) {
  try {
    facecore::requireModel(detection, "FaceDetection_model");
    facecore::requireImage(image);
    setFrame(image.width, image.height);

    // The uniform scale s: the frame's longer side spans the 256 input
    // pixels from the top-left corner; the rest of the input reads 0.
    const float w = static_cast<float>(frameWidth);
    const float h = static_cast<float>(frameHeight);
    VYNTRX::CV::Matrix matrix;
    matrix.reset();
    if (frameWidth <= frameHeight) {
      matrix.setScale(1.0f / (w / scale), 1.0f / static_cast<float>(inputHeight));
    } else {
      matrix.setScale(1.0f / static_cast<float>(inputWidth), 1.0f / (h / scale));
    }
    matrix.postScale(w, h);
    facecore::convertAndRun(detection, image.pixels, frameWidth, frameHeight, image.channels, matrix);

    const VYNTRX::Tensor* output =
        detection.interpreter->getSessionOutput(detection.session, "output0");
    // Rows are read 6 floats at a time: anything but [1, N, 6] would be
    // read past its end or misread.
    // More rows than any detector here answers is refused the same way.
    if (output == nullptr || output->dimensions() != 3 || output->length(2) != kRowFloats ||
        output->length(1) > kMaxDetectorRows || output->elementSize() != output->length(1) * kRowFloats) {
      facecore::reportMissingOutput();
      return false;
    }
    const auto host = facecore::hostCopy(output);
    rowCount = host->length(1);

    std::vector<Candidate> candidates;
    generateBBox(candidates, host->host<float>(), static_cast<size_t>(host->elementSize()));
    return nms(candidates, document, 1);
  } catch (const std::exception& e) {
    return facecore::reportStageFailure(document, "InferFaceDetection",
                                        "An exception occurred during face detection: ", e);
  }
}
