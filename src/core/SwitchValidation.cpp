#include "core/BaseCore.h"

void validateAndSetJsonKeys(nlohmann::json& document, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    // operator[] turns a null document into an object and raises the JSON
    // library's type error for an array, string, number or boolean.
    if (!document.is_object() || !document.contains(key)) document[key] = false;
  }
}

namespace {

// A measure must be a JSON number inside [low, high], read as a float.
bool validateMeasure(const nlohmann::json& document, const char* key, float low, float high,
                     const char* rangeText, std::string& error) {
  const auto it = document.find(key);
  if (it == document.end()) return true;
  if (!it->is_number()) {
    error = std::string(key) + " must be a number";
    return false;
  }
  const float value = it->get<float>();
  if (value < low || value > high) {
    error = std::string(key) + " must be between " + rangeText;
    return false;
  }
  return true;
}

}  // namespace

bool validateMouthAndShakeParams(const nlohmann::json& document, std::string& error) {
  if (!document.is_object()) return true;
  return validateMeasure(document, "open_mouth_distance", 0.0f, 100.0f, "0.0 and 100.0", error) &&
         validateMeasure(document, "shake_head_ratio", 0.0f, 1.0f, "0.0 and 1.0", error);
}
