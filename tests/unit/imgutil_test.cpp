// The exported image utilities: worked values, check order, untouched buffers
// on failure, NV21 geometry and round trips.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "imgutil/jimgutil.h"
#include "imgutil_test_util.h"

// The allocation-failure test asks for more memory than exists; under
// AddressSanitizer that must come back as a null pointer, as it does in a
// normal build, instead of aborting the test.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  // The sanitizer runtime calls this function by its fixed name at startup, hence the C linkage
  // and the attributes that keep the symbol visible. In a build without AddressSanitizer nothing
  // here calls it.
  return "allocator_may_return_null=1";
}

namespace {

using imgutil_test::Bytes;
using imgutil_test::randomBytes;

// Output buffers are filled with this value before a call that should fail, so a changed byte
// proves a write. It also proves that a successful call really stored a zero where zero is
// expected.
constexpr uint8_t kSentinel = 0xA5;

// A 2x2 NV21 frame of one luma value and one chroma pair.
Bytes uniformFrame(uint8_t y, uint8_t v, uint8_t u) { return {y, y, y, y, v, u}; }

// ---- NV21 to packed pixels ----

struct ColourCase {
  // The inputs are listed as Y, V, U because NV21 stores V before U; the expected colour follows
  // as R, G, B whatever the byte order of the output.
  uint8_t y, v, u;
  uint8_t r, g, b;
};

// Named for the NV21 values and the colour they give.
std::string colourName(const ColourCase& c) {
  // gtest accepts only letters, digits and underscores in the name of a parameterised case, so the
  // values are joined without other signs. Two cases with equal values would give a duplicate
  // name, which gtest rejects.
  return "Y" + std::to_string(c.y) + "V" + std::to_string(c.v) + "U" + std::to_string(c.u) + "_is_R" +
         std::to_string(c.r) + "G" + std::to_string(c.g) + "B" + std::to_string(c.b);
}

void PrintTo(const ColourCase& c, std::ostream* out) { *out << colourName(c); }

class Nv21Colour : public ::testing::TestWithParam<ColourCase> {};

// A uniform 2x2 frame is one block, so its four pixels must come out equal. The BGR result is the
// RGB one reversed, and the fourth RGBA byte must be a written 0, which the sentinel fill makes
// visible.
TEST_P(Nv21Colour, AllThreeOrdersGiveTheWorkedValue) {
  const ColourCase c = GetParam();
  const Bytes frame = uniformFrame(c.y, c.v, c.u);
  Bytes rgb(12), bgr(12), rgba(16, kSentinel);
  ASSERT_EQ(0, jimgutil_NV212RGB(frame.data(), 6, 2, 2, rgb.data(), 12));
  ASSERT_EQ(0, jimgutil_NV212BGR(frame.data(), 6, 2, 2, bgr.data(), 12));
  ASSERT_EQ(0, jimgutil_NV212RGBA(frame.data(), 6, 2, 2, rgba.data(), 16));
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(Bytes({c.r, c.g, c.b}), Bytes(rgb.begin() + 3 * p, rgb.begin() + 3 * p + 3)) << "pixel " << p;
    EXPECT_EQ(Bytes({c.b, c.g, c.r}), Bytes(bgr.begin() + 3 * p, bgr.begin() + 3 * p + 3)) << "pixel " << p;
    EXPECT_EQ(Bytes({c.r, c.g, c.b, 0}), Bytes(rgba.begin() + 4 * p, rgba.begin() + 4 * p + 4)) << "pixel " << p;
  }
}

// With both chroma bytes at 128 the colour equals the luma, as for Y 0 and Y 255. V 255 with U 0
// drives red to 255 and blue to 0, the two ends of the byte range. In the last case both chroma
// bytes are one below neutral, and red and blue drop by two, from 50 to 48.
INSTANTIATE_TEST_SUITE_P(WorkedValues, Nv21Colour,
                         ::testing::Values(ColourCase{100, 120, 140, 86, 95, 116},
                                           ColourCase{128, 255, 0, 255, 175, 0},
                                           ColourCase{0, 128, 128, 0, 0, 0},
                                           ColourCase{255, 128, 128, 255, 255, 255},
                                           // floor, not truncation, of negative terms
                                           ColourCase{50, 127, 127, 48, 52, 48}),
                         [](const auto& info) { return colourName(info.param); });

// Uniform frames can't show a pixel that takes its neighbour's pair, so this one is random with
// four blocks. The pixel in column 3, row 1 belongs to the second block of the top row, whose V
// and U are bytes 18 and 19, behind 16 bytes of luma.
TEST(Nv21ToPacked, EachPixelTakesThePairOfItsBlock) {
  // 4x4 frame, four different pairs; the pixel's own luma and its block's pair.
  const int w = 4, h = 4;
  Bytes frame = randomBytes(w * h * 3 / 2, 7);
  Bytes rgb(w * h * 3);
  ASSERT_EQ(0, jimgutil_NV212RGB(frame.data(), frame.size(), w, h, rgb.data(), rgb.size()));
  EXPECT_EQ(imgutil_test::expectedPacked(frame, w, h, 0), rgb);
}

// ---- checks of the NV21 converters ----

using Nv21Converter = int (*)(const unsigned char*, int, int, int, unsigned char*, int);

// One row drives all three converters, with a separate expected code for each because they don't
// agree on every failure.
struct ConverterCheck {
  std::string name;
  bool nullIn, nullOut;
  int length, width, height, outLength;
  int rgb, bgr, rgba;  // expected codes; RGBA gets outLength * 4 / 3
};

// Test output names the case, not the bytes of its parameter.
void PrintTo(const ConverterCheck& c, std::ostream* out) { *out << c.name; }

class Nv21ConverterChecks : public ::testing::TestWithParam<ConverterCheck> {};

