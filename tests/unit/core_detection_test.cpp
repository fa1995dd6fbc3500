// Detection post-processing: row filtering and mapping, suppression, and the
// document members it writes.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/BaseCoreImpl.h"

using nlohmann::json;
using Impl = BaseCore::BaseCoreImpl;

namespace {

// One detector output row, in the order the post-processing reads it: box centre, box size,
// objectness, class score. rowsOf relies on the six floats per row, so a new field has to be added
// there as well.
struct Row {
  float cx, cy, w, h, objectness, cls;
};

std::vector<float> rowsOf(const std::vector<Row>& rows) {
  std::vector<float> values;
  for (const Row& r : rows) values.insert(values.end(), {r.cx, r.cy, r.w, r.h, r.objectness, r.cls});
  return values;
}

// Runs only the row filter and mapping, without suppression. The last argument counts floats, not
// rows. setFrame must have been called on impl first, because the corners are scaled to the frame.
std::vector<Candidate> generate(Impl& impl, const std::vector<Row>& rows) {
  const std::vector<float> values = rowsOf(rows);
  std::vector<Candidate> candidates;
  impl.generateBBox(candidates, values.data(), values.size());
  return candidates;
}

Candidate box(float x1, float y1, float x2, float y2, float score) {
  return Candidate{x1, y1, x2, y2, score, 0.5f};
}

json location(int left, int top, int width, int height) {
  return {{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}

}  // namespace

// An objectness of exactly 0.25 is dropped and 0.2500001 passes, so two of the four rows survive.
// The third has a product of 0.45 but enters on its objectness of 0.9.
TEST(CoreDetection, ObjectnessThresholdIsStrict) {
  Impl impl;
  impl.setFrame(256, 256);
  const auto candidates = generate(impl, {{50, 50, 10, 10, 0.25f, 1.0f},
                                          {60, 60, 10, 10, 0.2500001f, 1.0f},
                                          {70, 70, 10, 10, 0.9f, 0.5f},
                                          {80, 80, 10, 10, 0.2f, 1.0f}});
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0][kX1], 55.0f);  // row order is kept
  // The threshold tests the objectness; the score is the product.
  EXPECT_EQ(candidates[1][kScore], 0.9f * 0.5f);
  // Pins the product as a float widened to double; multiplying in double precision would give a
  // different value.
  EXPECT_EQ(static_cast<double>(candidates[1][kScore]), 0.44999998807907104);
}

// The scale is the longer frame side divided by 256, so portrait and landscape agree: 640 / 256 =
// 2.5, and 100 / 256 = 0.390625 for a frame smaller than the input.
TEST(CoreDetection, ScaleMapsInputPixelsToTheFrame) {
  struct Case {
    int width, height;
    float scale;
  } cases[] = {{480, 640, 2.5f}, {640, 480, 2.5f}, {256, 128, 1.0f}, {100, 64, 0.390625f}};
  for (const Case& c : cases) {
    Impl impl;
    impl.setFrame(c.width, c.height);
    EXPECT_EQ(impl.scale, c.scale);
  }
  Impl impl;
  impl.setFrame(480, 640);
  // The corners are centre minus and plus half the size, then scaled: x gives (100 - 20) * 2.5 =
  // 200 and (100 + 20) * 2.5 = 300, y gives 70 * 2.5 = 175 and 90 * 2.5 = 225.
  const auto candidates = generate(impl, {{100, 80, 40, 20, 0.9f, 1.0f}});
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0][kX1], 200.0f);
  EXPECT_EQ(candidates[0][kX2], 300.0f);
  EXPECT_EQ(candidates[0][kY1], 175.0f);
  EXPECT_EQ(candidates[0][kY2], 225.0f);
}

// The ratio is box area over input area, 128 * 128 / (256 * 256) = 0.25, and must stay the same
// whatever scale the frame width leads to.
TEST(CoreDetection, RatioIsMeasuredInInputPixels) {
  for (int width : {256, 1280}) {
    Impl impl;
    impl.setFrame(width, 720);
    const auto candidates = generate(impl, {{128, 128, 128, 128, 0.9f, 1.0f}});
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0][kRatio], 0.25f);
  }
}

