// The inference switch and model-set validation on arbitrary bytes parsed
// as JSON, against the rules written out here: absent keys are added as
// false (an object or null document; anything else raises the JSON
// library's type error), and the two measures must be numbers inside their
// bounds, the mouth distance checked first, with the exact error texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzInput.h"
#include "core/BaseCore.h"

using nlohmann::json;

namespace {

const std::vector<std::string> kStageKeys = {"infer_facedetection_model", "infer_eyeblink_model",
                                             "infer_facequality_model", "infer_facescore_model"};
const std::vector<std::string> kModelSetKeys = {"build_facedetection_model", "build_facequality_model",
                                                "build_eyeblink_model",      "build_facescore_model",
                                                "build_PFLD_model",          "build_landmark_model"};

void checkKeys(const json& original, const std::vector<std::string>& keys) {
  json document = original;
  try {
    validateAndSetJsonKeys(document, keys);
  } catch (const json::type_error&) {
    FUZZ_CHECK(!original.is_null() && !original.is_object());
    return;
  }
  FUZZ_CHECK(original.is_null() || original.is_object());
  FUZZ_CHECK(document.is_object());
  size_t added = 0;
  for (const std::string& key : keys) {
    const bool had = original.is_object() && original.contains(key);
    FUZZ_CHECK(document.contains(key));
    if (had) {
      FUZZ_CHECK(document.at(key) == original.at(key));
    } else {
      FUZZ_CHECK(document.at(key) == false);
      ++added;
    }
  }
  FUZZ_CHECK(document.size() == (original.is_object() ? original.size() : 0) + added);
}

// The measure rule for one key; true when it passes.
bool measureOk(const json& document, const char* key, float low, float high, const char* range,
               std::string& error) {
  const auto it = document.find(key);
  if (it == document.end()) return true;
  if (!it->is_number()) {
    error = std::string(key) + " must be a number";
    return false;
  }
  float value;
  if (it->is_number_unsigned()) {
    value = static_cast<float>(it->get<uint64_t>());
  } else if (it->is_number_integer()) {
    value = static_cast<float>(it->get<int64_t>());
  } else {
    value = static_cast<float>(it->get<double>());
  }
  if (value < low || value > high) {
    error = std::string(key) + " must be between " + range;
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const json document = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return 0;

  checkKeys(document, kStageKeys);
  checkKeys(document, kModelSetKeys);

  std::string error = "untouched";
  const bool ok = validateMouthAndShakeParams(document, error);
  std::string expectedError = "untouched";
  const bool expected = !document.is_object() ||
                        (measureOk(document, "open_mouth_distance", 0.0f, 100.0f, "0.0 and 100.0", expectedError) &&
                         measureOk(document, "shake_head_ratio", 0.0f, 1.0f, "0.0 and 1.0", expectedError));
  FUZZ_CHECK(ok == expected);
  if (!ok) FUZZ_CHECK(error == expectedError);
  return 0;
}
