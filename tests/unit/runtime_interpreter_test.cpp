// The interpreter on the stand-in models: loading, sessions, inputs and
// outputs, the affine values the generator promises, and every way a model
// or a run can fail without taking the host down.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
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

// A set but empty VYN_MODELS still wins, because only a null result falls back to the compiled-in
// directory; paths then start at "/".
std::string modelDir() {
  const char* env = std::getenv("VYN_MODELS");
  return env != nullptr ? env : VYN_DEFAULT_MODEL_DIR;
}

// Variants built for the tests come from their own compiled-in directory, so setting VYN_MODELS
// does not move them. The macro is wrapped in std::string because two character pointers cannot be
// joined with +.
std::string testModel(const char* name) { return std::string(VYN_RUNTIME_TEST_MODELS) + "/" + name; }

// The settings the engine loads its models with.
ScheduleConfig engineSchedule(VYNTRX::ForwardType type, VYNTRX::BackendConfig* backend) {
  ScheduleConfig c;
  c.type = type;
  c.numThread = 1;
  c.backupType = VYNTRX::FORWARD_CPU;
  c.path.mode = ScheduleConfig::Path::Op;
  // The config keeps only the pointer to the backend settings, so the caller's BackendConfig must
  // stay alive for as long as the returned config is used.
  backend->memory = VYNTRX::BackendConfig::Memory_Normal;
  backend->power = VYNTRX::BackendConfig::Power_Low;
  backend->precision = VYNTRX::BackendConfig::Precision_Low;
  c.backendConfig = backend;
  return c;
}

// Fills a 1 x 3 x H x W input so that channel c has mean m[c]: the left
// half of each plane holds m[c] - 0.5, the right half m[c] + 0.5.
void fillMeans(Tensor* input, const float m[3]) {
  // Reads the extents as batch, channel, height, width, so the tensor must be in CAFFE layout with
  // batch 1, at least three channels and host memory. The mean comes out as m[c] only for an even
  // width: at 112 columns, 56 hold the lower value and 56 the higher, while an odd width would
  // give the upper half one more column.
  const int h = input->length(2), w = input->length(3);
  float* d = input->host<float>();
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) d[(c * h + y) * w + x] = m[c] + (x < w / 2 ? -0.5f : 0.5f);
}

// The session and input are plain pointers obtained from `net`, which this struct keeps alive for
// as long as they are used. load() stops at the first step that fails, so the first null field
// shows how far it got.
struct Loaded {
  std::shared_ptr<Interpreter> net;
  Session* session = nullptr;
  Tensor* input = nullptr;
};

// Loads a model the way the engine does: session, input, resize.
Loaded load(const std::string& path, int side) {
  Loaded l;
  l.net = Interpreter::createFromFile(path.c_str());
  if (!l.net) return l;
  // Lives only until load() returns, which is enough for createSession but not for anything that
  // would read the settings later.
  VYNTRX::BackendConfig backend;
  l.session = l.net->createSession(engineSchedule(VYNTRX::FORWARD_CPU, &backend));
  if (l.session == nullptr) return l;
  // A null name asks for the model's default input, so no model needs its input name listed here.
  l.input = l.net->getSessionInput(l.session, nullptr);
  if (l.input == nullptr) return l;
  // The results of both resize calls are not looked at here; a caller that depends on the new
  // shape checks it on the input tensor.
  l.net->resizeTensor(l.input, {1, 3, side, side});
  l.net->resizeSession(l.session);
  return l;
}

// The host copy the engine takes of an output.
std::vector<float> hostCopy(const Tensor* out) {
  // Takes shape and layout from `out` and allocates its own memory, so the returned values stay as
  // they are when a later run changes the output.
  Tensor host(out, out->getDimensionType(), true);
  // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. After a
  // failed copy the function still returns the content of the new tensor.
  EXPECT_TRUE(out->copyToHostTensor(&host));
  return std::vector<float>(host.host<float>(), host.host<float>() + host.elementSize());
}

