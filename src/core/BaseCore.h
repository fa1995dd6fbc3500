#pragma once
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/CorvaneImageStruct.h"
#include "core/ImageFormat.h"

// The face analysis core: loads up to six models from a model directory and
// analyses one frame at a time into an analysis document.
class BaseCore {
 public:
  class BaseCoreImpl;

  BaseCore();
  ~BaseCore();
  BaseCore(const BaseCore&) = delete;
  BaseCore& operator=(const BaseCore&) = delete;

  // Loads the models the model-set document asks for from modelDir.
  // True when every requested model loaded.
  bool Build(const char* modelDir, ImageFormat format, nlohmann::json modelSet);

  // Runs the stages the inference switch document asks for on one frame and
  // writes what it found into document (the caller passes a null value).
  // True when the document is complete and may be read.
  bool InferSingleImageFromBuffer(CorvaneImageStruct image, nlohmann::json switches,
                                  nlohmann::json& document);

 private:
  std::unique_ptr<BaseCoreImpl> impl_;
};

// For each key in order, sets document[key] to false when the document is
// not an object or lacks the key. A null document becomes an object; an
// array, string, number or boolean raises the JSON library's type error.
void validateAndSetJsonKeys(nlohmann::json& document, const std::vector<std::string>& keys);

// Checks the two numeric switches; false with error set when one is not a
// number or lies outside its range.
bool validateMouthAndShakeParams(const nlohmann::json& document, std::string& error);
