// Model files made to break the runtime (hostile_models.py writes them) and
// paths that are not files at all, each driven through the public API the
// way a core drives a model: create, session, resize, run. Every case runs
// in a child process with a time limit, so a crash, an abort, a sanitizer
// report or a hang fails that case alone, by name; outside the sanitizers
// the child also runs under an address-space limit, so a huge allocation
// fails instead of swapping. Each case says how far the model must get and
// which line the refusal must print.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/VYNTRX.h"

#if defined(__SANITIZE_ADDRESS__)
#define VYN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYN_UNDER_ASAN 1
#endif
#endif

namespace {

using VYNTRX::Interpreter;

// How far a case gets; the child's exit status.
enum Outcome { kNoInterpreter = 20, kNoSession = 21, kNoResize = 22, kRunFailed = 23, kRan = 30 };

const char* outcomeName(int code) {
  switch (code) {
    case kNoInterpreter: return "no interpreter";
    case kNoSession: return "no session";
    case kNoResize: return "resize refused";
    case kRunFailed: return "run failed";
    case kRan: return "ran";
    default: return "unexpected exit";
  }
}

struct Case {
  const char* name;
  std::string path;  // the model file, or a path that is no file
  int expected;      // an Outcome
  const char* line;  // what the runtime's line must hold ("" for no check)
  int threads = 1;
  std::vector<int> shape = {};  // the input's shape; empty for the declared one
  int alsoOk = 0;               // a second outcome that is as good
  // Outside the sanitizers: address space the child may add once the model
  // is read (0: the 3 GiB limit alone). A few threads' stacks, for the case
  // that asks for more threads than the process can start.
  int extraAddressMiB = 0;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string model(const char* name) { return std::string(VYN_HOSTILE_MODELS) + "/" + name + ".trx"; }

// Create, session, resize to the declared input shape, run.
#if !defined(VYN_UNDER_ASAN)
// The process's address space now, in bytes (VmSize).
rlim_t addressSpace() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmSize:") {
      rlim_t kib = 0;
      in >> kib;
      return kib << 10;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}
#endif

int drive(const Case& c) {
  std::shared_ptr<Interpreter> net = Interpreter::createFromFile(c.path.c_str());
  if (!net) return kNoInterpreter;
#if !defined(VYN_UNDER_ASAN)
  if (c.extraAddressMiB > 0) {
    const rlim_t now = addressSpace() + (rlim_t(c.extraAddressMiB) << 20);
    const struct rlimit limit = {now, now};
    ::setrlimit(RLIMIT_AS, &limit);
  }
#endif
  VYNTRX::ScheduleConfig schedule;
  schedule.numThread = c.threads;
  VYNTRX::Session* session = net->createSession(schedule);
  if (session == nullptr) return kNoSession;
  VYNTRX::Tensor* input = net->getSessionInput(session, nullptr);
  if (input == nullptr || !net->resizeTensor(input, c.shape.empty() ? input->shape() : c.shape) ||
      net->resizeSession(session) != VYNTRX::NO_ERROR)
    return kNoResize;
  float* data = input->host<float>();
  for (int k = 0; k < input->elementSize(); ++k) data[k] = static_cast<float>(k % 7) * 0.25f - 0.5f;
  return net->runSession(session) == VYNTRX::NO_ERROR ? kRan : kRunFailed;
}

struct Result {
  std::string what;  // the outcome, or how the child ended otherwise
  int code = -1;
  std::string err;   // the child's standard error
};

Result runInChild(const Case& c) {
  const std::string errPath = testing::TempDir() + "hostile_" + c.name + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, 2);
#if !defined(VYN_UNDER_ASAN)
    // 3 GiB of address space: the runtime needs a few hundred MiB at most.
    const struct rlimit limit = {rlim_t(3) << 30, rlim_t(3) << 30};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    std::exit(drive(c));
  }
  Result r;
  if (pid < 0) {
    r.what = "fork failed";
    return r;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      r.what = "hung (killed after 60 s)";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream in(errPath);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!r.what.empty()) return r;
  if (WIFSIGNALED(status)) {
    r.what = "crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
  } else {
    r.code = WEXITSTATUS(status);
    r.what = outcomeName(r.code);
  }
  return r;
}