TEST_P(Nv21ConverterChecks, CodeInCheckOrderAndBuffersUntouched) {
  const ConverterCheck c = GetParam();
  // RGBA needs four bytes where the others need three, so 24 becomes 32. The product is formed in
  // 64 bits because four times INT_MAX doesn't fit in an int.
  const struct {
    Nv21Converter fn;
    int outLength, expected;
  } calls[] = {{jimgutil_NV212RGB, c.outLength, c.rgb},
               {jimgutil_NV212BGR, c.outLength, c.bgr},
               {jimgutil_NV212RGBA, static_cast<int>(static_cast<int64_t>(c.outLength) * 4 / 3), c.rgba}};
  for (const auto& call : calls) {
    // Both buffers are 64 bytes whatever lengths the case claims. A refused call must therefore
    // decide from the numbers alone, before it reads or writes: the claimed sizes can be far
    // larger than the memory behind the pointers.
    Bytes in(64, 0x40), out(64, kSentinel);
    const Bytes inBefore = in;
    const int rc = call.fn(c.nullIn ? nullptr : in.data(), c.length, c.width, c.height,
                           c.nullOut ? nullptr : out.data(), call.outLength);
    EXPECT_EQ(call.expected, rc) << c.name;
    EXPECT_EQ(inBefore, in);
    if (rc != 0) {
      EXPECT_EQ(Bytes(64, kSentinel), out) << c.name << ": output written on failure";
    }
  }
}

// The codes are -1 for a null pointer, -2 for bad dimensions or input length, -3 for the output
// length and -6 for an odd side; BGR reports a wrong output length as -2. Null comes before sizes,
// and input before output. The odd cases have matching counts (3 * 2 * 3 / 2 = 9 in, 18 out), so
// only the parity can refuse them. Zero width is refused although every count matches at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Nv21ConverterChecks,
    ::testing::Values(
        ConverterCheck{"ok", false, false, 12, 4, 2, 24, 0, 0, 0},
        ConverterCheck{"null_input", true, false, 12, 4, 2, 24, -1, -1, -1},
        ConverterCheck{"null_output", false, true, 12, 4, 2, 24, -1, -1, -1},
        ConverterCheck{"null_before_sizes", true, true, 5, 4, 2, 7, -1, -1, -1},
        ConverterCheck{"input_one_short", false, false, 11, 4, 2, 24, -2, -2, -2},
        ConverterCheck{"input_before_output", false, false, 11, 4, 2, 7, -2, -2, -2},
        // RGB/BGR get 32 (W*H*4); RGBA gets 42 (neither W*H*4 nor W*H*3)
        ConverterCheck{"output_wrong", false, false, 12, 4, 2, 32, -3, -2, -3},
        ConverterCheck{"zero_width", false, false, 0, 0, 2, 0, -2, -2, -2},
        // both negative: the product is positive and would match
        ConverterCheck{"negative_dimensions", false, false, 12, -4, -2, 24, -2, -2, -2},
        // 65536 * 65536 wraps to 0 in 32 bits; the byte counts 0 would match
        ConverterCheck{"overflowing_dimensions", false, false, 0, 65536, 65536, 0, -2, -2, -2},
        ConverterCheck{"count_past_int", false, false, INT_MAX, 46341, 46341, INT_MAX, -2, -2, -2},
        ConverterCheck{"odd_width", false, false, 9, 3, 2, 18, -6, -6, -6},
        ConverterCheck{"odd_height", false, false, 9, 2, 3, 18, -6, -6, -6}),
    [](const auto& info) { return info.param.name; });

TEST(Nv21ToPacked, RgbaOfBlackFrameIsAllZero) {
  const int w = 6, h = 4;
  Bytes frame(w * h, 0);
  // Growing the vector fills only the new bytes, so the 24 luma bytes stay 0 and the 12 chroma
  // bytes become the neutral 128. The fourth byte of each pixel must be 0 too, not an opaque 255.
  frame.resize(w * h * 3 / 2, 128);
  Bytes rgba(w * h * 4, kSentinel);
  ASSERT_EQ(0, jimgutil_NV212RGBA(frame.data(), frame.size(), w, h, rgba.data(), rgba.size()));
  EXPECT_EQ(Bytes(w * h * 4, 0), rgba);
}

// ---- NV21 geometry ----

TEST(Nv21Rotate, Rotating4x2By90MovesColumnsAndKeepsPairsTogether) {
  Bytes frame = {1, 2, 3, 4,  //
                 5, 6, 7, 8,  //
                 10, 11, 12, 13};
  // Width and height are those before the turn. The call has no way to hand back the new ones, so
  // the caller must treat the frame as 2x4 from here on.
  ASSERT_EQ(0, jimgutil_nv21Rotate(frame.data(), 12, 4, 2, 90));
  // Now 2 wide and 4 high: luma row 0 is old column 0 from the bottom up;
  // the two pairs are stacked, V still before U.
  EXPECT_EQ(Bytes({5, 1, 6, 2, 7, 3, 8, 4, 10, 11, 12, 13}), frame);
}

// At 270 degrees the last column becomes the first row, read from the top: 4, 8, 12, 16. The
// chroma plane turns as a 2x2 grid of pairs, so 22, 23 and 26, 27 come first. At 180 degrees the
// luma bytes are reversed but the chroma only pair by pair: 26, 27 and not 27, 26.
TEST(Nv21Rotate, Rotating4x4By270And180) {
  Bytes frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,  //
                 20, 21, 22, 23,                                          //
                 24, 25, 26, 27};
  Bytes r270 = frame, r180 = frame;
  ASSERT_EQ(0, jimgutil_nv21Rotate(r270.data(), 24, 4, 4, 270));
  EXPECT_EQ(Bytes({4, 8, 12, 16, 3, 7, 11, 15, 2, 6, 10, 14, 1, 5, 9, 13, 22, 23, 26, 27, 20, 21, 24, 25}), r270);
  ASSERT_EQ(0, jimgutil_nv21Rotate(r180.data(), 24, 4, 4, 180));
  EXPECT_EQ(Bytes({16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 26, 27, 24, 25, 22, 23, 20, 21}), r180);
}