// What each default model must answer for input channel means m (in the
// model's own channel order); `check` compares the outputs by name.
struct DefaultModel {
  // One row of the table that the first test walks through. `outputs` must not be empty, because
  // its front entry is compared with what a null output name returns. `check` gets a function that
  // fetches a host copy by name, so it never touches the session itself.
  const char* file;
  int side;
  std::vector<std::pair<std::string, std::vector<int>>> outputs;  // first is the default
  std::function<void(const float* m, const std::function<std::vector<float>(const char*)>& out)> check;
};


// The expected values depend on the input only through its three channel means, which is why
// fillMeans is enough to drive each model. Tolerances are absolute and grow with the size of the
// numbers compared.
std::vector<DefaultModel> defaultModels() {
  std::vector<DefaultModel> models;
  models.push_back({"facedet_yolo.trx", 256, {{"output0", {1, 4032, 6}}}, [](const float* m, auto out) {
                      const std::vector<float> o = out("output0");
                      // This model takes its channels in the order red, green, blue; the card
                      // model below takes them the other way round.
                      const float r = m[0], g = m[1], b = m[2];
                      // With the first set of means (0.2, 0.45, 0.7) field 2 is 256 * 0.45 = 115.2
                      // and field 4 is 0.4. In the second row field 4 is 4 * 0.7 - 0.4 - 0.9 =
                      // 1.5, so the two rows react differently to the same input.
                      const float row0[6] = {96, 96, 256 * g, 256 * g, 2 * r, 1};
                      const float row1[6] = {176, 96, 64, 64, 4 * b - 2 * r - 2 * g, 1};
                      for (int k = 0; k < 6; ++k) {
                        EXPECT_NEAR(o[k], row0[k], 5e-3) << "face row, field " << k;
                        EXPECT_NEAR(o[6 + k], row1[k], 5e-3) << "second face row, field " << k;
                      }
                      // From element 12, the start of row 2, the remaining 24180 values must be
                      // exactly zero. ASSERT stops at the first miss instead of printing
                      // thousands, and it leaves only this lambda, so the test goes on with the
                      // next means or model.
                      for (size_t k = 12; k < o.size(); ++k) ASSERT_EQ(o[k], 0.f) << "row " << k / 6;
                    }});
  models.push_back({"landmark.trx", 112, {{"landmarks", {1, 196}}}, [](const float* m, auto out) {
                      const std::vector<float> o = out("landmarks");
                      // Point i has its x at 2 * i and its y at 2 * i + 1. For the first means the
                      // turn is 1.2 * (0.2 - 0.45) = -0.3; it has to be taken off both cheeks
                      // before they can mirror each other about x = 0.5.
                      const float turn = 1.2f * (m[0] - m[1]);
                      // Cheek 3 and 29 move with red - green; nose 54, chin 16
                      // and the eye corners do not; the face is symmetric.
                      EXPECT_NEAR(o[2 * 3] - turn, 1 - (o[2 * 29] - turn), 1e-4);
                      EXPECT_NEAR(o[2 * 54], 0.5f, 1e-4);
                      EXPECT_NEAR(o[2 * 16], 0.5f, 1e-4);
                      // Two x values that add up to 1 lie equally far from the centre line, and
                      // the next check puts both points at the same height.
                      EXPECT_NEAR(o[2 * 60] + o[2 * 72], 1.f, 1e-4);
                      EXPECT_NEAR(o[2 * 60 + 1], o[2 * 72 + 1], 1e-5);
                      // Top to bottom: brows, eyes, nose tip, mouth, chin.
                      EXPECT_LT(o[2 * 35 + 1], o[2 * 62 + 1]);
                      // Heights grow downwards, so each "less than" says that the first point lies
                      // above the second.
                      EXPECT_LT(o[2 * 62 + 1], o[2 * 54 + 1]);
                      EXPECT_LT(o[2 * 54 + 1], o[2 * 90 + 1]);
                      EXPECT_LT(o[2 * 94 + 1], o[2 * 16 + 1]);
                      EXPECT_LT(o[2 * 16 + 1], 1.f);
                    }});
  models.push_back({"PFLD_landmark.trx", 112, {{"landmarks", {1, 196}}}, [](const float* m, auto out) {
                      const std::vector<float> o = out("landmarks");
                      // BGR input: m[0] blue, m[1] green, m[2] red.
                      const float opening = 0.75f * 0.006f + 0.3f * (m[0] - (m[1] + m[2]) / 2);
                      // For the first means the expected value is 0.0045 + 0.3 * (0.2 - 0.575) =
                      // -0.108. A negative opening is fine here: the check is on the formula, not
                      // on a plausible face.
                      EXPECT_NEAR(o[2 * 94 + 1] - o[2 * 90 + 1], opening, 1e-4);
                      EXPECT_NEAR(o[2 * 91] - o[2 * 85], 0.75f * 0.05f, 1e-4);
                      // Scaling by 0.75 and shifting by 0.125 leaves the centre in place: 0.125 +
                      // 0.375 = 0.5.
                      EXPECT_NEAR(o[2 * 54], 0.125f + 0.75f * 0.5f, 1e-4);
                    }});
  models.push_back({"blink.trx", 128, {{"eye_state", {1, 2}}}, [](const float* m, auto out) {
                      const std::vector<float> o = out("eye_state");
                      // The first means give 0.45 for both values (0.2 + 0.25 equals 0.45), so
                      // they cannot tell the two outputs apart. The second means can: they give
                      // 0.1 and -0.35. Keep that in mind when changing either set.
                      EXPECT_NEAR(o[0], m[1], 1e-5);
                      EXPECT_NEAR(o[1], m[0] + 0.25f, 1e-5);
                    }});
  models.push_back({"face_occ.trx", 112, {{"output", {1, 2}}}, [](const float* m, auto out) {
                      const std::vector<float> o = out("output");
                      EXPECT_NEAR(o[0], 0.f, 1e-5);
                      // The first means give 4 * (0.325 - 0.7) - 2 = -3.5, the second -4.4.
                      EXPECT_NEAR(o[1], 4 * ((m[0] + m[1]) / 2 - m[2]) - 2, 1e-4);
                    }});
  models.push_back({"face_qualityscore.trx", 112, {{"quality_score", {1, 1}}}, [](const float* m, auto out) {
                      // The first means average 0.45, which gives 0.8625; the second average
                      // -0.05, which gives 0.7375.
                      EXPECT_NEAR(out("quality_score")[0], 0.75f + 0.25f * (m[0] + m[1] + m[2]) / 3, 1e-5);
                    }});
  models.push_back({"CardDetection.trx", 320,
                    {{"hm", {1, 1, 80, 80}}, {"cls", {1, 4, 80, 80}}, {"wh", {1, 8, 80, 80}}},
                    [](const float* m, auto out) {
                      const std::vector<float> hm = out("hm"), cls = out("cls"), wh = out("wh");
                      const float b = m[0], g = m[1], r = m[2];
                      // The peak moves with colour differences and usually falls between cells.
                      // The first means give px = 30 + 12 * 0.325 = 33.9 and py = 40 - 12 * 0.37 =
                      // 35.56, so the highest cell is column 34, row 36, at index 36 * 80 + 34 =
                      // 2914.
                      const float px = 30 + 12 * (r - g + 0.075f), py = 40 + 12 * (b - g - 0.12f);
                      int best = 0;
                      for (int k = 1; k < 6400; ++k)
                        if (hm[k] > hm[best]) best = k;
                      EXPECT_EQ(best % 80, static_cast<int>(std::lround(px)));
                      EXPECT_EQ(best / 80, static_cast<int>(std::lround(py)));
                      // Distance from the cell centre to the true peak, 0.1 and 0.44 for the first
                      // means; it lowers the value read at that cell a little.
                      const float dx = best % 80 - (px), dy = best / 80 - (py);
                      // The squares of px - 30 and py - 40 cancel those hidden in dx and dy, so at
                      // a fixed cell the height is an affine function of the means, although the
                      // map looks like a paraboloid. For the first means it comes to about 4.64.
                      const float top = 2 + 2 * (b + g + r) / 3 + 0.05f * ((px - 30) * (px - 30) + (py - 40) * (py - 40)) -
                                        0.05f * (dx * dx + dy * dy);
                      EXPECT_NEAR(hm[best], top, 1e-2);
                      // Each class plane holds 6400 cells, so plane c starts at 6400 * c. Only
                      // planes 0 and 3 are pinned down here.
                      for (int k = 0; k < 6400; ++k) {
                        ASSERT_EQ(cls[k], 3.f);
                        ASSERT_EQ(cls[6400 * 3 + k], 0.f);
                      }
                      // Four corner offsets as x, y pairs around the peak. They sit in eight
                      // separate planes, so offset c of the best cell is found at c * 6400 + best.
                      const float corner[8] = {20, 13.5f, -20, 13.5f, -20, -13.5f, 20, -13.5f};
                      for (int c = 0; c < 8; ++c) EXPECT_EQ(wh[c * 6400 + best], corner[c]) << "offset " << c;
                    }});
  return models;
}