class HostileModels : public ::testing::TestWithParam<Case> {};

TEST_P(HostileModels, AreRefusedOrRunWithinBounds) {
  const Case& c = GetParam();
  if (c.path.rfind(VYN_HOSTILE_MODELS, 0) == 0) {
    ASSERT_TRUE(std::ifstream(c.path).good()) << c.path;
  }
  const Result r = runInChild(c);
  EXPECT_TRUE(r.code == c.expected || (c.alsoOk != 0 && r.code == c.alsoOk)) << c.name << ": " << r.what << " instead of " << outcomeName(c.expected)
                                << "\nits standard error:\n" << r.err;
  if (*c.line != '\0') {
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.name << ": " << r.err;
  }
  // Refusals are one line each, all from the runtime.
  size_t lines = 0;
  for (size_t at = 0; (at = r.err.find('\n', at)) != std::string::npos; ++at) ++lines;
  if (c.expected != kRan && c.alsoOk == 0) {
    EXPECT_EQ(lines, 1u) << c.name << ": " << r.err;
  }
}

std::string name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// OpenCV's importer crashed (SIGSEGV, SIGFPE) on each: refused by the
// graph check before the importer sees them.
INSTANTIATE_TEST_SUITE_P(
    ImporterCrashes, HostileModels,
    ::testing::Values(Case{"weight_names_nothing", model("weight_names_nothing"), kNoInterpreter, "which nothing before it makes"},
                      Case{"conv_weight_names_nothing", model("conv_weight_names_nothing"), kNoInterpreter, "which nothing before it makes"},
                      Case{"conv_weight_not_constant", model("conv_weight_not_constant"), kNoInterpreter, "weight is not a constant"},
                      Case{"conv_zero_filters", model("conv_zero_filters"), kNoInterpreter, "weight is empty"},
                      Case{"conv_group_zero", model("conv_group_zero"), kNoInterpreter, "group 0 does not divide"},
                      Case{"gemm_zero_row_weight", model("gemm_zero_row_weight"), kNoInterpreter, "weight is not a non-empty matrix"},
                      Case{"gather_from_empty", model("gather_from_empty"), kNoInterpreter, "gathers from an empty tensor"},
                      Case{"squeeze_axis_out_of_range", model("squeeze_axis_out_of_range"), kNoInterpreter, "axis -9 out of range"},
                      Case{"batchnorm_of_shape", model("batchnorm_of_shape"), kNoInterpreter, "input 0 is not a float tensor"},
                      // Found by fuzz_model_graph.
                      Case{"gather_negative_axis", model("gather_negative_axis"), kNoInterpreter, "counted from the end"},
                      Case{"batchnorm_of_constants", model("batchnorm_of_constants"), kNoInterpreter, "is a constant"},
                      Case{"output_of_constants", model("output_of_constants"), kNoInterpreter, "made of constants alone"},
                      Case{"concat_of_empty_constants", model("concat_of_empty_constants"), kNoInterpreter, "input 0 is empty"}),
    name);

// Shapes the lowering finds invalid for the current inputs: with OpenCV
// beside XNNPACK the session is held and its runs are refused; a runtime
// without OpenCV has nothing to hold it, and refuses the resize with the
// same line, or the session when the model's declared extents (a symbolic
// one taken as 1) are already invalid. A model only OpenCV can run is
// refused at load there.
#if VYN_RUNTIME_HAS_OPENCV
constexpr int kInvalidAtResize = kRunFailed, kInvalidFromTheStart = kRunFailed, kOpenCvRuns = kRan;
#else
constexpr int kInvalidAtResize = kNoResize, kInvalidFromTheStart = kNoSession, kOpenCvRuns = kNoInterpreter;
#endif

