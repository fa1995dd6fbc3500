// The run's context, the faces the reports carry, and the image hand-off.
#include <limits>

#include "chain/BlinkDetection.h"
#include "chain/DebugToolsHandler.h"
#include "chain/ReportCodes.h"
#include "chain_harness.h"

namespace chaintest {
namespace {

// Each field starts away from its reset value, so one that reset() misses keeps its old value and
// fails the test. The fields checked last pin the other half: dest, the analysis text, the face
// and the image must survive, so clearing the whole context at once would break this.
TEST(AuthenticationContext, ResetClearsTheRunAndKeepsTheRest) {
  AuthenticationContext context;
  context.eyeStateHistory = {3, 1};
  context.mouthStateHistory = {1};
  context.blinkDone = context.shakeDone = context.farImageSaved = context.colorLightRunning = true;
  context.distanceFrameCount = 4;
  context.gateFrameCount = 9;
  context.strategyStarted = true;
  context.lastDistanceState = 6;
  context.lastColorLightState = 302;
  context.bestScore = 0.9f;
  context.finished = true;
  context.analysisText = "{}";
  context.face.face_ratio = 0.3f;
  context.image.frameIndex = 7;
  const unsigned char bytes[] = {1, 2, 3};
  context.setDest(bytes, 3);

  context.reset();
  EXPECT_TRUE(context.eyeStateHistory.empty());
  EXPECT_TRUE(context.mouthStateHistory.empty());
  EXPECT_FALSE(context.blinkDone || context.shakeDone || context.farImageSaved ||
               context.colorLightRunning);
  EXPECT_EQ(context.distanceFrameCount, 0);
  EXPECT_EQ(context.gateFrameCount, 0);
  EXPECT_FALSE(context.strategyStarted);
  // The two last-state fields go back to -1, whereas the counters above go back to 0.
  EXPECT_EQ(context.lastDistanceState, -1);
  EXPECT_EQ(context.lastColorLightState, -1);
  EXPECT_EQ(context.bestScore, 0.0f);
  EXPECT_FALSE(context.finished);
  // Kept: the previous best frame (a new run's first good frame replaces it).
  EXPECT_EQ(context.dest, (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_EQ(context.analysisText, "{}");
  EXPECT_FLOAT_EQ(context.face.face_ratio, 0.3f);
  EXPECT_EQ(context.image.frameIndex, 7);
}

// The second copy is shorter on purpose: dest must shrink to {9, 8}, not keep the tail of the
// first copy as {9, 8, 3, 4}.
TEST(AuthenticationContext, SetDestKeepsOnlyTheLastCopyAndReleaseFreesIt) {
  AuthenticationContext context;
  const unsigned char first[] = {1, 2, 3, 4};
  const unsigned char second[] = {9, 8};
  context.setDest(first, 4);
  context.setDest(second, 2);
  EXPECT_EQ(context.dest, (std::vector<unsigned char>{9, 8}));
  context.release();
  EXPECT_TRUE(context.dest.empty());
  // Releasing again with nothing held must leave the buffer empty as well.
  context.release();
  EXPECT_TRUE(context.dest.empty());
}

// Both halves store two bytes first, so an empty result shows that a null pointer, or a length of
// 0, drops the former copy instead of leaving it in place.
TEST(AuthenticationContext, SetDestWithoutBytesLeavesItEmpty) {
  AuthenticationContext context;
  const unsigned char bytes[] = {1, 2};
  context.setDest(bytes, 2);
  context.setDest(nullptr, 2);
  EXPECT_TRUE(context.dest.empty());
  context.setDest(bytes, 2);
  context.setDest(bytes, 0);
  EXPECT_TRUE(context.dest.empty());
}

TEST(AuthenticationContext, Nv21ByteCountIsWideAndNeedsPositiveSides) {
  EXPECT_EQ(nv21ByteCount(640, 480), 460800u);
  EXPECT_EQ(nv21ByteCount(3, 3), 13u);  // 27 / 2, truncated
  // 65536 * 65536 * 3 / 2 does not fit in 32 bits, so the sides have to be widened before they are
  // multiplied.
  EXPECT_EQ(nv21ByteCount(65536, 65536), 6442450944u);
  EXPECT_EQ(nv21ByteCount(0, 480), 0u);
  EXPECT_EQ(nv21ByteCount(640, -2), 0u);
  // Two negative sides have a positive product, so the sign must be checked on each side and not
  // on the result.
  EXPECT_EQ(nv21ByteCount(-640, -480), 0u);
}

TEST(AuthenticationContext, SetFaceDetectionResultReplacesTheResult) {
  AuthenticationContext context;
  FaceResult::DetectionResult first;
  first.face_list.resize(2);
  first.face_num = 2;
  context.setFaceDetectionResult(first);
  FaceResult::DetectionResult empty;
  // The count disagrees with the empty list on purpose: face_num is taken over as given, not
  // recomputed from face_list, and the two faces of the first result must not linger.
  empty.face_num = 3;
  empty.message = "Success";
  empty.description = "d";
  context.setFaceDetectionResult(empty);
  EXPECT_TRUE(context.detectionResult.face_list.empty());
  EXPECT_EQ(context.detectionResult.face_num, 3);
  EXPECT_EQ(context.detectionResult.message, "Success");
  EXPECT_EQ(context.detectionResult.description, "d");
}

TEST(AuthenticationContext, ReportsWithoutCallablesDoNothing) {
  AuthenticationContext context;
  context.reportState(ReportCode::FACE_OK);
  context.reportEvent(ReportCode::CAPTURE_DONE);
  context.reportEventAndState(ReportCode::BLINK_WAIT);
  int events = 0;
  // With just the event callable installed, the combined report must still send its event, once,
  // and skip the missing state callable.
  context.actionDoneCallback = [&](int) { ++events; };
  context.reportEventAndState(ReportCode::BLINK_WAIT);
  EXPECT_EQ(events, 1);
}

TEST(AuthenticationContext, RunCompletesWithoutCallables) {
  ChainHarness chain({"faceBlinkLiveness"}, true);
  chain.context.actionStateCallback = nullptr;
  chain.context.actionDoneCallback = nullptr;
  // The harness logs frame-thread deliveries into reports through this hook, so it has to go too
  // for reports to stay empty.
  chain.receiver->onFrameThread = nullptr;
  for (int i = 0; i < 4; ++i) chain.run(doc(F()));
  chain.run(doc(F().eyes(0)));
  chain.run(doc(F()));
  EXPECT_TRUE(chain.context.finished);
  EXPECT_TRUE(chain.reports.empty());
  // Frames 1 to 4 have open eyes, frame 5 closed and frame 6 open again. The blink image (kind 7)
  // is therefore threaded with the bytes of frame 5, and the best frame (kind 1) follows on the
  // frame thread with those of frame 4, though frames 5 and 6 carry the same score. run() waits
  // for threaded jobs after each frame, which keeps this order fixed.
  EXPECT_EQ(images(chain.receiver->take()), "7T#5 1S#4");
}

// The host may start a new run from inside the completion callback. The finished flag must
// therefore be set before the callback is called: set afterwards, it would undo the reset and
// close the new run.
TEST(Terminator, ARunResetFromTheCompletionCallbackStaysOpen) {
  ChainHarness chain({}, false);
  chain.context.actionDoneCallback = [&](int code) {
    if (code == ReportCode::CAPTURE_DONE) chain.context.reset();
  };
  for (int i = 0; i < 4; ++i) chain.run(doc(F()));
  EXPECT_FALSE(chain.context.finished);
  chain.run(doc(F()));
  EXPECT_TRUE(chain.analysed);
}

TEST(DebugToolsHandler, AcceptsEveryFrame) {
  AuthenticationContext context;
  DebugToolsHandler handler;
  EXPECT_TRUE(handler.handleRequest(&context));
}

TEST(Registry, HoldsTheNineActionsByExactName) {
  const StrategyRegistry& registry = getDefaultStrategies();
  // The registry is compared in iteration order, so this list is in byte order, with upper-case
  // initials before lower-case ones. A new action must be inserted at its sorted place.
  const std::vector<std::string> names = {
      "LucivelLiveness",       "OpenMouthLiveness",   "faceBlinkLiveness",
      "faceCloseAwayLiveness", "faceFarAwayLiveness", "faceFarNearLiveness",
      "shakeHeadLeftLiveness", "shakeHeadLiveness",   "shakeHeadRightLiveness"};
  std::vector<std::string> found;
  for (const auto& [name, strategy] : registry) {
    found.push_back(name);
    EXPECT_NE(strategy, nullptr) << name;
  }
  EXPECT_EQ(found, names);
  EXPECT_NE(dynamic_cast<BlinkDetection*>(registry.at("faceBlinkLiveness").get()), nullptr);
  // Lookup is case-sensitive: the registered name starts with a capital O.
  EXPECT_EQ(registry.count("openMouthLiveness"), 0u);
  // Repeated calls must return the same object, because the harness puts raw pointers to the
  // registry's strategies into the chain.
  EXPECT_EQ(&getDefaultStrategies(), &registry);
}

// The gate's reports carry the face it judged; later reports the face it
// accepted last.
TEST(FaceGate, ReportsCarryTheChosenFace) {
  ChainHarness chain({"OpenMouthLiveness"}, true, true);
  // 0.6 is no candidate however large; of the others the larger ratio wins.
  chain.run(doc({F().prob(0.6).ratio(0.5), F().ratio(0.3), F().ratio(0.4).box(50, 60, 70, 80)}));
  ASSERT_EQ(codes(chain.reports), "S104");
  chain.reports.clear();

  chain.context.reset();
  // Changing the singleton affects the chain already built, which now picks a face where it
  // answered S104 before. The harness destructor restores the saved configuration.
  ConfigManager::getInstance()->isNeedMultiFaceCheck = false;
  for (int i = 0; i < 4; ++i) {
    chain.run(doc({F().prob(0.6).ratio(0.5), F().ratio(0.3), F().ratio(0.4).box(50, 60, 70, 80)}));
  }
  // The gate answers S109 for three good frames and accepts the fourth with S100; only then does
  // the action send E600 and S600.
  ASSERT_EQ(codes(chain.reports), "S109 S109 S109 S100 E600 S600");
  for (const Report& r : chain.reports) {
    // The harness records events with an empty face, so they are left out of the face checks.
    if (r.kind != 'S') continue;
    EXPECT_FLOAT_EQ(r.face.face_ratio, 0.4f);
    EXPECT_FLOAT_EQ(r.face.location.left, 50.0f);
    // The count covers the 0.6 face too, although it was no candidate.
    EXPECT_EQ(r.face.faceCount, 3);
  }
  EXPECT_FLOAT_EQ(chain.context.face.location.left, 50.0f);

  // Equal ratios: the earlier face stays.
  chain.reports.clear();
  chain.run(doc({F().ratio(0.4).box(11, 12, 13, 14), F().ratio(0.4).box(21, 22, 23, 24)}));
  // The gate has already accepted a face in this run, so S100 comes at once, without three more
  // S109.
  ASSERT_EQ(codes(chain.reports), "S100 E600 S600");
  EXPECT_FLOAT_EQ(chain.reports[0].face.location.left, 11.0f);

  // A refused frame reports its own face and keeps the accepted one.
  chain.reports.clear();
  chain.run(doc(F().ratio(0.04).box(31, 32, 33, 34)));
  ASSERT_EQ(codes(chain.reports), "S107");
  EXPECT_FLOAT_EQ(chain.reports[0].face.location.left, 31.0f);
  EXPECT_FLOAT_EQ(chain.context.face.location.left, 11.0f);
}

TEST(FaceGate, NoFaceAndSeveralFacesSendEmptyRecords) {
  ChainHarness chain({}, true, true);
  // The document lists one face and has a face_num of 1, yet the report must count 0, since 0.3 is
  // too low for a candidate.
  chain.run(doc({F().prob(0.3)}));
  // face_num may exceed the faces listed.
  chain.run(doc({F(), F().ratio(0.2)}, 5));
  ASSERT_EQ(codes(chain.reports), "S103 S104");
  const FaceResult::Face& none = chain.reports[0].face;
  EXPECT_EQ(none.faceCount, 0);
  EXPECT_EQ(none.face_ratio, 0.0f);
  EXPECT_EQ(none.face_probability, 0.0f);
  EXPECT_EQ(none.location.width, 0.0f);
  EXPECT_FALSE(none.righteyeopen || none.lefteyeopen);
  const FaceResult::Face& several = chain.reports[1].face;
  EXPECT_EQ(several.faceCount, 5);
  EXPECT_EQ(several.face_ratio, 0.0f);
  EXPECT_EQ(several.location.left, 0.0f);
  EXPECT_TRUE(several.landmark72.empty());
}

// A probability that is not a number never reaches the minimum, so such a
// face is no candidate: the frame has no face.
TEST(FaceGate, NanProbabilityIsNoFace) {
  ChainHarness chain({}, true, true);
  // JSON text cannot hold a NaN, so the result is parsed first and patched afterwards, and the
  // gate is called directly instead of through run().
  FaceResult::DetectionResult result = FaceResult::DetectionResult::fromJson(nlohmann::json::parse(doc({F(), F().ratio(0.5)})));
  result.face_list[0].face_probability = std::numeric_limits<float>::quiet_NaN();
  result.face_list[1].face_probability = std::numeric_limits<float>::quiet_NaN();
  chain.context.setFaceDetectionResult(result);
  // run() normally fills in the image, so the frame size has to be set by hand here.
  chain.context.image.width = ChainHarness::kWidth;
  chain.context.image.height = ChainHarness::kHeight;
  FaceDetectionHandler gate;
  EXPECT_FALSE(gate.handleRequest(&chain.context));
  // One NaN face beside a real one: the real one is the only candidate, so
  // the multi-face check does not fire.
  result.face_list[1].face_probability = 0.9f;
  chain.context.setFaceDetectionResult(result);
  // Still false, but for another reason: the lone candidate is good, and a first good frame gets
  // S109 rather than acceptance.
  EXPECT_FALSE(gate.handleRequest(&chain.context));
  ASSERT_EQ(codes(chain.reports), "S103 S109");
  EXPECT_FLOAT_EQ(chain.reports[1].face.face_ratio, 0.5f);
}

// Image hand-off.

TEST(ImageHandoff, WithoutReceiverNoJobButTheGuardIsSet) {
  ChainHarness chain({}, false);
  // The harness constructor installed its receiver, so it is withdrawn first. The guard is set
  // even though nobody receives the image, and so the second call stays without effect once a
  // receiver is back.
  setImageHandoff(nullptr);
  std::vector<unsigned char> nv21(12, 5);
  chain.context.image.frameData = nv21.data();
  chain.context.image.frameWidth = 4;
  chain.context.image.frameHeight = 2;
  bool guard = false;
  handOffFrame(&chain.context, ImageKind::FAR, &guard);
  EXPECT_TRUE(guard);
  setImageHandoff(chain.receiver);
  handOffFrame(&chain.context, ImageKind::FAR, &guard);  // guarded: nothing
  EXPECT_TRUE(waitForJobs(chain.receiver, 2));
  EXPECT_TRUE(chain.receiver->take().empty());
}

TEST(ImageHandoff, ThreadedJobCarriesItsOwnCopyAndTheDescriptor) {
  ChainHarness chain({}, false);
  std::vector<unsigned char> nv21(12);
  for (size_t i = 0; i < nv21.size(); ++i) nv21[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> rgb(3);
  // The RGB pointer is deliberately not null here, so that the pixelsNull check below means
  // something: the job must not carry a pointer into a buffer that the frame's owner may free
  // before the thread runs.
  chain.context.image = CorvaneImageStruct{rgb.data(), nv21.data(), 4, 2, 4, 2, 3, 270, 9, 1};
  handOffFrame(&chain.context, ImageKind::BLINK, nullptr);
  std::fill(nv21.begin(), nv21.end(), 0);  // the job copied before returning
  ASSERT_TRUE(waitForJobs(chain.receiver, 2));
  const std::vector<Delivered> got = chain.receiver->take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, 7);
  // A threaded job is marked to detach when done and is delivered off the frame thread; the best
  // frame below is the opposite on both counts.
  EXPECT_TRUE(got[0].detachWhenDone);
  EXPECT_FALSE(got[0].onFrameThread);
  EXPECT_EQ(got[0].bytes, (std::vector<unsigned char>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(got[0].frameWidth, 4);
  EXPECT_EQ(got[0].frameHeight, 2);
  EXPECT_EQ(got[0].rotation, 270);
  EXPECT_TRUE(got[0].pixelsNull);
}

TEST(ImageHandoff, FrameWithoutBytesOrSizeMakesNoJob) {
  ChainHarness chain({}, false);
  std::vector<unsigned char> nv21(12, 1);
  chain.context.image.frameWidth = 4;
  chain.context.image.frameHeight = 2;
  handOffFrame(&chain.context, ImageKind::BLINK, nullptr);  // no bytes
  chain.context.image.frameData = nv21.data();
  chain.context.image.frameWidth = 0;
  handOffFrame(&chain.context, ImageKind::BLINK, nullptr);  // no size
  // Waiting before take() matters: a job made by mistake could otherwise deliver after the check
  // and go unnoticed.
  EXPECT_TRUE(waitForJobs(chain.receiver, 2));
  EXPECT_TRUE(chain.receiver->take().empty());
}

TEST(ImageHandoff, BestFrameGoesOnTheFrameThreadWithTheCurrentGeometry) {
  ChainHarness chain({}, false);
  const unsigned char best[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  chain.context.setDest(best, sizeof best);
  // The image has no frame bytes of its own, so the delivered bytes can only come from dest, while
  // size and rotation come from this image. The 4 x 2 size needs 4 * 2 * 3 / 2 = 12 bytes, which
  // is what dest holds.
  chain.context.image = CorvaneImageStruct{nullptr, nullptr, 4, 2, 4, 2, 3, 180, 3, 1};
  handOffBestFrame(&chain.context);
  // Synchronous: delivered before the call returned.
  const std::vector<Delivered> got = chain.receiver->take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, 1);
  EXPECT_FALSE(got[0].detachWhenDone);
  EXPECT_TRUE(got[0].onFrameThread);
  EXPECT_EQ(got[0].bytes, std::vector<unsigned char>(best, best + 12));
  EXPECT_EQ(got[0].rotation, 180);
  EXPECT_TRUE(waitForJobs(chain.receiver, 2));
}

// dest stores bytes without their dimensions, so its length is checked against the current frame
// size. Here 6 bytes face a need of 12, and handing them over would let a receiver read past the
// end. The second call covers an empty dest.
TEST(ImageHandoff, BestFrameOfOtherDimensionsIsNotHandedOver) {
  ChainHarness chain({}, false);
  const unsigned char best[6] = {};
  chain.context.setDest(best, sizeof best);
  chain.context.image.frameWidth = 4;
  chain.context.image.frameHeight = 2;  // needs 12 bytes
  handOffBestFrame(&chain.context);
  chain.context.setDest(nullptr, 0);
  handOffBestFrame(&chain.context);
  EXPECT_TRUE(chain.receiver->take().empty());
  EXPECT_TRUE(waitForJobs(chain.receiver, 2));
}

// A receiver withdrawn while a job is under way stays alive for that job.
TEST(ImageHandoff, JobKeepsItsReceiverAlive) {
  // Blocks inside deliver() until the test sets go, which holds a job under way for as long as
  // needed. Writing tag after the wait touches the receiver once the other owners have let go of
  // it.
  class Slow : public ImageHandoff {
   public:
    void deliver(const SaveImageJob& job) override {
      std::unique_lock<std::mutex> lock(mutex);
      started = true;
      cv.notify_all();
      cv.wait(lock, [&] { return go; });
      tag = job.imageTag;
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false, go = false;
    int tag = 0;
  };
  auto slow = std::make_shared<Slow>();
  // Observes the receiver's lifetime without prolonging it.
  std::weak_ptr<Slow> watch = slow;
  AuthenticationContext context;
  std::vector<unsigned char> nv21(12, 3);
  context.image.frameData = nv21.data();
  context.image.frameWidth = 4;
  context.image.frameHeight = 2;
  setImageHandoff(slow);
  handOffFrame(&context, ImageKind::TURN_LEFT, nullptr);
  // Withdrawn only after the hand-off, since the job takes its reference from the receiver
  // installed at that moment. Once slow is reset as well, the job holds the last reference, and
  // raw is valid only as long as that job lives.
  setImageHandoff(nullptr);
  Slow* raw = slow.get();
  slow.reset();
  {
    std::unique_lock<std::mutex> lock(raw->mutex);
    raw->cv.wait(lock, [&] { return raw->started; });
    EXPECT_FALSE(watch.expired());
    // Set and notified under the lock, so deliver() cannot return, and the receiver cannot be
    // freed, before this scope gives up the mutex.
    raw->go = true;
    raw->cv.notify_all();
  }
  // The worker drops its reference in its own time, so the test polls, with a limit that turns a
  // leaked job into a failure instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(watch.expired());
}

// The best frame is delivered on the calling thread, so an exception that was not caught would
// come straight out of handOffBestFrame and fail the test. The 12 bytes match the 4 x 2 frame, so
// a job really is made.
TEST(ImageHandoff, AnExceptionFromTheReceiverIsContained) {
  class Throwing : public ImageHandoff {
   public:
    void deliver(const SaveImageJob&) override { throw std::runtime_error("host gone"); }
  };
  auto receiver = std::make_shared<Throwing>();
  AuthenticationContext context;
  context.image.frameWidth = 4;
  context.image.frameHeight = 2;
  const unsigned char best[12] = {};
  context.setDest(best, 12);
  setImageHandoff(receiver);
  handOffBestFrame(&context);
  setImageHandoff(nullptr);
  // With the receiver withdrawn, only the local pointer may remain; a higher count would mean that
  // the job was not freed after the exception.
  EXPECT_EQ(receiver.use_count(), 1);
}

}  // namespace
}  // namespace chaintest
