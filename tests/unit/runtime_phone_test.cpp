// The runtime built without OpenCV (VYN_OPENCV off), as a phone takes it:
// every model of the engine's set loads, gets a session on the XNNPACK
// path and runs, saying nothing; a model XNNPACK cannot run is refused when
// it is loaded, with one line that names the file and the reason; a
// session asked to keep inner tensors, which only OpenCV could, is refused
// with one line too.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "runtime/VYNTRX.h"

namespace {

using VYNTRX::Interpreter;
using VYNTRX::ScheduleConfig;
using VYNTRX::Session;

std::string modelDir() {
  const char* env = std::getenv("VYN_MODELS");
  return env != nullptr ? env : VYN_DEFAULT_MODEL_DIR;
}

template <typename F>
std::string stderrOf(F body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

ScheduleConfig oneThread() {
  ScheduleConfig c;
  c.type = VYNTRX::FORWARD_CPU;
  c.numThread = 1;
  return c;
}

TEST(RuntimeWithoutOpenCv, EveryModelOfTheSetRunsOnXnnpackQuietly) {
  for (const char* name : {"facedet_yolo", "landmark", "PFLD_landmark", "blink", "face_occ", "face_qualityscore",
                           "CardDetection"}) {
    const std::string path = modelDir() + "/" + name + ".trx";
    std::shared_ptr<Interpreter> net;
    Session* session = nullptr;
    VYNTRX::ErrorCode code = VYNTRX::RUN_FAILED;
    const std::string err = stderrOf([&] {
      net = Interpreter::createFromFile(path.c_str());
      if (!net) return;
      session = net->createSession(oneThread());
      if (session != nullptr) code = net->runSession(session);
    });
    ASSERT_TRUE(net) << name << ": " << err;
    ASSERT_NE(session, nullptr) << name << ": " << err;
    EXPECT_EQ(code, VYNTRX::NO_ERROR) << name;
    EXPECT_NE(net->getSessionOutput(session, nullptr), nullptr) << name;
    EXPECT_EQ(err, "") << name;
  }
}

TEST(RuntimeWithoutOpenCv, AModelXnnpackCannotRunIsRefusedAtLoadWithOneLine) {
  // An operator the graph check knows (an unknown one is refused before
  // any backend sees the model) and the XNNPACK path does not lower.
  const std::string path = std::string(VYN_RUNTIME_TEST_MODELS) + "/no-xnnpack/lrn.trx";
  std::shared_ptr<Interpreter> net;
  const std::string err = stderrOf([&] { net = Interpreter::createFromFile(path.c_str()); });
  EXPECT_EQ(net, nullptr);
  EXPECT_EQ(lines(err), 1) << err;
  EXPECT_EQ(err.rfind("VYNTRX: cannot load model " + path + ": the XNNPACK path cannot run this model (", 0), 0u)
      << err;
  EXPECT_NE(err.find(") and this runtime is built without OpenCV\n"), std::string::npos) << err;
}

TEST(RuntimeWithoutOpenCv, InnerTensorsToSaveRefuseTheSessionWithOneLine) {
  const std::string path = modelDir() + "/blink.trx";
  std::shared_ptr<Interpreter> net = Interpreter::createFromFile(path.c_str());
  ASSERT_TRUE(net);
  ScheduleConfig c = oneThread();
  c.saveTensors = {"eye_state"};
  Session* session = nullptr;
  const std::string err = stderrOf([&] { session = net->createSession(c); });
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(lines(err), 1) << err;
  EXPECT_EQ(err.rfind("VYNTRX: cannot create session: ", 0), 0u) << err;
}

}  // namespace
