#include "records/FaceResult.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

namespace FaceResult {
namespace {

using nlohmann::json;

[[noreturn]] void refuseOutOfRange(const json& value) {
  throw json::out_of_range::create(406, "number out of range", &value);
}

float readFloat(const json& value) {
  // The library's own conversion decides which kinds are accepted.
  const double d = value.get<double>();
  // A finite double beyond the float range has no float value.
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) refuseOutOfRange(value);
  return static_cast<float>(d);
}

int32_t readInt(const json& value) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  switch (value.type()) {
    case json::value_t::number_unsigned: {
      const uint64_t u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(hi)) refuseOutOfRange(value);
      return static_cast<int32_t>(u);
    }
    case json::value_t::number_integer: {
      const int64_t i = value.get<int64_t>();
      if (i < lo || i > hi) refuseOutOfRange(value);
      return static_cast<int32_t>(i);
    }
    case json::value_t::number_float: {
      const double d = value.get<double>();
      // Truncation toward zero must land inside int32; NaN fails both tests.
      if (!(d > static_cast<double>(lo) - 1.0 && d < static_cast<double>(hi) + 1.0)) {
        refuseOutOfRange(value);
      }
      return static_cast<int32_t>(d);
    }
    default:
      // The library would read a boolean as 0 or 1; in a number member it is
      // a value of the wrong kind, as it is for a float member.
      throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                     &value);
  }
}

bool readBool(const json& value) { return value.get<bool>(); }

std::string readString(const json& value) { return value.get<std::string>(); }

// A list member: an array is read element by element; null (as the core
// writes for "face_list" on a frame without faces) reads as empty; any
// other kind is a type error.
template <typename Record>
void readList(const json& value, std::vector<Record>& out) {
  if (value.is_null()) return;
  if (!value.is_array()) {
    throw json::type_error::create(
        302, std::string("type must be array, but is ") + value.type_name(), &value);
  }
  out.reserve(out.size() + value.size());
  for (const json& element : value) out.push_back(Record::fromJson(element));
}

template <typename Read, typename Member>
void readOptional(const json& object, const char* key, Read read, Member& member) {
  const auto it = object.find(key);
  if (it != object.end()) member = read(*it);
}

}  // namespace

Location Location::fromJson(const json& value) {
  Location location;
  location.left = readFloat(value.at("left"));
  location.top = readFloat(value.at("top"));
  location.width = readFloat(value.at("width"));
  location.height = readFloat(value.at("height"));
  return location;
}

Landmark Landmark::fromJson(const json& value) {
  // at() refuses a value that is not an array and an array that is too short.
  Landmark point;
  point.x = readInt(value.at(0));
  point.y = readInt(value.at(1));
  return point;
}

Quality Quality::fromJson(const json& value) {
  Quality quality;
  if (!value.is_object()) return quality;
  readOptional(value, "occlusion", readFloat, quality.occlusion);
  readOptional(value, "quality_score", readFloat, quality.quality_score);
  return quality;
}

Pose Pose::fromJson(const json& value) {
  Pose pose;
  if (!value.is_object()) return pose;
  readOptional(value, "roll", readFloat, pose.roll);
  readOptional(value, "yaw", readFloat, pose.yaw);
  readOptional(value, "pitch", readFloat, pose.pitch);
  return pose;
}

Face Face::fromJson(const json& value) {
  Face face;
  face.location = Location::fromJson(value.at("location"));
  face.face_ratio = readFloat(value.at("face_ratio"));
  face.face_probability = readFloat(value.at("face_probability"));

  readOptional(value, "righteyeopen", readBool, face.righteyeopen);
  readOptional(value, "lefteyeopen", readBool, face.lefteyeopen);
  readOptional(value, "is_occ", readBool, face.is_occ);
  readOptional(value, "open_mouth", readBool, face.open_mouth);
  readOptional(value, "shake_head", readInt, face.shake_head);
  const auto landmarks = value.find("landmark72");
  if (landmarks != value.end()) readList(*landmarks, face.landmark72);
  readOptional(value, "quality", Quality::fromJson, face.quality);
  readOptional(value, "pose", Pose::fromJson, face.pose);
  return face;
}

DetectionResult DetectionResult::fromJson(const json& value) {
  DetectionResult result;
  result.face_num = readInt(value.at("face_num"));
  if (result.face_num > 0) {
    const auto faces = value.find("face_list");
    if (faces != value.end()) {
      readList(*faces, result.face_list);
      for (Face& face : result.face_list) face.faceCount = result.face_num;
    }
  }
  result.message = readString(value.at("message"));
  readOptional(value, "description", readString, result.description);
  return result;
}

}  // namespace FaceResult