// A 4x2 frame has a single chroma row of two pairs. The horizontal mirror swaps those pairs
// without swapping V and U, and the vertical mirror has no other row to exchange it with, so the
// chroma stays as it is.
TEST(Nv21Flip, MirrorsBothPlanesKeepingPairsTogether) {
  const Bytes frame = {1, 2, 3, 4, 5, 6, 7, 8, 20, 21, 22, 23};
  Bytes h = frame, v = frame;
  ASSERT_EQ(0, jimgutil_nv21Hflip(h.data(), 12, 4, 2));
  EXPECT_EQ(Bytes({4, 3, 2, 1, 8, 7, 6, 5, 22, 23, 20, 21}), h);
  ASSERT_EQ(0, jimgutil_nv21Vflip(v.data(), 12, 4, 2));
  EXPECT_EQ(Bytes({5, 6, 7, 8, 1, 2, 3, 4, 20, 21, 22, 23}), v);
}

// The steps share one frame: each round trip starts from what the last one left, which should be
// the original. The checks are non-fatal, so after one failure the later ones may fail just
// because of it.
TEST(Nv21Rotate, RoundTripsGiveBackTheFrame) {
  const int w = 38, h = 22;  // no multiple of any vector width
  const Bytes start = randomBytes(w * h * 3 / 2, 11);
  const int n = static_cast<int>(start.size());

  Bytes f = start;
  for (int i = 0; i < 4; ++i) {
    const bool even = i % 2 == 0;
    // Every quarter turn swaps the sides, so the frame is 38x22 before turns 0 and 2 and 22x38
    // before turns 1 and 3. Passing the original sides each time would scramble it.
    ASSERT_EQ(0, jimgutil_nv21Rotate(f.data(), n, even ? w : h, even ? h : w, 90));
    // One to three quarter turns must differ from the start. Without this check a rotation that
    // did nothing would pass the round trip.
    if (i < 3) {
      EXPECT_NE(start, f);
    }
  }
  EXPECT_EQ(start, f) << "four quarter turns";

  ASSERT_EQ(0, jimgutil_nv21Rotate(f.data(), n, w, h, 180));
  ASSERT_EQ(0, jimgutil_nv21Rotate(f.data(), n, w, h, 180));
  EXPECT_EQ(start, f) << "two half turns";

  // The quarter turn leaves the frame 22 wide and 38 high, so the turn back is given h before w.
  ASSERT_EQ(0, jimgutil_nv21Rotate(f.data(), n, w, h, 90));
  ASSERT_EQ(0, jimgutil_nv21Rotate(f.data(), n, h, w, 270));
  EXPECT_EQ(start, f) << "90 then 270";

  ASSERT_EQ(0, jimgutil_nv21Hflip(f.data(), n, w, h));
  ASSERT_EQ(0, jimgutil_nv21Vflip(f.data(), n, w, h));
  Bytes r180 = start;
  ASSERT_EQ(0, jimgutil_nv21Rotate(r180.data(), n, w, h, 180));
  EXPECT_EQ(r180, f) << "both mirrors are a half turn";
}

using Nv21Geometry = std::function<int(unsigned char*, int, int, int)>;

// The six expected codes belong to the six calls made with the same pointer and sizes: four angles
// and two mirrors.
struct GeometryCheck {
  std::string name;
  bool null;
  int length, width, height;
  int rotate90, rotate0, rotate360, rotateMinus90, hflip, vflip;
};

// Test output names the case, not the bytes of its parameter.
void PrintTo(const GeometryCheck& c, std::ostream* out) { *out << c.name; }

class Nv21GeometryChecks : public ::testing::TestWithParam<GeometryCheck> {};

TEST_P(Nv21GeometryChecks, CodeAndFrameUntouchedOnFailure) {
  const GeometryCheck c = GetParam();
  // The lambdas fix the angle, so rotations and mirrors share one signature and one loop. The
  // order of the entries has no effect, since every call gets a new frame.
  const struct {
    Nv21Geometry fn;
    int expected;
  } calls[] = {
      {[](unsigned char* p, int n, int w, int h) { return jimgutil_nv21Rotate(p, n, w, h, 90); }, c.rotate90},
      {[](unsigned char* p, int n, int w, int h) { return jimgutil_nv21Rotate(p, n, w, h, 0); }, c.rotate0},
      {[](unsigned char* p, int n, int w, int h) { return jimgutil_nv21Rotate(p, n, w, h, 360); }, c.rotate360},
      {[](unsigned char* p, int n, int w, int h) { return jimgutil_nv21Rotate(p, n, w, h, -90); }, c.rotateMinus90},
      {jimgutil_nv21Hflip, c.hflip},
      {jimgutil_nv21Vflip, c.vflip}};
  for (const auto& call : calls) {
    Bytes frame = randomBytes(64, 3);
    const Bytes before = frame;
    const int rc = call.fn(c.null ? nullptr : frame.data(), c.length, c.width, c.height);
    EXPECT_EQ(call.expected, rc) << c.name;
    if (rc != 0) {
      EXPECT_EQ(before, frame) << c.name;
    }
  }
}