TEST(CoreDetection, ScoresAreClampedToTheUnitRange) {
  Impl impl;
  impl.setFrame(256, 256);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The products are 2.7, -0.9 and NaN, which become 1, 0 and 0. A NaN score must not get through,
  // since it would break the ordering by score.
  const auto candidates = generate(impl, {{10, 10, 4, 4, 0.9f, 3.0f},
                                          {10, 10, 4, 4, 0.9f, -1.0f},
                                          {10, 10, 4, 4, 0.9f, nan},
                                          {10, 10, 4, 4, nan, 1.0f}});
  ASSERT_EQ(candidates.size(), 3u);  // a NaN objectness is not above the threshold
  EXPECT_EQ(candidates[0][kScore], 1.0f);
  EXPECT_EQ(candidates[1][kScore], 0.0f);
  EXPECT_EQ(candidates[2][kScore], 0.0f);
}

TEST(CoreDetection, RowsAreBoundedByTheRowCountAndTheBuffer) {
  Impl impl;
  impl.setFrame(256, 256);
  std::vector<float> values = rowsOf({{10, 10, 4, 4, 0.9f, 1}, {20, 20, 4, 4, 0.9f, 1}, {30, 30, 4, 4, 0.9f, 1}});
  std::vector<Candidate> candidates;
  impl.rowCount = 2;
  impl.generateBBox(candidates, values.data(), values.size());
  EXPECT_EQ(candidates.size(), 2u);
  candidates.clear();
  // Now the row count exceeds the data, so the buffer length is the limit: 17 floats hold two
  // whole rows, and the incomplete third must not be read.
  impl.rowCount = 4032;
  impl.generateBBox(candidates, values.data(), values.size() - 1);  // a partial last row
  EXPECT_EQ(candidates.size(), 2u);
}

// Areas count both edge pixels, so the box 0..9 covers 10 * 10 = 100 and 0..8 by 0..4 covers 9 * 5
// = 45. Only an IoU above 0.45 suppresses.
TEST(CoreDetection, SuppressionAtTheOverlapThreshold) {
  struct Case {
    Candidate second;
    size_t kept;
  } cases[] = {
      {box(0, 0, 8, 4, 0.8f), 2},     // 45 / 100: IoU exactly 0.45 survives
      {box(0, 0, 8, 5, 0.8f), 1},     // 54 / 100
      {box(10, 0, 19, 9, 0.8f), 2},   // touching: no overlap
      {box(50, 50, 60, 60, 0.8f), 2},
      {box(0, 0, 9, 9, 0.8f), 1},     // the same box
  };
  for (const Case& c : cases) {
    Impl impl;
    impl.setFrame(640, 480);
    // The weaker box goes in first, so the check on the first face also proves that nms sorts.
    std::vector<Candidate> candidates = {c.second, box(0, 0, 9, 9, 0.9f)};
    json document;
    ASSERT_TRUE(impl.nms(candidates, document, 1));
    EXPECT_EQ(document["face_num"], c.kept);
    ASSERT_EQ(document["face_list"].size(), c.kept);
    // Highest score first.
    EXPECT_EQ(document["face_list"][0]["face_probability"], static_cast<double>(0.9f));
  }
}

// Edges are truncated before they are subtracted: 110 - 10 = 100, whereas 110.2 - 10.9 would
// truncate to 99. Left and top are raised to 0, right and bottom are lowered to the frame size,
// and width and height follow from the results.
TEST(CoreDetection, LocationsAreTruncatedAndClampedToTheFrame) {
  struct Case {
    Candidate c;
    json expected;
  } cases[] = {
      {box(10.9f, 20.7f, 110.2f, 140.99f, 0.9f), location(10, 20, 100, 120)},
      {box(600, 100, 700, 200, 0.9f), location(600, 100, 40, 100)},   // past the right edge
      {box(-30, -10, 50, 60, 0.9f), location(0, 0, 50, 60)},          // past the left and top
      {box(-100, 10, -20, 60, 0.9f), location(0, 10, -20, 50)},       // wholly left of the frame
      {box(100, 400, 200, 560, 0.9f), location(100, 400, 100, 80)},  // past the bottom
  };
  for (const Case& c : cases) {
    Impl impl;
    impl.setFrame(640, 480);
    std::vector<Candidate> candidates = {c.c};
    json document;
    ASSERT_TRUE(impl.nms(candidates, document, 1));
    EXPECT_EQ(document["face_list"][0]["location"], c.expected);
  }
}

