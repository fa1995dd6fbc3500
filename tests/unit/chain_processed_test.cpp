// processed: what reaches the handlers, what a failed frame leaves behind,
// and the order in which handlers may stop a frame.
#include "chain_harness.h"

namespace chaintest {
namespace {

// Records its calls and answers as told.
class ScriptedHandler : public AuthenticationHandler {
 public:
  // The log is held by reference so that several handlers write into one list, whose order is then
  // the call order. The vector must outlive each handler; TearDown sees to that.
  ScriptedHandler(std::vector<std::string>& log, std::string name, bool answer)
      : log_(log), name_(std::move(name)), answer_(answer) {}
  bool handleRequest(AuthenticationContext*) override {
    // Recorded before answering, so a handler that refuses shows up in the log as well.
    log_.push_back(name_);
    return answer_;
  }

 private:
  std::vector<std::string>& log_;
  std::string name_;
  bool answer_;
};

class ProcessedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake core keeps its queue and its call records outside the fixture, so each test starts
    // by clearing them.
    fakecore::clear();
    context.service = &service;
    // Points into the service member. The service is declared before the context, so it is
    // destroyed after it.
    context.core = &service.core;
    context.coreConfig = {{"infer_facedetection_model", true}, {"shake_head_ratio", 0}};
  }
  void TearDown() override {
    // The chain outlives the fixture and its handlers refer to this fixture's log, so the list is
    // emptied before the log is destroyed.
    realAuthenticationHandlerChain.setHandlers({});
    fakecore::clear();
  }
  // Replaces the chain's list. The order of the pairs is the order of the calls, and an answer of
  // false makes that handler stop the frame.
  void install(std::vector<std::pair<std::string, bool>> answers) {
    std::vector<std::unique_ptr<AuthenticationHandler>> list;
    for (auto& [name, answer] : answers)
      list.push_back(std::make_unique<ScriptedHandler>(log, name, answer));
    realAuthenticationHandlerChain.setHandlers(std::move(list));
  }

  VarnelFaceDetectionService service{static_cast<const void*>(nullptr), 0, 1};
  AuthenticationContext context;
  std::vector<std::string> log;
};

// 0.25 and 0.875 are exact in binary, so neither the conversion to float nor the dump changes
// their digits.
const char* kOneFace =
    R"({"face_num":1,"message":"Success","face_list":[{"location":{"left":1,"top":2,"width":3,"height":4},)"
    R"("face_ratio":0.25,"face_probability":0.875}]})";

TEST_F(ProcessedTest, ReadsTheDocumentAndRunsEveryHandlerInOrder) {
  install({{"a", true}, {"b", true}, {"c", true}});
  context.image.frameIndex = 42;
  fakecore::pushDocument(kOneFace);
  EXPECT_TRUE(realAuthenticationHandlerChain.processed(&context));
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  // Compact text, keys in the library's order.
  EXPECT_EQ(context.analysisText, nlohmann::json::parse(kOneFace).dump());
  // No string in kOneFace contains a space, so a space here could only come from formatting.
  EXPECT_EQ(context.analysisText.find(' '), std::string::npos);
  ASSERT_EQ(context.detectionResult.face_list.size(), 1u);
  EXPECT_FLOAT_EQ(context.detectionResult.face_list[0].face_ratio, 0.25f);
  EXPECT_EQ(context.detectionResult.face_list[0].faceCount, 1);
  // The core gets the frame and the switches.
  EXPECT_EQ(fakecore::lastImage().frameIndex, 42);
  EXPECT_EQ(fakecore::lastSwitches(), context.coreConfig);
}

TEST_F(ProcessedTest, FirstRefusalEndsTheFrame) {
  install({{"a", true}, {"b", false}, {"c", true}});
  fakecore::pushDocument(kOneFace);
  // False is the refusal of a handler. Dropped frames, finished runs and a missing context return
  // true in the tests below.
  EXPECT_FALSE(realAuthenticationHandlerChain.processed(&context));
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ProcessedTest, EmptyListAcceptsAndNullEntriesAreSkipped) {
  fakecore::pushDocument(kOneFace);
  // SetUp installs no handlers and TearDown empties the list, so this call meets an empty chain.
  EXPECT_TRUE(realAuthenticationHandlerChain.processed(&context));
  std::vector<std::unique_ptr<AuthenticationHandler>> list;
  list.push_back(nullptr);
  list.push_back(std::make_unique<ScriptedHandler>(log, "a", true));
  realAuthenticationHandlerChain.setHandlers(std::move(list));
  fakecore::pushDocument(kOneFace);
  EXPECT_TRUE(realAuthenticationHandlerChain.processed(&context));
  // The first call had no handler to log, so the single entry belongs to the second one.
  EXPECT_EQ(log, std::vector<std::string>{"a"});
}

TEST_F(ProcessedTest, FinishedRunAnalysesNothing) {
  install({{"a", false}});
  context.finished = true;
  // A good document is queued so that a mistaken analysis would succeed and show up in both the
  // call count and the log.
  fakecore::pushDocument(kOneFace);
  EXPECT_TRUE(realAuthenticationHandlerChain.processed(&context));
  EXPECT_EQ(fakecore::calls(), 0);
  EXPECT_TRUE(log.empty());
}