TEST(RuntimeInterpreter, EachDefaultModelLoadsRunsAndAnswersAsDocumented) {
  const float meansA[3] = {0.2f, 0.45f, 0.7f};
  const float meansB[3] = {-0.6f, 0.1f, 0.35f};
  for (const DefaultModel& model : defaultModels()) {
    SCOPED_TRACE(model.file);
    Loaded l = load(modelDir() + "/" + model.file, model.side);
    ASSERT_TRUE(l.net);
    ASSERT_NE(l.session, nullptr);
    ASSERT_NE(l.input, nullptr);
    EXPECT_EQ(l.input->shape(), (std::vector<int>{1, 3, model.side, model.side}));
    EXPECT_EQ(l.input->getDimensionType(), Tensor::CAFFE);
    // Both runs use the same session, so an output left over from the first means would fail the
    // check for the second.
    for (const float* m : {meansA, meansB}) {
      fillMeans(l.input, m);
      ASSERT_EQ(l.net->runSession(l.session), VYNTRX::NO_ERROR);
      for (const auto& o : model.outputs) {
        const Tensor* t = l.net->getSessionOutput(l.session, o.first.c_str());
        ASSERT_NE(t, nullptr) << o.first;
        EXPECT_EQ(t->shape(), o.second) << o.first;
      }
      // Compares pointers, not values: a null name must give the very tensor that the first listed
      // name gives.
      EXPECT_EQ(l.net->getSessionOutput(l.session, nullptr),
                l.net->getSessionOutput(l.session, model.outputs.front().first.c_str()));
      // Copies are taken only when `check` asks for them, which is after the run above and before
      // the input is filled again.
      model.check(m, [&](const char* name) { return hostCopy(l.net->getSessionOutput(l.session, name)); });
    }
  }
}

