#include "doc/CardResult.h"

namespace CardResult {

Point Point::fromJson(const nlohmann::json& point) {
  Point p;
  p.x = point.at("x").get<int32_t>();
  p.y = point.at("y").get<int32_t>();
  return p;
}

Card Card::fromJson(const nlohmann::json& card) {
  Card c;
  c.angle = card.at("angle").get<int32_t>();
  c.score = card.at("score").get<float>();
  c.p1 = Point::fromJson(card.at("p1"));
  c.p2 = Point::fromJson(card.at("p2"));
  c.p3 = Point::fromJson(card.at("p3"));
  c.p4 = Point::fromJson(card.at("p4"));
  return c;
}

CardInfo CardInfo::fromJson(const nlohmann::json& document) {
  CardInfo info;
  info.card_num = document.at("card_num").get<int32_t>();
  if (info.card_num < 1 || !document.is_object() || !document.contains("card_list")) {
    return info;
  }
  for (const auto& card : document.at("card_list")) {
    info.card_list.push_back(Card::fromJson(card));
  }
  return info;
}

}  // namespace CardResult
