#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Typed records of one frame's analysis document. Each reader takes a JSON
// value and returns the record, or raises the JSON library's exception
// (key not found, wrong type, number out of range) without returning a
// partial record. Conversions follow the JSON library: a number member takes
// any JSON number, an int member truncates toward zero, a bool member takes
// only a JSON boolean, a string member only a JSON string. A number that
// does not fit its member (an int beyond 32 bits, a finite value beyond the
// float range, a NaN where an int is wanted) is refused as out of range.
namespace FaceResult {

// Face box in pixels of the analysed (upright) image.
struct Location {
  float left = 0;
  float top = 0;
  float width = 0;
  float height = 0;

  static Location fromJson(const nlohmann::json& value);
};

// One landmark point, read from a [x, y] array.
struct Landmark {
  int32_t x = 0;
  int32_t y = 0;

  static Landmark fromJson(const nlohmann::json& value);
};

struct Quality {
  float occlusion = 0;      // probability that the face is occluded, 0..1
  float quality_score = 0;  // raw model score, larger is better

  // A value that is not an object, or absent keys, leave the initial values.
  static Quality fromJson(const nlohmann::json& value);
};

// Head angles in degrees.
struct Pose {
  float roll = 0;
  float yaw = 0;
  float pitch = 0;

  static Pose fromJson(const nlohmann::json& value);
};

struct Face {
  Location location;
  Quality quality;
  Pose pose;
  float face_ratio = 0;  // box area share in the detector's 256x256 input
  float face_probability = 0;
  bool is_occ = false;
  bool righteyeopen = false;
  bool lefteyeopen = false;
  std::vector<Landmark> landmark72;  // 98 points when the landmark stage ran
  int32_t faceCount = 0;             // the document's face_num; set by DetectionResult
  bool open_mouth = false;
  int32_t shake_head = 0;  // 0 none, 1 turned right, 2 turned left

  // Requires "location", "face_ratio" and "face_probability"; every other
  // member keeps its initial value when its key is absent.
  static Face fromJson(const nlohmann::json& value);
};

struct DetectionResult {
  std::vector<Face> face_list;
  int32_t face_num = 0;
  std::string message;
  std::string description;

  // Requires "face_num" and "message". "face_list" is read only when
  // face_num is above 0; then every element is read, whatever face_num says.
  static DetectionResult fromJson(const nlohmann::json& value);
};

}  // namespace FaceResult
