#pragma once
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "doc/DocExport.h"

// Plain records read back from the card document that doc::BaseCore writes:
//   { "card_num": n, "card_list": [ { "p1": {"x","y"}, ... "p4", "score",
//     "angle" }, ... ] }   (card_list only when n > 0, highest score first)
// The readers use checked access: a missing member or a non-numeric value
// raises the JSON library's exception, and so does a number that has no
// value of its member's type (beyond 32 bits for an int, beyond the float
// range for a float): out_of_range, as the face records do.
namespace CardResult {

struct Point {
  int32_t x = 0;  // column, pixels of the upright frame
  int32_t y = 0;  // row
  static Point fromJson(const nlohmann::json& point);
};

struct Card {
  float score = 0.0f;
  int32_t angle = 0;  // orientation class 0..3
  // Corners in order around the card: p1->p2 is a horizontal edge,
  // p1->p4 a vertical one.
  Point p1, p2, p3, p4;
  static Card fromJson(const nlohmann::json& card);
};

struct CardInfo {
  int32_t card_num = 0;
  std::vector<Card> card_list;
  // The list is read only when card_num >= 1 and card_list is present; its
  // length comes from the array, not from card_num.
  static CardInfo fromJson(const nlohmann::json& document);
};

}  // namespace CardResult
