// The analysis-document readers on arbitrary bytes parsed as JSON, handled
// the way the handler chain handles a frame's document: its compact text is
// kept (invalid UTF-8 replaced), then the records are read, and a reader
// that fails drops the frame. Only the JSON library's exceptions may come
// out of a reader; a result that is read must hold what the document says.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "FuzzInput.h"
#include "records/FaceResult.h"

using nlohmann::json;

namespace {

// An int member holds the document's number as the JSON library converts it
// (a boolean reads as 0 or 1, a floating value truncates); a number beyond
// 32 bits must have been refused.
bool sameInt(const json& v, int32_t got) {
  if (v.is_boolean()) return got == (v.get<bool>() ? 1 : 0);
  if (v.is_number_unsigned()) return v.get<uint64_t>() == static_cast<uint64_t>(got) && got >= 0;
  if (v.is_number_integer()) return v.get<int64_t>() == got;
  const double d = v.get<double>();
  return d > -2147483649.0 && d < 2147483648.0 && static_cast<int32_t>(d) == got;
}

bool sameFloat(const json& v, float got) {
  const float want = static_cast<float>(v.get<double>());
  return want == got || (std::isnan(want) && std::isnan(got));
}

void checkFace(const json& doc, const FaceResult::Face& face, int32_t faceNum) {
  const json& location = doc.at("location");
  FUZZ_CHECK(sameFloat(location.at("left"), face.location.left));
  FUZZ_CHECK(sameFloat(location.at("top"), face.location.top));
  FUZZ_CHECK(sameFloat(location.at("width"), face.location.width));
  FUZZ_CHECK(sameFloat(location.at("height"), face.location.height));
  FUZZ_CHECK(sameFloat(doc.at("face_ratio"), face.face_ratio));
  FUZZ_CHECK(sameFloat(doc.at("face_probability"), face.face_probability));
  FUZZ_CHECK(face.faceCount == faceNum);
  const auto landmarks = doc.find("landmark72");
  if (landmarks == doc.end() || landmarks->is_null()) {
    FUZZ_CHECK(face.landmark72.empty());
  } else {
    FUZZ_CHECK(face.landmark72.size() == landmarks->size());
    for (size_t i = 0; i < face.landmark72.size(); ++i) {
      FUZZ_CHECK(sameInt((*landmarks)[i].at(0), face.landmark72[i].x));
      FUZZ_CHECK(sameInt((*landmarks)[i].at(1), face.landmark72[i].y));
    }
  }
  for (const char* key : {"righteyeopen", "lefteyeopen", "is_occ", "open_mouth"}) {
    const auto it = doc.find(key);
    const bool got = std::string(key) == "righteyeopen" ? face.righteyeopen
                     : std::string(key) == "lefteyeopen" ? face.lefteyeopen
                     : std::string(key) == "is_occ"      ? face.is_occ
                                                         : face.open_mouth;
    FUZZ_CHECK(it == doc.end() ? !got : it->get<bool>() == got);
  }
  const auto shake = doc.find("shake_head");
  FUZZ_CHECK(shake == doc.end() ? face.shake_head == 0 : sameInt(*shake, face.shake_head));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const json document = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return 0;
  const std::string text = document.dump(-1, ' ', false, json::error_handler_t::replace);
  FUZZ_CHECK(!text.empty());

  FaceResult::DetectionResult result;
  try {
    result = FaceResult::DetectionResult::fromJson(document);
  } catch (const json::exception&) {
    return 0;  // the frame is dropped
  }

  FUZZ_CHECK(sameInt(document.at("face_num"), result.face_num));
  FUZZ_CHECK(result.message == document.at("message").get<std::string>());
  const auto description = document.find("description");
  FUZZ_CHECK(description == document.end() ? result.description.empty()
                                           : result.description == description->get<std::string>());
  const auto list = document.find("face_list");
  if (result.face_num <= 0 || list == document.end() || list->is_null()) {
    FUZZ_CHECK(result.face_list.empty());
  } else {
    FUZZ_CHECK(result.face_list.size() == list->size());
    for (size_t i = 0; i < result.face_list.size(); ++i) checkFace((*list)[i], result.face_list[i], result.face_num);
  }

  // Value semantics: a copy holds the same, a move hands it over.
  FaceResult::DetectionResult copy = result;
  FUZZ_CHECK(copy.face_list.size() == result.face_list.size() && copy.message == result.message);
  const size_t faces = copy.face_list.size();
  FaceResult::DetectionResult moved = std::move(copy);
  FUZZ_CHECK(moved.face_list.size() == faces);
  return 0;
}
