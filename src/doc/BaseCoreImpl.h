#pragma once
#include <memory>

#include <nlohmann/json.hpp>

#include "doc/BaseCore.h"
#include "runtime/VYNTRX.h"

namespace doc {

// The image processor that turns images of `format` into the card model's
// input: bilinear sampling, BGR planes normalised per channel, zero outside
// the image. Null for a format that is not one of the runtime's codes or
// that it cannot honour.
std::shared_ptr<VYNTRX::CV::ImageProcess> makeCardImageProcess(ImageFormat format);

// Input-to-image transform for a width x height image: a uniform scale by
// max(width, height) / inputSize, anchored at the top-left corner.
VYNTRX::CV::Matrix cardInputTransform(int width, int height, int inputSize);

class BaseCore::BaseCoreImpl {
 public:
  BaseCoreImpl() = default;
  ~BaseCoreImpl();
  BaseCoreImpl(const BaseCoreImpl&) = delete;
  BaseCoreImpl& operator=(const BaseCoreImpl&) = delete;

  bool Build(const char* modelDir, ImageFormat format);
  bool ready() const { return session_ != nullptr; }
  bool InferCardDetection(const CorvaneImageStruct& image, nlohmann::json& document);
  // Decodes host copies of the three heads with the current scale into
  // document. False, with document untouched, when a head is missing or the
  // heads do not share one grid of 1 / 4 / 8 channels.
  bool generateBBox(nlohmann::json& document, VYNTRX::Tensor* hm, VYNTRX::Tensor* cls,
                    VYNTRX::Tensor* wh);

  int inputWidth() const { return inputWidth_; }
  int inputHeight() const { return inputHeight_; }
  float scale() const { return scale_; }
  void setScale(float scale) { scale_ = scale; }

 private:
  void drop();

  std::shared_ptr<VYNTRX::Interpreter> interpreter_;
  VYNTRX::Session* session_ = nullptr;   // owned by interpreter_
  VYNTRX::Tensor* inputTensor_ = nullptr;  // owned by session_
  std::shared_ptr<VYNTRX::CV::ImageProcess> imageProcess_;
  int inputWidth_ = 0;
  int inputHeight_ = 0;
  float scale_ = 0.0f;  // image pixels per input pixel, set per image
  float scoreThreshold_ = 0.65f;
  float overlapThreshold_ = 0.3f;
};

}  // namespace doc
