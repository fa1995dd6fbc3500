// doc::BaseCore::BaseCoreImpl::generateBBox on fuzzed head tensors: ranks,
// extents, layouts and values (NaN and infinities included), with a fuzzed
// image scale. Heads it cannot decode must leave the document as it was;
// otherwise the document must be a card document the readers accept: at most
// eight cards, each with a score above the threshold and at most 1, a class
// 0 to 3 and four integer corners.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzInput.h"
#include "doc/BaseCoreImpl.h"
#include "doc/CardGeometry.h"
#include "doc/CardResult.h"

using nlohmann::json;
using VYNTRX::Tensor;

namespace {

constexpr int64_t kMaxElements = 1 << 16;

// The core as a frame finds it: Build sets the 320 x 320 input even when the
// model directory holds no model, which is all the decoder needs.
doc::BaseCore::BaseCoreImpl& core() {
  static doc::BaseCore::BaseCoreImpl* impl = [] {
    auto* c = new doc::BaseCore::BaseCoreImpl;
    c->Build("/nonexistent-vyn-fuzz-models", 1);
    return c;
  }();
  return *impl;
}

Tensor::DimensionType layout(uint8_t b) { return static_cast<Tensor::DimensionType>(b % 3); }

// A head of one of the shapes the model could give (n, c, h, w) in its
// layout, or a shape of any rank.
std::vector<int> headShape(fuzz::Input& in, bool consistent, int batch, int channels, int rows, int cols,
                           Tensor::DimensionType type) {
  if (consistent) {
    if (type == Tensor::TENSORFLOW) return {batch, rows, cols, channels};
    return {batch, channels, rows, cols};
  }
  const int rank = in.u8() % 6;
  std::vector<int> shape;
  int64_t elements = 1;
  for (int i = 0; i < rank; ++i) {
    int extent = in.u8() % 22 - 1;
    if (extent > 0 && elements * extent > kMaxElements) extent = 1;
    if (extent > 0) elements *= extent;
    shape.push_back(extent);
  }
  return shape;
}

std::unique_ptr<Tensor> head(fuzz::Input& in, const std::vector<int>& shape, Tensor::DimensionType type,
                             bool rawFloats) {
  auto t = std::make_unique<Tensor>(shape, type);
  float* v = t->host<float>();
  for (int i = 0; v != nullptr && i < t->elementSize(); ++i) {
    if (rawFloats && (in.u8() & 3) == 0) {
      v[i] = in.f32();
    } else {
      v[i] = (static_cast<float>(in.u8()) - 128.0f) / 8.0f;  // logits -16 .. 15.9
    }
  }
  return t;
}

bool isInt(const json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const bool consistent = in.u8() < 0xC0;
  const bool rawFloats = in.flag();
  const int batch = in.u8() % 2 + 1;
  const int rows = in.u8() % 24 + 1;
  const int cols = in.u8() % 24 + 1;
  const Tensor::DimensionType types[3] = {layout(in.u8()), layout(in.u8()), layout(in.u8())};
  const uint8_t scaleMode = in.u8();
  static const float scales[] = {1.0f, 2.0f, 0.5f, 1.5f, 4.0f};
  const float scale = scaleMode < 0xF0 ? scales[scaleMode % 5] : in.f32();

  const std::vector<int> shapes[3] = {headShape(in, consistent, batch, 1, rows, cols, types[0]),
                                      headShape(in, consistent, batch, 4, rows, cols, types[1]),
                                      headShape(in, consistent, batch, 8, rows, cols, types[2])};
  std::unique_ptr<Tensor> heads[3];
  for (int i = 0; i < 3; ++i) heads[i] = head(in, shapes[i], types[i], rawFloats);

  doc::BaseCore::BaseCoreImpl& impl = core();
  impl.setScale(scale);
  const json sentinel = {{"untouched", true}};
  json document = sentinel;
  const bool decoded = impl.generateBBox(document, heads[0].get(), heads[1].get(), heads[2].get());
  if (!decoded) {
    // Heads of one grid with 1, 4 and 8 channels always decode.
    FUZZ_CHECK(!consistent);
    FUZZ_CHECK(document == sentinel);
    return 0;
  }

  FUZZ_CHECK(document.is_object());
  FUZZ_CHECK(document.at("card_num").is_number_unsigned());
  const uint64_t cards = document.at("card_num").get<uint64_t>();
  FUZZ_CHECK(cards <= 8);
  FUZZ_CHECK(document.contains("card_list") == (cards > 0));
  if (cards > 0) {
    const json& list = document.at("card_list");
    FUZZ_CHECK(list.is_array() && list.size() == cards);
    double previous = 2.0;
    for (const json& card : list) {
      const double score = card.at("score").get<double>();
      FUZZ_CHECK(score > 0.65 && score <= 1.0);
      FUZZ_CHECK(score <= previous);  // highest first
      previous = score;
      FUZZ_CHECK(isInt(card.at("angle")));
      const int64_t angle = card.at("angle").get<int64_t>();
      FUZZ_CHECK(angle >= 0 && angle <= 3);
      for (const char* p : {"p1", "p2", "p3", "p4"}) {
        FUZZ_CHECK(isInt(card.at(p).at("x")) && isInt(card.at(p).at("y")));
      }
    }
  }

  // What the core writes, the readers and the decision take.
  CardResult::CardInfo info;
  try {
    info = CardResult::CardInfo::fromJson(document);
  } catch (const json::exception&) {
    FUZZ_CHECK(!"the readers refused a document the core wrote");
  }
  FUZZ_CHECK(static_cast<uint64_t>(info.card_num) == cards && info.card_list.size() == cards);
  doc::CardGuide guide;
  (void)doc::decideCard(info, 480, 640, guide);
  return 0;
}