// The lowering: folding that overflowed or divided INT64_MIN by -1, extents
// in unchecked arithmetic, an empty slope read past its end, and graphs
// XNNPACK's setup asserted on.
INSTANTIATE_TEST_SUITE_P(
    Lowering, HostileModels,
    ::testing::Values(Case{"fold_int64_min_div", model("fold_int64_min_div"), kNoInterpreter, "integer Div overflows"},
                      Case{"fold_mul_overflow", model("fold_mul_overflow"), kNoInterpreter, "integer Mul overflows"},
                      Case{"fold_add_overflow", model("fold_add_overflow"), kNoInterpreter, "integer Add overflows"},
                      Case{"fold_sub_overflow", model("fold_sub_overflow"), kNoInterpreter, "integer Sub overflows"},
                      Case{"reshape_extent_overflow", model("reshape_extent_overflow"), kNoInterpreter, "shape too large"},
                      Case{"declared_output_overflow", model("declared_output_overflow"), kNoInterpreter, "declared too large"},
                      Case{"prelu_empty_slope", model("prelu_empty_slope"), kNoInterpreter, "slope is empty"},
                      Case{"output_is_input", model("output_is_input"), kNoInterpreter, "not computed by any node"},
                      Case{"dead_node", model("dead_node"), kRan, ""},
                      Case{"value_only_a_shape_reads", model("value_only_a_shape_reads"), kRan, ""},
                      Case{"reshape_by_attribute", model("reshape_by_attribute"), kOpenCvRuns, ""},
                      // Batch 4 makes the lowering's folding overflow: it must
                      // refuse the plan (OpenCV then runs or refuses the shape).
                      Case{"fold_shape_overflow", model("fold_shape_overflow"), kRan, "", 1, {4, 3, 8, 8}, kInvalidAtResize},
                      Case{"good_relu", model("good_relu"), kRan, ""},
                      // A window wider than its input: no backend may run it.
                      Case{"conv_dilated_window_wider", model("conv_dilated_window_wider"), kNoInterpreter, "window larger than the input"},
                      Case{"conv_window_wider", model("conv_window_wider"), kNoInterpreter, "window larger than the input"},
                      // The same once the input is resized to a width of 2:
                      // the lowering refuses to run it, on every backend.
                      Case{"conv_window_wider_after_resize", model("good_conv"), kInvalidFromTheStart, "window larger than the input", 1, {1, 3, 2, 2}}),
    name);

// Memory a few hundred bytes of file asked for, and threads the process
// cannot make (the pool waited for ever for workers never created).
INSTANTIATE_TEST_SUITE_P(
    Bounds, HostileModels,
    ::testing::Values(Case{"glue_chain_over_budget", model("glue_chain_14g"), kNoInterpreter, "memory budget of a session"},
                      Case{"glue_chain_over_budget_after_resize", model("glue_chain_symbolic"), kNoResize, "memory budget of a session", 1, {1, 16, 2048, 2048}},
                      Case{"a_million_threads", model("good_relu"), kRan, "", 1 << 20},
                      // Room for about ten more thread stacks than the process has.
                      Case{"threads_beyond_the_address_space", model("good_relu"), kRan, "", 48, {}, 0, 96}),
    name);

// Memory a few hundred bytes of file asked for.
INSTANTIATE_TEST_SUITE_P(
    Memory, HostileModels,
    ::testing::Values(Case{"constant_of_shape_2g", model("constant_of_shape_2g"), kNoInterpreter, "shape too large"},
                      Case{"conv_pads_4000", model("conv_pads_4000"), kNoInterpreter, "pad 4000 outside"}),
    name);

// Paths that are not regular files: refused by what they are, at once (a
// FIFO without a writer blocked open() for ever).
std::string fifoPath() {
  const std::string path = testing::TempDir() + "hostile_model.fifo";
  ::unlink(path.c_str());
  ::mkfifo(path.c_str(), 0600);
  return path;
}