// Null is reported before anything else and sizes before the angle: a frame one byte short gives
// -2 even at 360 degrees. The angle comes before the parity, so an odd frame gives -5 at 360 and
// -6 only at 90. Angles aren't reduced: 360 is not taken as 0, nor -90 as 270.
INSTANTIATE_TEST_SUITE_P(
    Cases, Nv21GeometryChecks,
    ::testing::Values(GeometryCheck{"ok", false, 12, 4, 2, 0, 0, -5, -5, 0, 0},
                      GeometryCheck{"null", true, 12, 4, 2, -1, -1, -1, -1, -1, -1},
                      GeometryCheck{"one_byte_short", false, 11, 4, 2, -2, -2, -2, -2, -2, -2},
                      GeometryCheck{"negative_dimensions", false, 12, -4, -2, -2, -2, -2, -2, -2, -2},
                      GeometryCheck{"overflowing_dimensions", false, 0, 65536, 65536, -2, -2, -2, -2, -2, -2},
                      // angle 0 touches nothing, so an odd frame passes it
                      GeometryCheck{"odd_width", false, 9, 3, 2, -6, 0, -5, -5, -6, -6},
                      GeometryCheck{"odd_height", false, 9, 2, 3, -6, 0, -5, -5, -6, -6}),
    [](const auto& info) { return info.param.name; });

// The table above checks only the return code of a successful angle 0; the unchanged bytes are
// checked here.
TEST(Nv21Rotate, AngleZeroChangesNothing) {
  Bytes frame = randomBytes(24, 5);
  const Bytes before = frame;
  EXPECT_EQ(0, jimgutil_nv21Rotate(frame.data(), 24, 4, 4, 0));
  EXPECT_EQ(before, frame);
}

// ---- kernels and their exported wrappers ----

TEST(Kernels, RotatingA3x3ImageBy180ReversesTheMiddleRowToo) {
  // With an odd height the middle row has no partner row and must be reversed in itself, 4, 5, 6
  // to 6, 5, 4. Code that only exchanges rows from the outside in would leave it as it was.
  Bytes img = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(0, jimgutil_rotate(img.data(), 9, 3, 3, 1, 180));
  EXPECT_EQ(Bytes({9, 8, 7, 6, 5, 4, 3, 2, 1}), img);
}

// Both sides are odd, so a middle row and a middle column take part. These functions take no
// buffer length, unlike the jimgutil_ wrappers, so the caller must supply w * h * es bytes. The
// bytes are checked against the restated formula, because a round trip alone can't tell a wrong
// but reversible move.
TEST(Kernels, EveryElementSizeAndAngleMovesWholeElements) {
  const int w = 5, h = 3;
  for (int es = 1; es <= 4; ++es) {
    const Bytes start = randomBytes(w * h * es, 20 + es);
    for (int angle : {90, 180, 270}) {
      Bytes img = start;
      ASSERT_EQ(0, jimgutil::rotate(img.data(), w, h, es, angle));
      EXPECT_EQ(imgutil_test::expectedRotate(start, w, h, es, angle), img) << "es " << es << " angle " << angle;
    }
    Bytes hf = start, vf = start;
    ASSERT_EQ(0, jimgutil::hflip(hf.data(), w, h, es));
    EXPECT_EQ(imgutil_test::expectedFlip(start, w, h, es, true), hf) << "es " << es;
    ASSERT_EQ(0, jimgutil::vflip(vf.data(), w, h, es));
    EXPECT_EQ(imgutil_test::expectedFlip(start, w, h, es, false), vf) << "es " << es;
  }
}

TEST(Kernels, RoundTripsForEveryElementSize) {
  const int w = 13, h = 7;
  for (int es = 1; es <= 4; ++es) {
    const Bytes start = randomBytes(w * h * es, 40 + es);
    const int n = w * h * es;
    Bytes img = start;
    // Odd turns start from an image that is 7 wide and 13 high, so the sides are swapped for them.
    // The byte count n is the same in either position.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, jimgutil_rotate(img.data(), n, i % 2 ? h : w, i % 2 ? w : h, es, 90));
    EXPECT_EQ(start, img) << "es " << es;
    ASSERT_EQ(0, jimgutil_rotate(img.data(), n, w, h, es, 270));
    ASSERT_EQ(0, jimgutil_rotate(img.data(), n, h, w, es, 90));
    EXPECT_EQ(start, img) << "es " << es;
    // A mirror is its own inverse, so each pair of calls must cancel out. A mirror that did
    // nothing would pass here too; the test before this one rules that out.
    ASSERT_EQ(0, jimgutil_hflip(img.data(), n, w, h, es));
    ASSERT_EQ(0, jimgutil_hflip(img.data(), n, w, h, es));
    ASSERT_EQ(0, jimgutil_vflip(img.data(), n, w, h, es));
    ASSERT_EQ(0, jimgutil_vflip(img.data(), n, w, h, es));
    EXPECT_EQ(start, img) << "es " << es;
  }
}

// There is no length field because the functions under test take none.
struct KernelCheck {
  std::string name;
  bool null;
  int width, height, elementSize, angle;
  int rotate, hflip, vflip;
};

// Test output names the case, not the bytes of its parameter.
void PrintTo(const KernelCheck& c, std::ostream* out) { *out << c.name; }

class KernelChecks : public ::testing::TestWithParam<KernelCheck> {};

// A refused call must leave the data alone, and so must a successful turn by 0. The image is
// restored between the calls, since a successful one changes it and the next comparison would then
// blame the wrong function.
TEST_P(KernelChecks, CodeAndDataUntouchedOnFailure) {
  const KernelCheck c = GetParam();
  Bytes img = randomBytes(64, 9);
  const Bytes before = img;
  void* data = c.null ? nullptr : img.data();
  EXPECT_EQ(c.rotate, jimgutil::rotate(data, c.width, c.height, c.elementSize, c.angle)) << c.name;
  if (c.rotate != 0 || c.angle == 0) {
    EXPECT_EQ(before, img) << c.name;
  }
  img = before;
  EXPECT_EQ(c.hflip, jimgutil::hflip(data, c.width, c.height, c.elementSize)) << c.name;
  if (c.hflip != 0) {
    EXPECT_EQ(before, img) << c.name;
  }
  img = before;
  EXPECT_EQ(c.vflip, jimgutil::vflip(data, c.width, c.height, c.elementSize)) << c.name;
  if (c.vflip != 0) {
    EXPECT_EQ(before, img) << c.name;
  }
}

