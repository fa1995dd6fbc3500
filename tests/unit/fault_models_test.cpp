// Model files that are not what they claim, loaded the way the cores load
// theirs. Each must give a null interpreter, never a crash, an abort or an
// exception. The first four are the faults fuzz_model_file found: the
// inference engine trusted an initializer's shape over the values the file
// held (dividing by zero when there were none, reading past the end when
// there were too few). The files are written by fault_models.py from the
// build's stand-in models; each differs from a good model in one place.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/VYNTRX.h"

namespace {

std::string file(const std::string& name) { return std::string(VYN_FAULT_MODELS) + "/files/" + name + ".trx"; }

struct BrokenFile {
  const char* name;
};

// Test output names the case, not the bytes of its parameter.
void PrintTo(const BrokenFile& c, std::ostream* out) { *out << c.name; }

class FaultModelFiles : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(FaultModelFiles, GiveNoInterpreter) {
  const std::string path = file(GetParam().name);
  ASSERT_TRUE(std::ifstream(path).good()) << path;
  EXPECT_EQ(VYNTRX::Interpreter::createFromFile(path.c_str()), nullptr);
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(VYNTRX::Interpreter::createFromBuffer(bytes.data(), bytes.size()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Fuzzed, FaultModelFiles,
                         ::testing::Values(BrokenFile{"weight_in_wrong_field"}, BrokenFile{"weight_short_raw"},
                                           BrokenFile{"weight_no_data"}, BrokenFile{"constant_short"},
                                           BrokenFile{"weight_long_raw"}, BrokenFile{"weight_external"}),
                         [](const ::testing::TestParamInfo<BrokenFile>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(NotModels, FaultModelFiles,
                         ::testing::Values(BrokenFile{"truncated"}, BrokenFile{"text"}, BrokenFile{"empty"}),
                         [](const ::testing::TestParamInfo<BrokenFile>& info) { return std::string(info.param.name); });

// The model every broken file was made from still loads and runs: the
// refusals above are about what each file breaks, not about the model.
TEST(FaultModelFiles, TheirGoodModelLoadsAndRuns) {
  const std::string path = std::string(VYN_FAULT_MODELS) + "/dirs/good/blink.trx";
  auto interpreter = VYNTRX::Interpreter::createFromFile(path.c_str());
  ASSERT_NE(interpreter, nullptr);
  VYNTRX::ScheduleConfig schedule;
  schedule.numThread = 1;
  VYNTRX::Session* session = interpreter->createSession(schedule);
  ASSERT_NE(session, nullptr);
  VYNTRX::Tensor* input = interpreter->getSessionInput(session, nullptr);
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(interpreter->resizeTensor(input, {1, 3, 128, 128}));
  ASSERT_EQ(interpreter->resizeSession(session), VYNTRX::NO_ERROR);
  ASSERT_EQ(interpreter->runSession(session), VYNTRX::NO_ERROR);
  const VYNTRX::Tensor* output = interpreter->getSessionOutput(session, "eye_state");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->elementSize(), 2);
}

}  // namespace
