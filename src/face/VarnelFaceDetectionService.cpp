/*
 * Builds one liveness run and feeds camera frames through it. The constructor loads the models
 * into the core, derives the inference switches from the configured action names and hands an
 * ordered list of handlers to the process-wide chain. After that, detectFace stores a frame in the
 * context and lets the chain work on it. The context carries the state shared by the handlers, the
 * callbacks and the core, and its presence decides whether the service does anything: before
 * construction completes and after release() it is null.
 */
#include "face/VarnelFaceDetectionService.h"

#include <memory>
#include <utility>
#include <vector>

#include "chain/DefaultStrategies.h"
#include "chain/FaceDetectionHandler.h"
#include "chain/FaceScoreDetectionHandler.h"
#include "chain/OcclusionDetectionHandler.h"
#include "chain/RealAuthenticationHandlerChain.h"
#include "chain/StrategyHandler.h"
#include "chain/TerminatorHandler.h"
#include "records/ConfigManager.h"
#include "face/RandomSequenceReport.h"

VarnelFaceDetectionService* VarnelFaceDetectionService::detector = nullptr;

namespace {

RandomSequenceReceiver randomSequenceReceiver = nullptr;

// These three names share one set of inference switches; the match is exact and case-sensitive.
bool isShakeHeadAction(const std::string& name) {
  return name == "shakeHeadLiveness" || name == "shakeHeadRightLiveness" ||
         name == "shakeHeadLeftLiveness";
}

}  // namespace

void setRandomSequenceReceiver(RandomSequenceReceiver receiver) { randomSequenceReceiver = receiver; }

VarnelFaceDetectionService::VarnelFaceDetectionService(const std::string& modelDir, ImageFormat format,
                                                       nlohmann::json modelSet) {
  // Build reports its own failures; a service with missing models is still
  // a service (its frames fail in the analysis and are dropped).
  core.Build(modelDir.c_str(), format, std::move(modelSet));
  // The stages of a frame that do not depend on each other run side by side
  // on the core's small pool; the analysis document is the one the stages
  // give in turn.
  core.SetParallelStages(true);

  // Held by a unique_ptr until the last line, because the destructor does not run for an object
  // whose constructor throws; an exception in between still frees the context.
  auto ownContext = std::make_unique<AuthenticationContext>();
  ownContext->service = this;
  ownContext->core = &core;

  const ConfigManager& config = *ConfigManager::getInstance();
  // Eye blink, head shake, mouth and pose start switched off; the loop over the action names below
  // turns on what the configured actions need.
  nlohmann::json switches = {
      {"infer_facedetection_model", true}, {"infer_eyeblink_model", false},
      {"shake_head_ratio", 0},             {"open_mouth_distance", 0},
      {"infer_pose_estimation", false},    {"infer_brightness_analysis", true},
      {"infer_clarity_analysis", true},
  };

  std::vector<std::unique_ptr<AuthenticationHandler>> handlers;
  // The order of insertion is the order given to the chain: face detection, the optional occlusion
  // check, face score, the strategies, then the terminator.
  handlers.push_back(std::make_unique<FaceDetectionHandler>());
  switches["infer_facequality_model"] = config.isOpenQualityCheck;
  if (config.isOpenQualityCheck) handlers.push_back(std::make_unique<OcclusionDetectionHandler>());
  handlers.push_back(std::make_unique<FaceScoreDetectionHandler>());
  switches["infer_facescore_model"] = true;
  auto strategies = std::make_unique<StrategyHandler>();
  // Taken before the move, which leaves strategies null; the handler itself stays at the same
  // address under its new owner.
  StrategyHandler* strategyList = strategies.get();
  handlers.push_back(std::move(strategies));

  const std::vector<std::string> names = config.livenessCombinations;
  // The switches follow the configured list even when the sequence is drawn at random.
  // rebuildStrategyChain does not touch them, so a later redraw in reset() works with the switches
  // chosen here.
  for (const std::string& name : names) {
    if (name == "faceBlinkLiveness") {
      switches["infer_eyeblink_model"] = true;
      switches["infer_pose_estimation"] = true;
    } else if (isShakeHeadAction(name)) {
      switches["shake_head_ratio"] = 0.3;
      switches["infer_pose_estimation"] = true;
    } else if (name == "OpenMouthLiveness") {
      switches["open_mouth_distance"] = 2.2;
    }
  }
  handlers.push_back(std::make_unique<TerminatorHandler>());

  realAuthenticationHandlerChain.setHandlers(std::move(handlers));
  // Must be set before rebuildStrategyChain, which discards the list it built when there is no
  // strategy handler.
  strategyHandler = strategyList;
  ownContext->coreConfig = std::move(switches);
  rebuildStrategyChain(config.isRandomLiveness);
  context = ownContext.release();
}

// Leaves context null, so detectFace answers false and the setters, reset() and release() do
// nothing.
VarnelFaceDetectionService::VarnelFaceDetectionService(const void*, size_t, ImageFormat) {}

// A service deleted without release() still frees its context.
VarnelFaceDetectionService::~VarnelFaceDetectionService() { delete context; }

bool VarnelFaceDetectionService::detectFace(CorvaneImageStruct image) {
  if (context == nullptr) return false;  // model-less, or released
  context->image = image;
  return realAuthenticationHandlerChain.processed(context);
}

void VarnelFaceDetectionService::rebuildStrategyChain(bool random) {
  const ConfigManager& config = *ConfigManager::getInstance();
  std::vector<std::string> names;
  if (random) {
    names = config.getRandomLivenessCombinations();
    // The receiver gets the names as drawn, before the registry lookup, so it also hears of names
    // that have no strategy.
    if (randomSequenceReceiver != nullptr) randomSequenceReceiver(names);
  } else {
    names = config.livenessCombinations;
  }
  StrategyRegistry& registry = getDefaultStrategies();
  std::vector<DetectionStrategy*> found;
  for (const std::string& name : names) {
    auto entry = registry.find(name);
    // The pointers are borrowed from the registry, whose entries must outlive the handler's list.
    // Unknown names are skipped, and a repeated name gives a repeated entry.
    if (entry != registry.end() && entry->second) found.push_back(entry->second.get());
  }
  if (strategyHandler != nullptr) strategyHandler->strategies = std::move(found);
}

void VarnelFaceDetectionService::setActionStateCallback(AuthenticationContext::StateCallback callback) {
  if (context != nullptr) context->actionStateCallback = std::move(callback);
}

void VarnelFaceDetectionService::setActionDoneCallback(AuthenticationContext::DoneCallback callback) {
  if (context != nullptr) context->actionDoneCallback = std::move(callback);
}

void VarnelFaceDetectionService::updateState(int code) {
  if (code == 99 && context != nullptr) context->colorLightFinished = true;
}

void VarnelFaceDetectionService::reset() {
  if (context == nullptr) return;
  // A new sequence is drawn only if the ending run had started a strategy; otherwise the sequence
  // already reported to the receiver still holds. The flag is read before context->reset(), so it
  // describes the ending run.
  if (ConfigManager::getInstance()->isRandomLiveness && context->strategyStarted) {
    rebuildStrategyChain(true);
  }
  context->reset();
}

void VarnelFaceDetectionService::release() {
  if (context == nullptr) return;
  context->release();
  delete context;
  // Makes a second release() a no-op and the destructor's delete harmless. Within this class only
  // the constructor creates a context, so a released service is not revived by reset().
  context = nullptr;
}
