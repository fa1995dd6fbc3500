#include "doc/CardResult.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace CardResult {
namespace {

using nlohmann::json;

[[noreturn]] void refuseOutOfRange(const json& value) {
  throw json::out_of_range::create(406, "number out of range", &value);
}

// The JSON library's conversion to int, except for a number that has no
// int32 value: the library would turn a floating value beyond the range into
// an undefined result and wrap a wide integer, so both are refused with its
// out_of_range error instead.
int32_t readInt(const json& value) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  switch (value.type()) {
    case json::value_t::number_unsigned:
      if (value.get<uint64_t>() > static_cast<uint64_t>(hi)) refuseOutOfRange(value);
      break;
    case json::value_t::number_integer: {
      const int64_t i = value.get<int64_t>();
      if (i < lo || i > hi) refuseOutOfRange(value);
      break;
    }
    case json::value_t::number_float: {
      const double d = value.get<double>();
      // Truncation toward zero must land inside int32.
      if (!(d > static_cast<double>(lo) - 1.0 && d < static_cast<double>(hi) + 1.0)) {
        refuseOutOfRange(value);
      }
      break;
    }
    default:
      break;  // the library decides: a boolean reads as 0 or 1, anything else raises
  }
  return value.get<int32_t>();
}

// The same for a float member: a finite value beyond the float range has no
// float value.
float readFloat(const json& value) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) refuseOutOfRange(value);
  }
  return value.get<float>();
}

}  // namespace

Point Point::fromJson(const nlohmann::json& point) {
  Point p;
  p.x = readInt(point.at("x"));
  p.y = readInt(point.at("y"));
  return p;
}

Card Card::fromJson(const nlohmann::json& card) {
  Card c;
  c.angle = readInt(card.at("angle"));
  c.score = readFloat(card.at("score"));
  c.p1 = Point::fromJson(card.at("p1"));
  c.p2 = Point::fromJson(card.at("p2"));
  c.p3 = Point::fromJson(card.at("p3"));
  c.p4 = Point::fromJson(card.at("p4"));
  return c;
}

CardInfo CardInfo::fromJson(const nlohmann::json& document) {
  CardInfo info;
  info.card_num = readInt(document.at("card_num"));
  if (info.card_num < 1 || !document.is_object() || !document.contains("card_list")) {
    return info;
  }
  for (const auto& card : document.at("card_list")) {
    info.card_list.push_back(Card::fromJson(card));
  }
  return info;
}

}  // namespace CardResult
