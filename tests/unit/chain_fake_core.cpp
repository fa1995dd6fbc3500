/*
 * Replaces the analysis core at link time with a queue of prepared outcomes. Tests queue steps
 * through fakecore, and the chain consumes them from the front through BaseCore, which also
 * records its arguments. Queue and record are globals shared by all BaseCore objects and have no
 * lock, so tests must use them from one thread and call clear() between runs.
 */
#include "chain_fake_core.h"

#include <deque>
#include <stdexcept>

#include "core/BaseCore.h"
#include "face/VarnelFaceDetectionService.h"

namespace {

struct Step {
  enum Kind { Document, Failure, Throw } kind;
  nlohmann::json document;
};

std::deque<Step> script;
int callCount = 0;
nlohmann::json switchesSeen;
// Holds the caller's buffer pointers, not copies of the bytes, so they may dangle once the frame
// is over.
CorvaneImageStruct imageSeen{};

}  // namespace

namespace fakecore {

void pushDocument(const std::string& text) { pushValue(nlohmann::json::parse(text)); }
void pushValue(const nlohmann::json& document) { script.push_back({Step::Document, document}); }
void pushFailure() { script.push_back({Step::Failure, {}}); }
void pushThrow() { script.push_back({Step::Throw, {}}); }

void discardScript() { script.clear(); }

void clear() {
  script.clear();
  callCount = 0;
  switchesSeen = nullptr;
  imageSeen = CorvaneImageStruct{};
}

int calls() { return callCount; }
nlohmann::json lastSwitches() { return switchesSeen; }
CorvaneImageStruct lastImage() { return imageSeen; }

}  // namespace fakecore

class BaseCore::BaseCoreImpl {};

BaseCore::BaseCore() : impl_(std::make_unique<BaseCoreImpl>()) {}
BaseCore::~BaseCore() = default;

bool BaseCore::Build(const char*, ImageFormat, nlohmann::json) { return false; }

void BaseCore::SetParallelStages(bool) {}

bool BaseCore::InferSingleImageFromBuffer(CorvaneImageStruct image, nlohmann::json switches,
                                          nlohmann::json& document) {
  // Counted before the script is consulted, so failing and throwing calls count too.
  ++callCount;
  switchesSeen = switches;
  imageSeen = image;
  if (script.empty()) return false;
  // Copied and removed before it is acted on, so a throwing step is used up as well.
  const Step step = script.front();
  script.pop_front();
  switch (step.kind) {
    case Step::Document:
      document = step.document;
      return true;
    case Step::Failure:
      document["message"] = "scripted failure";
      document["success"] = false;
      return false;
    case Step::Throw:
      throw std::runtime_error("scripted exception");
  }
  return false;
}

// The model-less service is all the chain needs to reach the core.
VarnelFaceDetectionService::VarnelFaceDetectionService(const void*, size_t, ImageFormat) {}
VarnelFaceDetectionService::~VarnelFaceDetectionService() = default;
