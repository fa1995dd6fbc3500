// VarnelFaceDetectionService over a recording stand-in for the analysis
// core: the inference switches and handler list it installs, the
// strategies it picks, and its run lifecycle.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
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
#include "face/VarnelFaceDetectionService.h"

// The stand-in core: Build records its model folder, every analysis fails
// (so the chain drops the frame) after recording what it was given.
namespace recorded {
// These globals outlive a single test. The fixture resets only the call count, so a test that
// reads another value must first cause it to be written, or clear it itself.
std::string modelDir;
int calls = 0;
CorvaneImageStruct lastImage{};
nlohmann::json lastSwitches;
bool parallelStages = false;
}  // namespace recorded

// The core's members are defined right here, so linking the real core into the same program would
// define them twice.
class BaseCore::BaseCoreImpl {};
BaseCore::BaseCore() = default;
BaseCore::~BaseCore() = default;
// Although this reports failure, the tests still find a context and a full handler list on the
// service, so construction does not hinge on the result.
bool BaseCore::Build(const char* modelDir, ImageFormat, nlohmann::json) {
  recorded::modelDir = modelDir;
  return false;
}
void BaseCore::SetParallelStages(bool on) { recorded::parallelStages = on; }
// The counter lets a test tell a frame that reached the core from one that was turned away
// earlier. The result object is left untouched.
bool BaseCore::InferSingleImageFromBuffer(CorvaneImageStruct image, nlohmann::json switches, nlohmann::json&) {
  ++recorded::calls;
  recorded::lastImage = image;
  recorded::lastSwitches = std::move(switches);
  return false;
}

namespace {

// One entry per announced sequence, so the outer size counts the draws and the inner size the
// names in a draw.
std::vector<std::vector<std::string>> toldSequences;
void recordSequence(std::vector<std::string> names) { toldSequences.push_back(std::move(names)); }

// The configuration is one object shared by the whole process. The fixture copies it before each
// test and puts the copy back afterwards, so tests may change settings freely and in any order.
class JniServiceTest : public testing::Test {
 protected:
  JniServiceTest() : saved_(*ConfigManager::getInstance()) {
    toldSequences.clear();
    recorded::calls = 0;
    // Has to be in place before a service is built, because in random mode the constructor already
    // announces a sequence.
    setRandomSequenceReceiver(recordSequence);
  }
  ~JniServiceTest() override {
    *ConfigManager::getInstance() = saved_;
    // Later tests outside this fixture must not go on filling the list.
    setRandomSequenceReceiver(nullptr);
  }

  static ConfigManager& config() { return *ConfigManager::getInstance(); }
  // Settings take effect during construction, so a test changes config() first and calls this
  // afterwards.
  static VarnelFaceDetectionService build() {
    return VarnelFaceDetectionService(std::string("/models"), ImageFormatCode::RGB, nlohmann::json::object());
  }

