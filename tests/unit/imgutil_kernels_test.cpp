// Every kernel table against the scalar reference, byte for byte, on random
// images of awkward sizes; and the reference against the formulas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgutil/ImageOps.h"
#include "imgutil/Kernels.h"
#include "imgutil_test_util.h"

namespace {

using imgutil_test::Bytes;
using imgutil_test::randomBytes;
using jimgutil::kernels::Table;

// Widths around the 16- and 32-pixel steps, tiny ones and odd ones.
const std::vector<int> kWidths = {1, 2, 3, 6, 7, 8, 9, 14, 15, 16, 17, 18, 30, 31, 32, 33, 34, 47, 48, 62, 63, 64,
                                  65, 66, 94, 96, 98, 130, 200};
// The heights are used by the rotation and flip test. A quarter turn makes the old height the new
// row width, so 16, 17 and 66 put the turned rows at or just past the vector steps as well.
const std::vector<int> kHeights = {1, 2, 3, 4, 7, 8, 9, 16, 17, 66, 71};

// The tables this build has: the reference and the vector tables of the
// architecture it is built for.
const std::vector<std::string> kTableNames = {
    "scalar",
#if defined(__x86_64__)
    "sse2",
    "avx2",
#endif
#if defined(__aarch64__)
    "neon",
#endif
};

// A null result has two meanings. A vector getter gives null when its table can't be used here,
// and the fixture then skips. An unknown name also records a failure first, so a misspelt entry in
// kTableNames shows up as failed and not just as skipped.
const Table* tableNamed(const std::string& name) {
  if (name == "scalar") return &jimgutil::kernels::scalar();
#if defined(__x86_64__)
  if (name == "sse2") return jimgutil::kernels::sse2();
  if (name == "avx2") return jimgutil::kernels::avx2();
#endif
#if defined(__aarch64__)
  if (name == "neon") return jimgutil::kernels::neon();
#endif
  ADD_FAILURE() << "no table named " << name;
  return nullptr;
}

// Runs each test once for every name in kTableNames. For "scalar" the fast table is the reference
// itself, so the table-against-table comparisons are trivial there, and the checks against the
// imgutil_test formulas are the ones that count.
class Fast : public ::testing::TestWithParam<std::string> {
 protected:
  // Skipping in SetUp keeps gtest from running the test body, which is why fast() may dereference
  // fast_ without a check of its own.
  void SetUp() override {
    fast_ = tableNamed(GetParam());
    if (fast_ == nullptr) GTEST_SKIP() << GetParam() << " is not available on this CPU or build";
  }
  const Table& fast() const { return *fast_; }
  const Table& ref() const { return jimgutil::kernels::scalar(); }