TEST(RuntimeInterpreter, GeneratedVariantsCarryTheWeightsTheTestChose) {
  // Three different means, so a weight attached to the wrong channel changes the result.
  const float m[3] = {0.25f, -1.5f, 2.f};
  {
    Loaded l = load(testModel("det.trx"), 256);
    ASSERT_TRUE(l.net);
    fillMeans(l.input, m);
    ASSERT_EQ(l.net->runSession(l.session), VYNTRX::NO_ERROR);
    const std::vector<float> o = hostCopy(l.net->getSessionOutput(l.session, "output0"));
    ASSERT_EQ(o.size(), 4032u * 6);
    // Every element is checked, so a weight that lands in the wrong place shows up as well as one
    // that is missing. Elements 0 to 5 are row 0, with element 1 at 7 + 10 * 0.25 = 9.5. Index
    // 24186 is 4031 * 6, the first field of the last row, and 24191 is the very last value, -4 * 2
    // = -8.
    for (size_t k = 0; k < o.size(); ++k) {
      float want = 0;
      if (k <= 5) want = 7;
      if (k == 1) want += 10 * m[0];
      if (k == 24186) want = -3;
      if (k == 24191) want = -4 * m[2];
      ASSERT_NEAR(o[k], want, 1e-4) << k;
    }
  }
  {
    Loaded l = load(testModel("card.trx"), 320);
    ASSERT_TRUE(l.net);
    fillMeans(l.input, m);
    ASSERT_EQ(l.net->runSession(l.session), VYNTRX::NO_ERROR);
    const std::vector<float> hm = hostCopy(l.net->getSessionOutput(l.session, "hm"));
    const std::vector<float> cls = hostCopy(l.net->getSessionOutput(l.session, "cls"));
    const std::vector<float> wh = hostCopy(l.net->getSessionOutput(l.session, "wh"));
    // One chosen element in each output: the first cell of hm, the first cell of class plane 1
    // (index 6400) and the last value of wh (8 * 6400 - 1 = 51199), which must be 3 * -1.5 = -4.5.
    for (size_t k = 0; k < hm.size(); ++k) ASSERT_EQ(hm[k], k == 0 ? 1.f : 0.f) << k;
    for (size_t k = 0; k < cls.size(); ++k) ASSERT_EQ(cls[k], k == 6400 ? 2.f : 0.f) << k;
    for (size_t k = 0; k < wh.size(); ++k) ASSERT_NEAR(wh[k], k == 51199 ? 3 * m[1] : 0.f, 1e-5) << k;
  }
}

