// Weights stored as float16 or in a weights file beside the model (ONNX
// external data): the runtime expands them to float32 when it loads the
// model, and a model must then compute exactly what its float32 form
// computes, on every backend the runtime has. A weights file is taken only
// as a plain file name of the model's folder, a regular file, with every
// offset and length inside it; anything else is refused with one line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/VYNTRX.h"

namespace {

using VYNTRX::Interpreter;
using VYNTRX::ScheduleConfig;
using VYNTRX::Session;
using VYNTRX::Tensor;

std::string fixture(const std::string& name) { return std::string(VYN_WEIGHTS_MODELS) + "/" + name; }

// Sets an environment variable for the life of the object.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~Env() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// The backends to compare on: XNNPACK first, then OpenCV where the runtime
// has it (VYNTRX_BACKEND keeps a session on one).
std::vector<const char*> backends() {
#if VYN_RUNTIME_HAS_OPENCV
  return {"xnnpack", "opencv"};
#else
  return {"xnnpack"};
#endif
}

// Every output of one run of `net` on `input` (the model's declared input
// shape), on the backend named; empty when the model cannot run there.
std::vector<std::vector<float>> runOnce(Interpreter* net, const std::vector<float>& input, const char* backend) {
  Env keep("VYNTRX_BACKEND", backend);
  ScheduleConfig c;
  c.numThread = 1;
  Session* s = net->createSession(c);
  if (s == nullptr) return {};
  Tensor* in = net->getSessionInput(s, nullptr);
  if (in == nullptr || in->elementSize() != static_cast<int>(input.size())) return {};
  std::memcpy(in->host<float>(), input.data(), input.size() * sizeof(float));
  if (net->runSession(s) != VYNTRX::NO_ERROR) return {};
  std::vector<std::vector<float>> outs;
  for (const auto& named : net->getSessionOutputAll(s)) {
    const Tensor* out = named.second;
    outs.emplace_back(out->host<float>(), out->host<float>() + out->elementSize());
  }
  net->releaseSession(s);
  return outs;
}

// Values in [-1, 1) for the model's input at its declared shape.
std::vector<float> randomInput(Interpreter* net, unsigned seed) {
  ScheduleConfig c;
  Session* s = net->createSession(c);
  const int n = s == nullptr ? 0 : net->getSessionInput(s, nullptr)->elementSize();
  if (s != nullptr) net->releaseSession(s);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& x : v) x = u(rng);
  return v;
}

// Outputs equal bit for bit (a NaN equals a NaN of the same bits).
bool sameBits(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k].size() != b[k].size() || std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(float)) != 0)
      return false;
  return true;
}

// The model at `path` and the reference at `reference` give the same bits
// on every backend, for a few random inputs.
void expectSameOutputs(const std::string& path, const std::string& reference) {
  std::shared_ptr<Interpreter> net = Interpreter::createFromFile(path.c_str());
  std::shared_ptr<Interpreter> ref = Interpreter::createFromFile(reference.c_str());
  ASSERT_TRUE(net) << path;
  ASSERT_TRUE(ref) << reference;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const std::vector<float> input = randomInput(ref.get(), seed);
    ASSERT_FALSE(input.empty()) << reference;
    for (const char* backend : backends()) {
      const auto want = runOnce(ref.get(), input, backend);
      ASSERT_FALSE(want.empty()) << reference << " on " << backend;
      EXPECT_TRUE(sameBits(runOnce(net.get(), input, backend), want)) << path << " on " << backend;
    }
  }
}

TEST(RuntimeWeights, Float16AndExternalWeightsComputeWhatFloat32Does) {
  struct {
    const char* model;
    const char* reference;
  } cases[] = {
      {"conv_f16.trx", "conv_f32.trx"},
      {"conv_ext.trx", "conv_f32.trx"},
      {"values_f16.trx", "values_f32.trx"},  // every finite float16 value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    expectSameOutputs(fixture(c.model), fixture(c.reference));
  }
}

