// The XNNPACK path against OpenCV's: every model runs on both (OpenCV forced
// with VYNTRX_BACKEND=opencv) over random inputs, and the outputs must agree
// to 1e-4 of each output's range. Which path a model took is read from the
// debug line VYNTRX_DEBUG=1 prints.
//
// Models: the stand-ins, the operator fixtures of xnn_models.py (files named
// opencv_* must stay on OpenCV) and, in the realmodels test, every model
// file in VYN_REAL_MODELS.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/VYNTRX.h"

namespace {

using VYNTRX::Interpreter;
using VYNTRX::ScheduleConfig;
using VYNTRX::Session;
using VYNTRX::Tensor;

std::vector<std::string> modelFiles(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".trx") == 0 ||
                              (name.size() > 5 && name.compare(name.size() - 5, 5, ".onnx") == 0)))
        files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Sets an environment variable while it lives.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value, 1);
  }
  ~Env() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

struct Loaded {
  std::shared_ptr<Interpreter> net;
  Session* session = nullptr;
  std::string path;  // "XNNPACK" or "OpenCV", from the debug line
  std::string log;   // what loading wrote to stderr
};

Loaded load(const std::string& file, bool openCv, int threads) {
  Loaded l;
  Env debug("VYNTRX_DEBUG", "1");
  std::unique_ptr<Env> backend(openCv ? new Env("VYNTRX_BACKEND", "opencv") : nullptr);
  testing::internal::CaptureStderr();
  l.net = Interpreter::createFromFile(file.c_str());
  if (l.net) {
    ScheduleConfig c;
    c.numThread = threads;
    l.session = l.net->createSession(c);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  l.log = err;
  if (err.find(": XNNPACK path") != std::string::npos) l.path = "XNNPACK";
  if (err.find(": OpenCV path") != std::string::npos) l.path = "OpenCV";
  return l;
}

// The engine feeds images normalised to about [-1, 1]; inputs are random in
// that range, the same for both paths.
void fillRandom(Interpreter* net, Session* s, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  for (auto& in : net->getSessionInputAll(s)) {
    float* d = in.second->host<float>();
    for (int k = 0; k < in.second->elementSize(); ++k) d[k] = u(rng);
  }
}

// Runs `file` on both paths over a few random inputs and compares every
// output. Returns the XNNPACK session's path.
std::string compareOnBothPaths(const std::string& file, int threads = 1) {
  SCOPED_TRACE(baseName(file));
  Loaded cv = load(file, true, 1), xnn = load(file, false, threads);
  EXPECT_TRUE(cv.net && cv.session && xnn.net && xnn.session) << cv.log << xnn.log;
  if (!cv.session || !xnn.session) return "";
  EXPECT_EQ(cv.path, "OpenCV");
  std::printf("%s", xnn.log.c_str());
  for (unsigned seed = 1; seed <= 3; ++seed) {
    fillRandom(cv.net.get(), cv.session, seed);
    fillRandom(xnn.net.get(), xnn.session, seed);
    EXPECT_EQ(cv.net->runSession(cv.session), VYNTRX::NO_ERROR);
    EXPECT_EQ(xnn.net->runSession(xnn.session), VYNTRX::NO_ERROR);
    const auto want = cv.net->getSessionOutputAll(cv.session);
    const auto got = xnn.net->getSessionOutputAll(xnn.session);
    EXPECT_EQ(want.size(), got.size());
    for (const auto& w : want) {
      SCOPED_TRACE(w.first);
      auto it = got.find(w.first);
      if (it == got.end()) {
        ADD_FAILURE() << "no output " << w.first;
        continue;
      }
      const Tensor& a = *w.second;
      const Tensor& b = *it->second;
      EXPECT_EQ(a.shape(), b.shape());
      if (a.elementSize() != b.elementSize() || a.elementSize() == 0) {
        ADD_FAILURE() << "element counts " << a.elementSize() << " and " << b.elementSize();
        continue;
      }
      const float* x = a.host<float>();
      const float* y = b.host<float>();
      // The output's range over this input; for an output that hardly
      // varies (a stand-in's constant element), a hundredth of its size.
      const auto mm = std::minmax_element(x, x + a.elementSize());
      const float size = std::max(std::fabs(*mm.first), std::fabs(*mm.second));
      const float range = std::max({*mm.second - *mm.first, 0.01f * size, 1e-6f});
      float worst = 0.f;
      int at = 0;
      for (int k = 0; k < a.elementSize(); ++k) {
        const float d = std::fabs(x[k] - y[k]);
        if (!(d <= worst)) {  // NaN counts as worst
          worst = std::isnan(d) ? INFINITY : d;
          at = k;
        }
      }
      EXPECT_LE(worst, 1e-4f * range) << "element " << at << ": " << x[at] << " vs " << y[at] << ", range "
                                      << range;
    }
  }
  return xnn.path;
}

TEST(RuntimeXnnpack, StandInModelsMatchOpenCvOnTheXnnpackPath) {
  std::vector<std::string> files = modelFiles(VYN_DEFAULT_MODEL_DIR);
  for (const std::string& f : modelFiles(VYN_RUNTIME_TEST_MODELS))
    if (baseName(f) != "unsupported.trx") files.push_back(f);
  ASSERT_GE(files.size(), 7u);
  for (const std::string& f : files) EXPECT_EQ(compareOnBothPaths(f), "XNNPACK") << f;
}

TEST(RuntimeXnnpack, OperatorFixturesTakeTheirPathAndMatchOpenCv) {
  const std::vector<std::string> files = modelFiles(VYN_XNN_FIXTURES);
  ASSERT_GE(files.size(), 10u);
  for (const std::string& f : files) {
    if (baseName(f).rfind("resize_", 0) == 0) continue;
    const bool refused = baseName(f).rfind("opencv_", 0) == 0;
    EXPECT_EQ(compareOnBothPaths(f), refused ? "OpenCV" : "XNNPACK") << f;
  }
}

TEST(RuntimeXnnpack, ThreadPoolGivesTheSameOutputs) {
  for (const char* name : {"conv_chain.trx", "glue_ops.trx", "nhwc_network.trx"})
    EXPECT_EQ(compareOnBothPaths(std::string(VYN_XNN_FIXTURES) + "/" + name, 3), "XNNPACK");
}

// Resizing the input after the session was made compiles the plan anew for
// the new shape, as the engine does at load.
TEST(RuntimeXnnpack, ResizedInputIsCompiledAgain) {
  const std::string file = std::string(VYN_DEFAULT_MODEL_DIR) + "/face_occ.trx";
  Loaded cv = load(file, true, 1), xnn = load(file, false, 1);
  ASSERT_TRUE(cv.session && xnn.session);
  for (Loaded* l : {&cv, &xnn}) {
    Tensor* in = l->net->getSessionInput(l->session);
    ASSERT_TRUE(l->net->resizeTensor(in, {1, 3, 64, 48}));
    ASSERT_EQ(l->net->resizeSession(l->session), VYNTRX::NO_ERROR);
    fillRandom(l->net.get(), l->session, 7);
    ASSERT_EQ(l->net->runSession(l->session), VYNTRX::NO_ERROR);
  }
  const Tensor* a = cv.net->getSessionOutput(cv.session);
  const Tensor* b = xnn.net->getSessionOutput(xnn.session);
  ASSERT_EQ(a->shape(), b->shape());
  for (int k = 0; k < a->elementSize(); ++k) EXPECT_NEAR(a->host<float>()[k], b->host<float>()[k], 1e-4f);
}

// A model whose declared input is too small for it starts on OpenCV and
// moves to XNNPACK when the input is resized to a shape it can take.
TEST(RuntimeXnnpack, SessionMovesToXnnpackWhenResizedToAUsableShape) {
  const std::string file = std::string(VYN_XNN_FIXTURES) + "/resize_symbolic.trx";
  Loaded cv = load(file, true, 1), xnn = load(file, false, 1);
  ASSERT_TRUE(cv.session && xnn.session);
  EXPECT_EQ(xnn.path, "OpenCV");
  std::string log;
  for (Loaded* l : {&cv, &xnn}) {
    Tensor* in = l->net->getSessionInput(l->session);
    ASSERT_TRUE(l->net->resizeTensor(in, {1, 3, 20, 12}));
    Env debug("VYNTRX_DEBUG", "1");
    testing::internal::CaptureStderr();
    ASSERT_EQ(l->net->resizeSession(l->session), VYNTRX::NO_ERROR);
    log = testing::internal::GetCapturedStderr();
    fillRandom(l->net.get(), l->session, 3);
    ASSERT_EQ(l->net->runSession(l->session), VYNTRX::NO_ERROR);
  }
  EXPECT_NE(log.find("XNNPACK path for new input shapes"), std::string::npos) << log;
  const Tensor* a = cv.net->getSessionOutput(cv.session);
  const Tensor* b = xnn.net->getSessionOutput(xnn.session);
  ASSERT_EQ(a->shape(), b->shape());
  for (int k = 0; k < a->elementSize(); ++k) EXPECT_NEAR(a->host<float>()[k], b->host<float>()[k], 1e-4f);
}

// An input shape the network cannot take fails on the XNNPACK path exactly
// as on OpenCV: the session falls back and OpenCV refuses the run.
TEST(RuntimeXnnpack, InputOfTheWrongChannelCountFailsAsOnOpenCv) {
  const std::string file = std::string(VYN_XNN_FIXTURES) + "/conv_chain.trx";
  Loaded cv = load(file, true, 1), xnn = load(file, false, 1);
  ASSERT_TRUE(cv.session && xnn.session);
  VYNTRX::ErrorCode codes[2];
  int k = 0;
  for (Loaded* l : {&cv, &xnn}) {
    Tensor* in = l->net->getSessionInput(l->session);
    ASSERT_TRUE(l->net->resizeTensor(in, {1, 5, 16, 16}));
    testing::internal::CaptureStderr();
    l->net->resizeSession(l->session);
    codes[k++] = l->net->runSession(l->session);
    testing::internal::GetCapturedStderr();
  }
  EXPECT_NE(codes[0], VYNTRX::NO_ERROR);
  EXPECT_EQ(codes[0], codes[1]);
}

// The engine's diagnostics are fixed: without VYNTRX_DEBUG a model that
// loads and runs on either path writes nothing.
TEST(RuntimeXnnpack, PathIsPrintedOnlyWhenAskedFor) {
  for (const char* name : {"/conv_chain.trx", "/opencv_lrn.trx"}) {
    const std::string file = std::string(VYN_XNN_FIXTURES) + name;
    testing::internal::CaptureStderr();
    std::shared_ptr<Interpreter> net = Interpreter::createFromFile(file.c_str());
    ScheduleConfig c;
    c.numThread = 1;
    Session* s = net ? net->createSession(c) : nullptr;
    const bool ran = s != nullptr && net->runSession(s) == VYNTRX::NO_ERROR;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
    EXPECT_TRUE(ran) << name;
  }
}

// Every model of the real pack (./run models) on both paths.
TEST(RuntimeXnnpackRealModels, EveryRealModelMatchesOpenCv) {
  const char* dir = std::getenv("VYN_REAL_MODELS");
  if (dir == nullptr) GTEST_SKIP() << "VYN_REAL_MODELS not set";
  const std::vector<std::string> files = modelFiles(dir);
  if (files.empty()) GTEST_SKIP() << "no model files in " << dir << " (./run models builds them)";
  for (const std::string& f : files) {
    const std::string path = compareOnBothPaths(f);
    std::printf("%-28s %s path\n", baseName(f).c_str(), path.c_str());
    EXPECT_EQ(path, "XNNPACK") << f;
  }
}

}  // namespace
