// The face analysis core on the stand-in models: model loading, the analysis
// document, each stage's reading of the frame, and the faults the core mends
// (missing models, short outputs, crops outside the frame, format codes that
// do not fit the frame, face counts larger than the face list).
//
// The stand-ins answer with affine maps of their input's channel means
// (tests/models/gen_models.py); the variants of core.cmake pin single
// outputs. Expected values below follow from those maps and the frame's
// colours.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/BaseCore.h"
#include "core/BaseCoreImpl.h"
#include "core/StagePool.h"
#include "core/StageSupport.h"

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

// The file names Build reads, without ".trx".
const char* const kModelFiles[] = {"facedet_yolo", "landmark", "blink", "face_occ", "face_qualityscore",
                                   "PFLD_landmark"};

// The environment variable takes precedence over the compiled-in directory. The null test is
// needed because a std::string cannot be built from a null pointer.
std::string defaultModel(const std::string& name) {
  const char* dir = std::getenv("VYN_MODELS");
  return std::string(dir != nullptr ? dir : VYN_DEFAULT_MODEL_DIR) + "/" + name + ".trx";
}

// Variants come from the compiled-in directory alone; VYN_MODELS does not redirect them.
std::string variantModel(const std::string& name) {
  return std::string(VYN_CORE_MODELS) + "/" + name + ".trx";
}

// A model directory of its own: the default models, with the files named in
// `replaced` taken from elsewhere, or left out for an empty source.
class ModelDir {
 public:
  // The process id keeps test processes running side by side apart, and the counter separates
  // several directories within one process.
  explicit ModelDir(const Files& replaced = {}) {
    static std::atomic<int> counter{0};
    path_ = testing::TempDir() + "core_models_" + std::to_string(getpid()) + "_" +
            std::to_string(counter++);
    fs::create_directories(path_);
    try {
      for (const char* name : kModelFiles) {
        // A name missing from the map falls back to its default model. A name that is present with
        // an empty source gets no file, which is how tests make a missing model.
        const auto it = replaced.find(name);
        const std::string source = it == replaced.end() ? defaultModel(name) : it->second;
        if (!source.empty()) fs::copy_file(source, file(name));
      }
    } catch (...) {
      // The destructor does not run for an object whose constructor throws, so the half-filled
      // directory has to be removed here before the exception goes on.
      fs::remove_all(path_);
      throw;
    }
  }
  // This also removes files that a test added after construction, through write or by copying to
  // file().
  ~ModelDir() { fs::remove_all(path_); }
  // A copy would share the path, and the first of the two to be destroyed would delete the other's
  // files.
  ModelDir(const ModelDir&) = delete;
  ModelDir& operator=(const ModelDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name + ".trx"; }
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // bytes are on disk before a following Build reads them. An existing file is replaced.
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary | std::ios::trunc) << bytes;
  }

 private:
  std::string path_;
};

// Two keys load models with other file names: build_facequality_model loads the occlusion model
// face_occ, and build_facescore_model loads face_qualityscore. The inference switches of the same
// names follow that pairing.
json allModels() {
  return {{"build_facedetection_model", true}, {"build_landmark_model", true},
          {"build_eyeblink_model", true},      {"build_facequality_model", true},
          {"build_facescore_model", true},     {"build_PFLD_model", true}};
}

// Models that are not listed have no key at all, which Build treats as not requested.
json onlyModels(std::initializer_list<const char*> keys) {
  json set = json::object();
  for (const char* key : keys) set[key] = true;
  return set;
}

struct Rgb {
  unsigned char r, g, b;
};

// A packed frame and its descriptor.
struct Frame {
  // The descriptor's pixel pointer refers to this buffer. Moving a Frame keeps the pointer good
  // because the vector hands over its storage; a copied Frame would still point at the source's
  // bytes.
  std::vector<unsigned char> bytes;
  CorvaneImageStruct image;
};

// Rows are packed without padding. At least 3 channels are needed, since three bytes of each pixel
// are written.
Frame uniformFrame(int width, int height, Rgb colour, int channels = 3) {
  Frame f;
  // The fill of 255 remains visible in a fourth channel, which makes four-channel frames opaque.
  f.bytes.resize(static_cast<size_t>(width) * height * channels, 255);
  for (size_t i = 0; i < f.bytes.size(); i += channels) {
    f.bytes[i] = colour.r;
    f.bytes[i + 1] = colour.g;
    f.bytes[i + 2] = colour.b;
  }
  f.image.pixels = f.bytes.data();
  f.image.width = width;
  f.image.height = height;
  f.image.channels = channels;
  // This code is in the descriptor and is separate from the format code given to Build. The tests
  // vary the latter and leave this one at 1.
  f.image.format = 1;
  return f;
}

// The default detector: objectness 2 * red mean, side 256 * green mean, the
// means taken over its 256 x 256 input (a 640 x 480 frame fills 0.75 of it).
// This colour gives one face, box (113, 113) 253 x 253.
constexpr Rgb kFaceColour{200, 134, 100};

// Both measures off; every stage switch absent.
json measuresOff() { return {{"shake_head_ratio", 0}, {"open_mouth_distance", 0}}; }

// The default base carries both measures at 0, because an analysis without either key fails before
// a stage runs. The base is taken by value, so the caller's document is not changed.
json withSwitches(std::initializer_list<const char*> on, json base = measuresOff()) {
  for (const char* key : on) base[key] = true;
  return base;
}

// What the face detection service asks for with every action configured.
json everyStage() {
  json s = withSwitches({"infer_facedetection_model", "infer_eyeblink_model", "infer_pose_estimation",
                         "infer_brightness_analysis", "infer_clarity_analysis", "infer_facequality_model",
                         "infer_facescore_model"});
  s["shake_head_ratio"] = 0.3;
  s["open_mouth_distance"] = 2.2;
  return s;
}

// The document is reset first, so a test that analyses several times with one variable cannot pass
// on values left by an earlier call.
bool analyse(BaseCore& core, const Frame& frame, const json& switches, json& document) {
  document = json();
  return core.InferSingleImageFromBuffer(frame.image, switches, document);
}

// The JSON library's own texts, for the messages that carry them.
std::string nullNumberText() {
  try {
    json().get<float>();
  } catch (const json::exception& e) {
    return e.what();
  }
  return "";
}

// A lookup with at() on an empty object raises the library's missing-key error, which names the
// key. An empty return would mean that nothing was raised.
std::string missingKeyText(const char* key) {
  try {
    json::object().at(key);
  } catch (const json::exception& e) {
    return e.what();
  }
  return "";
}

// Width and height may be negative: a detected box can have its right edge left of its left edge,
// and the document keeps that.
json location(int left, int top, int width, int height) {
  return {{"height", height}, {"left", left}, {"top", top}, {"width", width}};
}

// A core built from a directory, with Build's result and standard error.
struct BuiltCore {
  BaseCore core;
  bool built = false;
  std::string log;
  // The build runs at once with standard error captured. GoogleTest allows one active capture for
  // a stream, so a BuiltCore must not be made while a test is itself capturing standard error.
  BuiltCore(const ModelDir& dir, const json& set, ImageFormat format = 1) {
    testing::internal::CaptureStderr();
    built = core.Build(dir.path().c_str(), format, set);
    log = testing::internal::GetCapturedStderr();
  }
};

}  // namespace

// --- Model loading ---------------------------------------------------------

TEST(CoreBuild, EmptyOrNullModelSetLoadsNothing) {
  const ModelDir dir;
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  // An empty object and a null both count as a request for nothing, so Build succeeds without a
  // log line and leaves the model slots empty.
  for (const json& set : {json::object(), json()}) {
    BuiltCore c(dir, set);
    EXPECT_TRUE(c.built);
    EXPECT_EQ(c.log, "");
    json document;
    testing::internal::CaptureStderr();
    // The call returns true although detection failed. For this stage a failure is told through
    // "success" and "message", not through the result.
    EXPECT_TRUE(analyse(c.core, frame, withSwitches({"infer_facedetection_model"}), document));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(document["message"],
              "An exception occurred during face detection: FaceDetection_model is not loaded");
    EXPECT_EQ(document["success"], false);
  }
}

TEST(CoreBuild, ArrayModelSetRaisesTheTypeError) {
  const ModelDir dir;
  BaseCore core;
  // An array cannot be looked up by key, and the resulting type error leaves Build as an exception
  // instead of being turned into a false result.
  EXPECT_THROW(core.Build(dir.path().c_str(), 1, json::array()), json::type_error);
}

TEST(CoreBuild, OnlyTheBooleanTrueLoadsAModel) {
  // The fixed detector row gives a face whatever the frame's colour, so the landmark stage is sure
  // to be reached.
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_a")}});
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  json shake = withSwitches({"infer_facedetection_model"});
  // A non-zero head-turn ratio is what requests the landmark stage here; its missing-model message
  // then shows that the model was not loaded.
  shake["shake_head_ratio"] = 0.3;
  // A number, a string and false are values a looser truth test might accept or convert. Each
  // leaves the landmark slot empty without failing the build.
  for (const json& value : {json(1), json("true"), json(false)}) {
    json set = onlyModels({"build_facedetection_model"});
    set["build_landmark_model"] = value;
    BuiltCore c(dir, set);
    EXPECT_TRUE(c.built);
    json document;
    testing::internal::CaptureStderr();
    analyse(c.core, frame, shake, document);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(document["message"],
              "An exception occurred during landmark detection: FaceLandmark_model is not loaded")
        << value;
  }
  // The counterpart with a boolean true runs the same analysis to the end. The key says
  // landmark72, but the list holds 98 points.
  BuiltCore c(dir, onlyModels({"build_facedetection_model", "build_landmark_model"}));
  json document;
  EXPECT_TRUE(analyse(c.core, frame, shake, document));
  EXPECT_EQ(document["message"], "Success");
  EXPECT_EQ(document["face_list"][0]["landmark72"].size(), 98u);
}