TEST(RuntimeInterpreter, OutputsInAnotherLayoutAreReordered) {
  Loaded l = load(modelDir() + "/CardDetection.trx", 320);
  ASSERT_TRUE(l.net);
  // Zero means are enough, since the corner offsets read below do not depend on the input.
  const float m[3] = {0, 0, 0};
  fillMeans(l.input, m);
  ASSERT_EQ(l.net->runSession(l.session), VYNTRX::NO_ERROR);
  const Tensor* wh = l.net->getSessionOutput(l.session, "wh");
  // Built from the output's shape but in the other layout, so the extents are permuted and the
  // eight channels of one cell end up next to each other.
  Tensor tf(wh, Tensor::TENSORFLOW, true);
  ASSERT_EQ(tf.shape(), (std::vector<int>{1, 80, 80, 8}));
  ASSERT_TRUE(wh->copyToHostTensor(&tf));
  const float corner[8] = {20, 13.5f, -20, 13.5f, -20, -13.5f, 20, -13.5f};
  // A step of 97 is one row and 17 columns, so the 66 cells visited spread over rows and columns
  // without testing all 6400.
  for (int cell = 0; cell < 6400; cell += 97)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(tf.host<float>()[cell * 8 + c], corner[c]);
}

TEST(RuntimeInterpreter, SessionsAreIndependentAndCanSaveInnerTensors) {
#if !VYN_RUNTIME_HAS_OPENCV
  GTEST_SKIP() << "inner tensors are kept by the OpenCV backend only; this runtime is built without it";
#endif
  auto net = Interpreter::createFromFile((modelDir() + "/face_qualityscore.trx").c_str());
  ASSERT_TRUE(net);
  ScheduleConfig plain;
  ScheduleConfig saving;
  saving.saveTensors = {"means"};
  Session* a = net->createSession(plain);
  Session* b = net->createSession(saving);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(net->getSessionInput(a), net->getSessionInput(b));
  const float ma[3] = {1, 1, 1}, mb[3] = {0.3f, -0.6f, 0.9f};
  fillMeans(net->getSessionInput(a), ma);
  fillMeans(net->getSessionInput(b), mb);
  ASSERT_EQ(net->runSession(a), VYNTRX::NO_ERROR);
  ASSERT_EQ(net->runSession(b), VYNTRX::NO_ERROR);
  EXPECT_NEAR(net->getSessionOutput(a, "quality_score")->host<float>()[0], 1.f, 1e-5);
  EXPECT_NEAR(net->getSessionOutput(b, "quality_score")->host<float>()[0], 0.75f + 0.25f * 0.2f, 1e-5);
  EXPECT_EQ(net->getSessionOutput(a, "means"), nullptr);
  const Tensor* means = net->getSessionOutput(b, "means");
  ASSERT_NE(means, nullptr);
  ASSERT_EQ(means->elementSize(), 3);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(means->host<float>()[c], mb[c], 1e-5);
  EXPECT_EQ(net->getSessionOutputAll(b).size(), 2u);
  EXPECT_EQ(net->getSessionInputAll(a).count("input"), 1u);
  EXPECT_EQ(net->getSessionInput(a, "input"), net->getSessionInput(a));
  EXPECT_TRUE(net->releaseSession(a));
  EXPECT_FALSE(net->releaseSession(a));
  EXPECT_EQ(net->getSessionInput(a), nullptr);
  EXPECT_EQ(net->runSession(a), VYNTRX::INVALID_VALUE);
}