// The exact text works as an expectation because the JSON library keeps object keys sorted. The
// score prints as 0.8999999761581421 since the float is widened to double. Without candidates,
// face_list is absent rather than empty, and existing members stay.
TEST(CoreDetection, DocumentMembersAndOrder) {
  Impl impl;
  impl.setFrame(640, 480);
  std::vector<Candidate> candidates = {Candidate{10, 20, 110, 140, 0.9f, 0.25f}};
  json document;
  document["message"] = "Success";
  ASSERT_TRUE(impl.nms(candidates, document, 1));
  EXPECT_EQ(document.dump(),
            "{\"face_list\":[{\"face_probability\":0.8999999761581421,\"face_ratio\":0.25,"
            "\"location\":{\"height\":120,\"left\":10,\"top\":20,\"width\":100}}],"
            "\"face_num\":1,\"message\":\"Success\"}");

  std::vector<Candidate> none;
  json empty;
  empty["message"] = "Success";
  ASSERT_TRUE(impl.nms(none, empty, 1));
  EXPECT_EQ(empty.dump(), "{\"face_num\":0,\"message\":\"Success\"}");
}

TEST(CoreDetection, UnknownKindFailsWithoutEndingTheProcess) {
  for (int kind : {0, 2, -1}) {
    Impl impl;
    impl.setFrame(640, 480);
    std::vector<Candidate> candidates = {box(0, 0, 9, 9, 0.9f)};
    json document = {{"message", "Success"}};
    // Capture has to start before the call and be collected in the same pass, as only one stderr
    // capture can be active at a time.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(impl.nms(candidates, document, kind));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wrong type of NMS.\n");
    EXPECT_EQ(document, json({{"message", "Success"}}));
  }
  // With nothing to suppress the kind is never consulted.
  Impl impl;
  std::vector<Candidate> none;
  json document;
  EXPECT_TRUE(impl.nms(none, document, 2));
  EXPECT_EQ(document["face_num"], 0);
}

// A detector may answer any number of rows above the threshold. Suppression
// takes the kMaxCandidates best scores only: 20,000 disjoint boxes (none
// overlaps another, so every one would be kept) give exactly the cap, and
// the kept ones are the highest-scoring, in order.
TEST(CoreDetection, SuppressionKeepsToTheBestCandidatesOnly) {
  Impl impl;
  impl.setFrame(4000, 4000);
  const size_t n = 20000;
  std::vector<Candidate> candidates;
  // 7919 shares no factor with 20000, so k * 7919 % n visits each value from 0 to 19999 once. The
  // boxes are 10 wide on a 20 pitch, and the furthest right edge is 199 * 20 + 10 = 3990, inside
  // the frame.
  for (size_t k = 0; k < n; ++k) {
    const float x = static_cast<float>(k % 200) * 20.f, y = static_cast<float>(k / 200) * 20.f;
    // Scores all distinct, in an order unrelated to the row order.
    const float score = static_cast<float>((k * 7919) % n) / static_cast<float>(n);
    candidates.push_back(box(x, y, x + 10, y + 10, score));
  }
  json document;
  ASSERT_TRUE(impl.nms(candidates, document, 1));
  ASSERT_EQ(document["face_num"], Impl::kMaxCandidates);
  const json& faces = document["face_list"];
  ASSERT_EQ(faces.size(), Impl::kMaxCandidates);
  for (size_t k = 0; k < faces.size(); ++k) {
    // The face at rank k has the k-th highest score, starting from 19999 / 20000, so a cap applied
    // before sorting would fail here.
    const float expected = static_cast<float>(n - 1 - k) / static_cast<float>(n);
    EXPECT_EQ(faces[k]["face_probability"], static_cast<double>(expected)) << k;
  }
}