// A detector may answer more rows than any detector here does: up to
// 65536 rows are read (65536 copies of one box give one face), more are
// refused as an improperly sized output, whatever they hold, so a frame's
// work is bounded by the stage and not by the model.
TEST(CoreDetectionStage, RowsBeyondTheBoundAreRefused) {
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  struct Case {
    int rows;
    bool read;
  } cases[] = {{65536, true}, {65537, false}};
  for (const Case& c : cases) {
    const std::string model = std::string(VYN_HOSTILE_MODELS) + "/detector_rows_" + std::to_string(c.rows) + ".trx";
    const ModelDir dir(Files{{"facedet_yolo", model}});
    BuiltCore built(dir, onlyModels({"build_facedetection_model"}));
    ASSERT_TRUE(built.built) << c.rows << ": " << built.log;
    json document;
    testing::internal::CaptureStderr();
    analyse(built.core, frame, withSwitches({"infer_facedetection_model"}), document);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.read) {
      EXPECT_EQ(document["face_num"], 1) << c.rows << ": " << err;
    } else {
      EXPECT_FALSE(document.contains("face_num")) << c.rows;
      EXPECT_NE(err.find("Error: Output tensors not found or improperly sized."), std::string::npos) << err;
    }
  }
}

TEST(CoreBuild, UnreadableModelFilesFailTheBuild) {
  struct Case {
    const char* what;
    // Puts the broken file in place after the directory has been filled without a detector. The
    // unsupported case depends on that gap, because copy_file raises an error when its target
    // exists.
    std::function<void(const ModelDir&)> prepare;
  } cases[] = {
      {"missing", [](const ModelDir&) {}},
      {"empty", [](const ModelDir& d) { d.write("facedet_yolo", ""); }},
      {"garbage", [](const ModelDir& d) { d.write("facedet_yolo", std::string(4096, '\x7f')); }},
      {"unsupported operator",
       [](const ModelDir& d) { fs::copy_file(variantModel("unsupported"), d.file("facedet_yolo")); }},
  };
  for (const Case& c : cases) {
    const ModelDir dir(Files{{"facedet_yolo", ""}});
    c.prepare(dir);
    // Every model is requested, so the log can show that the build stopped at the detector.
    BuiltCore built(dir, allModels());
    EXPECT_FALSE(built.built) << c.what;
    EXPECT_THAT(built.log, HasSubstr("Exception during FaceDetection model build: ")) << c.what;
    EXPECT_THAT(built.log, HasSubstr(dir.file("facedet_yolo") + "\n")) << c.what;
    // Later models are not attempted.
    EXPECT_THAT(built.log, Not(HasSubstr("FaceLandmark"))) << c.what;
  }
}

TEST(CoreBuild, AFailureKeepsEarlierModelsAndSkipsLaterOnes) {
  // No landmark file: detection loads first, the landmark model fails, and
  // the occlusion model, whose file is there, is not attempted.
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_a")}, {"landmark", ""}});
  // The models load in a fixed order, and the first failure ends the build with false but does not
  // unload what came before it.
  BuiltCore c(dir, allModels());
  EXPECT_FALSE(c.built);
  // The runtime adds a line of its own.
  EXPECT_THAT(c.log, HasSubstr("Exception during FaceLandmark model build: cannot open or parse " +
                               dir.file("landmark") + "\n"));
  EXPECT_THAT(c.log, Not(HasSubstr("Exception during FaceDetection")));
  EXPECT_THAT(c.log, Not(HasSubstr("Exception during EyeBlink")));
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  json document;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(analyse(c.core, frame, withSwitches({"infer_facedetection_model", "infer_facequality_model"}),
                      document));
  testing::internal::GetCapturedStderr();
  // One face proves that the detector from the failed build is still usable.
  EXPECT_EQ(document["face_num"], 1);
  EXPECT_EQ(document["message"], "An exception occurred during occlusion detection: FaceOcc_model is not loaded");
}

// One core is built three times. A model with no faces, then one with a fixed box, then a missing
// file each have to show in the next analysis, so neither an old model nor an old answer may
// survive.
TEST(CoreBuild, ALaterBuildReplacesTheSlotsItRequests) {
  const ModelDir none(Files{{"facedet_yolo", variantModel("det_none")}});
  const ModelDir faceA(Files{{"facedet_yolo", variantModel("det_a")}});
  const ModelDir empty(Files{{"facedet_yolo", ""}});
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  const json detect = withSwitches({"infer_facedetection_model"});
  const json set = onlyModels({"build_facedetection_model"});
  BaseCore core;
  json document;

  // The build must succeed before its analysis means anything, hence the assertion that ends the
  // test.
  ASSERT_TRUE(core.Build(none.path().c_str(), 1, set));
  analyse(core, frame, detect, document);
  EXPECT_EQ(document["face_num"], 0);

  ASSERT_TRUE(core.Build(faceA.path().c_str(), 1, set));
  analyse(core, frame, detect, document);
  EXPECT_EQ(document["face_list"][0]["location"], location(50, 60, 100, 120));

  // A request that fails leaves the slot empty, not half replaced.
  testing::internal::CaptureStderr();
  // The earlier detector is gone after the failed request: the analysis reports an unloaded model
  // instead of finding the box (50, 60) again.
  EXPECT_FALSE(core.Build(empty.path().c_str(), 1, set));
  analyse(core, frame, detect, document);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(document["message"], "An exception occurred during face detection: FaceDetection_model is not loaded");
}

// Code 7 gets a message of its own: it is a known format for which no image processor exists,
// whereas 99 and -1 are not known codes. The fault appears under the first requested model, face
// detection.
TEST(CoreBuild, BadDirectoryOrFormatCode) {
  const ModelDir dir;
  struct Case {
    const char* directory;
    ImageFormat format;
    std::string log;
  } cases[] = {
      {nullptr, 1, "Exception during FaceDetection model build: no model directory\n"},
      {dir.path().c_str(), 99, "Exception during FaceDetection model build: unknown image format code 99\n"},
      {dir.path().c_str(), -1, "Exception during FaceDetection model build: unknown image format code -1\n"},
      {dir.path().c_str(), 7, "Exception during FaceDetection model build: no image processor for source format 7\n"},
  };
  for (const Case& c : cases) {
    BaseCore core;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(core.Build(c.directory, c.format, allModels()));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.log));
  }
}

// --- The analysis document -------------------------------------------------

class CorePipeline : public testing::Test {
 protected:
  // The models are loaded once for the suite, and its tests share the core. A test of this fixture
  // must therefore not rebuild or reconfigure it, or later tests would see the change.
  static void SetUpTestSuite() {
    dir_ = new ModelDir;
    core_ = new BaseCore;
    ASSERT_TRUE(core_->Build(dir_->path().c_str(), 1, allModels()));
  }
  static void TearDownTestSuite() {
    // The core is released before the directory that its models were read from.
    delete core_;
    delete dir_;
  }
  static ModelDir* dir_;
  static BaseCore* core_;
};
ModelDir* CorePipeline::dir_ = nullptr;
BaseCore* CorePipeline::core_ = nullptr;

TEST_F(CorePipeline, NoFaceDocuments) {
  // Black gives an objectness of 2 * 0 = 0, so the default detector finds no face.
  const Frame dark = uniformFrame(640, 480, {0, 0, 0});
  json document;
  EXPECT_TRUE(analyse(*core_, dark,
                      withSwitches({"infer_facedetection_model", "infer_facequality_model", "infer_facescore_model",
                                    "infer_brightness_analysis", "infer_clarity_analysis"}),
                      document));
  // Comparing the whole text also catches extra keys: the score and measure stages must not enter
  // "face_list" when there are no faces.
  EXPECT_EQ(document.dump(), "{\"face_num\":0,\"message\":\"Success\"}");

  // Any landmark stage enters "face_list": null.
  json shake = withSwitches({"infer_facedetection_model"});
  shake["shake_head_ratio"] = 0.3;
  json mouth = withSwitches({"infer_facedetection_model"});
  mouth["open_mouth_distance"] = 2.2;
  // The four documents each switch on one user of landmarks besides detection: eye state, pose,
  // head turn and open mouth.
  for (const json& switches : {withSwitches({"infer_facedetection_model", "infer_eyeblink_model"}),
                               withSwitches({"infer_facedetection_model", "infer_pose_estimation"}), shake,
                               mouth}) {
    EXPECT_TRUE(analyse(*core_, dark, switches, document));
    EXPECT_EQ(document.dump(), "{\"face_list\":null,\"face_num\":0,\"message\":\"Success\"}") << switches;
  }
}

TEST_F(CorePipeline, MeasuresOffAndNoStageWritesOnlyTheMessage) {
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  json document;
  // Zero measures are valid and switch their stages off. Without detection there is no "face_num"
  // either.
  EXPECT_TRUE(analyse(*core_, frame, measuresOff(), document));
  EXPECT_EQ(document.dump(), "{\"message\":\"Success\"}");
}

TEST_F(CorePipeline, AMissingMeasureIsAJsonError) {
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  const std::string text = nullNumberText();
  for (const char* missing : {"shake_head_ratio", "open_mouth_distance"}) {
    json switches = withSwitches({"infer_facedetection_model"});
    // The measures are required keys even when the stage is not wanted; it is turned off with a 0,
    // not by leaving the key out.
    switches.erase(missing);
    json document;
    testing::internal::CaptureStderr();
    // Unlike a failed detection, this error makes the result false.
    EXPECT_FALSE(analyse(*core_, frame, switches, document));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "JSON error in InferSingleImageFromBuffer: " + text + "\n");
    // No stage ran.
    EXPECT_EQ(document, json({{"message", "JSON error during inference: " + text}, {"success", false}}));
  }
}

TEST_F(CorePipeline, ValidationFailuresWriteOnlyTheReport) {
  struct Case {
    json measures;
    std::string error;
  } cases[] = {
      {{{"open_mouth_distance", 100.5}, {"shake_head_ratio", 0}}, "open_mouth_distance must be between 0.0 and 100.0"},
      {{{"open_mouth_distance", 0}, {"shake_head_ratio", -0.1}}, "shake_head_ratio must be between 0.0 and 1.0"},
      {{{"open_mouth_distance", 0}, {"shake_head_ratio", "0.3"}}, "shake_head_ratio must be a number"},
      {{{"open_mouth_distance", "2"}, {"shake_head_ratio", 2}}, "open_mouth_distance must be a number"},
  };
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  // In the last case both measures are wrong, and the report names open_mouth_distance: that
  // measure is checked first and the check stops at the first fault.
  for (const Case& c : cases) {
    json document;
    EXPECT_FALSE(analyse(*core_, frame, withSwitches({"infer_facedetection_model"}, c.measures), document));
    EXPECT_EQ(document, json({{"message", "Parameter validation failed: " + c.error}, {"success", false}}));
  }
  // The bounds themselves pass.
  json document;
  // Both upper limits are inclusive, so 100 and 1.0 are accepted.
  EXPECT_TRUE(analyse(*core_, frame, withSwitches({"infer_facedetection_model"},
                                                  {{"open_mouth_distance", 100}, {"shake_head_ratio", 1.0}}),
                      document));
  EXPECT_EQ(document["message"], "Success");
}