std::string socketPath() {
  const std::string path = testing::TempDir() + "hostile_model.sock";
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (fd >= 0) ::bind(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr);  // left open: the socket stays
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    NotFiles, HostileModels,
    ::testing::Values(Case{"fifo", fifoPath(), kNoInterpreter, "not a regular file (a FIFO)"},
                      Case{"socket", socketPath(), kNoInterpreter, "not a regular file (a socket)"},
                      Case{"dev_zero", "/dev/zero", kNoInterpreter, "not a regular file (a character device)"},
                      Case{"directory", "/", kNoInterpreter, "not a regular file (a directory)"}),
    name);

// The ONNX reader's length check: a field whose length varint says 2^64 - 1
// in a file of 11 bytes (tag, ten varint bytes). Done in signed arithmetic
// the length passes as -1 and the reader runs past the buffer (a report
// under AddressSanitizer, a crash or garbage without).
TEST(HostileModelBytes, ALengthOfTwoToTheSixtyFourInElevenBytesIsRefused) {
  const std::vector<unsigned char> bytes = {0x3a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01};
  ASSERT_EQ(bytes.size(), 11u);
  // Copied to the heap at exactly its size, so one byte past it is a report.
  std::unique_ptr<unsigned char[]> heap(new unsigned char[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), heap.get());
  testing::internal::CaptureStderr();
  EXPECT_EQ(Interpreter::createFromBuffer(heap.get(), bytes.size()), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("not an ONNX model"), std::string::npos) << err;
}

}  // namespace

namespace {

// AveragePool with count_include_pad=1 over padding: ONNX divides every
// window by its full size, the padding counting as zeros. On an input of
// ones a 3x3 window with 1 pixel of padding averages 4/9 at a corner, 6/9
// along an edge and 1 inside; averaged over the input pixels alone (what
// OpenCV 4.6 does, ignoring the attribute) every window gives 1.
TEST(HostileModelValues, AveragePoolCountingPaddingIsComputedAsOnnxDefinesOrRefused) {
  const std::string path = model("average_pool_count_pad");
  std::shared_ptr<Interpreter> net = Interpreter::createFromFile(path.c_str());
  ASSERT_NE(net, nullptr);
  VYNTRX::ScheduleConfig schedule;
  VYNTRX::Session* session = net->createSession(schedule);
  ASSERT_NE(session, nullptr);
  VYNTRX::Tensor* input = net->getSessionInput(session, nullptr);
  ASSERT_EQ(input->elementSize(), 3 * 8 * 8);
  for (int k = 0; k < input->elementSize(); ++k) input->host<float>()[k] = 1.f;
  ASSERT_EQ(net->runSession(session), VYNTRX::NO_ERROR);
  const VYNTRX::Tensor* out = net->getSessionOutput(session, "y");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->elementSize(), 3 * 8 * 8);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int inside = (y == 0 || y == 7 ? 2 : 3) * (x == 0 || x == 7 ? 2 : 3);
        EXPECT_NEAR(out->host<float>()[(c * 8 + y) * 8 + x], inside / 9.f, 1e-6f) << c << " " << y << " " << x;
      }

#if VYN_RUNTIME_HAS_OPENCV
  // The OpenCV backend cannot: with it alone the session is refused by name.
  ::setenv("VYNTRX_BACKEND", "opencv", 1);
  testing::internal::CaptureStderr();
  std::shared_ptr<Interpreter> oracle = Interpreter::createFromFile(path.c_str());
  VYNTRX::Session* refused = oracle ? oracle->createSession(schedule) : nullptr;
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("VYNTRX_BACKEND");
  ASSERT_NE(oracle, nullptr) << err;
  EXPECT_EQ(refused, nullptr);
  EXPECT_NE(err.find("AveragePool with count_include_pad=1"), std::string::npos) << err;
#endif
}

}  // namespace