// A bad element size and a bad angle both give -8 here, where the exported wrappers tell them
// apart as -4 and -5. The null case also has a bad element size and angle, which shows that null
// is checked first. The mirrors take no angle, so an angle of 360 fails only the rotation.
INSTANTIATE_TEST_SUITE_P(Cases, KernelChecks,
                         ::testing::Values(KernelCheck{"ok", false, 4, 4, 2, 90, 0, 0, 0},
                                           KernelCheck{"angle_zero", false, 4, 4, 2, 0, 0, 0, 0},
                                           KernelCheck{"null", true, 4, 4, 5, 45, -1, -1, -1},
                                           KernelCheck{"element_size_5", false, 4, 4, 5, 90, -8, -8, -8},
                                           KernelCheck{"element_size_0", false, 4, 4, 0, 90, -8, -8, -8},
                                           KernelCheck{"angle_360", false, 4, 4, 1, 360, -8, 0, 0},
                                           KernelCheck{"angle_minus_90", false, 4, 4, 1, -90, -8, 0, 0},
                                           KernelCheck{"zero_width", false, 0, 4, 1, 90, -2, -2, -2},
                                           KernelCheck{"negative_height", false, 4, -4, 1, 90, -2, -2, -2}),
                         [](const auto& info) { return info.param.name; });

TEST(Kernels, ScratchThatCannotBeAllocatedLeavesTheDataUntouched) {
  // 2^30 x 2^30 four-byte elements: no machine has that scratch memory.
  Bytes img = randomBytes(64, 13);
  const Bytes before = img;
  // 2^60 elements of four bytes are 2^62 bytes, which still fits in a 64-bit size, so it is the
  // allocation that must fail and give -7. The real buffer has 64 bytes, so the scratch has to be
  // obtained before any element is read or moved.
  EXPECT_EQ(-7, jimgutil::rotate(img.data(), 1 << 30, 1 << 30, 4, 90));
  EXPECT_EQ(-7, jimgutil::rotate(img.data(), 1 << 30, 1 << 30, 4, 270));
  EXPECT_EQ(before, img);
}

// Adds the byte count that the exported wrappers require; it must equal width * height *
// elementSize.
struct WrapperCheck {
  std::string name;
  bool null;
  int length, width, height, elementSize, angle;
  int rotate, hflip, vflip;
};

// Test output names the case, not the bytes of its parameter.
void PrintTo(const WrapperCheck& c, std::ostream* out) { *out << c.name; }

class WrapperChecks : public ::testing::TestWithParam<WrapperCheck> {};

// Follows the same pattern as the kernel checks, with the image restored before each mirror. A
// success is judged here only by its code, except that a turn by 0 must also keep the bytes.
TEST_P(WrapperChecks, CodeAndBufferUntouchedOnFailure) {
  const WrapperCheck c = GetParam();
  Bytes img = randomBytes(64, 17);
  const Bytes before = img;
  unsigned char* data = c.null ? nullptr : img.data();
  EXPECT_EQ(c.rotate, jimgutil_rotate(data, c.length, c.width, c.height, c.elementSize, c.angle)) << c.name;
  if (c.rotate != 0 || c.angle == 0) {
    EXPECT_EQ(before, img) << c.name;
  }
  img = before;
  EXPECT_EQ(c.hflip, jimgutil_hflip(data, c.length, c.width, c.height, c.elementSize)) << c.name;
  if (c.hflip != 0) {
    EXPECT_EQ(before, img) << c.name;
  }
  img = before;
  EXPECT_EQ(c.vflip, jimgutil_vflip(data, c.length, c.width, c.height, c.elementSize)) << c.name;
  if (c.vflip != 0) {
    EXPECT_EQ(before, img) << c.name;
  }
}

// The checks run in the order null, count, element size, angle. A length of 1 with element size 7
// gives -2, while 40 = 4 * 2 * 5 passes the count and gives -4, even with a bad angle. Element
// size 0 matches a count of 0 and reaches -4 as well, but a height of 0 gives -2 although 0 bytes
// match it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapperChecks,
    ::testing::Values(WrapperCheck{"ok", false, 48, 4, 4, 3, 270, 0, 0, 0},
                      WrapperCheck{"angle_zero", false, 48, 4, 4, 3, 0, 0, 0, 0},
                      WrapperCheck{"null", true, 1, 4, 4, 0, 45, -1, -1, -1},
                      WrapperCheck{"count_mismatch", false, 47, 4, 4, 3, 90, -2, -2, -2},
                      WrapperCheck{"count_before_element_size", false, 1, 4, 4, 7, 90, -2, -2, -2},
                      WrapperCheck{"element_size_0_count_0", false, 0, 4, 2, 0, 90, -4, -4, -4},
                      WrapperCheck{"element_size_5", false, 40, 4, 2, 5, 90, -4, -4, -4},
                      WrapperCheck{"element_size_before_angle", false, 40, 4, 2, 5, 45, -4, -4, -4},
                      WrapperCheck{"angle_45", false, 48, 4, 4, 3, 45, -5, 0, 0},
                      WrapperCheck{"angle_minus_90", false, 16, 4, 4, 1, -90, -5, 0, 0},
                      WrapperCheck{"zero_height", false, 0, 4, 0, 1, 90, -2, -2, -2},
                      WrapperCheck{"negative_dimensions", false, 16, -4, -4, 1, 90, -2, -2, -2},
                      WrapperCheck{"overflowing_dimensions", false, 0, 65536, 65536, 1, 90, -2, -2, -2}),
    [](const auto& info) { return info.param.name; });

// ---- channel reordering and grey ----

using Strided = int (*)(const unsigned char*, int, int, int, int, unsigned char*, int);