TEST_F(CorePipeline, ASwitchDocumentThatIsNoObjectRaises) {
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  json document;
  // The exception reaches the caller before the document is written, so it is still null
  // afterwards. This differs from a missing measure, which is reported in the document.
  EXPECT_THROW(core_->InferSingleImageFromBuffer(frame.image, json::array(), document), json::type_error);
  EXPECT_TRUE(document.is_null());
}

TEST_F(CorePipeline, AFaceDocumentWithEveryStage) {
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  json document;
  // The pose solver prints to standard output; the capture lets the test check the line and its
  // count.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(analyse(*core_, frame, everyStage(), document));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string text = document.dump();
  EXPECT_THAT(text, StartsWith("{\"face_list\":[{\"face_probability\":"));

  EXPECT_EQ(document["message"], "Success");
  EXPECT_FALSE(document.contains("success"));
  EXPECT_EQ(document["face_num"], 1);
  ASSERT_EQ(document["face_list"].size(), 1u);
  const json& face = document["face_list"][0];
  std::vector<std::string> keys;
  // The library's objects keep their keys sorted, so the keys can be compared with one fixed list.
  // It also explains why the text starts with "face_list".
  for (const auto& item : face.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"face_probability", "face_ratio", "landmark72", "landmarkPFLD",
                                            "lefteyeopen", "location", "open_mouth", "pose", "quality",
                                            "righteyeopen", "shake_head"}));
  // The green mean is 0.75 * 134 / 255 = 0.394, so the side is 100.9 around the centre 96. The
  // edges 45.55 and 146.45 times 2.5 are 113.9 and 366.1, cut to 113 and 366, which gives 253.
  EXPECT_EQ(face["location"], location(113, 113, 253, 253));
  EXPECT_EQ(face["face_probability"], 1.0);  // 2 * red mean, clamped
  // The type is checked apart from the value, since the library would compare 1 and 1.0 as equal
  // and readers of the document may depend on the kind of number.
  EXPECT_TRUE(face["face_ratio"].is_number_float());
  for (const char* list : {"landmark72", "landmarkPFLD"}) {
    ASSERT_EQ(face[list].size(), 98u);
    for (const json& point : face[list]) {
      ASSERT_EQ(point.size(), 2u);
      EXPECT_TRUE(point[0].is_number_integer() && point[1].is_number_integer());
    }
  }
  EXPECT_TRUE(face["shake_head"].is_number_integer());
  EXPECT_TRUE(face["open_mouth"].is_boolean());
  EXPECT_TRUE(face["righteyeopen"].is_boolean());
  // The four values come from different stages, which share the one "quality" object without
  // overwriting each other.
  for (const char* key : {"brightness", "clarity", "occlusion", "quality_score"}) {
    EXPECT_TRUE(face["quality"][key].is_number_float()) << key;
  }
  for (const char* key : {"pitch", "yaw", "roll"}) EXPECT_TRUE(face["pose"][key].is_number_float()) << key;
  // The default landmark face is drawn frontal: the solver's result is
  // valid, said once for the one face, and near zero.
  EXPECT_EQ(out, "VYNTRX solvePnP结果有效\n");
  // The bound of 3 leaves room for the small differences between the drawn points and the solver's
  // face model.
  for (const char* key : {"pitch", "yaw", "roll"}) EXPECT_LT(std::fabs(face["pose"][key].get<double>()), 3.0) << key;
}

TEST_F(CorePipeline, DetectionOffLeavesANullFaceCount) {
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  const std::string text = nullNumberText();
  json document;
  testing::internal::CaptureStderr();
  // Without detection the face count is missing. The occlusion stage reads it as null, reports the
  // error and leaves a null "face_num" behind, yet the analysis returns true.
  EXPECT_TRUE(analyse(*core_, frame, withSwitches({"infer_facequality_model"}), document));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception in FaceOccDetection: " + text + "\n");
  EXPECT_EQ(document, json({{"face_num", nullptr},
                            {"message", "An exception occurred during occlusion detection: " + text},
                            {"success", false}}));

  testing::internal::CaptureStderr();
  // The brightness stage meets the same null, but its failure makes the result false. Its message
  // also replaces the one the occlusion stage wrote before it.
  EXPECT_FALSE(analyse(*core_, frame, withSwitches({"infer_facequality_model", "infer_brightness_analysis"}),
                       document));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(document["message"], "An exception occurred during brightness analysis: " + text);
}

TEST(CoreDetectionOutput, AMissingOutputLeavesTheDocumentAlone) {
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_wrong")}});
  BuiltCore c(dir, allModels());
  ASSERT_TRUE(c.built);
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  json document;
  testing::internal::CaptureStderr();
  // A missing detector output is a line on standard error and nothing else: no face count is
  // written and the document still says success.
  EXPECT_TRUE(analyse(c.core, frame, withSwitches({"infer_facedetection_model"}), document));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Output tensors not found or improperly sized.\n");
  EXPECT_EQ(document.dump(), "{\"message\":\"Success\"}");
}

// --- Detection ---------------------------------------------------------------

TEST_F(CorePipeline, TheFrameIsScaledUniformlyIntoTheDetectorInput) {
  // Longer side 640 spans the 256 input pixels either way round, so the
  // frame fills 0.75 of the input and the green mean is 0.75 * g / 255.
  const float side = 256.0f * 0.75f * (200.0f / 255.0f);
  // The edges are scaled by 640 / 256 = 2.5 and cut to integers one by one: 20.7 * 2.5 gives 51
  // and 171.3 * 2.5 gives 428. The width is their difference, 377, while cutting the scaled side
  // would give 376.
  const int near = static_cast<int>((96.0f - side / 2) * 2.5f);
  const int far = static_cast<int>((96.0f + side / 2) * 2.5f);
  // With 640 x 480 the unused quarter of the input is at the bottom, with 480 x 640 at the right.
  // The channel means and the scale are the same, so one expectation serves both.
  for (const auto& size : {std::pair<int, int>{640, 480}, std::pair<int, int>{480, 640}}) {
    const Frame frame = uniformFrame(size.first, size.second, {255, 200, 0});
    json document;
    EXPECT_TRUE(analyse(*core_, frame, withSwitches({"infer_facedetection_model"}), document));
    ASSERT_EQ(document["face_num"], 1);
    EXPECT_EQ(document["face_list"][0]["location"], location(near, near, far - near, far - near));
    // The ratio is the face's area over the area of the 256 x 256 input, here about 0.346, and not
    // a share of the frame.
    EXPECT_NEAR(document["face_list"][0]["face_ratio"].get<double>(), side * side / 65536.0, 1e-4);
  }
}

TEST(CoreDetectionBoxes, AFixedRowMapsToTheSameBoxInBothOrientations) {
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_a")}});
  BuiltCore c(dir, allModels());
  for (const auto& size : {std::pair<int, int>{640, 480}, std::pair<int, int>{480, 640}}) {
    // The detector variant ignores the frame's colour, so black will do.
    const Frame frame = uniformFrame(size.first, size.second, {0, 0, 0});
    json document;
    EXPECT_TRUE(analyse(c.core, frame, withSwitches({"infer_facedetection_model"}), document));
    EXPECT_EQ(document["face_list"][0]["location"], location(50, 60, 100, 120));
    EXPECT_EQ(document["face_list"][0]["face_probability"], 1.0);
    // The box of 100 x 120 is 40 x 48 in the detector input at scale 2.5. The quotient has an
    // exact binary value, which allows a comparison for equality.
    EXPECT_EQ(document["face_list"][0]["face_ratio"], 40.0 * 48.0 / 65536.0);
  }
}

// --- Landmarks -----------------------------------------------------------------

class CoreProbes : public testing::Test {
 protected:
  // Landmark and PFLD models that put points 0 and 1 on their crop's
  // corners, with a chosen detector.
  BuiltCore& core(const char* detector) {
    // A new call replaces both the directory and the core, so a reference returned by an earlier
    // call must no longer be used.
    dir_ = std::make_unique<ModelDir>(Files{
        {"facedet_yolo", variantModel(detector)},
        {"landmark", variantModel("landmark_probe")},
        {"PFLD_landmark", variantModel("pfld_probe")}});
    core_ = std::make_unique<BuiltCore>(*dir_, allModels());
    return *core_;
  }
  // Declared before the core so that it is destroyed after it.
  std::unique_ptr<ModelDir> dir_;
  std::unique_ptr<BuiltCore> core_;
};

TEST_F(CoreProbes, CropSquaresOfTheLandmarkStages) {
  struct Case {
    const char* detector;
    json location, landmark0, landmark1, pfld0, pfld1;
  } cases[] = {
      // A 100 x 120 box: landmark square x 46 .. 154, y 77 .. 185; PFLD
      // square x 28 .. 172, y 48 .. 192.
      {"det_a", location(50, 60, 100, 120), {46, 77}, {154, 185}, {28, 48}, {172, 192}},
      // At the corner: the landmark square x -4 .. 104, y 17 .. 125 is cut to
      // x 0 .. 104 and stretched; the PFLD square x -22 .. 122, y -12 .. 132
      // is padded back to 144 x 144.
      {"det_corner", location(0, 0, 100, 120), {0, 17}, {104, 125}, {-22, -12}, {122, 132}},
  };
  const Frame frame = uniformFrame(640, 480, {90, 90, 90});
  // Both measures are set to non-zero values so that both landmark stages run.
  json switches = withSwitches({"infer_facedetection_model"});
  switches["shake_head_ratio"] = 0.3;
  switches["open_mouth_distance"] = 2.2;
  // At the corner the landmark points scale with the cut crop, 104 wide: 0 + 104 = 104, where the
  // uncut width of 108 would give 108. The PFLD points scale with the padded 144 and then lose the
  // padding, so point 0 is (-22, -12), outside the frame.
  for (const Case& k : cases) {
    BuiltCore& c = core(k.detector);
    json document;
    EXPECT_TRUE(analyse(c.core, frame, switches, document));
    const json& face = document["face_list"][0];
    EXPECT_EQ(face["location"], k.location);
    EXPECT_EQ(face["landmark72"][0], k.landmark0) << k.detector;
    EXPECT_EQ(face["landmark72"][1], k.landmark1) << k.detector;
    EXPECT_EQ(face["landmarkPFLD"][0], k.pfld0) << k.detector;
    EXPECT_EQ(face["landmarkPFLD"][1], k.pfld1) << k.detector;
  }
}