 private:
  const Table* fast_ = nullptr;
};

// Odd widths are left out because one V, U pair serves a 2x2 block. A 6x4 frame has 24 luma and 12
// chroma bytes, and gives 72 bytes in orders 0 and 1 or 96 in order 2. Here the tables are only
// compared with each other; the formula is checked in the exhaustive test that follows.
TEST_P(Fast, Nv21ToPackedEqualsTheReference) {
  uint32_t seed = 1;
  for (int w : kWidths) {
    if (w % 2 != 0) continue;
    for (int h : {2, 4, 6}) {
      const Bytes frame = randomBytes(static_cast<size_t>(w) * h * 3 / 2, seed++);
      for (int order = 0; order < 3; ++order) {
        const size_t outBytes = static_cast<size_t>(w) * h * (order == 2 ? 4 : 3);
        Bytes expected(outBytes), actual(outBytes);
        jimgutil::ops::nv21ToPacked(ref(), frame.data(), w, h, expected.data(), order);
        jimgutil::ops::nv21ToPacked(fast(), frame.data(), w, h, actual.data(), order);
        ASSERT_EQ(expected, actual) << w << "x" << h << " order " << order;
      }
    }
  }
}

TEST_P(Fast, Nv21ToPackedIsExactForEveryLumaAndChroma) {
  // For each V: 256 pairs, one per U, and 128 chroma rows whose blocks hold
  // luma 0..255 between them, so every (Y, V, U) goes through the table.
  const int w = 512, h = 256;
  const size_t lumaBytes = static_cast<size_t>(w) * h;
  Bytes frame(lumaBytes * 3 / 2);
  // Row y holds 2y and 2y + 1 in turn, modulo 256. Chroma row k covers luma rows 2k and 2k + 1, so
  // its blocks hold 4k to 4k + 3: row 0 has 0 to 3, row 63 has 252 to 255, and from row 64 on the
  // values repeat.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) frame[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(2 * y + (x & 1));
  Bytes out(lumaBytes * 3);
  for (int v = 0; v < 256; ++v) {
    // Only the chroma half is rewritten for each V. A chroma row is 512 bytes, or 256 pairs, so
    // the pair index modulo 256 makes U equal to the block's column in every row.
    for (size_t i = lumaBytes; i < frame.size(); i += 2) {
      frame[i] = static_cast<uint8_t>(v);
      frame[i + 1] = static_cast<uint8_t>((i - lumaBytes) / 2 % 256);
    }
    jimgutil::ops::nv21ToPacked(fast(), frame.data(), w, h, out.data(), jimgutil::kernels::kRGB);
    ASSERT_EQ(imgutil_test::expectedPacked(frame, w, h, 0), out) << "V " << v;
  }
}

// The padding is w % 5 bytes, so width 30 has none and width 16 has one, which moves the start of
// the next row. The reference is then checked pixel by pixel from the first three bytes; with four
// bytes per pixel the last one must not affect the grey value.
TEST_P(Fast, GreyEqualsTheReferenceOnStridedRows) {
  uint32_t seed = 100;
  for (int bpp : {3, 4})
    for (int w : kWidths)
      for (int h : {1, 3}) {
        const int stride = w * bpp + (w % 5);  // some rows padded
        const Bytes src = randomBytes(static_cast<size_t>(stride) * h, seed++);
        Bytes expected(static_cast<size_t>(w) * h), actual(expected.size());
        jimgutil::ops::grey(ref(), src.data(), w, h, stride, bpp, expected.data());
        jimgutil::ops::grey(fast(), src.data(), w, h, stride, bpp, actual.data());
        ASSERT_EQ(expected, actual) << "bpp " << bpp << " " << w << "x" << h;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const uint8_t* p = &src[static_cast<size_t>(y) * stride + x * bpp];
            ASSERT_EQ(imgutil_test::expectedGrey(p[0], p[1], p[2]), expected[y * w + x]);
          }
      }
}

// Each reorder with the source byte every destination byte takes (-1: zero).
const struct ReorderKind {
  const char* name;
  jimgutil::ops::Reorder kind;
  int srcBpp;
  // The length of pick is also the number of bytes per destination pixel, which the test uses to
  // size its output. {2, 1, 0, -1} turns bytes 10, 20, 30 into 30, 20, 10, 0.
  std::vector<int> pick;
} kReorders[] = {
    {"swap3", jimgutil::ops::Reorder::kSwap3, 3, {2, 1, 0}},
    {"drop4", jimgutil::ops::Reorder::kDrop4, 4, {0, 1, 2}},
    {"dropSwap4", jimgutil::ops::Reorder::kDropSwap4, 4, {2, 1, 0}},
    {"widen3", jimgutil::ops::Reorder::kWiden3, 3, {0, 1, 2, -1}},
    {"widenSwap3", jimgutil::ops::Reorder::kWidenSwap3, 3, {2, 1, 0, -1}},
};

TEST_P(Fast, ReordersEqualTheReferenceOnStridedRows) {
  uint32_t seed = 300;
  for (const ReorderKind& r : kReorders)
    for (int w : kWidths)
      for (int h : {1, 2, 5})
        for (int pad : {0, 1, 7}) {
          const int stride = w * r.srcBpp + pad;  // padded rows start at odd offsets
          const Bytes src = randomBytes(static_cast<size_t>(stride) * h, seed++);
          const size_t outBytes = static_cast<size_t>(w) * h * r.pick.size();
          // The two outputs start with different fills, so a byte that neither table writes stays
          // 0xA5 in one and 0x5A in the other and fails the comparison. With equal fills such a
          // gap would go unnoticed.
          Bytes expected(outBytes, 0xA5), actual(outBytes, 0x5A);
          jimgutil::ops::reorder(ref(), r.kind, src.data(), w, h, stride, expected.data());
          jimgutil::ops::reorder(fast(), r.kind, src.data(), w, h, stride, actual.data());
          ASSERT_EQ(expected, actual) << r.name << " " << w << "x" << h << " pad " << pad;
          ASSERT_EQ(imgutil_test::expectedReorder(src, w, h, stride, r.srcBpp, r.pick), expected)
              << "reference: " << r.name << " " << w << "x" << h << " pad " << pad;
        }
}

