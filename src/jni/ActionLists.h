#pragma once
// What the face natives derive from a list of liveness action names; free
// of JNI so it can be tested on its own.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Joins names with '#': no leading or trailing separator, one name alone,
// none as an empty text.
std::string joinActionNames(const std::vector<std::string>& names);

// The model-set document for a service asking for these actions (exact,
// case-sensitive names): face detection and face score always, landmarks
// for blink and the head turns, eye state for blink, PFLD for the mouth,
// the quality model when quality checks are on.
nlohmann::json modelSetForActions(const std::vector<std::string>& names, bool qualityCheck);