// Both point lists are present in each case, whether or not the measure is written. The mouth
// distance is cut to an integer, so 0.5 becomes 0 and drops "open_mouth" but still requests the
// PFLD stage.
TEST_F(CoreProbes, MeasureThresholdsDecideWhatIsWritten) {
  BuiltCore& c = core("det_a");
  const Frame frame = uniformFrame(640, 480, {90, 90, 90});
  struct Case {
    float shake, mouth;
    bool eyeblink;
    json shakeHead, openMouth;  // null: absent
  } cases[] = {
      // For det_a the probes give x3 71, x54 100, x29 200 (29 / 100) and a
      // mouth (120 - 100) / (110 - 100) of exactly 2.
      {0.3f, 2.2f, false, 1, false},     // 0.29 below 0.3; 2 is not above 2
      {0.3f, 0.5f, false, 1, nullptr},   // threshold 0: landmarkPFLD without open_mouth
      {0.0f, 1.0f, true, nullptr, true}, // ratio 0: landmark72 without shake_head; 2 > 1
      {0.2f, 2.99f, false, 0, false},    // 0.29 is not below 0.2
  };
  for (const Case& c2 : cases) {
    json switches = withSwitches({"infer_facedetection_model"});
    // With a ratio of 0 the head-turn measure does not ask for landmarks; the eye stage has to
    // bring them in.
    if (c2.eyeblink) switches["infer_eyeblink_model"] = true;
    switches["shake_head_ratio"] = c2.shake;
    switches["open_mouth_distance"] = c2.mouth;
    json document;
    EXPECT_TRUE(analyse(c.core, frame, switches, document));
    const json& face = document["face_list"][0];
    EXPECT_EQ(face["landmark72"].size(), 98u);
    EXPECT_EQ(face["landmarkPFLD"].size(), 98u);
    // An absent key is turned into null for the comparison. The test with contains is needed
    // because indexing a const document with a missing key is not allowed.
    EXPECT_EQ(face.contains("shake_head") ? face["shake_head"] : json(), c2.shakeHead) << switches;
    EXPECT_EQ(face.contains("open_mouth") ? face["open_mouth"] : json(), c2.openMouth) << switches;
  }
}

TEST_F(CoreProbes, EyeStatesFromTheEyeSquares) {
  BuiltCore& c = core("det_a");
  // Default eye model: open unless green outweighs red. The first eye's
  // square is (99, 194) 21 x 21; the second lies partly left of the frame
  // and is clipped.
  struct Case {
    Rgb colour;
    bool open;
  } cases[] = {{{255, 0, 0}, true}, {{0, 255, 0}, false}};
  for (const Case& k : cases) {
    const Frame frame = uniformFrame(640, 480, k.colour);
    json document;
    EXPECT_TRUE(analyse(c.core, frame, withSwitches({"infer_facedetection_model", "infer_eyeblink_model"}),
                        document));
    EXPECT_EQ(document["message"], "Success");
    // Point 60 lies halfway across the crop's top edge: x is 46 + 0.5 * 108 = 100 and y is 77.
    EXPECT_EQ(document["face_list"][0]["landmark72"][60], json::array({100, 77}));
    // Both eyes must agree: the frame has one colour, so clipping the second square does not
    // change its channel means.
    EXPECT_EQ(document["face_list"][0]["righteyeopen"], k.open);
    EXPECT_EQ(document["face_list"][0]["lefteyeopen"], k.open);
  }
}

TEST(CoreEyeState, EqualOutputsMeanClosed) {
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_a")}, {"blink", variantModel("eye_equal")}});
  BuiltCore c(dir, allModels());
  const Frame frame = uniformFrame(640, 480, {255, 0, 0});
  json document;
  EXPECT_TRUE(analyse(c.core, frame, withSwitches({"infer_facedetection_model", "infer_eyeblink_model"}),
                      document));
  // The open output has to exceed the closed one, so a tie counts as closed for both eyes.
  EXPECT_EQ(document["face_list"][0]["righteyeopen"], false);
  EXPECT_EQ(document["face_list"][0]["lefteyeopen"], false);
}

// --- Occlusion and quality score -------------------------------------------------

TEST(CoreFaceScores, OcclusionIsTheSecondClassProbability) {
  // The probability is a softmax over two outputs and depends on their difference alone: a
  // difference of 0 gives 0.5 and a difference of 1 gives e / (1 + e) = 0.731.
  struct Case {
    const char* model;
    double expected;
  } cases[] = {{"occ_zero", 0.5},
               {"occ_one", std::exp(1.0) / (1.0 + std::exp(1.0))},
               // e^100 overflows a float: the probability is still 1, not NaN.
               {"occ_big", 1.0}};
  const Frame frame = uniformFrame(640, 480, {200, 200, 200});
  // A fresh directory and core per model are needed because the occlusion model is what varies;
  // the detector stays the same.
  for (const Case& c : cases) {
    const ModelDir dir(Files{{"facedet_yolo", variantModel("det_b")}, {"face_occ", variantModel(c.model)}});
    BuiltCore core(dir, allModels());
    json document;
    EXPECT_TRUE(analyse(core.core, frame, withSwitches({"infer_facedetection_model", "infer_facequality_model"}),
                        document));
    EXPECT_NEAR(document["face_list"][0]["quality"]["occlusion"].get<double>(), c.expected, 1e-7) << c.model;
  }
}

TEST(CoreFaceScores, OcclusionLetterboxesAndQualityStretchesA200By100Box) {
  // The occlusion variant answers with the red mean of its input, which makes the share of padding
  // in that input measurable.
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_b")}, {"face_occ", variantModel("occ_red")}});
  BuiltCore core(dir, allModels());
  const unsigned char v = 200;
  const Frame frame = uniformFrame(640, 480, {v, v, v});
  json document;
  EXPECT_TRUE(analyse(core.core, frame,
                      withSwitches({"infer_facedetection_model", "infer_facequality_model", "infer_facescore_model"}),
                      document));
  const json& face = document["face_list"][0];
  EXPECT_EQ(face["location"], location(150, 200, 200, 100));
  // Letterboxed by 112 / 200: the crop fills the top 56 rows, the other 56
  // read 0 before the occlusion model's (v - 127.5) / 128.
  const double occlusion = face["quality"]["occlusion"].get<double>();
  // The logarithm undoes the softmax and recovers the difference of the two outputs. With v = 200
  // the crop half adds 0.283 and the zero half takes off 0.498, so about -0.215 is expected; a
  // stretched crop would give 0.566.
  const double redMean = std::log(occlusion / (1.0 - occlusion));
  EXPECT_NEAR(redMean, 0.5 * (v - 127.5) / 128.0 + 0.5 * (0.0 - 127.5) / 128.0, 1e-4);
  // Stretched: the whole input is the crop; score 0.75 + 0.25 * mean.
  EXPECT_NEAR(face["quality"]["quality_score"].get<double>(), 0.75 + 0.25 * (v - 127.5) / 127.5, 1e-5);
}

// --- Brightness and clarity --------------------------------------------------------

TEST_F(CorePipeline, BrightnessAndClarityOfUniformFrames) {
  struct Case {
    unsigned char grey;
    double brightness;
  } cases[] = {{120, 56.40}, {60, 11.57}};
  for (const Case& c : cases) {
    const Frame frame = uniformFrame(640, 480, {c.grey, c.grey, c.grey});
    json document;
    EXPECT_TRUE(analyse(*core_, frame,
                        withSwitches({"infer_facedetection_model", "infer_brightness_analysis",
                                      "infer_clarity_analysis"}),
                        document));
    // The face has to exist before its quality is read. For grey 60 the objectness is 2 * 0.75 *
    // 60 / 255 = 0.35, which still counts as a face.
    ASSERT_EQ(document["face_num"], 1) << int(c.grey);
    const json& quality = document["face_list"][0]["quality"];
    EXPECT_NEAR(quality["brightness"].get<double>(), c.brightness, 0.005);
    // The clarity is the same for both greys: on a flat crop it does not depend on the level.
    EXPECT_NEAR(quality["clarity"].get<double>(), 27.63, 0.005);
  }
}

TEST(CoreImageMeasures, SmallFramesAndBoxes) {
  const json measures = withSwitches({"infer_facedetection_model", "infer_brightness_analysis", "infer_clarity_analysis"});
  {
    // A frame 2 rows high: brightness 1; the box lies below the frame.
    const ModelDir dir(Files{{"facedet_yolo", variantModel("det_a")}});
    BuiltCore c(dir, allModels());
    const Frame frame = uniformFrame(640, 2, {120, 120, 120});
    json document;
    EXPECT_TRUE(analyse(c.core, frame, measures, document));
    // The whole object is compared, so it also shows that no "clarity" is written. The box starts
    // at row 60 and the frame ends at row 2, so there is no crop to measure.
    EXPECT_EQ(document["face_list"][0]["quality"], json({{"brightness", 1.0}}));
  }
  {
    // A box 2 pixels wide inside the frame: clarity 0.
    const ModelDir dir(Files{{"facedet_yolo", variantModel("det_thin")}});
    BuiltCore c(dir, allModels());
    const Frame frame = uniformFrame(256, 256, {120, 120, 120});
    json document;
    EXPECT_TRUE(analyse(c.core, frame, measures, document));
    // The location is checked first because the case depends on the box being exactly 2 pixels
    // wide and inside the frame.
    EXPECT_EQ(document["face_list"][0]["location"], location(100, 81, 2, 40));
    // A crop that exists but is too narrow gets the value 0, unlike a crop outside the frame,
    // which gets no value.
    EXPECT_EQ(document["face_list"][0]["quality"]["clarity"], 0.0);
  }
}

