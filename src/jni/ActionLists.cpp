/*
 * Turns a list of action names into a '#'-joined text and a JSON object of model switches, keeping
 * no state between calls.
 */
#include "jni/ActionLists.h"

#include <algorithm>

namespace {

bool listHas(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string joinActionNames(const std::vector<std::string>& names) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    // Keyed on position, not content, so an empty name still gets its separator: "a", "", "b"
    // gives "a##b".
    if (i != 0) joined += '#';
    joined += names[i];
  }
  return joined;
}

nlohmann::json modelSetForActions(const std::vector<std::string>& names, bool qualityCheck) {
  const bool blink = listHas(names, "faceBlinkLiveness");
  const bool turn = listHas(names, "shakeHeadLiveness") || listHas(names, "shakeHeadRightLiveness") ||
                    listHas(names, "shakeHeadLeftLiveness");
  // Each inner list is a pair led by a string, so the JSON library builds an object, not an array.
  return {
      {"build_facedetection_model", true},
      {"build_landmark_model", blink || turn},
      {"build_eyeblink_model", blink},
      {"build_PFLD_model", listHas(names, "OpenMouthLiveness")},
      {"build_facequality_model", qualityCheck},
      {"build_facescore_model", true},
  };
}
