/*
 * Checks how a card detector's three output heads, score, orientation class and corner offsets,
 * become a list of cards. Most tests fill a synthetic grid, run it through decodeCards and compare
 * the result with values worked by hand: peaks over a limit are ranked, turned into corners,
 * clamped, enlarged, scaled to the image and thinned by overlap. The window maximum, transpose,
 * crop and print helpers are called directly on small arrays. Several of these functions change
 * their arguments in place, so the tests build their own input and share none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "doc/CardDecoder.h"
#include "doc/DocUtils.h"

using doc::DetectionResult;
using nlohmann::json;

namespace {

// Scores are compared with EXPECT_EQ, so this has to round like the decoder's own activation;
// another form of the formula can differ in the last bit.
float sigmoid(float v) { return 1.0f / (std::exp(-v) + 1.0f); }

// A float logit whose activation is exactly p in single precision.
float logitFor(float p) {
  // The inverse is log(p / (1 - p)), 0.619 for 0.65, but rounding can miss p. The loop walks
  // outward one float at a time on both sides until the activation is p; p must lie strictly
  // between 0 and 1.
  float l = std::log(p / (1.0f - p));
  float up = l, down = l;
  for (int i = 0; i < 4096; ++i) {
    if (sigmoid(up) == p) return up;
    if (sigmoid(down) == p) return down;
    up = std::nextafter(up, 100.0f);
    down = std::nextafter(down, -100.0f);
  }
  ADD_FAILURE() << "no logit for " << p;
  return l;
}

// The three heads of an 80 x 80 grid, channel-major, with a flat background.
struct Heads {
  static constexpr int H = 80, W = 80;
  // -20 activates to almost 0, so cells without a peak yield no candidate. Classes and offsets
  // start at 0, which reads as angle 0 and four corners on the centre.
  std::vector<float> hm = std::vector<float>(H * W, -20.0f);
  std::vector<float> cls = std::vector<float>(4 * H * W, 0.0f);
  std::vector<float> wh = std::vector<float>(8 * H * W, 0.0f);

  size_t at(int x, int y) const { return static_cast<size_t>(y) * W + x; }
  void peak(int x, int y, float logit) { hm[at(x, y)] = logit; }
  void classes(int x, int y, std::initializer_list<float> v) {
    int k = 0;
    // Plane k starts at k * 6400: class 2 of cell (30, 30) is at 2 * 6400 + 2430 = 15230.
    for (float f : v) cls[k++ * H * W + at(x, y)] = f;
  }
  // Offsets of the corners p1..p4 (dx, dy pairs) in grid cells.
  void offsets(int x, int y, const float (&d)[8]) {
    for (int k = 0; k < 8; ++k) wh[k * H * W + at(x, y)] = d[k];
  }
  // An axis-aligned box of half-size (hx, hy) cells around the cell centre.
  void box(int x, int y, float hx, float hy) {
    // Offsets are subtracted from the centre, so the first pair (hx, hy) is the top left corner.
    // Half-size 10 at column 40 spans 162 - 40 to 162 + 40 input pixels before the enlargement.
    offsets(x, y, {hx, hy, -hx, hy, -hx, -hy, hx, -hy});
  }

  static doc::HeadData head(std::vector<float>& v, int c) {
    return {v.data(), v.size(), 1, c, H, W, false};
  }
  std::vector<DetectionResult> decode(float scale = 1.0f) {
    doc::DecodeSettings s;
    s.scale = scale;
    return doc::decodeCards(head(hm, 1), head(cls, 4), head(wh, 8), s);
  }
};

// The outer ring of cells has no complete 3 x 3 neighbourhood and is dropped; columns and rows 1
// and 78 are the first that count.
TEST(DocDecode, BorderPeaksAreNeverReported) {
  const int cells[][2] = {{0, 40}, {79, 40}, {40, 0}, {40, 79}, {0, 0}, {79, 79}};
  for (const auto& c : cells) {
    Heads h;
    h.peak(c[0], c[1], 5.0f);
    h.box(c[0], c[1], 2, 2);
    EXPECT_TRUE(h.decode().empty()) << c[0] << "," << c[1];
  }
  Heads inner;
  inner.peak(1, 78, 5.0f);
  inner.box(1, 78, 1, 1);
  EXPECT_EQ(inner.decode().size(), 1u);
}

TEST(DocDecode, ScoreThresholdIsStrict) {
  struct Case {
    float score;
    size_t cards;
  };
  for (const Case& c : {Case{0.65f, 0}, Case{0.6501f, 1}}) {
    Heads h;
    // The logit must activate to exactly 0.65f; a value one float higher would pass a strict limit
    // and a lower one would prove nothing about it.
    h.peak(40, 40, logitFor(c.score));
    h.box(40, 40, 5, 3);
    const auto r = h.decode();
    ASSERT_EQ(r.size(), c.cards) << c.score;
    if (!r.empty()) {
      EXPECT_EQ(r[0].score, c.score);
    }
  }
}

TEST(DocDecode, TwelveCandidatesDecodeTheBestEight) {
  Heads h;
  std::vector<float> scores;
  // Twelve boxes 4 cells wide, 20 or 25 cells apart, cannot overlap, and the lowest logit 1.0
  // activates to 0.73, over the limit. So the maximum of eight cards is what removes four. i * 5 %
  // 12 visits each rank once: 0, 5, 10, 3 and so on.
  for (int i = 0; i < 12; ++i) {
    const int x = 6 + (i % 4) * 20, y = 10 + (i / 4) * 25;
    // Interleaved so that the scan order differs from the score order.
    const float logit = 1.0f + 0.1f * static_cast<float>((i * 5) % 12);
    h.peak(x, y, logit);
    h.box(x, y, 2, 2);
    scores.push_back(sigmoid(logit));
  }
  std::sort(scores.begin(), scores.end(), std::greater<float>());
  const auto r = h.decode();
  ASSERT_EQ(r.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(r[i].score, scores[i]) << i;
}

DetectionResult rect(float l, float t, float r, float b, float score) {
  return {l, t, r, t, r, b, l, b, score, 0};
}

TEST(DocDecode, OverlapSuppression) {
  const auto A = rect(0, 0, 10, 10, 0.9f);
  const auto exact = rect(0, 0, 5, 6, 0.8f);    // overlap 30 / 100 = 0.3
  const auto above = rect(0, 0, 5, 6.2f, 0.8f);  // 0.31
  struct Case {
    const char* what;
    std::vector<DetectionResult> in;
    std::vector<float> keptScores;
  };
  // In the last case the first and third boxes overlap by 49 / 151 = 0.32, enough to drop the
  // third, but the first is already gone. The second and third share 6.4 / 124.6 = 0.05.
  const Case cases[] = {
      {"exactly 0.3 keeps both", {A, exact}, {0.9f, 0.8f}},
      {"above 0.3 drops the weaker later one", {A, above}, {0.9f}},
      {"a stronger later result drops the earlier",
       {rect(0, 0, 10, 10, 0.7f), rect(0, 0, 5, 6.2f, 0.9f)},
       {0.9f}},
      {"equal scores drop the earlier", {rect(0, 0, 10, 10, 0.8f), above}, {0.8f}},
      // The suppressed first result compares no further, so the third one,
      // which overlaps only the first, survives.
      {"suppressed results end their comparisons",
       {rect(0, 0, 10, 10, 0.8f), rect(0, 0, 5, 6.2f, 0.9f), rect(3, 3, 13, 13, 0.7f)},
       {0.9f, 0.7f}},
  };
  for (const Case& c : cases) {
    auto v = c.in;
    doc::suppressOverlaps(v, 0.3f);
    std::vector<float> got;
    for (const auto& r : v) got.push_back(r.score);
    EXPECT_EQ(got, c.keptScores) << c.what;
  }
  // The rectangle is the bounding box of all four corners, not p1..p3: a
  // rhombus whose p1 and p3 share a row still overlaps its twin.
  std::vector<DetectionResult> rhombi = {{0, 5, 5, 0, 10, 5, 5, 10, 0.9f, 0},
                                         {0, 5, 5, 0, 10, 5, 5, 10, 0.8f, 0}};
  doc::suppressOverlaps(rhombi, 0.3f);
  EXPECT_EQ(rhombi.size(), 1u);
}

// Three cells apart, both peaks survive the 3 x 3 window. The boxes share 17 of 23 columns, an
// overlap of 0.74, so the weaker one is dropped.
TEST(DocDecode, NeighbouringDetectionsOfOneCardMerge) {
  Heads h;
  h.peak(40, 40, 3.0f);
  h.box(40, 40, 10, 6);
  h.peak(43, 40, 2.0f);
  h.box(43, 40, 10, 6);
  const auto r = h.decode();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].score, sigmoid(3.0f));
}

TEST(DocDecode, OrientationClassIsTheFirstLargest) {
  struct Case {
    std::initializer_list<float> cls;
    int angle;
  };
  const Case cases[] = {{{3, 1, 1, 1}, 0},     {{0, 0, 0, 5}, 3}, {{1, 1, 1, 1}, 0},
                        {{0.1f, 2, 2, 0.5f}, 1}, {{0, 0, 4, 4}, 2},
                        // Both activate to 1.0f: a tie, which the lower class wins.
                        {{0, 30, 40, 0}, 1}};
  for (const Case& c : cases) {
    Heads h;
    h.peak(30, 30, 4.0f);
    h.box(30, 30, 4, 3);
    h.classes(30, 30, c.cls);
    const auto r = h.decode();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].angle, c.angle);
  }
}

TEST(DocDecode, CornersScaleToTheImage) {
  EXPECT_EQ(doc::inputScale(640, 480, 320), 2.0f);
  EXPECT_EQ(doc::inputScale(480, 640, 320), 2.0f);
  EXPECT_EQ(doc::inputScale(1280, 720, 320), 4.0f);
  // All four corners at input (100, 50): the enlargement about their
  // centre leaves them there, so scale 2 reports (200, 100).
  Heads h;
  h.peak(25, 12, 4.0f);
  // The cell centre is (25 * 4 + 2, 12 * 4 + 2) = (102, 50), and half a cell is 2 input pixels, so
  // x is 100.
  h.offsets(25, 12, {0.5f, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0});
  const auto r = h.decode(2.0f);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].x1, 200.0f);
  EXPECT_EQ(r[0].y1, 100.0f);
  EXPECT_EQ(r[0].x3, 200.0f);
}

TEST(DocDecode, CornersClampThenEnlargeAndTruncate) {
  Heads h;
  // Left corners decode to x = -10 and are clamped to 0; the right ones to
  // 54. Centre 27, so the enlarged left edge is 27 - 27 * 1.05 = -1.35.
  h.peak(5, 40, 4.0f);
  h.offsets(5, 40, {8, 2, -8, 2, -8, -2, 8, -2});
  // Right corners decode to 334 and are clamped to the input width 320; the
  // left ones to 294. Centre 307, so the right edge moves to 320.65.
  h.peak(75, 20, 3.0f);
  h.offsets(75, 20, {2, 2, -8, 2, -8, -2, 2, -2});
  const auto r = h.decode();
  ASSERT_EQ(r.size(), 2u);
  // Results come best score first, so r[0] is the left card with logit 4. Values beyond the image
  // remain, because clamping precedes the enlargement.
  EXPECT_NEAR(r[0].x1, -1.35f, 1e-4);
  EXPECT_NEAR(r[1].x2, 320.65f, 1e-4);

  json document;
  doc::writeCardDocument(document, r);
  // Coordinates are cut toward zero: -1.35 gives -1 and -0.7 gives 0, where rounding down would
  // give -2 and -1.
  EXPECT_EQ(document["card_list"][0]["p1"]["x"], -1);

  json truncated;
  doc::writeCardDocument(truncated, {{-0.7f, -1.5f, 12.9f, -12.9f, 0, 0, 1.999f, 2, 0.8f, 2}});
  const json& c = truncated["card_list"][0];
  EXPECT_EQ(c["p1"], (json{{"x", 0}, {"y", -1}}));
  EXPECT_EQ(c["p2"], (json{{"x", 12}, {"y", -12}}));
  EXPECT_EQ(c["p4"], (json{{"x", 1}, {"y", 2}}));
  EXPECT_EQ(c["angle"], 2);
  EXPECT_DOUBLE_EQ(c["score"].get<double>(), static_cast<double>(0.8f));
  EXPECT_TRUE(truncated["card_num"].is_number_unsigned());
  EXPECT_EQ(truncated["card_num"], 1);
}

TEST(DocDecode, NoCardDocumentIsOnlyTheCount) {
  Heads h;
  json document = {{"card_num", 3}, {"card_list", json::array({1, 2, 3})}};
  doc::writeCardDocument(document, h.decode());
  EXPECT_EQ(document, (json{{"card_num", 0}}));
}

TEST(DocDecode, ChannelsLastHeadsDecodeAlike) {
  Heads h;
  h.peak(20, 30, 4.0f);
  h.box(20, 30, 6, 4);
  h.classes(20, 30, {0, 0, 3, 0});
  h.peak(60, 50, 2.5f);
  h.offsets(60, 50, {3, 2, -4, 1, -3, -3, 4, -2});
  auto nhwc = [](const std::vector<float>& v, int c) {
    std::vector<float> out(v.size());
    for (int k = 0; k < c; ++k)
      for (int i = 0; i < Heads::H * Heads::W; ++i) out[i * c + k] = v[k * Heads::H * Heads::W + i];
    return out;
  };
  auto hm = nhwc(h.hm, 1), cls = nhwc(h.cls, 4), wh = nhwc(h.wh, 8);
  auto lastHead = [](std::vector<float>& v, int c) {
    return doc::HeadData{v.data(), v.size(), 1, c, Heads::H, Heads::W, true};
  };
  const auto expected = h.decode();
  // Default settings must mean scale 1, as decode() uses, or the coordinates would differ.
  const auto got = doc::decodeCards(lastHead(hm, 1), lastHead(cls, 4), lastHead(wh, 8), {});
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].angle, expected[i].angle);
    EXPECT_EQ(got[i].score, expected[i].score);
    EXPECT_EQ(got[i].x2, expected[i].x2);
    EXPECT_EQ(got[i].y4, expected[i].y4);
  }
}

TEST(DocDecode, HeadsThatDoNotFitAreRefused) {
  Heads h;
  h.peak(40, 40, 4.0f);
  h.box(40, 40, 5, 5);
  auto ok = [&](std::vector<float>& v, int c) { return Heads::head(v, c); };
  struct Case {
    const char* what;
    std::function<void(doc::HeadData&, doc::HeadData&, doc::HeadData&)> spoil;
  };
  const Case cases[] = {
      {"three classes", [](auto&, auto& c, auto&) { c.channels = 3; }},
      {"seven offsets", [](auto&, auto&, auto& w) { w.channels = 7; }},
      {"grids differ", [](auto&, auto& c, auto&) { c.cols = 40; }},
      {"short data", [](auto&, auto&, auto& w) { w.count -= 1; }},
      {"no batch", [](auto& m, auto&, auto&) { m.batch = 0; }},
      {"null data", [](auto& m, auto&, auto&) { m.data = nullptr; }},
      {"negative rows", [](auto& m, auto& c, auto& w) { m.rows = c.rows = w.rows = -80; }},
  };
  for (const Case& c : cases) {
    auto hm = h.hm, cls = h.cls, wh = h.wh;
    auto a = ok(hm, 1), b = ok(cls, 4), d = ok(wh, 8);
    // Passing before the change shows that the change alone causes the refusal. Negative rows are
    // set in all three heads so that the grids still agree.
    EXPECT_TRUE(doc::headsDecodable(a, b, d));
    c.spoil(a, b, d);
    EXPECT_FALSE(doc::headsDecodable(a, b, d)) << c.what;
    EXPECT_TRUE(doc::decodeCards(a, b, d, {}).empty()) << c.what;
  }
}

TEST(DocNms, KeepsOnlyWindowMaxima) {
  // 5 x 5 plane: an isolated peak, a tie and a peak beside a larger one.
  std::vector<float> plane = {
      9, 0, 0, 0, 0,  //
      0, 5, 0, 4, 4,  //
      0, 0, 0, 0, 0,  //
      0, 0, 2, 3, 0,  //
      7, 0, 0, 0, 0,  //
  };
  // Values are compared with the original plane: the 5 falls to the corner 9 even though border
  // clearing removes that 9 too. Clearing the border first would let the 5 survive.
  doc::Nms(plane.data(), 1, 1, 5, 5, 3);
  const std::vector<float> expected = {
      0, 0, 0, 0, 0,  // border cleared
      0, 0, 0, 4, 0,  // 5 loses to 9; the inner 4 ties with the border 4 and survives
      0, 0, 0, 0, 0,  //
      0, 0, 0, 3, 0,  // 2 loses to 3
      0, 0, 0, 0, 0,  //
  };
  EXPECT_EQ(plane, expected);
}

TEST(DocNms, PlanesKernelsAndDegenerateSizes) {
  std::vector<float> two(2 * 9, 1.0f);
  two[4] = 2.0f;
  doc::Nms(two.data(), 2, 1, 3, 3, 3);
  EXPECT_EQ(two[4], 2.0f);
  EXPECT_EQ(two[9 + 4], 1.0f);  // second plane: equal neighbours all survive
  EXPECT_EQ(std::count(two.begin(), two.end(), 0.0f), 16);

  std::vector<float> wide(7 * 7, 1.0f);
  wide[3 * 7 + 3] = 5.0f;
  wide[1 * 7 + 5] = 6.0f;  // inside the 5 x 5 window of the centre
  doc::Nms(wide.data(), 1, 1, 7, 7, 5);
  EXPECT_EQ(wide[3 * 7 + 3], 0.0f);
  EXPECT_EQ(wide[1 * 7 + 5], 0.0f);  // within the border of width 2

  std::vector<float> untouched(9, 3.0f);
  // A batch of 0 or less, a window of 0 and a null plane leave the data as it is.
  for (int batch : {0, -1}) doc::Nms(untouched.data(), batch, 1, 3, 3, 3);
  doc::Nms(untouched.data(), 1, 1, 3, 3, 0);
  doc::Nms(nullptr, 1, 1, 3, 3, 3);
  EXPECT_EQ(untouched, std::vector<float>(9, 3.0f));
}

TEST(DocTranspose, ChannelMajorToChannelLast) {
  const int n = 2, c = 3, h = 2, w = 4;
  std::vector<float> in(n * c * h * w);
  // Each value is its own index, so a misplaced element shows. In the first batch, channel 1 at x
  // 2 of the top row moves from index 10 to 7.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
  const auto out = doc::transpose(in.data(), n, c, h, w);
  ASSERT_EQ(out.size(), in.size());
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < c; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          EXPECT_EQ(out[((i * h + y) * w + x) * c + k], in[((i * c + k) * h + y) * w + x]);
  EXPECT_TRUE(doc::transpose(in.data(), 0, c, h, w).empty());
  EXPECT_TRUE(doc::transpose(nullptr, n, c, h, w).empty());
}

TEST(DocUtils, SigmoidAndCrop) {
  float v[3] = {0.0f, 2.0f, -2.0f};
  doc::Sigmoid(v, 3);
  EXPECT_EQ(v[0], 0.5f);
  EXPECT_FLOAT_EQ(v[1], 0.880797f);
  EXPECT_FLOAT_EQ(v[1] + v[2], 1.0f);

  // 4 x 3 image, 2 bytes per pixel, byte value = its index.
  std::vector<unsigned char> img(4 * 3 * 2);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i);
  // The right and bottom edges are exclusive: columns 1 and 2 of rows 1 and 2. Row 1 starts at
  // byte (1 * 4 + 1) * 2 = 10, row 2 at 18.
  EXPECT_EQ(doc::cropImage(img.data(), 4, 3, 2, 1, 1, 3, 3),
            (std::vector<unsigned char>{10, 11, 12, 13, 18, 19, 20, 21}));
  // Rectangles are not clipped: one beyond the left, right or bottom edge, or without width, gives
  // an empty result.
  const int outside[][4] = {{-1, 0, 2, 2}, {0, 0, 5, 2}, {0, 1, 2, 4}, {2, 0, 2, 2}};
  for (const auto& r : outside) {
    EXPECT_TRUE(doc::cropImage(img.data(), 4, 3, 2, r[0], r[1], r[2], r[3]).empty());
  }
}

TEST(DocUtils, Printing) {
  const float data[12] = {1, 2.5f, -3.125f, 0, 0, 0, 0, 0, 0, 0, 7, 8};
  testing::internal::CaptureStdout();
  doc::printTensorData(data, 12);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Tensor content (12 elements):\n"
            "1.0000 2.5000 -3.1250 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000\n"
            "7.0000 8.0000\n");

  testing::internal::CaptureStdout();
  doc::printDetections({{1, 2, 3, 4, 5, 6, 7, 8, 0.75f, 2}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Total detections: 1\nDetection Result:\nScore: 0.75\nAngle: 2\n"
            "Corners: (1, 2) (3, 4) (5, 6) (7, 8) \n");
}

}  // namespace