// --- Crops outside the frame ---------------------------------------------------------

TEST(CoreCrops, AFaceOutsideTheFrameIsSkippedByEveryCrop) {
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_outside")}});
  BuiltCore c(dir, allModels());
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  json document;
  testing::internal::CaptureStderr();
  // The result is true even though the eye stage fails, so a caller has to read "success" to
  // notice it.
  EXPECT_TRUE(analyse(c.core, frame, everyStage(), document));
  testing::internal::GetCapturedStderr();
  const json& face = document["face_list"][0];
  // The width is negative, so the centre lies at x -25. The squares built from the longer side of
  // 10 around it stay left of the frame.
  EXPECT_EQ(face["location"], location(0, 115, -50, 10));
  // No crop of it is taken: no points, no eye states, no scores but the
  // whole-frame brightness; the eye stage reports the missing points.
  for (const char* key : {"landmark72", "landmarkPFLD", "righteyeopen", "lefteyeopen", "pose"}) {
    EXPECT_FALSE(face.contains(key)) << key;
  }
  // Brightness is the one measure here that needs no crop of the face.
  EXPECT_EQ(face["quality"].size(), 1u);
  EXPECT_TRUE(face["quality"].contains("brightness"));
  // The stages after the eye stage skip this face without an error, so the eye stage's message is
  // still in place at the end.
  EXPECT_EQ(document["message"],
            "An exception occurred during blink detection: " + missingKeyText("landmark72"));
  EXPECT_EQ(document["success"], false);
}

// --- Source format codes ----------------------------------------------------------

TEST(CoreFormats, PackedRgbFramesAreReadAsRgbWhateverFourOrElevenSay) {
  // Red is full, green is that of the usual face colour and blue is zero. Swapping red and blue
  // changes the objectness while the green mean keeps its value.
  const Frame frame = uniformFrame(640, 480, {255, 134, 0});
  const ModelDir dir;
  std::map<ImageFormat, std::string> documents;
  for (ImageFormat format : {1, 2, 4, 11}) {
    // The frame and its descriptor are the same in the four runs; the code given to Build is the
    // one thing that changes.
    BuiltCore c(dir, allModels(), format);
    ASSERT_TRUE(c.built) << format;
    json document;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(analyse(c.core, frame, everyStage(), document));
    testing::internal::GetCapturedStdout();
    documents[format] = document.dump();
  }
  // The full texts are compared, so all stages, not just detection, must read the frame alike
  // under codes 1, 4 and 11.
  EXPECT_EQ(documents[4], documents[1]);
  EXPECT_EQ(documents[11], documents[1]);
  // BGR is taken as given: the detector sees no red, and the blue second
  // face row (side 64 at (176, 96)) answers instead.
  EXPECT_EQ(json::parse(documents[1])["face_list"][0]["location"], location(113, 113, 253, 253));
  // The second face row maps as (176 - 32) * 2.5 = 360, (96 - 32) * 2.5 = 160 and 64 * 2.5 = 160.
  EXPECT_EQ(json::parse(documents[2])["face_list"][0]["location"], location(360, 160, 160, 160));
}

TEST_F(CorePipeline, FourChannelFramesAndBadDescriptors) {
  const json detect = withSwitches({"infer_facedetection_model"});
  {
    // The shared core was built for code 1, yet a four-channel frame gives the same box as the
    // three-channel one: the channel count of the frame is honoured and the fourth channel has no
    // effect.
    const Frame rgba = uniformFrame(640, 480, kFaceColour, 4);
    json document;
    EXPECT_TRUE(analyse(*core_, rgba, detect, document));
    EXPECT_EQ(document["face_list"][0]["location"], location(113, 113, 253, 253));
  }
  struct Case {
    const char* what;
    std::function<void(CorvaneImageStruct&)> spoil;
    std::string message;
  } cases[] = {
      {"null pixels", [](CorvaneImageStruct& i) { i.pixels = nullptr; }, "the image has no pixels"},
      {"zero width", [](CorvaneImageStruct& i) { i.width = 0; }, "the image is 0x480 with 3 channels"},
      {"negative height", [](CorvaneImageStruct& i) { i.height = -4; }, "the image is 640x-4 with 3 channels"},
      {"two channels", [](CorvaneImageStruct& i) { i.channels = 2; }, "no pixel layout has 2 channels"},
  };
  for (const Case& c : cases) {
    Frame frame = uniformFrame(640, 480, kFaceColour);
    // The descriptor alone is altered. The buffer keeps its size, so the test shows that the core
    // judges the descriptor before it reads pixels.
    c.spoil(frame.image);
    json document;
    testing::internal::CaptureStderr();
    // A bad descriptor raises nothing and still returns true; it is reported as a failure of the
    // detection stage, and no "face_num" is written.
    EXPECT_TRUE(core_->InferSingleImageFromBuffer(frame.image, detect, document)) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(document, json({{"message", "An exception occurred during face detection: " + c.message},
                              {"success", false}}))
        << c.what;
  }
}

// --- Stages whose model is missing or answers short ----------------------------------

TEST(CoreMissingModels, AStageWithoutItsModelReportsIt) {
  // The fixed detector provides one face, without which the later stages would have nothing to do
  // and would not look for their models.
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_a")}});
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  // Apart from the first, each case adds one stage to detection and leaves out that stage's model.
  // The eye case also loads the landmark model, because the eye stage works on its points.
  struct Case {
    json models;
    json switches;
    std::string message;
  } cases[] = {
      {json::object(), withSwitches({"infer_facedetection_model"}),
       "An exception occurred during face detection: FaceDetection_model is not loaded"},
      {onlyModels({"build_facedetection_model"}), {{"infer_facedetection_model", true}, {"shake_head_ratio", 0.3}, {"open_mouth_distance", 0}},
       "An exception occurred during landmark detection: FaceLandmark_model is not loaded"},
      {onlyModels({"build_facedetection_model"}), {{"infer_facedetection_model", true}, {"shake_head_ratio", 0}, {"open_mouth_distance", 2.2}},
       "An exception occurred during PFLD landmark detection: PFLDLandmark_model is not loaded"},
      {onlyModels({"build_facedetection_model", "build_landmark_model"}),
       withSwitches({"infer_facedetection_model", "infer_eyeblink_model"}),
       "An exception occurred during blink detection: EyeBlink_model is not loaded"},
      {onlyModels({"build_facedetection_model"}), withSwitches({"infer_facedetection_model", "infer_facequality_model"}),
       "An exception occurred during occlusion detection: FaceOcc_model is not loaded"},
      {onlyModels({"build_facedetection_model"}), withSwitches({"infer_facedetection_model", "infer_facescore_model"}),
       "An exception occurred during quality score detection: FaceQuality_model is not loaded"},
  };
  for (const Case& c : cases) {
    BuiltCore core(dir, c.models);
    json document;
    testing::internal::CaptureStderr();
    // A missing model does not make the result false in these stages; the document carries the
    // failure.
    EXPECT_TRUE(analyse(core.core, frame, c.switches, document));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(document["message"], c.message);
    EXPECT_EQ(document["success"], false);
  }
}

TEST(CoreMissingModels, WithoutFacesAMissingModelIsNeverReached) {
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_none")}});
  // Only the detector is loaded although every stage is requested. The models are looked up while
  // handling a face, so with no faces the analysis succeeds.
  BuiltCore core(dir, onlyModels({"build_facedetection_model"}));
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  json document;
  EXPECT_TRUE(analyse(core.core, frame, everyStage(), document));
  EXPECT_EQ(document.dump(), "{\"face_list\":null,\"face_num\":0,\"message\":\"Success\"}");
}

TEST(CoreMissingModels, AShortLandmarkOutputFailsTheStage) {
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_a")}, {"landmark", variantModel("landmark_short")}});
  BuiltCore core(dir, allModels());
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  json switches = withSwitches({"infer_facedetection_model", "infer_pose_estimation"});
  switches["shake_head_ratio"] = 0.3;
  json document;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(analyse(core.core, frame, switches, document));
  // The 98 points need 2 * 98 = 196 values. The size is checked before the output is read, so the
  // stage fails instead of reading past the end.
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("Exception in InferFaceLandmark: the landmark output holds 2 values, 196 needed\n"));
  EXPECT_EQ(document["message"],
            "An exception occurred during landmark detection: the landmark output holds 2 values, 196 needed");
  // No partial point list is left behind. The pose stage depends on that list, so it writes
  // nothing either.
  EXPECT_FALSE(document["face_list"][0].contains("landmark72"));
  EXPECT_FALSE(document["face_list"][0].contains("pose"));
}

// --- Face counts larger than the face list -------------------------------------------

TEST(CoreFaceCount, AFaceCountLargerThanTheListFailsEachStage) {
  const ModelDir dir;
  // The implementation class is used directly so that single stages can be run on a document
  // written by hand.
  BaseCore::BaseCoreImpl impl;
  ASSERT_TRUE(impl.Build(dir.path().c_str(), 1, allModels()));
  const Frame frame = uniformFrame(640, 480, kFaceColour);
  json points = json::array();
  // The points spread over x 150 to 156 and y 150 to 154, inside the face box, so the eye and pose
  // stages have usable input for the first face.
  for (int k = 0; k < 98; ++k) points.push_back({150 + k % 7, 150 + k % 5});
  // The count says 2 and the list holds one face, so the stages handle index 0 and then fail on
  // index 1.
  const json start = {{"face_num", 2},
                      {"face_list", json::array({{{"location", location(100, 100, 100, 100)}, {"landmark72", points}}})},
                      {"message", "Success"}};
  using Stage = std::function<bool(BaseCore::BaseCoreImpl&, json&)>;
  // The descriptor copy still points into the frame's buffer, which outlives the calls below.
  const CorvaneImageStruct image = frame.image;
  struct Case {
    Stage stage;
    const char* text;
  } cases[] = {
      {[&](auto& i, json& d) { return i.InferFaceLandmark(image, d, 0.3f); },
       "An exception occurred during landmark detection: "},
      {[&](auto& i, json& d) { return i.InferPFLDLandmark(image, d, 2); },
       "An exception occurred during PFLD landmark detection: "},
      {[&](auto& i, json& d) { return i.BlinkDetection(image, d); }, "An exception occurred during blink detection: "},
      {[&](auto& i, json& d) { return i.FaceOccDetection(image, d); },
       "An exception occurred during occlusion detection: "},
      {[&](auto& i, json& d) { return i.FaceQualityDetection(image, d); },
       "An exception occurred during quality score detection: "},
      {[&](auto& i, json& d) { return i.InferBrightness(image, d); },
       "An exception occurred during brightness analysis: "},
      {[&](auto& i, json& d) { return i.InferClarity(image, d); }, "An exception occurred during clarity analysis: "},
  };
  for (const Case& c : cases) {
    // Every stage gets a fresh copy, because the previous one has written its results and its
    // failure into the document.
    json document = start;
    testing::internal::CaptureStderr();
    // Called alone, a failing stage returns false, including those whose failure still gives true
    // from the full analysis.
    EXPECT_FALSE(c.stage(impl, document)) << c.text;
    testing::internal::GetCapturedStderr();
    EXPECT_THAT(document["message"].get<std::string>(), StartsWith(c.text));
    EXPECT_THAT(document["message"].get<std::string>(), HasSubstr("out_of_range"));
    // The size shows that the stage did not create the missing face: indexing a list that is not
    // const would have grown it with a null entry.
    EXPECT_EQ(document["face_list"].size(), 1u) << c.text;
    EXPECT_EQ(document["success"], false);
  }
  json document = start;
  testing::internal::CaptureStdout();
  // The pose stage does not turn the error into a message; the exception goes to the caller.
  // Standard output is captured since the solver prints for the faces it handles.
  EXPECT_THROW(impl.InferPoseEstimation(image, document), json::out_of_range);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(document["face_list"].size(), 1u);
}