// Analysis failures, exceptions from the core and documents the reader
// refuses all drop the frame without calling a handler.
struct DroppedFrame {
  const char* name;
  enum { Failure, Throw, Document } step;
  // Null for Failure and Throw. The test parses it when textReplaced is true, so that flag needs a
  // document.
  const char* document;
  bool textReplaced;  // the reader failed after the text was stored
};

// Test output names the case, not the bytes of its parameter.
void PrintTo(const DroppedFrame& c, std::ostream* out) { *out << c.name; }

class DroppedFrameTest : public ProcessedTest,
                         public ::testing::WithParamInterface<DroppedFrame> {};

// Runs a good frame first, then the failing one on the same context, so whatever the failure
// overwrites can be told from what it leaves.
TEST_P(DroppedFrameTest, KeepsThePreviousResult) {
  install({{"a", true}});
  fakecore::pushDocument(kOneFace);
  ASSERT_TRUE(realAuthenticationHandlerChain.processed(&context));
  // A copy, because the second run may replace the text in the context.
  const std::string previousText = context.analysisText;
  log.clear();

  const DroppedFrame& c = GetParam();
  if (c.step == DroppedFrame::Failure) fakecore::pushFailure();
  if (c.step == DroppedFrame::Throw) fakecore::pushThrow();
  if (c.step == DroppedFrame::Document) fakecore::pushDocument(c.document);
  EXPECT_TRUE(realAuthenticationHandlerChain.processed(&context));
  EXPECT_TRUE(log.empty());
  // The text is stored before the reader checks it. NoFaceNum therefore leaves
  // {"message":"Success"} as the text while the result below still holds the one face of the first
  // frame.
  EXPECT_EQ(context.analysisText,
            c.textReplaced ? nlohmann::json::parse(c.document).dump() : previousText);
  ASSERT_EQ(context.detectionResult.face_list.size(), 1u);
  EXPECT_EQ(context.detectionResult.face_num, 1);
  // EyeAsNumber and FaceWithoutLocation carry a ratio of 0.3, so a half-read document that leaked
  // into the result would not give 0.25.
  EXPECT_FLOAT_EQ(context.detectionResult.face_list[0].face_ratio, 0.25f);
}

INSTANTIATE_TEST_SUITE_P(
    Processed, DroppedFrameTest,
    ::testing::Values(
        DroppedFrame{"AnalysisFailed", DroppedFrame::Failure, nullptr, false},
        DroppedFrame{"CoreThrew", DroppedFrame::Throw, nullptr, false},
        DroppedFrame{"NoFaceNum", DroppedFrame::Document, R"({"message":"Success"})", true},
        DroppedFrame{"NoMessage", DroppedFrame::Document, R"({"face_num":0})", true},
        DroppedFrame{"NotAnObject", DroppedFrame::Document, R"([1,2])", true},
        DroppedFrame{
            "EyeAsNumber", DroppedFrame::Document,
            R"({"face_num":1,"message":"Success","face_list":[{"location":{"left":1,"top":2,)"
            R"("width":3,"height":4},"face_ratio":0.3,"face_probability":0.9,"righteyeopen":1}]})",
            true},
        DroppedFrame{
            "FaceWithoutLocation", DroppedFrame::Document,
            R"({"face_num":1,"message":"Success","face_list":[{"face_ratio":0.3,"face_probability":0.9}]})",
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two separate refusals: a null context, then a context without service and core. Both return
// true, and the queued document stays unused.
TEST_F(ProcessedTest, MissingContextOrServiceIsRefusedQuietly) {
  install({{"a", true}});
  EXPECT_TRUE(realAuthenticationHandlerChain.processed(nullptr));
  context.service = nullptr;
  context.core = nullptr;
  fakecore::pushDocument(kOneFace);
  EXPECT_TRUE(realAuthenticationHandlerChain.processed(&context));
  EXPECT_EQ(fakecore::calls(), 0);
  EXPECT_TRUE(log.empty());
}

TEST_F(ProcessedTest, InvalidUtf8StillGivesAText) {
  install({{"a", true}});
  // Built as a value because parsing JSON text rejects the byte 0xff, which cannot occur in UTF-8.
  fakecore::pushValue({{"face_num", 0}, {"message", std::string("bad \xff byte")}});
  EXPECT_TRUE(realAuthenticationHandlerChain.processed(&context));
  EXPECT_EQ(log, std::vector<std::string>{"a"});
  // The text carries U+FFFD, in UTF-8 the bytes EF BF BD, in place of the bad byte. The result
  // below keeps the raw byte.
  EXPECT_EQ(context.analysisText, "{\"face_num\":0,\"message\":\"bad \xEF\xBF\xBD byte\"}");
  EXPECT_EQ(context.detectionResult.message, "bad \xff byte");
}

}  // namespace
}  // namespace chaintest