// Each entry of bad_cases.txt (written with the models): a file name and
// the words its refusal line must hold.
TEST(RuntimeWeights, BadExternalDataIsRefusedWithOneLine) {
  std::ifstream table(fixture("bad_cases.txt"));
  ASSERT_TRUE(table) << "no bad_cases.txt";
  std::string line;
  int cases = 0;
  while (std::getline(table, line)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string path = fixture(line.substr(0, tab) + ".trx"), why = line.substr(tab + 1);
    SCOPED_TRACE(path);
    testing::internal::CaptureStderr();
    std::shared_ptr<Interpreter> net = Interpreter::createFromFile(path.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(net);
    EXPECT_NE(said.find("cannot load model " + path + ": "), std::string::npos) << said;
    EXPECT_NE(said.find(why), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    ++cases;
  }
  EXPECT_GE(cases, 10);
}

std::vector<char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A model in memory has no folder: float16 weights expand, a weights file
// cannot be named.
TEST(RuntimeWeights, ModelInMemory) {
  const std::vector<char> f16 = fileBytes(fixture("conv_f16.trx"));
  ASSERT_FALSE(f16.empty());
  std::shared_ptr<Interpreter> net = Interpreter::createFromBuffer(f16.data(), f16.size());
  ASSERT_TRUE(net);
  std::shared_ptr<Interpreter> ref = Interpreter::createFromFile(fixture("conv_f32.trx").c_str());
  ASSERT_TRUE(ref);
  const std::vector<float> input = randomInput(ref.get(), 7);
  EXPECT_TRUE(sameBits(runOnce(net.get(), input, "xnnpack"), runOnce(ref.get(), input, "xnnpack")));

  const std::vector<char> ext = fileBytes(fixture("conv_ext.trx"));
  ASSERT_FALSE(ext.empty());
  testing::internal::CaptureStderr();
  std::shared_ptr<Interpreter> none = Interpreter::createFromBuffer(ext.data(), ext.size());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(none);
  EXPECT_NE(said.find("a model in memory cannot name"), std::string::npos) << said;
}

void copyFile(const std::string& from, const std::string& to) {
  const std::vector<char> bytes = fileBytes(from);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A model read from a file keeps no copy of its bytes once a session is
// made: a later session reads the file again, and is refused with one line
// when the file is gone or holds another model.
TEST(RuntimeWeights, ALaterSessionReadsTheFileAgain) {
  char folder[] = "/tmp/vyn-weights-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/model.trx";
  copyFile(fixture("conv_f16.trx"), path);
  std::shared_ptr<Interpreter> net = Interpreter::createFromFile(path.c_str());
  ASSERT_TRUE(net);
  std::shared_ptr<Interpreter> ref = Interpreter::createFromFile(fixture("conv_f32.trx").c_str());
  ASSERT_TRUE(ref);
  const std::vector<float> input = randomInput(ref.get(), 11);
  const auto want = runOnce(ref.get(), input, "xnnpack");
  ASSERT_FALSE(want.empty());
  EXPECT_TRUE(sameBits(runOnce(net.get(), input, "xnnpack"), want));  // first session
  EXPECT_TRUE(sameBits(runOnce(net.get(), input, "xnnpack"), want));  // read again

  const struct {
    const char* what;
    const char* replacement;  // null: the file removed
    const char* said;
  } cases[] = {
      {"another model", "conv_f32.trx", "the model file changed since it was loaded"},
      {"the file removed", nullptr, "cannot read the model file again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.replacement != nullptr) copyFile(fixture(c.replacement), path);
    else ::unlink(path.c_str());
    testing::internal::CaptureStderr();
    ScheduleConfig config;
    Session* s = net->createSession(config);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(said.find("VYNTRX: cannot create session: "), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  }
  ::unlink(path.c_str());
  ::rmdir(folder);
}

// Every model of the real pack in the kit's form (models/compact.py kit:
// float16 weights, the landmark files sharing one weights file) against the
// pack itself. Run as the realmodels test realmodels_kit_weights.
TEST(RuntimeWeightsRealPack, KitFormComputesWhatThePackDoes) {
  const char* pack = std::getenv("VYN_REAL_MODELS");
  const char* kit = std::getenv("VYN_KIT_MODELS");
  if (pack == nullptr || kit == nullptr) GTEST_SKIP() << "VYN_REAL_MODELS or VYN_KIT_MODELS not set";
  DIR* d = ::opendir(pack);
  ASSERT_NE(d, nullptr) << pack;
  std::vector<std::string> files;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".trx") == 0) files.push_back(name);
  }
  ::closedir(d);
  ASSERT_GE(files.size(), 7u) << "the pack is not built (./run models)";
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    expectSameOutputs(std::string(kit) + "/" + f, std::string(pack) + "/" + f);
  }
}

}  // namespace