TEST_P(Fast, Swap3InPlaceEqualsTheReferenceAndKeepsThePadding) {
  uint32_t seed = 400;
  for (int w : kWidths)
    for (int h : {1, 3})
      for (int pad : {0, 2, 5}) {
        const int stride = 3 * w + pad;
        const Bytes start = randomBytes(static_cast<size_t>(stride) * h, seed++);
        Bytes expected = start, actual = start;
        jimgutil::ops::swap3InPlace(ref(), expected.data(), w, h, stride);
        jimgutil::ops::swap3InPlace(fast(), actual.data(), w, h, stride);
        ASSERT_EQ(expected, actual) << w << "x" << h << " pad " << pad;
        for (int y = 0; y < h; ++y)
          for (int i = 0; i < stride; ++i) {
            const size_t at = static_cast<size_t>(y) * stride + i;
            // Mirrors the position inside a pixel: byte 3 comes from 5, byte 4 from itself and
            // byte 5 from 3. Bytes from 3 * w on are padding and must keep their own value.
            const size_t from = i >= 3 * w ? at : at - i % 3 + (2 - i % 3);
            ASSERT_EQ(start[from], expected[at]) << "reference: " << w << "x" << h << " pad " << pad << " byte " << at;
          }
      }
}

TEST_P(Fast, PackedToNv21EqualsTheReference) {
  uint32_t seed = 700;
  for (int w : kWidths) {
    if (w % 2 != 0) continue;
    for (int h : {2, 4, 6})
      for (int order = 0; order < 3; ++order) {
        const int bpp = order == 2 ? 4 : 3;
        // One byte in front, so that the pixels start at an odd address.
        const Bytes buffer = randomBytes(static_cast<size_t>(w) * h * bpp + 1, seed++);
        // The buffer was made one byte longer than the image, so the last pixel still lies inside
        // it after this shift.
        const uint8_t* src = buffer.data() + 1;
        const size_t outBytes = static_cast<size_t>(w) * h * 3 / 2;
        Bytes expected(outBytes, 0xA5), actual(outBytes, 0x5A);
        jimgutil::ops::packedToNv21(ref(), src, w, h, expected.data(), order);
        jimgutil::ops::packedToNv21(fast(), src, w, h, actual.data(), order);
        ASSERT_EQ(expected, actual) << w << "x" << h << " order " << order;
        ASSERT_EQ(imgutil_test::expectedNv21(src, w, h, order), expected)
            << "reference: " << w << "x" << h << " order " << order;
      }
  }
}

// The formula is compared with the fast table directly, without ref(), because the "scalar" run of
// the same test covers the reference.
TEST_P(Fast, PackedToNv21IsExactForEveryFirstAndSecondByte) {
  // 256 x 256 blocks; the bottom-right pixel of block (i, j) is c = i, d = j
  // and a chosen e, the other pixels random. Saturated colours (chroma past
  // 0 or 255) are among them.
  const int w = 512, h = 512;
  for (int order = 0; order < 3; ++order) {
    const int bpp = order == 2 ? 4 : 3;
    for (int e : {0, 1, 77, 128, 254, 255}) {
      Bytes src = randomBytes(static_cast<size_t>(w) * h * bpp, 1000 + 7 * order + e);
      for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j) {
          // Block (i, j) has its bottom-right pixel in row 2i + 1, column 2j + 1. For i = 1, j = 2
          // that is row 3, column 5, so pixel 3 * 512 + 5 = 1541. That pixel alone decides the
          // block's chroma pair, so it is the one that is set.
          uint8_t* p = &src[((2 * static_cast<size_t>(i) + 1) * w + 2 * j + 1) * bpp];
          // Order 1 stores the three bytes reversed, so c goes to byte 2 and e to byte 0. The
          // colour the converter sees is then the same in all three orders.
          p[order == 1 ? 2 : 0] = static_cast<uint8_t>(i);
          p[1] = static_cast<uint8_t>(j);
          p[order == 1 ? 0 : 2] = static_cast<uint8_t>(e);
        }
      Bytes actual(static_cast<size_t>(w) * h * 3 / 2);
      jimgutil::ops::packedToNv21(fast(), src.data(), w, h, actual.data(), order);
      ASSERT_EQ(imgutil_test::expectedNv21(src.data(), w, h, order), actual) << "order " << order << " e " << e;
    }
  }
}

