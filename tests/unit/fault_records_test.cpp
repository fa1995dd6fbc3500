// Regression tests for faults the fuzz targets found in the document
// readers (tests/fuzz), each with the smallest document that showed it.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "doc/CardResult.h"

namespace {

using nlohmann::json;

// A card document whose one number cannot be a record value. Before the
// fix, a floating value beyond the int32 range was converted with undefined
// behaviour (fuzz_card_records: {"card_num":1e20}) and a wide integer
// wrapped around into another card.
struct Refused {
  const char* name;
  const char* document;
};

// Test output names the case, not the bytes of its parameter.
void PrintTo(const Refused& c, std::ostream* out) { *out << c.name; }

class FaultCardRecordsRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(FaultCardRecordsRefused, WithTheLibrarysOutOfRangeError) {
  const json document = json::parse(GetParam().document);
  EXPECT_THROW(CardResult::CardInfo::fromJson(document), json::out_of_range) << GetParam().document;
}

#define CARD(angle, score, x) \
  R"({"angle":)" angle R"(,"score":)" score R"(,"p1":{"x":)" x R"(,"y":2},"p2":{"x":3,"y":4},)" \
  R"("p3":{"x":5,"y":6},"p4":{"x":7,"y":8}})"

INSTANTIATE_TEST_SUITE_P(
    Numbers, FaultCardRecordsRefused,
    ::testing::Values(Refused{"CountBeyondIntAsFloat", R"({"card_num":1e20})"},
                      Refused{"CountBelowIntAsFloat", R"({"card_num":-2147483649.5})"},
                      Refused{"CountBeyondIntAsInteger", R"({"card_num":4294967297})"},
                      Refused{"CountBelowIntAsInteger", R"({"card_num":-2147483649})"},
                      Refused{"CornerBeyondInt", R"({"card_num":1,"card_list":[)" CARD("0", "0.9", "3e9") "]}"},
                      Refused{"AngleBelowInt", R"({"card_num":1,"card_list":[)" CARD("-1e300", "0.9", "1") "]}"},
                      Refused{"ScoreBeyondFloat", R"({"card_num":1,"card_list":[)" CARD("0", "1e300", "1") "]}"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// The edges of the range still read, truncated toward zero as before.
struct Read {
  const char* name;
  const char* document;
  int32_t cardNum;
  int32_t x;
};

// Test output names the case, not the bytes of its parameter.
void PrintTo(const Read& c, std::ostream* out) { *out << c.name; }

class FaultCardRecordsRead : public ::testing::TestWithParam<Read> {};

TEST_P(FaultCardRecordsRead, AsTheirInt) {
  const CardResult::CardInfo info = CardResult::CardInfo::fromJson(json::parse(GetParam().document));
  EXPECT_EQ(info.card_num, GetParam().cardNum);
  if (std::string(GetParam().document).find("card_list") == std::string::npos) {
    EXPECT_TRUE(info.card_list.empty());
  } else {
    ASSERT_EQ(info.card_list.size(), 1u);
    EXPECT_EQ(info.card_list[0].p1.x, GetParam().x);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, FaultCardRecordsRead,
    ::testing::Values(Read{"LargestCount", R"({"card_num":2147483647})", 2147483647, 0},
                      Read{"SmallestCount", R"({"card_num":-2147483648})", -2147483648, 0},
                      Read{"CountJustBelowTheTop", R"({"card_num":2147483647.9})", 2147483647, 0},
                      Read{"NegativeFraction", R"({"card_num":-0.9})", 0, 0},
                      Read{"LargestCorner", R"({"card_num":1,"card_list":[)" CARD("0", "0.9", "2147483647") "]}",
                           1, 2147483647},
                      Read{"FractionalCorner", R"({"card_num":1,"card_list":[)" CARD("2", "0.75", "-12.9") "]}", 1,
                           -12}),
    [](const ::testing::TestParamInfo<Read>& info) { return std::string(info.param.name); });

}  // namespace