TEST(CoreFaceCount, PoseNeeds98Points) {
  BaseCore::BaseCoreImpl impl;
  json points = json::array();
  for (int k = 0; k < 72; ++k) points.push_back({150, 150});
  json document = {{"face_num", 1}, {"face_list", json::array({{{"landmark72", points}}})}};
  const Frame frame = uniformFrame(16, 16, kFaceColour);
  // With 72 points instead of 98 the face is skipped quietly: the stage succeeds and writes no
  // pose. The frame's size does not matter here.
  EXPECT_TRUE(impl.InferPoseEstimation(frame.image, document));
  EXPECT_FALSE(document["face_list"][0].contains("pose"));
}

// --- Stages side by side ------------------------------------------------------------
//
// With parallel stages on, the models of the stages after detection run
// ahead on the core's threads and the stages take their answers in turn.
// Every document, the standard-error lines and the solver's standard-output
// lines must be those of the stages in turn, on good and on failing models.

namespace {

// A frame of blocks whose colours vary around `base` with the seed, so that
// the default detector finds boxes of several sizes and every crop reads
// other means.
Frame patternFrame(int width, int height, Rgb base, unsigned seed, int channels = 3) {
  // Starting from a uniform frame sets the descriptor and leaves a fourth channel at 255, since
  // the loops below write the first three channels.
  Frame f = uniformFrame(width, height, base, channels);
  unsigned state = seed * 2654435761u + 1u;
  // A small generator of its own makes the frames the same on each run and platform. Unsigned
  // arithmetic wraps by definition, and the shift leaves the top 8 bits, 0 to 255.
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>(state >> 24);
  };
  constexpr int kBlock = 40;
  for (int by = 0; by < height; by += kBlock) {
    for (int bx = 0; bx < width; bx += kBlock) {
      // The offsets run from -30 to 29, -20 to 19 and -40 to 39. The three initialisers are
      // evaluated from left to right, so a seed fixes which draw goes to which channel.
      const int dr = next() % 60 - 30, dg = next() % 40 - 20, db = next() % 80 - 40;
      // The limits cut blocks at the border: in a 256 pixel wide frame the last block starts at
      // 240 and is 16 wide.
      for (int y = by; y < std::min(height, by + kBlock); ++y) {
        for (int x = bx; x < std::min(width, bx + kBlock); ++x) {
          unsigned char* p = &f.bytes[(static_cast<size_t>(y) * width + x) * channels];
          // The sum can leave the byte range, for example 220 plus an offset stays below 255 but
          // 30 less than a dark base would go negative, and a plain cast would wrap around.
          p[0] = static_cast<unsigned char>(std::clamp(base.r + dr, 0, 255));
          p[1] = static_cast<unsigned char>(std::clamp(base.g + dg, 0, 255));
          p[2] = static_cast<unsigned char>(std::clamp(base.b + db, 0, 255));
        }
      }
    }
  }
  return f;
}

// What one analysis gives: the result, the document as text, and the
// standard error and output it wrote.
struct Outcome {
  bool result = false;
  std::string document, err, out;
};

// Unlike analyse, this keeps the document handed in, so faces supplied by the caller reach the
// stages.
Outcome analyseCaptured(BaseCore::BaseCoreImpl& core, const CorvaneImageStruct& image,
                        const json& switches, const json& start) {
  Outcome o;
  json document = start;
  // The two streams have separate captures and can be active together. They work on the file
  // descriptors, so lines written by worker threads are caught as well.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  o.result = core.InferSingleImageFromBuffer(image, switches, document);
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  o.document = document.dump();
  return o;
}

// The switch documents of the comparison: every stage, subsets, the
// landmark stage run twice (eye state and pose without the head-turn
// measure), detection off, and every stage but detection.
std::vector<json> comparedSwitches() {
  std::vector<json> all;
  all.push_back(everyStage());
  json twice = everyStage();
  twice["shake_head_ratio"] = 0;
  all.push_back(twice);
  all.push_back(withSwitches({"infer_facedetection_model", "infer_facequality_model", "infer_facescore_model",
                              "infer_brightness_analysis"}));
  json mouthAndEyes = withSwitches({"infer_facedetection_model", "infer_eyeblink_model"});
  mouthAndEyes["open_mouth_distance"] = 1;
  all.push_back(mouthAndEyes);
  // Landmarks and eyes alone: the eye runs are the only ones side by side.
  all.push_back(withSwitches({"infer_facedetection_model", "infer_eyeblink_model"}));
  json noDetection = everyStage();
  noDetection.erase("infer_facedetection_model");
  all.push_back(noDetection);
  return all;
}

struct ComparedDir {
  // The label appears in failure messages, files says which models to replace in the directory,
  // and models is the set given to Build.
  const char* what;
  Files files;
  json models;
};

std::vector<ComparedDir> comparedDirs() {
  const std::string blink = defaultModel("blink");
  const std::string quality = defaultModel("face_qualityscore");
  return {
      {"stand-ins", {}, allModels()},
      {"two faces", {{"facedet_yolo", variantModel("det_two")}}, allModels()},
      {"two faces, one outside", {{"facedet_yolo", variantModel("det_two_outside")}}, allModels()},
      {"face at the corner", {{"facedet_yolo", variantModel("det_corner")}}, allModels()},
      {"face outside", {{"facedet_yolo", variantModel("det_outside")}}, allModels()},
      {"no face", {{"facedet_yolo", variantModel("det_none")}}, allModels()},
      {"no detector output", {{"facedet_yolo", variantModel("det_wrong")}}, allModels()},
      {"probes",
       {{"facedet_yolo", variantModel("det_two")}, {"landmark", variantModel("landmark_probe")},
        {"PFLD_landmark", variantModel("pfld_probe")}, {"blink", variantModel("eye_equal")},
        {"face_occ", variantModel("occ_red")}},
       allModels()},
      {"short landmark output",
       {{"facedet_yolo", variantModel("det_two")}, {"landmark", variantModel("landmark_short")}}, allModels()},
      {"short PFLD output", {{"PFLD_landmark", variantModel("landmark_short")}}, allModels()},
      {"short eye output", {{"facedet_yolo", variantModel("det_two")}, {"blink", quality}}, allModels()},
      {"short eye output, one face", {{"blink", quality}}, allModels()},
      // One eye crop of each face empty: the runs alternate between faces.
      {"two faces, right eye crops empty",
       {{"facedet_yolo", variantModel("det_two")}, {"landmark", variantModel("landmark_left_eye")}}, allModels()},
      {"two faces, left eye crops empty",
       {{"facedet_yolo", variantModel("det_two")}, {"landmark", variantModel("landmark_right_eye")}}, allModels()},
      {"no occlusion or quality output",
       {{"facedet_yolo", variantModel("det_two")}, {"face_occ", blink}, {"face_qualityscore", blink}},
       allModels()},
      {"only detection", {{"facedet_yolo", variantModel("det_two")}}, onlyModels({"build_facedetection_model"})},
      {"detection and occlusion", {}, onlyModels({"build_facedetection_model", "build_facequality_model"})},
      {"no eye model",
       {},
       onlyModels({"build_facedetection_model", "build_landmark_model", "build_facequality_model",
                   "build_PFLD_model"})},
      // The build stops at the missing landmark file: the later models are
      // not loaded.
      {"missing landmark file", {{"facedet_yolo", variantModel("det_two")}, {"landmark", ""}}, allModels()},
  };
}

struct ComparedFrame {
  Frame frame;
  json start;  // the document handed in
};

std::vector<ComparedFrame> comparedFrames() {
  std::vector<ComparedFrame> frames;
  // Several seeds give boxes and crop contents that differ, so an answer mixed up between crops
  // would show in the document.
  for (unsigned seed = 0; seed < 3; ++seed) {
    frames.push_back({patternFrame(640, 480, kFaceColour, seed), json()});
  }
  frames.push_back({patternFrame(480, 640, {180, 150, 90}, 7), json()});
  frames.push_back({patternFrame(640, 480, kFaceColour, 8, 4), json()});
  frames.push_back({patternFrame(256, 256, {220, 100, 120}, 9), json()});
  frames.push_back({uniformFrame(640, 480, kFaceColour), json()});
  // Faces handed in by the caller, read when detection is off.
  json faces = {{"face_num", 2},
                {"face_list",
                 json::array({{{"location", location(60, 50, 200, 220)}}, {{"location", location(400, 300, 150, 150)}}})}};
  frames.push_back({patternFrame(640, 480, kFaceColour, 10), faces});
  json tooMany = faces;
  // A count of 3 for two faces makes the stages fail on the third, so the failing path is compared
  // as well.
  tooMany["face_num"] = 3;
  frames.push_back({patternFrame(640, 480, kFaceColour, 11), tooMany});
  return frames;
}

}  // namespace

