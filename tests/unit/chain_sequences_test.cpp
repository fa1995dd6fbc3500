// Whole runs through the chain: analysis documents frame by frame against
// the exact reports and handed-off images of each frame.
#include <functional>

#include "chain_harness.h"

namespace chaintest {
namespace {

// One input document with all that is expected of it. The cases fill it by position, so a new
// member belongs at the end and needs a default.
struct Frame {
  std::string document;
  std::string reports;  // e.g. "S100 E201 S201"
  std::string images;   // e.g. "7T#5": kind 7, threaded, bytes of frame 5
  // Done by the test just before the frame is run: HostLightFinished sets the colour light flag in
  // the context, ResetRun resets the context.
  enum Before { Nothing, HostLightFinished, ResetRun } before = Nothing;
  // False for frames after the end of a run, where neither reports nor images are expected.
  bool analysed = true;
};

// Filled by position as well. The members from multiFace on have defaults because few cases need
// them.
struct Case {
  std::string name;
  std::vector<std::string> actions;
  bool quality;
  std::vector<Frame> frames;
  bool multiFace = false;
  // Changes the shared configuration after the harness is built and before the first frame. Null
  // leaves it as the harness set it up.
  std::function<void(ConfigManager&)> configure = nullptr;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// The three frames the gate holds before the first pass.
std::vector<Frame> hold(bool quality, const F& face = F()) {
  // With quality on the gate reports S109 for each held frame, otherwise it is silent. Because of
  // these three frames the first passing frame in most cases is number 4, which is where "#4" in
  // the expected images comes from.
  return std::vector<Frame>(3, Frame{doc(face), quality ? "S109" : "", ""});
}

// Takes the left side by value and appends to that copy, so shared pieces such as a hold can be
// joined into many cases.
std::vector<Frame> operator+(std::vector<Frame> a, const std::vector<Frame>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Frame> times(int n, const Frame& frame) { return std::vector<Frame>(n, frame); }

// Marks a copy of the frame, so the flag is set before this frame and stays set in the context for
// the ones after it.
Frame lightFinished(Frame f) {
  f.before = Frame::HostLightFinished;
  return f;
}

class ChainSequence : public ::testing::TestWithParam<Case> {};

// One harness serves the whole case, so counts, histories and completed actions carry over from
// frame to frame. A wrong expectation early in a case can therefore shift all later ones.
TEST_P(ChainSequence, ReportsAndImagesFrameByFrame) {
  const Case& c = GetParam();
  ChainHarness chain(c.actions, c.quality, c.multiFace);
  // Must come after the harness is built, and before the first frame reads the limits.
  if (c.configure) c.configure(*ConfigManager::getInstance());
  for (size_t i = 0; i < c.frames.size(); ++i) {
    const Frame& frame = c.frames[i];
    if (frame.before == Frame::HostLightFinished) chain.context.colorLightFinished = true;
    if (frame.before == Frame::ResetRun) chain.context.reset();
    // Reports pile up over the run. Remembering the size here lets codes() compare just those
    // added by this frame.
    const size_t first = chain.reports.size();
    chain.run(frame.document);
    // Counted from 1, like the frame numbers after "#" in the expected images.
    EXPECT_EQ(codes(chain.reports, first), frame.reports) << "frame " << i + 1;
    EXPECT_EQ(images(chain.receiver->take()), frame.images) << "frame " << i + 1;
    EXPECT_EQ(chain.analysed, frame.analysed) << "frame " << i + 1;
    // The blink and mouth checks compare neighbouring states, so the histories must stay at two
    // entries however long the run is.
    EXPECT_LE(chain.context.eyeStateHistory.size(), 2u);
    EXPECT_LE(chain.context.mouthStateHistory.size(), 2u);
  }
}

const F good;
// 0.3 is below the 0.5 the terminator waits for, so a run with this face and no actions goes on
// reporting S112 instead of ending.
const F lowScore = F().score(0.3);  // passing frames end at the terminator's 112

// Both actions complete on a change between two states, not on a particular state. An open mouth
// that closes completes the mouth action just as a closed one that opens, and going from eyes(3)
// to 0, 1 or 2 completes a blink.
std::vector<Case> blinkAndMouthCases() {
  // In the worked example frames 1 to 3 are held and frame 4 gives the first eye state with the
  // prompt E201. Frame 5 has other eyes, so it reports E202 and hands over its own image as kind
  // 7. The run ends one frame later, at 6, with the best image, which is frame 4. Frames 7 and 8
  // are no longer analysed. In the gate refusal case the frame without a face adds no state, so
  // frame 6 is compared with frame 4.
  return {
      {"BlinkWorkedExample",
       {"faceBlinkLiveness"},
       true,
       hold(true) + std::vector<Frame>{{doc(good), "S100 E201 S201", ""},
                                       {doc(F().eyes(0)), "S100 E202 S202", "7T#5"},
                                       {doc(good), "S100 I1 E400", "1S#4"},
                                       {doc(good), "", "", Frame::Nothing, false},
                                       {doc(good), "", "", Frame::Nothing, false}}},
      {"BlinkStates3331",
       {"faceBlinkLiveness"},
       false,
       hold(false) + times(3, {doc(good), "S100 E201 S201", ""}) +
           std::vector<Frame>{{doc(F().eyes(1)), "S100 E202 S202", "7T#7"},
                              {doc(good), "S100 I1 E400", "1S#4"}}},
      {"BlinkBothEyesAtOnce",
       {"faceBlinkLiveness"},
       false,
       hold(false) + std::vector<Frame>{{doc(F().eyes(3)), "S100 E201 S201", ""},
                                        {doc(F().eyes(0)), "S100 E202 S202", "7T#5"}}},
      {"BlinkComparesAcrossAGateRefusal",
       {"faceBlinkLiveness"},
       false,
       hold(false) + std::vector<Frame>{{doc(good), "S100 E201 S201", ""},
                                        {noFace(), "S103", ""},
                                        {doc(F().eyes(2)), "S100 E202 S202", "7T#6"}}},
      {"BlinkTwicePassesOnceTheFirstCompletes",
       {"faceBlinkLiveness", "faceBlinkLiveness"},
       false,
       hold(false) + std::vector<Frame>{{doc(good), "S100 E201 S201", ""},
                                        {doc(F().eyes(0)), "S100 E202 S202", "7T#5"},
                                        {doc(good), "S100 I1 E400", "1S#4"}}},
      {"MouthOpens",
       {"OpenMouthLiveness"},
       false,
       hold(false) + times(2, {doc(good), "S100 E600 S600", ""}) +
           std::vector<Frame>{{doc(F().mouth(true)), "S100 E601 S601", "4T#6"},
                              {doc(good), "S100 I1 E400", "1S#4"}}},
      {"MouthClosesAfterOpen",
       {"OpenMouthLiveness"},
       false,
       hold(false) + times(2, {doc(F().mouth(true)), "S100 E600 S600", ""}) +
           std::vector<Frame>{{doc(F().mouth(false)), "S100 E601 S601", "4T#6"}}},
  };
}

// The two-phase shake wants shake(2) first and shake(1) after it. Turning left is the first half,
// with image kind 5, and turning right the second, with image kind 6. Completing one action
// therefore also counts for others in the list that share the same half.
std::vector<Case> shakeCases() {
  // In the first case frame 5 already shows shake(1), but the first phase is still open and it is
  // ignored. Frame 6 closes that phase and hands over 5T#6, frame 7 repeats shake(2) without a
  // second image, and frame 8 completes the action. A completed right turn finishes a later shake
  // as a whole, whereas a completed left turn leaves its second phase to do. A left turn does
  // nothing for a right turn, which still asks with E501.
  return {
      {"TwoPhaseShake01221",
       {"shakeHeadLiveness"},
       false,
       hold(false) + std::vector<Frame>{{doc(F().shake(0)), "S100 E500 S500", ""},
                                        {doc(F().shake(1)), "S100 E500 S500", ""},
                                        {doc(F().shake(2)), "S100 E501 S501", "5T#6"},
                                        {doc(F().shake(2)), "S100 E501 S501", ""},
                                        {doc(F().shake(1)), "S100", "6T#8"},
                                        {doc(good), "S100 I1 E400", "1S#4"}}},
      {"TurnRightCompletesALaterShake",
       {"shakeHeadRightLiveness", "shakeHeadLiveness"},
       false,
       hold(false) + std::vector<Frame>{{doc(F().shake(0)), "S100 E501 S501", ""},
                                        {doc(F().shake(1)), "S100 S503", "6T#5"},
                                        {doc(good), "S100 I1 E400", "1S#4"}}},
      {"TurnLeftCompletesTheFirstShakePhase",
       {"shakeHeadLeftLiveness", "shakeHeadLiveness"},
       false,
       hold(false) + std::vector<Frame>{{doc(F().shake(2)), "S100 S502", "5T#4"},
                                        {doc(F().shake(2)), "S100 E501 S501", ""},
                                        {doc(F().shake(1)), "S100", "6T#6"},
                                        {doc(good), "S100 I1 E400", "1S#4"}}},
      {"ShakeCompletesALaterTurnLeft",
       {"shakeHeadLiveness", "shakeHeadLeftLiveness"},
       false,
       hold(false) + std::vector<Frame>{{doc(F().shake(2)), "S100 E501 S501", "5T#4"},
                                        {doc(F().shake(1)), "S100", "6T#5"},
                                        {doc(good), "S100 I1 E400", "1S#4"}}},
      {"TurnLeftAloneDoesNotCompleteTurnRight",
       {"shakeHeadLeftLiveness", "shakeHeadRightLiveness"},
       false,
       hold(false) + std::vector<Frame>{{doc(F().shake(2)), "S100 S502", "5T#4"},
                                        {doc(F().shake(2)), "S100 E501 S501", ""},
                                        {doc(F().shake(1)), "S100 S503", "6T#6"},
                                        {doc(good), "S100 I1 E400", "1S#4"}}},
  };
}

// The far phase needs six frames in a row inside its band, the near phase four. The first frame of
// a phase adds the prompt, E4 S4 for far and E1 S1 for near, and S110 is repeated while the count
// runs.
std::vector<Case> distanceCases() {
  // A frame inside the far band that does not change phase: 0.10 would give S8 and 0.20 would give
  // S5.
  const Frame farIn{doc(F().ratio(0.16)), "S100 S110", ""};
  // 0.49 lies in the near band of both the far-near and the close-only action; 0.41 is accepted by
  // the first alone.
  const Frame nearIn{doc(F().ratio(0.49)), "S100 S110", ""};
  // A complete far phase of six frames: one with the prompt, four counting, one completing. The
  // argument is the number of that sixth frame within the whole case, as the image carries its
  // bytes. After a hold of three, the phase covers frames 4 to 9, hence the 9 passed below.
  auto farPhase = [&](int lastFrame) {
    return std::vector<Frame>{{doc(F().ratio(0.16)), "S100 E4 S4 S110", ""}} + times(4, farIn) +
           std::vector<Frame>{
               {doc(F().ratio(0.16)), "S100 E6 S6", "2T#" + std::to_string(lastFrame)}};
  };
  // In the restart case frames 4 and 5 are in the band, but 0.20 at frame 6 drops the count, so
  // six new frames are needed and the image is that of frame 12. In the guidance case frames 10 to
  // 12 miss the near band, 13 to 15 count and 16 completes. At 0.41 the far-near action completes
  // too, yet no image is handed over, because the image has a narrower band. An earlier far-only
  // action fulfils the far half of a later far-near, which then starts its near half without E1
  // S1.
  return {
      {"FarOnly",
       {"faceFarAwayLiveness"},
       false,
       hold(false) + std::vector<Frame>{{doc(F().ratio(0.10)), "S100 E4 S4 S8", ""}} +
           times(5, farIn) +
           std::vector<Frame>{{doc(F().ratio(0.16)), "S100 E6 S6", "2T#10"},
                              {doc(good), "S100 I1 E400", "1S#4"}}},
      {"FarOnlyTooCloseRestartsTheCount",
       {"faceFarAwayLiveness"},
       false,
       hold(false) +
           std::vector<Frame>{{doc(F().ratio(0.16)), "S100 E4 S4 S110", ""},
                              farIn,
                              {doc(F().ratio(0.20)), "S100 S5", ""}} +
           times(5, farIn) + std::vector<Frame>{{doc(F().ratio(0.16)), "S100 E6 S6", "2T#12"}}},
      {"FarNearRelaxedNearBandHandsOverNoNearImage",
       {"faceFarNearLiveness"},
       false,
       hold(false) + farPhase(9) +
           std::vector<Frame>{{doc(F().ratio(0.41)), "S100 E1 S1 S110", ""},
                              {doc(F().ratio(0.41)), "S100 S110", ""},
                              {doc(F().ratio(0.41)), "S100 S110", ""},
                              {doc(F().ratio(0.41)), "S100 E3 S3 E7", ""},
                              {doc(good), "S100 I1 E400", "1S#4"}}},
      {"FarNearNearPhaseGuidance",
       {"faceFarNearLiveness"},
       false,
       hold(false) + farPhase(9) +
           std::vector<Frame>{{doc(F().ratio(0.55)), "S100 E1 S1 S9", ""},
                              {doc(F().ratio(0.30)), "S100 S2", ""},
                              // Just below 0.40 only in double precision.
                              {doc(F().ratio(0.39999998)), "S100 S2", ""}} +
           times(3, nearIn) + std::vector<Frame>{{doc(F().ratio(0.49)), "S100 E3 S3 E7", "3T#16"}}},
      {"CloseOnly",
       {"faceCloseAwayLiveness"},
       false,
       hold(false) +
           std::vector<Frame>{{doc(F().ratio(0.41)), "S100 E1 S1 S2", ""},
                              {doc(F().ratio(0.55)), "S100 S9", ""}} +
           times(3, nearIn) +
           std::vector<Frame>{{doc(F().ratio(0.49)), "S100 E3", "3T#9"},
                              {doc(good), "S100 I1 E400", "1S#4"}}},
      {"FarOnlyThenCloseOnlyStartsWithItsPrompt",
       {"faceFarAwayLiveness", "faceCloseAwayLiveness"},
       false,
       hold(false) + farPhase(9) +
           std::vector<Frame>{{doc(F().ratio(0.49)), "S100 E1 S1 S110", ""}}},
      {"FarOnlyThenFarNearStartsNearWithoutPrompt",
       {"faceFarAwayLiveness", "faceFarNearLiveness"},
       false,
       hold(false) + farPhase(9) + times(3, nearIn) +
           std::vector<Frame>{{doc(F().ratio(0.49)), "S100 E3 S3 E7", "3T#13"},
                              {doc(good), "S100 I1 E400", "1S#4"}}},
      {"CloseOnlyCompletesAFarNear",
       {"faceCloseAwayLiveness", "faceFarNearLiveness"},
       false,
       hold(false) + std::vector<Frame>{{doc(F().ratio(0.49)), "S100 E1 S1 S110", ""}} +
           times(2, nearIn) +
           std::vector<Frame>{{doc(F().ratio(0.49)), "S100 E3", "3T#7"},
                              {doc(good), "S100 I1 E400", "1S#4"}}},
      {"FarNearCompletesFarOnlyAndCloseOnly",
       {"faceFarNearLiveness", "faceFarAwayLiveness", "faceCloseAwayLiveness"},
       false,
       hold(false) + farPhase(9) +
           std::vector<Frame>{{doc(F().ratio(0.49)), "S100 E1 S1 S110", ""}} + times(2, nearIn) +
           std::vector<Frame>{{doc(F().ratio(0.49)), "S100 E3 S3 E7", "3T#13"},
                              {doc(good), "S100 I1 E400", "1S#4"}}},
      // A near band reaching into the far band: the near completion picks the
      // far image, which its guard already blocks.
      {"NearCompletionInTheFarBandHandsOverNothing",
       {"faceFarNearLiveness"},
       false,
       hold(false) + farPhase(9) +
           std::vector<Frame>{{doc(F().ratio(0.17)), "S100 E1 S1 S110", ""},
                              {doc(F().ratio(0.17)), "S100 S110", ""},
                              {doc(F().ratio(0.17)), "S100 S110", ""},
                              {doc(F().ratio(0.17)), "S100 E3 S3 E7", ""}},
       false,
       [](ConfigManager& config) {
         // With these limits 0.17 still counts as near, although it is below the minimum, because
         // the far-near action accepts a wider band than the one set here.
         config.minNearThreshold = 0.24f;
         config.maxNearThreshold = 0.30f;
       }},
  };
}

// The host ends the colour light through a flag in the context. The chain reports E300 when the
// light starts, E301 while it runs and E302 once it sees the flag.
std::vector<Case> colourLightCases() {
  // The default score lets the frame before the light become the best image, so the runs built on
  // this face can end in the very frame that reports E302.
  const Frame running{doc(good), "S100 E301 S301", ""};
  // If the flag is set during the hold, it is kept until frame 4, which reports E302 without any
  // E300. In the scoring case frame 4 scores 0.3 as the light starts, the 0.9 of frames 5 and 6 is
  // ignored, so E302 comes with S112, and the 0.9 of frame 7 ends the run. After the reset at
  // frame 6 the hold begins anew, covers frames 6 to 8, and frame 9 asks for the light again, so
  // the flag was cleared too.
  return {
      {"ColourLightHostFinishesAfterTheStart",
       {"LucivelLiveness"},
       false,
       hold(false) +
           std::vector<Frame>{{doc(good), "S100 E300 S300", ""},
                              running,
                              running,
                              lightFinished({doc(good), "S100 E302 S302 I1 E400", "1S#4"}),
                              {doc(good), "", "", Frame::Nothing, false}}},
      {"ColourLightHostFinishesFirst",
       {"LucivelLiveness"},
       false,
       std::vector<Frame>{lightFinished({doc(good), "", ""})} + times(2, {doc(good), "", ""}) +
           std::vector<Frame>{{doc(good), "S100 E302 S302 I1 E400", "1S#4"}}},
      // Lit frames are not scored, the completing one neither; the next is.
      {"ColourLightFramesAreNotScored",
       {"LucivelLiveness"},
       false,
       hold(false) +
           std::vector<Frame>{{doc(F().score(0.3)), "S100 E300 S300", ""},
                              {doc(F().score(0.9)), "S100 E301 S301", ""},
                              lightFinished({doc(F().score(0.9)), "S100 E302 S302 S112", ""}),
                              {doc(F().score(0.9)), "S100 I1 E400", "1S#7"}}},
      {"ColourLightWaitsAgainAfterReset",
       {"LucivelLiveness"},
       false,
       hold(false) +
           std::vector<Frame>{{doc(good), "S100 E300 S300", ""},
                              lightFinished({doc(good), "S100 E302 S302 I1 E400", "1S#4"}),
                              {doc(good), "", "", Frame::ResetRun}} +
           times(2, {doc(good), "", ""}) +
           std::vector<Frame>{{doc(good), "S100 E300 S300", ""}, running}},
  };
}

// These cases fix which frame is handed over as kind 1 at the end. The number after "#" shows the
// choice, so the scores are set to make a wrong rule pick another frame.
std::vector<Case> bestFrameCases() {
  // A later frame replaces the best one only with a strictly higher score: four frames of 0.6 keep
  // frame 4, while 0.6, 0.7, 0.65, 0.6 give frame 5. The last frame can win as well: with a blink
  // in the list the closed eyes of frame 5 are passed over despite 0.9, and 0.7 at frame 6 is
  // taken. A yaw of 25 to either side is not scored. A score of exactly 0.5 is enough to end the
  // run.
  return {
      {"EqualScoreKeepsTheEarlierFrame",
       {"OpenMouthLiveness"},
       false,
       hold(false) + std::vector<Frame>{{doc(F().score(0.6)), "S100 E600 S600", ""},
                                        {doc(F().score(0.6)), "S100 E600 S600", ""},
                                        {doc(F().score(0.6).mouth(true)), "S100 E601 S601", "4T#6"},
                                        {doc(F().score(0.6)), "S100 I1 E400", "1S#4"}}},
      {"HigherScoreReplaces",
       {"OpenMouthLiveness"},
       false,
       hold(false) +
           std::vector<Frame>{{doc(F().score(0.6)), "S100 E600 S600", ""},
                              {doc(F().score(0.7)), "S100 E600 S600", ""},
                              {doc(F().score(0.65).mouth(true)), "S100 E601 S601", "4T#6"},
                              {doc(F().score(0.6)), "S100 I1 E400", "1S#5"}}},
      {"ClosedEyesNeverBestWithBlink",
       {"faceBlinkLiveness"},
       false,
       hold(false) + std::vector<Frame>{{doc(F().score(0.6)), "S100 E201 S201", ""},
                                        {doc(F().score(0.9).eyes(0)), "S100 E202 S202", "7T#5"},
                                        {doc(F().score(0.7)), "S100 I1 E400", "1S#6"}}},
      {"ClosedEyesMayBeBestWithoutBlink",
       {"OpenMouthLiveness"},
       false,
       hold(false) +
           std::vector<Frame>{{doc(F().score(0.6).eyes(0)), "S100 E600 S600", ""},
                              {doc(F().score(0.9).eyes(0).mouth(true)), "S100 E601 S601", "4T#5"},
                              {doc(F().score(0.7)), "S100 I1 E400", "1S#5"}}},
      {"Yaw25IsNotScored",
       {"shakeHeadLeftLiveness"},
       false,
       hold(false, F().pose(0, 25, 0)) +
           std::vector<Frame>{{doc(F().pose(0, 25, 0).score(0.9)), "S100 E500 S500", ""},
                              {doc(F().score(0.6).shake(2)), "S100 S502", "5T#5"},
                              {doc(F().pose(0, -25, 0).score(0.95)), "S100 I1 E400", "1S#5"}}},
      {"TerminatorWaitsForAScoreOfHalf",
       {},
       false,
       hold(false) + std::vector<Frame>{{doc(F().score(0)), "S100 S112", ""},
                                        {doc(F().score(0.4)), "S100 S112", ""},
                                        {doc(F().score(0.5)), "S100 I1 E400", "1S#6"}}},
      {"UnknownActionNamesAreSkipped",
       {"smileLiveness"},
       false,
       hold(false) + std::vector<Frame>{{doc(good), "S100 I1 E400", "1S#4"}}},
  };
}

// Most of these runs have no actions, so a frame that passes the gate goes straight to the
// terminator and the reports show the gate's decision alone.
std::vector<Case> gateCases() {
  // S100 shows that the gate let the frame through, S112 that the run goes on because the score is
  // too low.
  const Frame pass{doc(lowScore), "S100 S112", ""};
  // The same face before the hold is over. It differs from the one above just in its place in the
  // sequence.
  const Frame held{doc(lowScore), "S109", ""};
  // A frame with no face or several faces does not disturb the hold, but a refusal by size starts
  // it again with three more held frames. Limits at the edge: a ratio of 0.05 is too far, although
  // its float is about 0.0500000007, and 0.75 is not yet too close. Pose angles of 15, 20 and 20
  // pass while 16, 21 and 21 are refused. Occlusion is reported above 0.5, so 0.51 gives S101 and
  // 0.5 does not; occluded frames still count towards the hold.
  return {
      {"QualityOnHoldsFourFrames", {}, true, times(3, held) + std::vector<Frame>{pass, pass}},
      {"QualityOffHoldsSilently",
       {},
       false,
       times(3, {doc(lowScore), "", ""}) + std::vector<Frame>{pass}},
      {"TooFarInSinglePrecision",
       {},
       true,
       {{doc(F().ratio(0.05)), "S107", ""},
        {doc(F().ratio(0.04)), "S107", ""},
        {doc(F().ratio(0.06)), "S109", ""}}},
      {"TooClose",
       {},
       true,
       {{doc(F().ratio(0.76)), "S106", ""}, {doc(F().ratio(0.75)), "S109", ""}}},
      {"Border",
       {},
       true,
       {{doc(F().box(0, 150, 200, 200)), "S108", ""},
        {doc(F().box(200, 0, 200, 200)), "S108", ""},
        {doc(F().box(400, 150, 230, 200)), "S108", ""},
        {doc(F().box(200, 200, 200, 270)), "S108", ""},
        {doc(F().box(0.5, 0.5, 229, 269)), "S109", ""}}},
      {"HoldCountsThroughAFrameWithoutFace",
       {},
       true,
       times(3, held) + std::vector<Frame>{{noFace(), "S103", ""}, pass}},
      {"HoldCountsThroughAFrameWithSeveralFaces",
       {},
       true,
       times(3, held) + std::vector<Frame>{{doc({lowScore, lowScore}), "S104", ""}, pass},
       true},
      {"SeveralFacesWithoutTheCheckJudgeOne",
       {},
       true,
       times(3, {doc({lowScore, lowScore}), "S109", ""}) + std::vector<Frame>{pass}},
      {"GeometricRefusalRestartsTheHold",
       {},
       true,
       times(3, held) + std::vector<Frame>{{doc(F().ratio(0.04)), "S107", ""}} + times(3, held) +
           std::vector<Frame>{pass}},
      {"PoseLimits",
       {},
       true,
       {{doc(F().pose(16, 0, 0)), "S111", ""},
        {doc(F().pose(0, 21, 0)), "S111", ""},
        {doc(F().pose(0, 0, -21)), "S111", ""},
        {doc(F().pose(-15, 20, 20)), "S109", ""}}},
      {"TwoPhaseShakeKeepsThePoseTest",
       {"shakeHeadLiveness"},
       true,
       {{doc(F().pose(0, 30, 0)), "S111", ""}}},
      {"TurnLeftLiftsThePoseTest",
       {"shakeHeadLeftLiveness"},
       true,
       hold(true, F().pose(0, 30, 0)) +
           std::vector<Frame>{{doc(F().pose(0, 30, 0)), "S100 E500 S500", ""}}},
      {"TurnRightLiftsThePoseTest",
       {"shakeHeadRightLiveness"},
       true,
       {{doc(F().pose(30, 30, 30)), "S109", ""}}},
      {"OccludedWhileHolding",
       {},
       true,
       times(3, {doc(lowScore.occ(0.6)), "S101", ""}) +
           std::vector<Frame>{{doc(lowScore.occ(0.51)), "S100 S101", ""},
                              {doc(lowScore.occ(0.5)), "S100 S112", ""}}},
      {"QualityOffHasNoOcclusionReports",
       {},
       false,
       times(3, {doc(lowScore.occ(0.9)), "", ""}) +
           std::vector<Frame>{{doc(lowScore.occ(0.9)), "S100 S112", ""}}},
      // 0.65 read into a float is just below 0.65 in double precision.
      {"FaceProbabilityThreshold",
       {},
       true,
       {{doc(F().prob(0.6)), "S103", ""},
        {doc(F().prob(0.65)), "S103", ""},
        {doc(F().prob(0.66)), "S109", ""},
        {noFace(), "S103", ""}}},
  };
}

// The case name becomes the last part of the test name, so it must be unique within its group and
// made of letters and digits. A single sequence can then be picked with a filter.
INSTANTIATE_TEST_SUITE_P(BlinkAndMouth, ChainSequence, ::testing::ValuesIn(blinkAndMouthCases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Shake, ChainSequence, ::testing::ValuesIn(shakeCases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Distance, ChainSequence, ::testing::ValuesIn(distanceCases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(ColourLight, ChainSequence, ::testing::ValuesIn(colourLightCases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(BestFrame, ChainSequence, ::testing::ValuesIn(bestFrameCases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FaceGate, ChainSequence, ::testing::ValuesIn(gateCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace chaintest