// An expected 0 in pixelOut means that the function writes a zero byte there; other values name
// the source byte by its tens digit.
struct ReorderCase {
  std::string name;
  Strided fn;
  int srcBpp, dstBpp;
  Bytes pixelOut;  // of source pixel bytes 10, 20, 30 (, 40)
};

// Test output names the case, not the bytes of its parameter.
void PrintTo(const ReorderCase& c, std::ostream* out) { *out << c.name; }

class Reorder : public ::testing::TestWithParam<ReorderCase> {};

// Two rows of three pixels with two padding bytes after each row.
Bytes paddedSource(int bpp, int w, int h, int stride) {
  // Byte b of a pixel is 10 * (b + 1) + x + 3 * y, so byte 1 of pixel (2, 1) is 20 + 2 + 3 = 25.
  // In a 3x2 image the last part is at most 5, so the channels keep apart: 10 to 15, 20 to 25 and
  // so on. The padding value 0xEE lies outside these ranges and would stand out in a result.
  Bytes src(static_cast<size_t>(stride) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < bpp; ++b) src[y * stride + x * bpp + b] = static_cast<uint8_t>(10 * (b + 1) + x + 3 * y);
  return src;
}

TEST_P(Reorder, MapsEveryPixelOfAStridedSource) {
  const ReorderCase c = GetParam();
  const int w = 3, h = 2, stride = w * c.srcBpp + 2;
  const Bytes src = paddedSource(c.srcBpp, w, h, stride);
  Bytes dst(w * h * c.dstBpp, kSentinel);
  ASSERT_EQ(0, c.fn(src.data(), src.size(), w, h, stride, dst.data(), dst.size()));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < c.dstBpp; ++b) {
        // The shift x + 3 * y identifies the pixel, so a misplaced pixel fails as clearly as a
        // wrong channel. When 30 comes first, pixel (1, 1) must start with 34. A zero byte gets no
        // shift.
        const int expected = c.pixelOut[b] == 0 ? 0 : c.pixelOut[b] + x + 3 * y;
        EXPECT_EQ(expected, dst[(y * w + x) * c.dstBpp + b]) << c.name << " pixel " << x << "," << y << " byte " << b;
      }
}

TEST_P(Reorder, ChecksInOrderAndWritesNothingOnFailure) {
  const ReorderCase c = GetParam();
  const int w = 3, h = 2, stride = w * c.srcBpp;
  const Bytes src = paddedSource(c.srcBpp, w, h, stride);
  const int n = static_cast<int>(src.size()), out = w * h * c.dstBpp;
  // Most rows spoil one argument and keep the others consistent. A stride one too small comes with
  // n - h source bytes, exactly (stride - 1) * h, so only the stride check can refuse it. 7 -
  // dstBpp swaps 3 and 4, giving the length that suits the other pixel size: 24 bytes where 18 are
  // needed, or the reverse.
  const struct {
    const char* what;
    const unsigned char* src;
    int srcLength, width, stride;
    bool nullDst;
    int dstLength, expected;
  } cases[] = {{"null source", nullptr, n, w, stride, false, out, -1},
               {"null destination", src.data(), n, w, stride, true, out, -1},
               {"stride below width", src.data(), n - h, w, stride - 1, false, out, -2},
               {"count not stride x height", src.data(), n - 1, w, stride, false, out, -2},
               {"source before destination", src.data(), n - 1, w, stride, false, out + 1, -2},
               {"zero width", src.data(), n, 0, stride, false, 0, -2},
               {"destination count", src.data(), n, w, stride, false, out + 1, -3},
               {"destination of the other size", src.data(), n, w, stride, false, w * h * (7 - c.dstBpp), -3}};
  for (const auto& k : cases) {
    // The largest destination length claimed below is 25 bytes, so 32 holds it, and a stray write
    // lands inside the buffer where the comparison finds it.
    Bytes dst(32, kSentinel);
    EXPECT_EQ(k.expected, c.fn(k.src, k.srcLength, k.width, h, k.stride, k.nullDst ? nullptr : dst.data(), k.dstLength))
        << c.name << ": " << k.what;
    EXPECT_EQ(Bytes(32, kSentinel), dst) << c.name << ": " << k.what;
  }
}

// The functions that widen a pixel put 0 in the fourth byte, not an opaque 255. Those that narrow
// it drop the source byte 40, so it has no place in pixelOut.
INSTANTIATE_TEST_SUITE_P(Functions, Reorder,
                         ::testing::Values(ReorderCase{"RGBA2BGR", jimgutil_RGBA2BGR, 4, 3, {30, 20, 10}},
                                           ReorderCase{"RGBA2RGB", jimgutil_RGBA2RGB, 4, 3, {10, 20, 30}},
                                           ReorderCase{"RGB2BGR", jimgutil_RGB2BGR, 3, 3, {30, 20, 10}},
                                           ReorderCase{"BGR2RGBA", jimgutil_BGR2RGBA, 3, 4, {30, 20, 10, 0}},
                                           ReorderCase{"RGB2RGBA", jimgutil_RGB2RGBA, 3, 4, {10, 20, 30, 0}}),
                         [](const auto& info) { return info.param.name; });

TEST(Grey, WorkedValuesOfRgbaPixels) {
  // White, then the first, second and third channel alone, each with a fourth byte of 255 that
  // must not count. Rounding each channel by itself would make white 75 + 149 + 29 = 253; the
  // expected 255 needs the rounding to be done on the sum.
  const Bytes src = {255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
  Bytes grey(4);
  ASSERT_EQ(0, jimgutil_RGBA2GRAY(src.data(), 16, 4, 1, 16, grey.data(), 4));
  EXPECT_EQ(Bytes({255, 75, 149, 29}), grey);
}

// The stride is 11 for nine bytes of pixels, so the second row starts at byte 11. A function that
// ignored the stride would start it at byte 9 and mix 0xEE into the grey values.
TEST(Grey, StridedRgbSourceSkipsThePadding) {
  const int w = 3, h = 2, stride = 3 * w + 2;
  const Bytes src = paddedSource(3, w, h, stride);
  Bytes grey(w * h, kSentinel);
  ASSERT_EQ(0, jimgutil_RGB2GRAY(src.data(), src.size(), w, h, stride, grey.data(), grey.size()));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &src[y * stride + x * 3];
      EXPECT_EQ(imgutil_test::expectedGrey(p[0], p[1], p[2]), grey[y * w + x]);
    }
}

