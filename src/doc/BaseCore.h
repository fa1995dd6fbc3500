#pragma once
#include <memory>

#include <nlohmann/json.hpp>

#include "doc/CorvaneImageStruct.h"

namespace doc {

// The card detection core: one centre-point card model ("CardDetection.trx"
// in the model directory) run on upright RGB frames, decoded into a card
// document (see CardResult.h for its keys). One instance serves one thread;
// calls must not overlap.
class BaseCore {
 public:
  class BaseCoreImpl;

  BaseCore();
  ~BaseCore();
  BaseCore(const BaseCore&) = delete;
  BaseCore& operator=(const BaseCore&) = delete;

  // Loads modelDir + "/CardDetection.trx" for images of the given format.
  // False when the model cannot be loaded or prepared; the core then holds
  // no model (a model from an earlier Build is dropped).
  bool Build(const char* modelDir, ImageFormat format);

  // Whether a model is loaded and ready.
  bool IsBuilt() const;

  // Detects the cards of one image into document. False, with document
  // untouched, without a model, for an image without pixels or size, or
  // when the model run or its outputs fail.
  bool InferSingleImageFromBuffer(CorvaneImageStruct image, nlohmann::json& document);

 private:
  std::unique_ptr<BaseCoreImpl> impl_;
};

}  // namespace doc