// Runs `body` and returns what it wrote to the standard error stream.
template <typename F>
std::string stderrOf(F body) {
  // GoogleTest allows one standard error capture at a time, so calls must not be nested and `body`
  // must not start a capture itself.
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// Counts line ends, so a message without a final newline counts as no line and fails the checks
// for exactly one.
int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

std::string writeFile(const std::string& name, const std::vector<char>& bytes) {
  const std::string path = testing::TempDir() + "runtime_" + name;
  // The stream is a temporary that closes at the end of this statement, so the content is flushed
  // before a caller opens the path.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<char> readFile(const std::string& path) {
  // A file that cannot be opened yields an empty vector, so callers check the size before relying
  // on the bytes.
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RuntimeInterpreter, UnusableModelFilesGiveNullAndOneLine) {
  const std::vector<char> model = readFile(modelDir() + "/blink.trx");
  // Guards the cases below, which halve the model and cut off its last byte; on an empty vector
  // those iterators would be invalid.
  ASSERT_GT(model.size(), 100u);
  std::vector<char> random(4096);
  // A fixed seed gives the same bytes in every run, so this case cannot pass or fail by chance.
  std::mt19937 rng(3);
  for (char& c : random) c = static_cast<char>(rng());
  const std::string text = "input: 1x3x128x128\noutput: eye_state\nThis is not a model.\n";
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"missing file", testing::TempDir() + "runtime_no_such_model.trx"},
      {"directory", testing::TempDir()},
      {"empty file", writeFile("empty.trx", {})},
      {"truncated model", writeFile("truncated.trx", std::vector<char>(model.begin(), model.begin() + model.size() / 2))},
      {"model cut by one byte", writeFile("short.trx", std::vector<char>(model.begin(), model.end() - 1))},
      {"random bytes", writeFile("random.trx", random)},
      {"text file", writeFile("text.trx", std::vector<char>(text.begin(), text.end()))},
      {"operator no engine knows", testModel("unsupported.trx")},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Interpreter> net;
    const std::string err = stderrOf([&] { net = Interpreter::createFromFile(c.path.c_str()); });
    EXPECT_EQ(net, nullptr) << c.what;
    EXPECT_EQ(lines(err), 1) << c.what << ": " << err;
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test.
    EXPECT_EQ(err.rfind("VYNTRX: ", 0), 0u) << c.what << ": " << err;
  }
  std::shared_ptr<Interpreter> net;
  EXPECT_EQ(lines(stderrOf([&] { net = Interpreter::createFromFile(nullptr); })), 1);
  EXPECT_EQ(net, nullptr);
  EXPECT_EQ(Interpreter::createFromBuffer(nullptr, 10), nullptr);
  // The counterpart to the refusals: the same bytes, whole and from memory, do load, so the cut
  // versions fail because of the cut.
  EXPECT_TRUE(Interpreter::createFromBuffer(model.data(), model.size()));
  EXPECT_EQ(Interpreter::createFromBuffer(random.data(), random.size()), nullptr);
}