TEST(Grey, ChecksInOrder) {
  Bytes src(24, 1), dst(8, kSentinel);
  EXPECT_EQ(-1, jimgutil_RGB2GRAY(nullptr, 24, 4, 2, 12, dst.data(), 8));
  // 12 * 2 = 24 matches the source count, so it is the stride that is refused: four pixels of four
  // bytes need at least 16.
  EXPECT_EQ(-2, jimgutil_RGBA2GRAY(src.data(), 24, 4, 2, 12, dst.data(), 8));  // stride < 4 * 4
  // The destination takes one byte per pixel, so 8 is right here and 24, the size of the source,
  // is refused.
  EXPECT_EQ(-3, jimgutil_RGB2GRAY(src.data(), 24, 4, 2, 12, dst.data(), 24));
  EXPECT_EQ(Bytes(8, kSentinel), dst);
}

TEST(Swap3Byte, ExchangesTheOuterBytesOfEachPixelOnly) {
  // Two pixels take six bytes and the stride is 8, so each row ends in two bytes that must survive
  // the swap.
  const int w = 2, h = 2, stride = 8;
  Bytes buf = {1, 2, 3, 4, 5, 6, 0xEE, 0xEF, 7, 8, 9, 10, 11, 12, 0xEE, 0xEF};
  ASSERT_EQ(0, jimgutil_swap3byte(buf.data(), 16, w, h, stride));
  EXPECT_EQ(Bytes({3, 2, 1, 6, 5, 4, 0xEE, 0xEF, 9, 8, 7, 12, 11, 10, 0xEE, 0xEF}), buf);
  const Bytes before = buf;
  // The failures run on the swapped buffer and must leave it as it is. Stride 5 is below the six
  // bytes of a row, 15 isn't 8 * 2, and a width of 0 is refused although stride and count agree
  // with it.
  EXPECT_EQ(-1, jimgutil_swap3byte(nullptr, 16, w, h, stride));
  EXPECT_EQ(-2, jimgutil_swap3byte(buf.data(), 16, w, h, 5));
  EXPECT_EQ(-2, jimgutil_swap3byte(buf.data(), 15, w, h, stride));
  EXPECT_EQ(-2, jimgutil_swap3byte(buf.data(), 0, 0, h, 0));
  EXPECT_EQ(before, buf);
}

// Wide rows go through the fast kernels of the table this CPU runs; the
// result is the restated formula, and the padding after each row stays as
// it was.
TEST(Swap3Byte, WidePaddedRowsEqualThePerPixelSwap) {
  for (int w : {1, 31, 67, 301})
    for (int pad : {0, 3}) {
      // A padding of 3 is as long as a pixel, so a kernel that ran one pixel past the row would
      // swap padding bytes and be noticed.
      const int h = 3, stride = 3 * w + pad;
      const Bytes start = randomBytes(static_cast<size_t>(stride) * h, 40 + w + pad);
      Bytes buf = start;
      ASSERT_EQ(0, jimgutil_swap3byte(buf.data(), static_cast<int>(buf.size()), w, h, stride));
      Bytes expected = start;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::swap(expected[y * stride + 3 * x], expected[y * stride + 3 * x + 2]);
      EXPECT_EQ(expected, buf) << w << " wide, pad " << pad;
    }
}

// Although it is defined after the instantiation, this test still runs for the same five
// functions, because gtest combines tests and parameters only when the program starts.
TEST_P(Reorder, WidePaddedRowsEqualThePerPixelMap) {
  const ReorderCase c = GetParam();
  // pixelOut holds 10, 20, 30 for source bytes 0, 1, 2, and 0 for a zero byte.
  std::vector<int> pick;
  // Turns the tens digit into a source index: 30 gives 2, 10 gives 0, and 0 gives -1, which
  // expectedReorder takes as a zero byte.
  for (int b = 0; b < c.dstBpp; ++b) pick.push_back(c.pixelOut[b] / 10 - 1);
  for (int w : {1, 31, 67, 301}) {
    const int h = 3, stride = w * c.srcBpp + 5;
    const Bytes src = randomBytes(static_cast<size_t>(stride) * h, 60 + w);
    Bytes dst(static_cast<size_t>(w) * h * c.dstBpp, kSentinel);
    ASSERT_EQ(0, c.fn(src.data(), src.size(), w, h, stride, dst.data(), dst.size()));
    EXPECT_EQ(imgutil_test::expectedReorder(src, w, h, stride, c.srcBpp, pick), dst) << c.name << " " << w << " wide";
  }
}

// ---- packed pixels to NV21 ----

using ToNv21 = int (*)(const unsigned char*, int, int, int, unsigned char*, int);

// One colour c, d, e laid out as each function reads it.
Bytes colourImage(int bpp, bool bgr, int w, int h, uint8_t c, uint8_t d, uint8_t e) {
  // For BGR the outer bytes trade places, so each converter should see the same colour c, d, e.
  // The filler 0x77 in a fourth byte must have no influence on the result.
  Bytes img;
  for (int i = 0; i < w * h; ++i) {
    img.push_back(bgr ? e : c);
    img.push_back(d);
    img.push_back(bgr ? c : e);
    if (bpp == 4) img.push_back(0x77);
  }
  return img;
}

