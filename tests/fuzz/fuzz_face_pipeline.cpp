// One face frame through BaseCore::InferSingleImageFromBuffer on the six
// stand-in models, with fuzzed descriptor sizes (the pixel buffer really
// has width x height x channels bytes) and fuzzed switch documents, then
// read the way the handler chain reads it. Only a switch document that is
// neither an object nor null may raise (the JSON library's type error, from
// the step outside the pipeline's own error handling); the document must
// say what happened and hold what the pipeline promises of a face.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzInput.h"
#include "core/BaseCore.h"
#include "records/FaceResult.h"

using nlohmann::json;

namespace {

// One core per source format code the engine hands out (11, 4, 2, 1), with
// every model loaded.
BaseCore& core(int index) {
  static const int kFormats[4] = {11, 4, 2, 1};
  static std::unique_ptr<BaseCore> cores[4];
  if (!cores[index]) {
    const char* env = std::getenv("VYN_FUZZ_MODELS");
    const std::string dir = env != nullptr ? env : VYN_FUZZ_MODELS;
    cores[index] = std::make_unique<BaseCore>();
    const json all = {{"build_facedetection_model", true}, {"build_landmark_model", true},
                      {"build_eyeblink_model", true},      {"build_facequality_model", true},
                      {"build_facescore_model", true},     {"build_PFLD_model", true}};
    if (!cores[index]->Build(dir.c_str(), kFormats[index], all)) {
      std::fprintf(stderr, "the stand-in models in %s did not load\n", dir.c_str());
      std::abort();
    }
  }
  return *cores[index];
}

// A background and up to three rectangles, so that the stand-in models see
// faces, no faces, closed eyes and the like.
std::vector<uint8_t> paint(fuzz::Input& in, int width, int height, int channels) {
  if (width <= 0 || height <= 0 || channels <= 0) return std::vector<uint8_t>(16, 0x80);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
  uint8_t colour[4] = {in.u8(), in.u8(), in.u8(), 255};
  auto put = [&](int x, int y, const uint8_t* c) {
    uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * channels];
    for (int k = 0; k < channels; ++k) p[k] = channels == 1 ? c[1] : c[k % 4];
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) put(x, y, colour);
  const int rects = in.u8() % 4;
  for (int r = 0; r < rects; ++r) {
    const int x0 = in.u8() * width / 256, y0 = in.u8() * height / 256;
    const int x1 = std::min(width, x0 + 1 + in.u8() * width / 256);
    const int y1 = std::min(height, y0 + 1 + in.u8() * height / 256);
    const uint8_t c[4] = {in.u8(), in.u8(), in.u8(), 255};
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) put(x, y, c);
  }
  return pixels;
}

// The switches: the input's remaining text as JSON, or a document the
// service could have built, from bits and two measures.
bool switches(fuzz::Input& in, json& out) {
  const uint8_t mode = in.u8();
  if (mode & 0x80) {
    size_t n = 0;
    const uint8_t* text = in.rest(&n);
    out = json::parse(text, text + n, nullptr, false);
    return !out.is_discarded();
  }
  static const char* kSwitches[] = {"infer_facedetection_model", "infer_eyeblink_model",
                                    "infer_facequality_model",   "infer_facescore_model",
                                    "infer_pose_estimation",     "infer_brightness_analysis",
                                    "infer_clarity_analysis"};
  out = json::object();
  for (int i = 0; i < 7; ++i) out[kSwitches[i]] = ((mode >> i) & 1) != 0;
  const uint8_t shake = in.u8(), mouth = in.u8();
  if (shake == 0) {
    out["shake_head_ratio"] = 0;
  } else {
    out["shake_head_ratio"] = shake / 240.0;  // a little beyond 1 at the top
  }
  if (mouth == 0) {
    out["open_mouth_distance"] = 0;
  } else {
    out["open_mouth_distance"] = mouth / 2.4;
  }
  return true;
}

bool isInt(const json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

void checkFaces(const json& document, int width, int height) {
  const auto num = document.find("face_num");
  if (num == document.end() || !isInt(*num)) return;  // detection did not run (or failed)
  const int64_t faces = num->get<int64_t>();
  FUZZ_CHECK(faces >= 0);
  if (faces == 0) return;
  const json& list = document.at("face_list");
  FUZZ_CHECK(list.is_array() && static_cast<int64_t>(list.size()) == faces);
  for (const json& face : list) {
    const json& location = face.at("location");
    for (const char* k : {"left", "top", "width", "height"}) FUZZ_CHECK(isInt(location.at(k)));
    const int64_t left = location.at("left").get<int64_t>(), top = location.at("top").get<int64_t>();
    FUZZ_CHECK(left >= 0 && top >= 0);
    FUZZ_CHECK(left + location.at("width").get<int64_t>() <= width);
    FUZZ_CHECK(top + location.at("height").get<int64_t>() <= height);
    const double probability = face.at("face_probability").get<double>();
    FUZZ_CHECK(probability >= 0.0 && probability <= 1.0);
    const auto landmarks = face.find("landmark72");
    if (landmarks != face.end()) FUZZ_CHECK(landmarks->is_array() && landmarks->size() == 98);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int formatIndex = in.u8() % 4;
  const int width = static_cast<int>(in.u16() % 400) - 2;
  const int height = static_cast<int>(in.u16() % 400) - 2;
  const int channels = static_cast<int>(in.u8() % 6) - 1;
  const bool nullPixels = in.u8() % 16 == 0;
  std::vector<uint8_t> pixels = paint(in, width, height, channels);
  json switchDocument;
  if (!switches(in, switchDocument)) return 0;

  CorvaneImageStruct image;
  image.pixels = nullPixels ? nullptr : pixels.data();
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.frameWidth = height;
  image.frameHeight = width;
  image.rotation = 90;
  image.format = 1;

  const json switchCopy = switchDocument;
  json document;
  bool analysed;
  try {
    analysed = core(formatIndex).InferSingleImageFromBuffer(image, switchDocument, document);
  } catch (const json::type_error&) {
    FUZZ_CHECK(!switchCopy.is_object() && !switchCopy.is_null());
    return 0;
  }
  FUZZ_CHECK(switchDocument == switchCopy);  // taken by value
  FUZZ_CHECK(document.is_object());
  FUZZ_CHECK(document.at("message").is_string());
  const auto success = document.find("success");
  if (success != document.end()) FUZZ_CHECK(*success == false);
  if (!analysed) {
    FUZZ_CHECK(success != document.end());
    return 0;
  }
  checkFaces(document, width, height);

  // The chain: the compact text, then the records; a reader failure drops
  // the frame.
  const std::string text = document.dump(-1, ' ', false, json::error_handler_t::replace);
  FUZZ_CHECK(text.front() == '{');
  try {
    const FaceResult::DetectionResult result = FaceResult::DetectionResult::fromJson(document);
    FUZZ_CHECK(result.face_num >= 0);
  } catch (const json::exception&) {
  }
  return 0;
}
