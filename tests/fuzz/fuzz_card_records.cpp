// The card-document readers on arbitrary bytes parsed as JSON. The document
// natives catch whatever the readers raise; here only the JSON library's own
// exceptions may come out, and a record that is read must say what the
// document says. The record then goes through the card decision, as in a
// frame, over a guide that holds most of a 480 x 640 frame.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "FuzzInput.h"
#include "doc/CardGeometry.h"
#include "doc/CardResult.h"

using nlohmann::json;

namespace {

// An int member holds what the document says, converted as the JSON
// library converts (a boolean reads as 0 or 1, a floating value truncates);
// a number beyond 32 bits has no record value and must have been refused.
bool sameInt(const json& v, int32_t got) {
  if (v.is_boolean()) return got == (v.get<bool>() ? 1 : 0);
  if (v.is_number_unsigned()) return v.get<uint64_t>() == static_cast<uint64_t>(got) && got >= 0;
  if (v.is_number_integer()) return v.get<int64_t>() == got;
  const double d = v.get<double>();
  return d > -2147483649.0 && d < 2147483648.0 && static_cast<int32_t>(d) == got;
}

void checkCard(const json& doc, const CardResult::Card& card) {
  FUZZ_CHECK(sameInt(doc.at("angle"), card.angle));
  const CardResult::Point* points[4] = {&card.p1, &card.p2, &card.p3, &card.p4};
  const char* names[4] = {"p1", "p2", "p3", "p4"};
  for (int i = 0; i < 4; ++i) {
    FUZZ_CHECK(sameInt(doc.at(names[i]).at("x"), points[i]->x));
    FUZZ_CHECK(sameInt(doc.at(names[i]).at("y"), points[i]->y));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const json document = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return 0;

  CardResult::CardInfo info;
  try {
    info = CardResult::CardInfo::fromJson(document);
  } catch (const json::exception&) {
    return 0;  // refused: the frame gets no decision
  }

  FUZZ_CHECK(sameInt(document.at("card_num"), info.card_num));
  if (info.card_num < 1 || !document.contains("card_list")) {
    FUZZ_CHECK(info.card_list.empty());
  } else {
    const json& list = document.at("card_list");
    FUZZ_CHECK(info.card_list.size() == list.size());
    size_t i = 0;
    for (const json& card : list) checkCard(card, info.card_list[i++]);
  }

  // A copy is the same record.
  const CardResult::CardInfo copy = info;
  FUZZ_CHECK(copy.card_num == info.card_num && copy.card_list.size() == info.card_list.size());

  doc::CardGuide guide;
  const float points[8] = {0.05f, 0.05f, 0.95f, 0.05f, 0.95f, 0.95f, 0.05f, 0.95f};
  for (int i = 0; i < 8; ++i) guide.points[i] = points[i];
  const doc::CardDecision decision = doc::decideCard(info, 480, 640, guide);
  if (info.card_num > 1) {
    FUZZ_CHECK(decision.outcome == doc::CardOutcome::MultipleCards && decision.code == MULTIPLE_CARDS);
  } else if (info.card_num <= 0 || info.card_list.empty()) {
    // One card announced but none listed counts as none.
    FUZZ_CHECK(decision.outcome == doc::CardOutcome::NoCard && decision.code == NO_CARD);
  } else {
    FUZZ_CHECK(decision.outcome != doc::CardOutcome::NoCard &&
               decision.outcome != doc::CardOutcome::MultipleCards);
    FUZZ_CHECK(decision.hasCode == (decision.outcome != doc::CardOutcome::UnknownClass));
  }
  return 0;
}