TEST(CoreParallelStages, DocumentsAndLinesAreThoseOfTheStagesInTurn) {
  const std::vector<json> switchSets = comparedSwitches();
  const std::vector<ComparedFrame> frames = comparedFrames();
  for (const ComparedDir& d : comparedDirs()) {
    const ModelDir dir(d.files);
    BaseCore::BaseCoreImpl inTurn;
    BaseCore::BaseCoreImpl sideBySide;
    sideBySide.parallelStages = true;
    testing::internal::CaptureStderr();
    const bool builtInTurn = inTurn.Build(dir.path().c_str(), 1, d.models);
    const bool builtSideBySide = sideBySide.Build(dir.path().c_str(), 1, d.models);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(builtInTurn, builtSideBySide) << d.what;
    // Two rounds: the second (on fewer frames) reuses the pool and the
    // processors made on the first.
    for (int round = 0; round < 2; ++round) {
      for (size_t s = 0; s < switchSets.size(); ++s) {
        for (size_t f = 0; f < (round == 0 ? frames.size() : 2); ++f) {
          const Outcome a = analyseCaptured(inTurn, frames[f].frame.image, switchSets[s], frames[f].start);
          const Outcome b = analyseCaptured(sideBySide, frames[f].frame.image, switchSets[s], frames[f].start);
          const std::string where = std::string(d.what) + ", switches " + std::to_string(s) + ", frame " +
                                    std::to_string(f);
          ASSERT_EQ(a.result, b.result) << where;
          ASSERT_EQ(a.document, b.document) << where;
          ASSERT_EQ(a.err, b.err) << where;
          ASSERT_EQ(a.out, b.out) << where;
        }
      }
    }
    EXPECT_EQ(inTurn.framesRunAhead, 0) << d.what;
    EXPECT_EQ(inTurn.pool, nullptr) << d.what;
    // The second eye-state session costs memory only where the eyes ran ahead.
    EXPECT_FALSE(inTurn.eyeBlinkSecond.loaded()) << d.what;
    EXPECT_EQ(sideBySide.eyeBlinkSecond.loaded(), sideBySide.eyeBlink.loaded()) << d.what;
    // Every set has frames with faces (at least those handed in), so the
    // compared path did run its stages ahead.
    EXPECT_GT(sideBySide.framesRunAhead, 0) << d.what;
  }
}

TEST(CoreParallelStages, FramesWithFacesRunAheadAndFailuresComeInStageOrder) {
  // Short landmark output and no occlusion output on two faces, every
  // stage on: the runs ahead must have been made, and the document holds
  // the last stage's failure with the lines in stage order.
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_two")},
                           {"landmark", variantModel("landmark_short")},
                           {"face_occ", defaultModel("blink")}});
  BaseCore::BaseCoreImpl core;
  core.parallelStages = true;
  ASSERT_TRUE(core.Build(dir.path().c_str(), 1, allModels()));
  const Frame frame = patternFrame(640, 480, kFaceColour, 3);
  const Outcome o = analyseCaptured(core, frame.image, everyStage(), json());
  // Without this count the test could pass on the path that runs the stages in turn, since both
  // give the same document.
  EXPECT_EQ(core.framesRunAhead, 1);
  ASSERT_NE(core.pool, nullptr);
  EXPECT_TRUE(o.result);
  const std::string landmark = "Exception in InferFaceLandmark: the landmark output holds 2 values, 196 needed\n";
  const std::string blink = "Exception in BlinkDetection: ";
  const std::string missing = "Error: Output tensors not found or improperly sized.\n";
  // The landmark failure has to be the first line, whichever run finished first on the threads.
  ASSERT_THAT(o.err, StartsWith(landmark));
  const size_t blinkAt = o.err.find(blink);
  const size_t missingAt = o.err.find(missing);
  ASSERT_NE(blinkAt, std::string::npos);
  ASSERT_NE(missingAt, std::string::npos);
  // Occlusion comes after the eye stage, so its missing-output line must follow the eye stage's
  // line.
  EXPECT_LT(blinkAt, missingAt);
  const json document = json::parse(o.document);
  // The missing occlusion output writes a line but no message, so the message of the eye stage
  // stays. That one had already replaced the landmark stage's message.
  EXPECT_THAT(document["message"].get<std::string>(), StartsWith("An exception occurred during blink detection: "));
  EXPECT_EQ(document["face_num"], 2);
  // The second face is complete in the stages whose models work: a failure in one stage does not
  // cancel the answers of the others.
  EXPECT_TRUE(document["face_list"][1].contains("landmarkPFLD"));
  EXPECT_TRUE(document["face_list"][1]["quality"].contains("quality_score"));
  EXPECT_FALSE(document["face_list"][0]["quality"].contains("occlusion"));

  // A frame with one stage asked for needs no threads.
  analyseCaptured(core, frame.image, withSwitches({"infer_facedetection_model", "infer_facequality_model"}), json());
  // The counter is unchanged because a single model stage after detection leaves nothing to run
  // beside it.
  EXPECT_EQ(core.framesRunAhead, 1);
}

TEST(CoreParallelStages, TheSecondEyeOfEachFaceRunsOnTheSecondSession) {
  // The second eye-state session is swapped for another model's, so the
  // eyes it answered show which runs went to it. On two faces whose eyes
  // all have crops the stage asks for right 0, left 0, right 1, left 1;
  // the left eyes are the second session's. Its answers must be taken in
  // that order, and its short output stops the stage at the first left eye
  // as that model's stage in turn stops at its first eye.
  struct Case {
    const char* what;
    std::string model;
    bool fails;
  };
  const Case cases[] = {{"other answers", variantModel("eye_equal"), false},
                        {"second run short", defaultModel("face_qualityscore"), true}};
  const std::vector<json> switchSets = {everyStage(),
                                        withSwitches({"infer_facedetection_model", "infer_eyeblink_model"})};
  const Frame frame = patternFrame(640, 480, kFaceColour, 3);
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_two")}});
  BaseCore::BaseCoreImpl reference;
  ASSERT_TRUE(reference.Build(dir.path().c_str(), 1, allModels()));
  for (const Case& c : cases) {
    const ModelDir otherDir(Files{{"facedet_yolo", variantModel("det_two")}, {"blink", c.model}});
    BaseCore::BaseCoreImpl other;
    ASSERT_TRUE(other.Build(otherDir.path().c_str(), 1, allModels()));
    BaseCore::BaseCoreImpl core;
    core.parallelStages = true;
    ASSERT_TRUE(core.Build(dir.path().c_str(), 1, allModels()));
    core.eyeBlinkSecond = other.eyeBlink;
    for (const json& switches : switchSets) {
      const Outcome a = analyseCaptured(reference, frame.image, switches, json());
      const Outcome x = analyseCaptured(other, frame.image, switches, json());
      const Outcome b = analyseCaptured(core, frame.image, switches, json());
      const json da = json::parse(a.document), dx = json::parse(x.document);
      ASSERT_EQ(da["face_num"], 2) << c.what;
      json want = da;
      for (int face = 0; face < 2; ++face) {
        json& entry = want["face_list"][face];
        ASSERT_TRUE(entry.contains("righteyeopen") && entry.contains("lefteyeopen")) << c.what;
        if (!c.fails) {
          entry["lefteyeopen"] = dx["face_list"][face]["lefteyeopen"];
          continue;
        }
        entry.erase("lefteyeopen");
        if (face == 1) entry.erase("righteyeopen");
      }
      if (c.fails) {
        want["message"] = dx["message"];
        want["success"] = dx["success"];
      } else {
        // The case tells the sessions apart.
        ASSERT_NE(da["face_list"][0]["lefteyeopen"], dx["face_list"][0]["lefteyeopen"]) << c.what;
      }
      EXPECT_EQ(b.document, want.dump()) << c.what;
      EXPECT_EQ(b.err, c.fails ? x.err : a.err) << c.what;
      EXPECT_EQ(b.out, a.out) << c.what;
    }
    EXPECT_EQ(core.framesRunAhead, 2) << c.what;
  }
}

TEST(CoreParallelStages, TheSecondEyeSessionIsMadeWhereTheEyesRunAhead) {
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_two")}});
  const Frame frame = patternFrame(640, 480, kFaceColour, 4);
  BaseCore::BaseCoreImpl reference;
  ASSERT_TRUE(reference.Build(dir.path().c_str(), 1, allModels()));
  const Outcome a = analyseCaptured(reference, frame.image, everyStage(), json());
  for (bool eyes : {true, false}) {
    BaseCore::BaseCoreImpl core;
    core.parallelStages = true;
    core.eyesSideBySide = eyes;
    ASSERT_TRUE(core.Build(dir.path().c_str(), 1, allModels()));
    EXPECT_FALSE(core.eyeBlinkSecond.loaded());
    // A frame without eye state needs no second session.
    analyseCaptured(core, frame.image, withSwitches({"infer_facedetection_model", "infer_facequality_model",
                                                     "infer_facescore_model"}), json());
    EXPECT_FALSE(core.eyeBlinkSecond.loaded());
    for (int reload = 0; reload < 2; ++reload) {
      const Outcome b = analyseCaptured(core, frame.image, everyStage(), json());
      EXPECT_EQ(a.document, b.document) << eyes;
      EXPECT_EQ(a.err, b.err) << eyes;
      ASSERT_EQ(core.eyeBlinkSecond.loaded(), eyes);
      if (eyes) {
        // Its own session of the same model.
        EXPECT_EQ(core.eyeBlinkSecond.interpreter, core.eyeBlink.interpreter);
        EXPECT_NE(core.eyeBlinkSecond.session, core.eyeBlink.session);
        EXPECT_NE(core.eyeBlinkSecond.input, core.eyeBlink.input);
      }
      // Loading the eye model again drops it.
      ASSERT_TRUE(core.Build(dir.path().c_str(), 1, onlyModels({"build_eyeblink_model"})));
      EXPECT_FALSE(core.eyeBlinkSecond.loaded());
    }
    EXPECT_EQ(core.framesRunAhead, 3);
  }
}