TEST(RuntimeInterpreter, EveryPrefixOfAModelLoadsCleanlyOrNotAtAll) {
  // Cutting a model anywhere must never crash or throw: the prefix is
  // refused with one line, or (cut between top-level fields) it is still a
  // model that loads and runs.
  const std::vector<char> model = readFile(modelDir() + "/blink.trx");
  ASSERT_GT(model.size(), 100u);
  int loaded = 0;
  // Starts at one byte and stops one short of the full model, which another test covers.
  for (size_t n = 1; n < model.size(); ++n) {
    std::shared_ptr<Interpreter> net;
    const std::string err = stderrOf([&] { net = Interpreter::createFromBuffer(model.data(), n); });
    if (!net) {
      ASSERT_EQ(lines(err), 1) << "prefix of " << n << " bytes: " << err;
      continue;
    }
    ++loaded;
    // Runs with default settings, without a resize and without filling the input, so a prefix that
    // loads must bring a usable input shape of its own.
    ScheduleConfig c;
    Session* s = net->createSession(c);
    ASSERT_NE(s, nullptr) << n;
    EXPECT_EQ(net->runSession(s), VYNTRX::NO_ERROR) << n;
  }
  // At most two cut points may still give a model.
  EXPECT_LT(loaded, 3) << "nearly every prefix should be refused";
}

TEST(RuntimeInterpreter, UnknownNamesAndForeignSessionsGiveNull) {
  Loaded l = load(modelDir() + "/face_occ.trx", 112);
  ASSERT_TRUE(l.net);
  // A second interpreter on the same file. Its session is live and has the same shape, so it can
  // be turned away only because it belongs to another interpreter.
  Loaded other = load(modelDir() + "/face_occ.trx", 112);
  ASSERT_TRUE(other.net);
  EXPECT_EQ(l.net->getSessionOutput(l.session, "quality_score"), nullptr);
  // An empty name is a name that matches nothing; only a null name stands for the default.
  EXPECT_EQ(l.net->getSessionOutput(l.session, ""), nullptr);
  EXPECT_EQ(l.net->getSessionInput(l.session, "image"), nullptr);
  EXPECT_EQ(l.net->getSessionInput(other.session), nullptr);
  EXPECT_EQ(l.net->getSessionOutput(nullptr, "output"), nullptr);
  EXPECT_EQ(l.net->runSession(other.session), VYNTRX::INVALID_VALUE);
  EXPECT_EQ(l.net->resizeSession(nullptr), VYNTRX::INVALID_VALUE);
  EXPECT_TRUE(l.net->getSessionOutputAll(other.session).empty());
  // Before the first run an output exists but holds nothing.
  const Tensor* out = l.net->getSessionOutput(l.session, "output");
  ASSERT_NE(out, nullptr);
  // load() has already resized the session, so a resize alone does not give the output a size;
  // that takes a run.
  EXPECT_EQ(out->elementSize(), 0);
  EXPECT_EQ(out->host<float>(), nullptr);
}