 private:
  ConfigManager saved_;
};

// Each listed action contributes its own switches. In the second row the mouth action sets the
// distance 2.2 and the head shake sets the ratio 0.3, while eyeblink stays off because no blink is
// listed. An unknown name or an empty list leaves the defaults.
TEST_F(JniServiceTest, InferenceSwitchesFollowTheConfiguredList) {
  struct Case {
    const char* list;
    bool eyeblink, pose;
    double shake, mouth;
  };
  const Case cases[] = {
      {"faceBlinkLiveness", true, true, 0, 0},
      {"OpenMouthLiveness#shakeHeadLeftLiveness", false, true, 0.3, 2.2},
      {"shakeHeadLiveness", false, true, 0.3, 0},
      {"shakeHeadRightLiveness#faceFarNearLiveness", false, true, 0.3, 0},
      {"smileLiveness", false, false, 0, 0},
      {"", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    config().setLivenessCombinations(c.list);
    VarnelFaceDetectionService service = build();
    // Only a reference into the service's context, so it must not be used after the service is
    // gone.
    const nlohmann::json& sw = service.context->coreConfig;
    // Eight of the nine keys are checked below; the ninth, infer_facequality_model, has the next
    // test to itself.
    EXPECT_EQ(9u, sw.size());
    EXPECT_TRUE(sw.at("infer_facedetection_model").get<bool>());
    EXPECT_TRUE(sw.at("infer_brightness_analysis").get<bool>());
    EXPECT_TRUE(sw.at("infer_clarity_analysis").get<bool>());
    EXPECT_TRUE(sw.at("infer_facescore_model").get<bool>());
    EXPECT_EQ(c.eyeblink, sw.at("infer_eyeblink_model").get<bool>());
    EXPECT_EQ(c.pose, sw.at("infer_pose_estimation").get<bool>());
    EXPECT_DOUBLE_EQ(c.shake, sw.at("shake_head_ratio").get<double>());
    EXPECT_DOUBLE_EQ(c.mouth, sw.at("open_mouth_distance").get<double>());
    // The defaults are integers, the overrides floating-point numbers.
    EXPECT_EQ(c.shake == 0, sw.at("shake_head_ratio").is_number_integer());
    EXPECT_EQ(c.mouth == 0, sw.at("open_mouth_distance").is_number_integer());
  }
}

// Builds two services in turn against the one global chain. The second pass expects five handlers,
// not nine, so each new service has to replace the list instead of adding to it.
TEST_F(JniServiceTest, QualityCheckDecidesTheOcclusionGate) {
  for (bool quality : {false, true}) {
    config().isOpenQualityCheck = quality;
    VarnelFaceDetectionService service = build();
    EXPECT_EQ(quality, service.context->coreConfig.at("infer_facequality_model").get<bool>());
    std::vector<const std::type_info*> expected = {&typeid(FaceDetectionHandler)};
    if (quality) expected.push_back(&typeid(OcclusionDetectionHandler));
    expected.insert(expected.end(),
                    {&typeid(FaceScoreDetectionHandler), &typeid(StrategyHandler), &typeid(TerminatorHandler)});
    const auto& handlers = realAuthenticationHandlerChain.handlers;
    // Fatal, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(expected.size(), handlers.size());
    for (size_t i = 0; i < handlers.size(); ++i) {
      // Applied to a reference to a polymorphic object, typeid gives the object's actual class.
      // The match is exact, so a class derived from the expected one would fail.
      const AuthenticationHandler& handler = *handlers[i];
      EXPECT_EQ(*expected[i], typeid(handler)) << i;
    }
    // The service keeps a plain pointer to the handler held by the chain, next to last in both
    // layouts: index 2 of 4 or 3 of 5.
    EXPECT_EQ(handlers[handlers.size() - 2].get(), service.strategyHandler);
  }
}

// Four configured names give three strategies: the one without a registry entry is skipped, and
// the repeated one is kept twice.
TEST_F(JniServiceTest, StrategiesComeFromTheRegistryInConfiguredOrder) {
  config().setLivenessCombinations("faceBlinkLiveness#smileLiveness#OpenMouthLiveness#faceBlinkLiveness");
  VarnelFaceDetectionService service = build();
  StrategyRegistry& registry = getDefaultStrategies();
  // Compares addresses, so the handler must use the registry's own objects and not copies; the
  // first and third entries are the same pointer.
  const std::vector<DetectionStrategy*> expected = {registry.at("faceBlinkLiveness").get(),
                                                    registry.at("OpenMouthLiveness").get(),
                                                    registry.at("faceBlinkLiveness").get()};
  EXPECT_EQ(expected, service.strategyHandler->strategies);
  EXPECT_TRUE(toldSequences.empty());
}

// Drawing three from three names fixes the counts whatever the order: three names are announced,
// and two of them have a strategy.
TEST_F(JniServiceTest, RandomModeDrawsAndRedrawsOnlyAfterAFacePassed) {
  config().setLivenessCombinations("faceBlinkLiveness#OpenMouthLiveness#smileLiveness");
  config().isRandomLiveness = true;
  config().randomCount = 3;
  VarnelFaceDetectionService service = build();
  ASSERT_EQ(1u, toldSequences.size());
  EXPECT_EQ(3u, toldSequences[0].size());  // unfiltered: smileLiveness is told too
  EXPECT_EQ(2u, service.strategyHandler->strategies.size());

  // No strategy has started yet, so the sequence already announced stays in force.
  service.reset();
  EXPECT_EQ(1u, toldSequences.size());
  // Sets by hand the state left by a face that passed. The reset has to act on this flag before
  // clearing it, or no second draw would follow.
  service.context->strategyStarted = true;
  service.context->blinkDone = true;
  service.reset();
  EXPECT_EQ(2u, toldSequences.size());
  EXPECT_FALSE(service.context->strategyStarted);
  EXPECT_FALSE(service.context->blinkDone);
}

// 98 is the neighbouring code and must leave the flag alone.
TEST_F(JniServiceTest, UpdateStateReactsOnlyToColourLightFinished) {
  VarnelFaceDetectionService service = build();
  service.updateState(98);
  EXPECT_FALSE(service.context->colorLightFinished);
  service.updateState(99);
  EXPECT_TRUE(service.context->colorLightFinished);
}

TEST_F(JniServiceTest, DetectFaceRunsTheChainOnTheDescriptor) {
  // Services built by earlier tests have already set this flag, so without clearing it the check
  // below could pass on an old value.
  recorded::parallelStages = false;
  VarnelFaceDetectionService service = build();
  EXPECT_EQ("/models", recorded::modelDir);
  // The service's core runs independent stages side by side.
  EXPECT_TRUE(recorded::parallelStages);
  CorvaneImageStruct image;
  image.width = 480;
  image.height = 640;
  image.frameIndex = 17;
  EXPECT_TRUE(service.detectFace(image));  // a failed analysis drops the frame
  EXPECT_EQ(1, recorded::calls);
  // The index 17 is an arbitrary mark showing that this very descriptor reached the core.
  EXPECT_EQ(17, recorded::lastImage.frameIndex);
  EXPECT_EQ(480, service.context->image.width);
  EXPECT_EQ(service.context->coreConfig, recorded::lastSwitches);
}

// Both services end up without a context, one from construction and one through release, and every
// entry point has to cope with that.
TEST_F(JniServiceTest, ModelLessAndReleasedServicesDoNothing) {
  // The cast gives the argument a definite pointer type, which selects the constructor overload.
  VarnelFaceDetectionService modelLess(static_cast<const void*>(nullptr), 0, 1);
  EXPECT_EQ(nullptr, modelLess.context);
  EXPECT_EQ(nullptr, modelLess.strategyHandler);

  VarnelFaceDetectionService released = build();
  released.context->setDest(reinterpret_cast<const unsigned char*>("abc"), 3);
  released.release();
  EXPECT_EQ(nullptr, released.context);

  for (VarnelFaceDetectionService* service : {&modelLess, &released}) {
    EXPECT_FALSE(service->detectFace(CorvaneImageStruct{}));
    service->updateState(99);
    service->reset();
    service->setActionDoneCallback([](int) {});
    // For the second service this is a repeated release, which must be harmless.
    service->release();
  }
  // The fixture set the count to zero, so neither detectFace call got as far as the core.
  EXPECT_EQ(0, recorded::calls);
}

}  // namespace