TEST(ToNv21, WorkedValuesInEveryInputOrder) {
  const struct {
    ToNv21 fn;
    int bpp;
    bool bgr;
  } functions[] = {{jimgutil_RGB2NV21, 3, false}, {jimgutil_BGR2NV21, 3, true}, {jimgutil_RGBA2NV21, 4, false}};
  // Equal channels give a pair of 128, 128 and a luma equal to the channel. The luma weights
  // aren't those of the grey functions: 255, 0, 0 gives 28 here and 75 from RGBA2GRAY, so
  // expectedGrey can't stand in for this formula.
  const struct {
    uint8_t c, d, e, luma, first, second;
  } colours[] = {{255, 255, 255, 255, 128, 128},
                 {100, 150, 200, 159, 93, 157},
                 {90, 90, 90, 90, 128, 128},
                 // 258 and 107: the first byte saturates
                 {255, 0, 0, 28, 255, 107}};
  for (const auto& f : functions)
    for (const auto& col : colours) {
      const int w = 4, h = 2;
      const Bytes src = colourImage(f.bpp, f.bgr, w, h, col.c, col.d, col.e);
      Bytes nv21(w * h * 3 / 2, kSentinel);
      ASSERT_EQ(0, f.fn(src.data(), src.size(), w, h, nv21.data(), nv21.size()));
      // A 4x2 image of one colour gives eight equal luma bytes followed by two equal pairs, 12
      // bytes in all.
      Bytes expected(w * h, col.luma);
      for (int p = 0; p < 2; ++p) {
        expected.push_back(col.first);
        expected.push_back(col.second);
      }
      EXPECT_EQ(expected, nv21) << "colour " << int(col.c) << "," << int(col.d) << "," << int(col.e);
    }
}

TEST(ToNv21, WideFramesEqualThePerPixelFormula) {
  // The order number picks the layout for expectedNv21 and also the pixel size: 0 and 1 have three
  // bytes per pixel, 2 has four.
  const struct {
    ToNv21 fn;
    int order;
  } functions[] = {{jimgutil_RGB2NV21, 0}, {jimgutil_BGR2NV21, 1}, {jimgutil_RGBA2NV21, 2}};
  for (const auto& f : functions)
    for (int w : {2, 34, 66, 302}) {
      const int h = 6, bpp = f.order == 2 ? 4 : 3;
      const Bytes src = randomBytes(static_cast<size_t>(w) * h * bpp, 80 + w + f.order);
      Bytes nv21(static_cast<size_t>(w) * h * 3 / 2, kSentinel);
      ASSERT_EQ(0, f.fn(src.data(), src.size(), w, h, nv21.data(), nv21.size()));
      EXPECT_EQ(imgutil_test::expectedNv21(src.data(), w, h, f.order), nv21) << "order " << f.order << " " << w;
    }
}

TEST(ToNv21, ThePairComesFromTheBottomRightPixelOfItsBlock) {
  // 2x2 block: three white pixels and a bottom-right of 100, 150, 200.
  const Bytes src = {255, 255, 255, 255, 255, 255, 255, 255, 255, 100, 150, 200};
  // The expected 159, 93, 157 are the values a whole image of 100, 150, 200 gives in the table
  // above. Averaging the block would pull the pair towards 128, because the three white pixels are
  // neutral.
  Bytes nv21(6);
  ASSERT_EQ(0, jimgutil_RGB2NV21(src.data(), 12, 2, 2, nv21.data(), 6));
  EXPECT_EQ(Bytes({255, 255, 255, 159, 93, 157}), nv21);
}

TEST(ToNv21, ChecksInOrderAndWritesNothingOnFailure) {
  const Bytes src(64, 50);
  // A wrong destination count is -2 from the RGB function but -3 from the BGR and RGBA ones. With
  // both counts wrong the source is reported first, as in the RGBA row with 24 instead of 32
  // bytes. Sizes come before parity: a 5x2 BGR image with 14 instead of 15 output bytes gives -3,
  // and -6 appears only when the counts match.
  const struct {
    const char* what;
    ToNv21 fn;
    bool nullSrc, nullDst;
    int srcLength, width, height, dstLength, expected;
  } cases[] = {{"null source", jimgutil_RGB2NV21, true, false, 24, 4, 2, 12, -1},
               {"null destination", jimgutil_BGR2NV21, false, true, 24, 4, 2, 12, -1},
               {"RGB source count", jimgutil_RGB2NV21, false, false, 23, 4, 2, 12, -2},
               {"RGB destination count", jimgutil_RGB2NV21, false, false, 24, 4, 2, 13, -2},
               {"BGR destination count", jimgutil_BGR2NV21, false, false, 24, 4, 2, 13, -3},
               {"RGBA destination count", jimgutil_RGBA2NV21, false, false, 32, 4, 2, 13, -3},
               {"RGBA source count", jimgutil_RGBA2NV21, false, false, 24, 4, 2, 13, -2},
               {"RGB width 5", jimgutil_RGB2NV21, false, false, 30, 5, 2, 15, -6},
               {"BGR height 3", jimgutil_BGR2NV21, false, false, 36, 4, 3, 18, -6},
               {"sizes before odd width", jimgutil_BGR2NV21, false, false, 30, 5, 2, 14, -3},
               {"negative dimensions", jimgutil_RGB2NV21, false, false, 24, -4, -2, 12, -2},
               {"overflowing dimensions", jimgutil_RGB2NV21, false, false, 0, 65536, 65536, 0, -2}};
  for (const auto& k : cases) {
    // Every row gets a new destination, so a write by one call can't be blamed on the next.
    Bytes dst(32, kSentinel);
    EXPECT_EQ(k.expected, k.fn(k.nullSrc ? nullptr : src.data(), k.srcLength, k.width, k.height,
                               k.nullDst ? nullptr : dst.data(), k.dstLength))
        << k.what;
    EXPECT_EQ(Bytes(32, kSentinel), dst) << k.what;
  }
}

}  // namespace