TEST(RuntimeInterpreter, FailedRunKeepsThePreviousOutputs) {
  Loaded l = load(modelDir() + "/face_occ.trx", 112);
  ASSERT_TRUE(l.net);
  const float m[3] = {0.5f, 0.5f, -0.5f};
  fillMeans(l.input, m);
  ASSERT_EQ(l.net->runSession(l.session), VYNTRX::NO_ERROR);
  // This pointer is kept across the failed run, the resizes and the next successful run, and must
  // go on naming the same output.
  const Tensor* out = l.net->getSessionOutput(l.session, "output");
  const std::vector<float> before = hostCopy(out);
  // 4 * ((0.5 + 0.5) / 2 + 0.5) - 2 = 2, the formula used for this model in the table above.
  EXPECT_NEAR(before[1], 2.f, 1e-4);

  // Four channels: the model's affine map takes three.
  ASSERT_TRUE(l.net->resizeTensor(l.input, {1, 4, 112, 112}));
  // Declared outside the lambda because stderrOf returns only the captured text.
  VYNTRX::ErrorCode code = VYNTRX::NO_ERROR;
  const std::string err = stderrOf([&] { code = l.net->runSession(l.session); });
  EXPECT_NE(code, VYNTRX::NO_ERROR);
  EXPECT_EQ(lines(err), 1) << err;
  EXPECT_EQ(l.net->getSessionOutput(l.session, "output"), out);
  EXPECT_EQ(hostCopy(out), before);

  // Invalid shapes are refused and leave the tensor as it was.
  for (const std::vector<int>& dims : {std::vector<int>{}, std::vector<int>{1, 3, 0, 112}, std::vector<int>{1, -3, 8, 8},
                                       std::vector<int>{1 << 16, 1 << 16, 4}}) {
    // The shapes cover no dimensions at all, a zero extent, a negative extent and 2^34 elements,
    // more than a 32-bit int can count. The tensor must keep its four channels each time.
    EXPECT_FALSE(l.net->resizeTensor(l.input, dims));
    EXPECT_EQ(l.input->shape(), (std::vector<int>{1, 4, 112, 112}));
  }
  EXPECT_FALSE(l.net->resizeTensor(nullptr, {1, 3, 8, 8}));

  // Back to three channels, the session runs again.
  ASSERT_TRUE(l.net->resizeTensor(l.input, 1, 3, 112, 112));
  EXPECT_EQ(l.net->resizeSession(l.session), VYNTRX::NO_ERROR);
  // The input has been resized twice since it was last filled, so its old content cannot be relied
  // on.
  fillMeans(l.input, m);
  EXPECT_EQ(l.net->runSession(l.session), VYNTRX::NO_ERROR);
  // Exact equality on purpose: the same input must give the same bits after a failure in between.
  EXPECT_EQ(hostCopy(out), before);
}

TEST(RuntimeInterpreter, SessionSettingsAreCheckedAndUnknownSavedTensorsSkipped) {
  auto net = Interpreter::createFromFile((modelDir() + "/blink.trx").c_str());
  ASSERT_TRUE(net);
  VYNTRX::BackendConfig backend;
  ScheduleConfig card = engineSchedule(VYNTRX::FORWARD_OPENCL, &backend);  // the card model's forward type 3
  EXPECT_NE(net->createSession(card), nullptr);
  ScheduleConfig noThreads;
  noThreads.numThread = 0;
  ScheduleConfig badType;
  badType.type = static_cast<VYNTRX::ForwardType>(42);
  VYNTRX::BackendConfig badPower;
  badPower.power = static_cast<VYNTRX::BackendConfig::PowerMode>(7);
  ScheduleConfig badBackend;
  badBackend.backendConfig = &badPower;
  for (const ScheduleConfig* c : {&noThreads, &badType, &badBackend}) {
    Session* s = nullptr;
    EXPECT_EQ(lines(stderrOf([&] { s = net->createSession(*c); })), 1);
    EXPECT_EQ(s, nullptr);
  }
  ScheduleConfig unknown;
  unknown.saveTensors = {"no_such_tensor"};
  Session* s = nullptr;
  EXPECT_EQ(lines(stderrOf([&] { s = net->createSession(unknown); })), 1);
#if VYN_RUNTIME_HAS_OPENCV
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(net->getSessionOutput(s, "no_such_tensor"), nullptr);
  EXPECT_EQ(net->runSession(s), VYNTRX::NO_ERROR);
#else
  EXPECT_EQ(s, nullptr);  // only the OpenCV backend keeps inner tensors
#endif
}

}  // namespace
