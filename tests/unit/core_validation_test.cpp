// The switch and model-set document checks.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/BaseCore.h"

using nlohmann::json;

// A key that exists keeps its value and type, here the number 1; it is not turned into a boolean.
// A null document becomes an object as the first key is added.
TEST(CoreValidation, AbsentKeysAreAddedAsFalse) {
  json document = {{"b", 1}};
  validateAndSetJsonKeys(document, {"a", "b", "c"});
  EXPECT_EQ(document, json({{"a", false}, {"b", 1}, {"c", false}}));

  json null;
  validateAndSetJsonKeys(null, {"x"});
  EXPECT_EQ(null.dump(), "{\"x\":false}");
}

TEST(CoreValidation, NonObjectDocumentsRaiseTheTypeError) {
  // The loop takes copies, so each document is modifiable; the failure comes from using a string
  // key on something that is neither object nor null.
  for (json document : {json::array(), json("text"), json(3), json(true)}) {
    EXPECT_THROW(validateAndSetJsonKeys(document, {"x"}), json::type_error) << document;
  }
}

// Limits belong to the valid range, integers count as numbers, and booleans and null do not. A
// wrong type is reported differently from a value out of range.
TEST(CoreValidation, MeasureChecks) {
  struct Case {
    json document;
    bool valid;
    std::string error;
  } cases[] = {
      {{{"open_mouth_distance", 100}, {"shake_head_ratio", 1.0}}, true, ""},
      {{{"open_mouth_distance", 0}, {"shake_head_ratio", 0}}, true, ""},
      {{{"open_mouth_distance", 100.5}}, false, "open_mouth_distance must be between 0.0 and 100.0"},
      {{{"open_mouth_distance", -1}}, false, "open_mouth_distance must be between 0.0 and 100.0"},
      {{{"shake_head_ratio", -0.1}}, false, "shake_head_ratio must be between 0.0 and 1.0"},
      {{{"shake_head_ratio", 1.5}}, false, "shake_head_ratio must be between 0.0 and 1.0"},
      {{{"shake_head_ratio", "0.3"}}, false, "shake_head_ratio must be a number"},
      {{{"open_mouth_distance", true}}, false, "open_mouth_distance must be a number"},
      {{{"open_mouth_distance", nullptr}}, false, "open_mouth_distance must be a number"},
      // Both invalid: the mouth distance is checked first.
      {{{"open_mouth_distance", 200}, {"shake_head_ratio", "x"}}, false,
       "open_mouth_distance must be between 0.0 and 100.0"},
      {{{"shake_head_ratio", 0.3}}, true, ""},  // absent keys are not errors here
      {json::array({1, 2}), true, ""},          // not an object
      {json(), true, ""},
  };
  for (const Case& c : cases) {
    // A fresh string per case shows that a valid document leaves error empty.
    std::string error;
    EXPECT_EQ(validateMouthAndShakeParams(c.document, error), c.valid) << c.document;
    EXPECT_EQ(error, c.error) << c.document;
  }
}