// rotatePlane works in place with a scratch buffer as large as the image. The two tables share one
// scratch in turn, so a kernel must not rely on what it holds at entry. Each angle starts again
// from a fresh copy, since a quarter turn changes the layout to h wide and w high.
TEST_P(Fast, RotationsAndFlipsEqualTheReference) {
  uint32_t seed = 500;
  for (int es : {1, 2, 3, 4})
    for (int w : kWidths)
      for (int h : kHeights) {
        const Bytes start = randomBytes(static_cast<size_t>(w) * h * es, seed++);
        Bytes scratch(start.size());
        for (int angle : {90, 180, 270}) {
          Bytes expected = start, actual = start;
          jimgutil::ops::rotatePlane(ref(), expected.data(), w, h, es, angle, scratch.data());
          jimgutil::ops::rotatePlane(fast(), actual.data(), w, h, es, angle, scratch.data());
          ASSERT_EQ(expected, actual) << "es " << es << " " << w << "x" << h << " angle " << angle;
          ASSERT_EQ(imgutil_test::expectedRotate(start, w, h, es, angle), expected)
              << "reference: es " << es << " " << w << "x" << h << " angle " << angle;
        }
        Bytes expected = start, actual = start;
        jimgutil::ops::hflipPlane(ref(), expected.data(), w, h, es);
        jimgutil::ops::hflipPlane(fast(), actual.data(), w, h, es);
        ASSERT_EQ(expected, actual) << "hflip es " << es << " " << w << "x" << h;
        ASSERT_EQ(imgutil_test::expectedFlip(start, w, h, es, true), expected);
      }
}

TEST_P(Fast, KernelsAcceptUnalignedData) {
  // Elements of 2 and 4 bytes at an odd address.
  const int w = 37, h = 19;
  for (int es : {2, 4}) {
    // One extra byte makes room for the shift by one. The whole buffers are compared, so a table
    // that alone writes to the byte in front of the image is noticed too.
    const Bytes start = randomBytes(static_cast<size_t>(w) * h * es + 1, 900 + es);
    Bytes scratch(start.size());
    for (int angle : {90, 180, 270}) {
      Bytes expected = start, actual = start;
      jimgutil::ops::rotatePlane(ref(), expected.data() + 1, w, h, es, angle, scratch.data() + 1);
      jimgutil::ops::rotatePlane(fast(), actual.data() + 1, w, h, es, angle, scratch.data() + 1);
      ASSERT_EQ(expected, actual) << "es " << es << " angle " << angle;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, Fast, ::testing::ValuesIn(kTableNames),
                         [](const auto& info) { return info.param; });

// Compares addresses, not behaviour: active() must return the very table object that the getters
// hand out. On x86-64 AVX2 wins when its getter gives a table, otherwise SSE2, which is asserted
// first so that the fallback can't be null.
TEST(KernelTables, TheActiveTableIsTheBestAvailable) {
#if defined(__x86_64__)
  ASSERT_NE(jimgutil::kernels::sse2(), nullptr) << "SSE2 is the x86-64 baseline";
  const Table* best = jimgutil::kernels::avx2();
  if (best == nullptr) best = jimgutil::kernels::sse2();
#elif defined(__aarch64__)
  const Table* best = jimgutil::kernels::neon();
  ASSERT_NE(best, nullptr) << "NEON is the arm64 baseline";
#else
  const Table* best = &jimgutil::kernels::scalar();
#endif
  EXPECT_EQ(best, &jimgutil::kernels::active()) << "active: " << jimgutil::kernels::active().name;
}

}  // namespace
