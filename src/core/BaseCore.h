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

  // Loads the models the model-set document asks for (a key whose value is
  // the boolean true) from modelDir, which has no trailing separator.
  // True when every requested model loaded. False, after one line on
  // standard error, at the first model that cannot be opened, parsed or
  // prepared; that model's slot is left empty, those before it stay
  // loaded and those after it are not attempted. A model-set document that
  // is neither an object nor null raises the JSON library's type error.
  bool Build(const char* modelDir, ImageFormat format, nlohmann::json modelSet);

  // Runs the stages the inference switch document asks for on one frame and
  // writes what it found into document (the caller passes a null value).
  // True when the document is complete and may be read; a stage that failed
  // on the way has left its report in "message" and "success". A switch
  // document that is neither an object nor null raises the JSON library's
  // type error.
  bool InferSingleImageFromBuffer(CorvaneImageStruct image, nlohmann::json switches,
                                  nlohmann::json& document);

  // Off by default. When on, stages of one frame that do not depend on each
  // other run side by side on a few threads of the core's own (started on
  // the first such frame, joined when the core goes); the analysis document
  // and the core's standard-error lines are the ones the stages in turn
  // give. Without threads the stages run in turn.
  void SetParallelStages(bool on);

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