TEST(CoreParallelStages, WithoutThreadsTheStagesRunInTurn) {
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_two")}});
  BaseCore::BaseCoreImpl reference;
  ASSERT_TRUE(reference.Build(dir.path().c_str(), 1, allModels()));
  // The first thread starts, the second cannot be made.
  for (int made : {0, 1}) {
    BaseCore::BaseCoreImpl core;
    core.parallelStages = true;
    ASSERT_TRUE(core.Build(dir.path().c_str(), 1, allModels()));
    int calls = 0;
    core.pool = std::make_unique<StagePool>(3, [&calls, made](std::function<void()> body) {
      if (calls++ >= made) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    });
    for (unsigned seed = 0; seed < 3; ++seed) {
      const Frame frame = patternFrame(640, 480, kFaceColour, seed);
      const Outcome a = analyseCaptured(reference, frame.image, everyStage(), json());
      const Outcome b = analyseCaptured(core, frame.image, everyStage(), json());
      EXPECT_EQ(a.document, b.document) << made;
      EXPECT_EQ(a.err, b.err) << made;
      EXPECT_EQ(a.out, b.out) << made;
    }
    EXPECT_EQ(core.framesRunAhead, 0) << made;
    // Nor is memory spent on a second eye-state session.
    EXPECT_FALSE(core.eyeBlinkSecond.loaded()) << made;
    // Thread creation is not retried on every frame.
    EXPECT_EQ(calls, made + 1) << made;
  }
}

TEST(CoreParallelStages, ThePublicSwitchTurnsItOn) {
  const ModelDir dir(Files{{"facedet_yolo", variantModel("det_two")}});
  BaseCore inTurn;
  BaseCore sideBySide;
  // The setting is made through the public class and before Build; nothing else differs between
  // the two cores.
  sideBySide.SetParallelStages(true);
  ASSERT_TRUE(inTurn.Build(dir.path().c_str(), 1, allModels()));
  ASSERT_TRUE(sideBySide.Build(dir.path().c_str(), 1, allModels()));
  const Frame frame = patternFrame(640, 480, kFaceColour, 5);
  json a, b;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(analyse(inTurn, frame, everyStage(), a));
  EXPECT_TRUE(analyse(sideBySide, frame, everyStage(), b));
  const std::string out = testing::internal::GetCapturedStdout();
  // Equality alone would also hold for two failed documents, so the face count is checked next.
  EXPECT_EQ(a.dump(), b.dump());
  EXPECT_EQ(a["face_num"], 2);
  // One solver line per analysed face, for each core.
  size_t lines = 0;
  // Adding the comparison counts newlines. Two faces on each of two cores give 2 * 2 = 4.
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 4u);
}

// --- The stage pool ---------------------------------------------------------------

TEST(CoreStagePool, EveryJobRunsOnceAndAThrowingJobStaysInside) {
  // Three workers and the calling thread make at most four threads, which is the upper bound
  // checked below.
  StagePool pool(3);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  // Repeating on one pool shows that the workers return for more work after a batch, including one
  // in which a job threw.
  for (int round = 0; round < 50; ++round) {
    // Each job writes its own element, so no lock is needed for the counts; the set of thread ids
    // is shared and needs the mutex.
    std::vector<int> runs(7, 0);
    std::vector<std::function<void()>> jobs;
    for (int k = 0; k < 7; ++k) {
      jobs.emplace_back([&, k] {
        ++runs[k];
        {
          std::lock_guard<std::mutex> lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        // The pause keeps a job running long enough for other threads to pick up work. Without it
        // one thread might finish the batch alone and the lower bound on threads could fail.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The throw comes after the count, so the job still shows as run. The exception must not
        // end the worker or reach the caller.
        if (k == 3) throw std::runtime_error("job 3");
      });
    }
    // runAll has to return after the last job has finished: the jobs hold references to locals of
    // this round, and the counts are read straight afterwards without a lock.
    ASSERT_TRUE(pool.runAll(jobs));
    EXPECT_EQ(runs, std::vector<int>(7, 1)) << round;
  }
  // The caller and the workers shared the work.
  EXPECT_GE(threads.size(), 2u);
  EXPECT_LE(threads.size(), 4u);
  // The calling thread takes jobs too instead of just waiting.
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
  std::vector<std::function<void()>> none;
  // An empty batch has nothing to run and counts as done.
  EXPECT_TRUE(pool.runAll(none));
}

TEST(CoreStagePool, AJobMayRunJobsOfItsOwn) {
  // Three jobs that each run three jobs of their own, on one worker and on
  // three. Job 1 waits (boundedly) for job 0's own call to return: a call
  // must wait for its own jobs only, not for its siblings.
  for (int workers : {1, 3}) {
    StagePool pool(workers);
    std::mutex mutex;
    std::vector<int> runs(9, 0);
    std::atomic<bool> firstReturned{false};
    bool sawFirst = false;
    auto nested = [&](int outer) {
      std::vector<std::function<void()>> jobs;
      for (int k = 0; k < 3; ++k) {
        jobs.emplace_back([&, outer, k] {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          std::lock_guard<std::mutex> lock(mutex);
          ++runs[outer * 3 + k];
        });
      }
      EXPECT_TRUE(pool.runAll(jobs));
    };
    std::vector<std::function<void()>> jobs = {
        [&] {
          nested(0);
          firstReturned = true;
        },
        [&] {
          for (int k = 0; k < 5000 && !firstReturned; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          sawFirst = firstReturned;
          nested(1);
        },
        [&] { nested(2); }};
    ASSERT_TRUE(pool.runAll(jobs));
    EXPECT_EQ(runs, std::vector<int>(9, 1)) << workers;
    EXPECT_TRUE(sawFirst) << workers;
  }
}

// Two calls waiting at once, each for its own jobs: a worker's nested call
// waits first, the calling thread's second, and the calling thread's jobs
// finish first. Every waiter must be woken when a call's last job ends (one
// woken at random may be the other call's, which sleeps on, and the call
// whose jobs are done then waits for ever). Run in a child process, so a
// call that never returns fails the test instead of hanging it.
TEST(CoreStagePool, EveryWaitingCallIsWokenWhenItsJobsEnd) {
  const pid_t pid = fork();
  if (pid == 0) {
    StagePool pool(3);
    std::atomic<bool> releaseA{false}, releaseB{false};
    auto blockUntil = [](std::atomic<bool>& flag) {
      return [&flag] {
        while (!flag) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      };
    };
    // Long enough for a worker to take the call's other job, so that the
    // call waits for it instead of running it itself.
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    std::vector<std::function<void()>> jobs = {
        [&] {
          // The worker's call (below) is waiting by now; then this call.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          std::vector<std::function<void()>> own = {pause, blockUntil(releaseA)};
          pool.runAll(own);
        },
        [&] {
          std::vector<std::function<void()>> own = {pause, blockUntil(releaseB)};
          pool.runAll(own);
        }};
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      releaseA = true;  // the second waiter's jobs end first
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      releaseB = true;
    });
    pool.runAll(jobs);
    releaser.join();
    std::_Exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "a call whose jobs had ended was never woken (killed after 20 s)";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(CoreStagePool, APoolWithoutThreadsRunsNothing) {
  for (int workers : {0, 2}) {
    // The return type is written out because the body only throws; without it the lambda would
    // return void and would not fit the factory's type. With 0 workers the factory is not what
    // decides.
    StagePool pool(workers, [](std::function<void()>) -> std::thread {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    int runs = 0;
    std::vector<std::function<void()>> jobs = {[&] { ++runs; }, [&] { ++runs; }};
    EXPECT_FALSE(pool.start());
    // A false result means that no job was started, so the caller can run the whole batch itself
    // without doing anything twice.
    EXPECT_FALSE(pool.runAll(jobs));
    EXPECT_EQ(runs, 0);
  }
}

TEST(CoreRunsAhead, AStageTakesOnlyTheAnswerMadeForItsCrop) {
  // Each run answers with a one-value tensor holding its number.
  int made = 0;
  auto run = [&made] {
    auto t = std::make_unique<VYNTRX::Tensor>(std::vector<int>{1});
    t->host<float>()[0] = static_cast<float>(++made);
    return t;
  };
  const facecore::PixelRect a{0, 0, 10, 10}, b{5, 5, 20, 20}, c{1, 1, 2, 2};
  facecore::AheadQueue queue;
  queue.record(a, run);
  queue.record(b, run);
  queue.record(c, [] () -> std::unique_ptr<VYNTRX::Tensor> { throw std::runtime_error("run of c"); });
  EXPECT_TRUE(queue.lastFailed());
  ASSERT_EQ(made, 2);

  EXPECT_EQ(facecore::takeOrRun(&queue, a, run)->host<float>()[0], 1.0f);
  EXPECT_EQ(facecore::takeOrRun(&queue, b, run)->host<float>()[0], 2.0f);
  // The recorded exception comes back as it was raised.
  try {
    facecore::takeOrRun(&queue, c, run);
    ADD_FAILURE() << "the recorded failure was not raised";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "run of c");
  }
  // Used up: the stage runs the model itself.
  EXPECT_EQ(facecore::takeOrRun(&queue, a, run)->host<float>()[0], 3.0f);

  // A crop out of turn is run now, and the rest of the queue is not used.
  facecore::AheadQueue other;
  other.record(a, run);  // 4
  other.record(b, run);  // 5
  EXPECT_EQ(facecore::takeOrRun(&other, b, run)->host<float>()[0], 6.0f);
  EXPECT_EQ(facecore::takeOrRun(&other, b, run)->host<float>()[0], 7.0f);
  EXPECT_EQ(facecore::takeOrRun(nullptr, a, run)->host<float>()[0], 8.0f);

  // Crops that share a corner are still other crops: an answer made for a
  // crop is not taken for one of the same top-left corner and another size
  // (nor the same bottom-right corner), which is then run afresh.
  const facecore::PixelRect d{0, 0, 20, 20}, e{10, 10, 20, 20};
  facecore::AheadQueue shared;
  shared.record(a, run);  // 9: a is {0, 0, 10, 10}
  EXPECT_EQ(facecore::takeOrRun(&shared, d, run)->host<float>()[0], 10.0f);
  facecore::AheadQueue corner;
  corner.record(d, run);  // 11
  EXPECT_EQ(facecore::takeOrRun(&corner, e, run)->host<float>()[0], 12.0f);
  facecore::AheadQueue same;
  same.record(d, run);  // 13
  EXPECT_EQ(facecore::takeOrRun(&same, d, run)->host<float>()[0], 13.0f);
}
