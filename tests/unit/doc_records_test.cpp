/*
 * The tests build small JSON documents in memory, read them through the fromJson functions of the
 * card records and compare the fields. They fix how card_num and card_list interact: the count
 * decides whether the list is read, while the array decides how many cards result. Malformed
 * documents must raise the JSON library's exception.
 */
#include <gtest/gtest.h>

#include "doc/CardResult.h"

using nlohmann::json;

namespace {

json point(int x, int y) { return {{"x", x}, {"y", y}}; }

// The eight coordinates run from base to base + 7, so no two are equal and a swapped point or axis
// shows up: with base 10, p4.y must be 17.
json card(int angle, double score, int base) {
  return {{"angle", angle},
          {"score", score},
          {"p1", point(base, base + 1)},
          {"p2", point(base + 2, base + 3)},
          {"p3", point(base + 4, base + 5)},
          {"p4", point(base + 6, base + 7)}};
}

TEST(DocRecords, DocumentWithoutCardsReadsEmpty) {
  const auto info = CardResult::CardInfo::fromJson(json{{"card_num", 0}});
  EXPECT_EQ(info.card_num, 0);
  EXPECT_TRUE(info.card_list.empty());
}

TEST(DocRecords, TwoCardsReadInDocumentOrder) {
  const json doc = {{"card_num", 2}, {"card_list", {card(2, 0.9, 10), card(0, 0.7, 100)}}};
  const auto info = CardResult::CardInfo::fromJson(doc);
  ASSERT_EQ(info.card_num, 2);
  ASSERT_EQ(info.card_list.size(), 2u);
  EXPECT_EQ(info.card_list[0].angle, 2);
  EXPECT_EQ(info.card_list[0].p1.x, 10);
  EXPECT_EQ(info.card_list[0].p4.y, 17);
  EXPECT_EQ(info.card_list[1].angle, 0);
  EXPECT_EQ(info.card_list[1].p3.x, 104);
  EXPECT_EQ(info.card_list[1].p2.y, 103);
}

TEST(DocRecords, ListIgnoredWhenCountBelowOne) {
  // The count itself is kept as given, even when negative; only the list is dropped.
  for (int n : {0, -3}) {
    const auto info =
        CardResult::CardInfo::fromJson({{"card_num", n}, {"card_list", {card(0, 0.8, 1)}}});
    EXPECT_EQ(info.card_num, n);
    EXPECT_TRUE(info.card_list.empty());
  }
}

TEST(DocRecords, ListLengthComesFromTheArray) {
  const auto info = CardResult::CardInfo::fromJson(
      {{"card_num", 1}, {"card_list", {card(0, 0.8, 1), card(1, 0.7, 2), card(3, 0.66, 3)}}});
  EXPECT_EQ(info.card_num, 1);
  EXPECT_EQ(info.card_list.size(), 3u);
  // A positive count without a list is no error and gives no cards.
  EXPECT_EQ(CardResult::CardInfo::fromJson({{"card_num", 2}}).card_list.size(), 0u);
}

TEST(DocRecords, NumbersConvertToTheRecordTypes) {
  const auto c = CardResult::Card::fromJson(card(1, 0.7123456789, 12));
  // The JSON number is a double, so the expected value goes through the same narrowing to float to
  // allow an exact comparison.
  EXPECT_EQ(c.score, static_cast<float>(0.7123456789));
  EXPECT_EQ(c.angle, 1);
  EXPECT_EQ(c.p1.x, 12);
  EXPECT_EQ(CardResult::Point::fromJson({{"x", -4}, {"y", 7}}).x, -4);
}

TEST(DocRecords, MalformedInputRaises) {
  json noY = card(0, 0.8, 1);
  noY["p2"].erase("y");
  json textScore = card(0, 0.8, 1);
  textScore["score"] = "high";
  const json cases[] = {
      json::object(),                                        // no card_num
      json::array({1, 2}),                                   // not an object
      {{"card_num", "one"}},                                 // not a number
      {{"card_num", 1}, {"card_list", {noY}}},               // point without y
      {{"card_num", 1}, {"card_list", {textScore}}},         // score not a number
  };
  // Only the library's base exception type is required, so a different kind of JSON error for the
  // same document would also pass.
  for (const json& doc : cases) {
    EXPECT_THROW(CardResult::CardInfo::fromJson(doc), json::exception) << doc.dump();
  }
}

}  // namespace
