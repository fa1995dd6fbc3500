// Every exported jimgutil_* function with fuzzed dimensions, strides,
// angles, element sizes and byte counts. Each buffer really has the length
// the call claims (a claim of zero or less gets a small buffer of its own).
// The call's code must be the one the header's contract gives for its
// arguments; a failing call must leave every buffer as it was, and a
// successful one must produce exactly what the plain per-pixel definition
// gives (a reference written here, element by element).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "imgutil/jimgutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// This is 262144 bytes. length() cuts larger claims down to it, so an image that needs more gets a
// claim that no longer matches, and the test then expects the length error, not success.
constexpr int64_t kCap = 1 << 18;  // largest buffer a call gets

// Byte count of a width x height image of num/den bytes a pixel; -1 when a
// dimension is not positive or a count does not fit an int.
int64_t imageBytes(int w, int h, int num, int den = 1) {
  if (w <= 0 || h <= 0) return -1;
  const int64_t pixels = int64_t{w} * h;
  // Refusing here also keeps the next product in range: w * h can come close to 2^62, which
  // int64_t holds, but four times that would overflow.
  if (pixels > INT_MAX) return -1;
  // The division truncates, so odd sizes still have a count: 3 x 3 at 3/2 gives 27 / 2 = 13. That
  // lets a call with odd dimensions pass the length check and reach the -6 case.
  const int64_t bytes = pixels * num / den;
  return bytes > INT_MAX ? -1 : bytes;
}

// A claimed count matches only a count that exists.
bool fits(int claimed, int64_t expected) { return expected >= 0 && claimed == expected; }

bool even(int w, int h) { return w % 2 == 0 && h % 2 == 0; }
// 0 is left out because callers treat it separately, as a successful no-op. 360 and -90 are not
// folded into the range and count as bad angles.
bool rightAngle(int a) { return a == 90 || a == 180 || a == 270; }

// One buffer of a call: the length claimed and storage of that length.
struct Buffer {
  // May be zero or negative. It is passed to the call even when the pointer is null, so only the
  // pointer decides the -1 case.
  int claimed = 0;
  bool null = false;
  Bytes storage;
  uint8_t* ptr() { return null ? nullptr : storage.data(); }
};

// Draws the arguments of one call from a single input. The order of the draws decides which input
// bytes become which argument, so reordering them changes what a saved input exercises.
class Case {
 public:
  Case(const uint8_t* data, size_t size) : in_(data, size) {}

  fuzz::Input& in() { return in_; }

  // A claimed length near the one the call expects, or anything.
  int length(int64_t expected) {
    const uint8_t mode = in_.u8();
    int64_t n;
    if (mode < 0xA0 && expected >= 0) {
      n = expected;
    } else if (mode < 0xE0) {
      // Offsets run from -4 to +4, to probe just around the right count: mode 0xA0 is 160, 160 % 9
      // is 7, so the claim is 3 too long. An offset of 0 is possible too, which is why callers
      // work out the expected code from the claim itself.
      n = (expected < 0 ? 0 : expected) + static_cast<int>(mode % 9) - 4;
    } else {
      n = in_.i32();
    }
    if (n > kCap) n = kCap;
    if (n < INT_MIN) n = INT_MIN;
    return static_cast<int>(n);
  }

  Buffer buffer(int64_t expected, bool mayBeNull) {
    Buffer b;
    b.claimed = length(expected);
    // Eight of the 256 byte values give a null pointer. With mayBeNull false the byte is not drawn
    // at all, which shifts the later draws.
    b.null = mayBeNull && (in_.u8() % 32) == 0;
    // The 16 spare bytes keep data() non-null for a claim of zero or less. An empty vector may
    // return null, and the call would then report -1 where a length error is expected.
    b.storage.resize(b.claimed > 0 ? static_cast<size_t>(b.claimed) : 16);
    fill(b.storage);
    return b;
  }

  int angle() {
    const uint8_t mode = in_.u8();
    static const int common[] = {0, 90, 180, 270, 360, -90, 45};
    // The table mixes the accepted angles with 360, -90 and 45, so the bad-angle code is reached
    // often without waiting for a random 32-bit value. Mode 8 gives 8 % 7 = 1, which is 90.
    if (mode < 0xF0) return common[mode % 7];
    return in_.i32();
  }

  int elementSize() {
    const uint8_t mode = in_.u8();
    // Sizes 1 to 4 are the accepted ones, so -1, 0 and 5 test both edges of that range.
    if (mode < 0xF0) return mode % 7 - 1;  // -1 .. 5
    return in_.i32();
  }

  // A row stride of at least width * bpp plus a little, or anything.
  int stride(int w, int bpp) {
    const uint8_t mode = in_.u8();
    if (mode < 0xE0) {
      // Adds 0 to 7 bytes of row padding: w = 5, bpp = 3 and mode = 10 give 15 + 2 = 17. A product
      // outside int becomes stride 0, which stridedFits() refuses for any positive width.
      const int64_t s = int64_t{w} * bpp + mode % 8;
      return s > INT_MAX || s < INT_MIN ? 0 : static_cast<int>(s);
    }
    return in_.i32();
  }

 private:
  // Pixel bytes: the input's own bytes from a fuzzed offset, then a pattern.
  void fill(Bytes& b) {
    size_t n = 0;
    const uint8_t* p = in_.bytes(in_.u16(), &n);
    for (size_t i = 0; i < b.size(); ++i) {
      // The i >> 8 term keeps the pattern from repeating every 256 bytes: index 0 gives 11 and
      // index 256 gives 12. Without it, rows 256 bytes long would be identical and a misplaced row
      // would go unnoticed.
      b[i] = i < n ? p[i] : static_cast<uint8_t>(i * 37 + 11 + (i >> 8));
    }
  }

  fuzz::Input in_;
};

// ---- references ----

// Element image w x h of es bytes: rotated by angle (90 clockwise).
Bytes rotated(const uint8_t* src, int w, int h, int es, int angle) {
  Bytes out(static_cast<size_t>(w) * h * es);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      size_t to;
      if (angle == 90) {
        // The output is h wide and w high, and source column x becomes output row x. For w = 3, h
        // = 2, pixel (0,0) lands at 0 * 2 + 1 = 1, the top right corner.
        to = static_cast<size_t>(x) * h + (h - 1 - y);
      } else if (angle == 270) {
        // For the same 3 x 2 image, pixel (0,0) lands at 2 * 2 + 0 = 4, the bottom left corner.
        to = static_cast<size_t>(w - 1 - x) * h + y;
      } else {
        // Any angle other than 90 and 270 ends up here as a half turn, so callers must have dealt
        // with 0 and bad angles first.
        to = static_cast<size_t>(h - 1 - y) * w + (w - 1 - x);
      }
      std::memcpy(&out[to * es], &src[(static_cast<size_t>(y) * w + x) * es], es);
    }
  }
  return out;
}

Bytes mirrored(const uint8_t* src, int w, int h, int es, bool vertical) {
  Bytes out(static_cast<size_t>(w) * h * es);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A vertical mirror reverses the rows and a horizontal one the columns. With w = 3, h = 2,
      // pixel (0,1) goes to index 0 or to index 3 + 2 = 5.
      const size_t to = vertical ? static_cast<size_t>(h - 1 - y) * w + x : static_cast<size_t>(y) * w + (w - 1 - x);
      std::memcpy(&out[to * es], &src[(static_cast<size_t>(y) * w + x) * es], es);
    }
  }
  return out;
}

// An NV21 frame's planes through one geometric operation.
template <typename Op>
Bytes nv21Planes(const uint8_t* src, int w, int h, Op op) {
  const size_t luma = static_cast<size_t>(w) * h;
  Bytes y = op(src, w, h, 1);
  // The chroma plane is handled as a half-size image of two-byte elements, so a V and U pair moves
  // as one and keeps its byte order. This needs even dimensions: 4 x 2 has 8 luma bytes, then 2 x
  // 1 pairs, 12 bytes in all.
  Bytes vu = op(src + luma, w / 2, h / 2, 2);
  y.insert(y.end(), vu.begin(), vu.end());
  return y;
}

uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
// Rounds towards minus infinity, where plain C++ division rounds towards zero: -1 gives -1, -256
// gives -1 and -257 gives -2. The conversions depend on this for negative chroma terms.
int floorDiv256(int v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }

// NV21 to packed pixels; order 0 RGB, 1 BGR, 2 RGBA.
Bytes fromNv21(const uint8_t* nv21, int w, int h, int order) {
  const int bpp = order == 2 ? 4 : 3;
  Bytes out(static_cast<size_t>(w) * h * bpp);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int Y = nv21[static_cast<size_t>(y) * w + x];
      // Four pixels share one pair: y / 2 picks the chroma row and x & ~1 the even column. For w =
      // 4, h = 2, pixel (3,1) reads V at 4 * 2 + 2 = 10 and U at 11.
      const size_t pair = static_cast<size_t>(w) * (h + y / 2) + (x & ~1);
      const int v = nv21[pair] - 128, u = nv21[pair + 1] - 128;
      const uint8_t r = clampByte(Y + floorDiv256(443 * v));
      // The two terms are summed before the single floor. With u = v = 1 the sum 265 gives 1,
      // while flooring each term alone would give 0 and differ by one level.
      const uint8_t g = clampByte(Y - floorDiv256(179 * u + 86 * v));
      const uint8_t b = clampByte(Y + floorDiv256(351 * u));
      uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * bpp];
      if (order == 1) {
        o[0] = b, o[1] = g, o[2] = r;
      } else {
        o[0] = r, o[1] = g, o[2] = b;
        if (order == 2) o[3] = 0;
      }
    }
  }
  return out;
}

// Packed pixels to NV21; order 0 RGB, 1 BGR, 2 RGBA.
Bytes toNv21(const uint8_t* src, int w, int h, int order) {
  const int bpp = order == 2 ? 4 : 3;
  Bytes out(static_cast<size_t>(w) * h * 3 / 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = &src[(static_cast<size_t>(y) * w + x) * bpp];
      const int c = order == 1 ? s[2] : s[0], d = s[1], e = order == 1 ? s[0] : s[2];
      // The weights add up to 256, so the result stays within 0 to 255 and needs no clamp.
      out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((29 * c + 150 * d + 77 * e) / 256);
      const size_t pair = static_cast<size_t>(w) * (h + y / 2) + (x & ~1);
      // Every pixel of a 2 x 2 block writes the same pair, so the last one in scan order, at the
      // odd row and odd column, decides it; nothing is averaged. The weights sum to zero, so equal
      // channels give 128, but 131 * 255 alone gives 130 + 128 = 258, hence the clamp.
      out[pair] = clampByte(floorDiv256(131 * c - 87 * d - 44 * e) + 128);
      out[pair + 1] = clampByte(floorDiv256(-21 * c - 110 * d + 131 * e) + 128);
    }
  }
  return out;
}

// Strided source to packed destination; kind selects the pixel mapping.
enum Reorder { kRGBA2BGR, kRGBA2RGB, kRGBA2GRAY, kRGB2BGR, kRGB2GRAY, kBGR2RGBA, kRGB2RGBA };
// Indexed by Reorder, as are kDstBpp and the function table in stridedConvert(). A new kind must
// take the same position in all of them, and the dispatch on op must grow with it.
constexpr int kSrcBpp[] = {4, 4, 4, 3, 3, 3, 3};
constexpr int kDstBpp[] = {3, 3, 1, 3, 1, 4, 4};

Bytes reordered(const uint8_t* src, int w, int h, int stride, Reorder kind) {
  const int sb = kSrcBpp[kind], db = kDstBpp[kind];
  Bytes out(static_cast<size_t>(w) * h * db);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Only the source has padded rows; the destination is packed. With 3-byte pixels and a
      // stride of 17, pixel (1,2) is read at 34 + 3 = 37.
      const uint8_t* s = src + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * sb;
      uint8_t* d = &out[(static_cast<size_t>(y) * w + x) * db];
      switch (kind) {
        case kRGBA2BGR:
        case kRGB2BGR:
          d[0] = s[2], d[1] = s[1], d[2] = s[0];
          break;
        case kRGBA2RGB:
          d[0] = s[0], d[1] = s[1], d[2] = s[2];
          break;
        case kRGBA2GRAY:
        case kRGB2GRAY:
          // The weights add up to 256, so white stays 255. The shift truncates: pure red gives
          // 19380 >> 8 = 75.
          d[0] = static_cast<uint8_t>((76u * s[0] + 150u * s[1] + 30u * s[2]) >> 8);
          break;
        case kBGR2RGBA:
          d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0;
          break;
        case kRGB2RGBA:
          d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0;
          break;
      }
    }
  }
  return out;
}

bool stridedFits(int count, int w, int h, int stride, int bpp) {
  if (imageBytes(w, h, bpp) < 0) return false;
  if (stride < int64_t{w} * bpp) return false;
  // The last row counts with its padding too: 5 x 2 pixels of 3 bytes at stride 17 need exactly 34
  // bytes, not 32. The 64-bit product keeps a large stride from wrapping into a match.
  return int64_t{stride} * h == count;
}

// The size test comes first so that memcmp does not read past the end of a.
bool same(const Bytes& a, const uint8_t* b, size_t n) { return a.size() == n && std::memcmp(a.data(), b, n) == 0; }

// ---- the calls ----

void nv21Geometry(Case& c, int which) {
  const int w = c.in().dimension(), h = c.in().dimension();
  const int angle = which == 0 ? c.angle() : 0;
  Buffer b = c.buffer(imageBytes(w, h, 3, 2), true);
  // The call works in place, so this copy serves both as the untouched state for failures and as
  // the source for the reference.
  const Bytes before = b.storage;
  int rc;
  if (which == 0) {
    rc = jimgutil_nv21Rotate(b.ptr(), b.claimed, w, h, angle);
  } else if (which == 1) {
    rc = jimgutil_nv21Hflip(b.ptr(), b.claimed, w, h);
  } else {
    rc = jimgutil_nv21Vflip(b.ptr(), b.claimed, w, h);
  }
  int expected;
  if (b.null) {
    expected = -1;
  } else if (!fits(b.claimed, imageBytes(w, h, 3, 2))) {
    expected = -2;
  } else if (which == 0 && angle == 0) {
    // Angle 0 is settled before the parity test, so a 3 x 3 frame with a matching claim of 13
    // bytes succeeds even though its sides are odd.
    expected = 0;
  } else if (which == 0 && !rightAngle(angle)) {
    expected = -5;
  } else if (!even(w, h)) {
    expected = -6;
  } else {
    expected = 0;
  }
  FUZZ_CHECK_EQ(rc, expected);
  // A rotation by 0 returns success but must leave the buffer alone, so it shares the check for
  // failed calls. It must not reach rotated(), which would turn the image by 180.
  if (rc != 0 || (which == 0 && angle == 0)) {
    FUZZ_CHECK(b.storage == before);
    return;
  }
  Bytes want;
  if (which == 0) {
    want = nv21Planes(before.data(), w, h, [angle](const uint8_t* s, int pw, int ph, int es) {
      return rotated(s, pw, ph, es, angle);
    });
  } else {
    const bool vertical = which == 2;
    want = nv21Planes(before.data(), w, h, [vertical](const uint8_t* s, int pw, int ph, int es) {
      return mirrored(s, pw, ph, es, vertical);
    });
  }
  FUZZ_CHECK(b.storage == want);
}

void nv21ToPacked(Case& c, int order) {
  const int w = c.in().dimension(), h = c.in().dimension();
  const int bpp = order == 2 ? 4 : 3;
  Buffer in = c.buffer(imageBytes(w, h, 3, 2), true);
  Buffer out = c.buffer(imageBytes(w, h, bpp), true);
  const Bytes inBefore = in.storage, outBefore = out.storage;
  int rc;
  if (order == 0) {
    rc = jimgutil_NV212RGB(in.ptr(), in.claimed, w, h, out.ptr(), out.claimed);
  } else if (order == 1) {
    rc = jimgutil_NV212BGR(in.ptr(), in.claimed, w, h, out.ptr(), out.claimed);
  } else {
    rc = jimgutil_NV212RGBA(in.ptr(), in.claimed, w, h, out.ptr(), out.claimed);
  }
  int expected;
  if (in.null || out.null) {
    // A size can fit an int at 3/2 bytes a pixel and still overflow at 3 or 4. That counts as a
    // bad image (-2), not as a bad output length.
    expected = -1;
  } else if (!fits(in.claimed, imageBytes(w, h, 3, 2)) || imageBytes(w, h, bpp) < 0) {
    expected = -2;
  } else if (!fits(out.claimed, imageBytes(w, h, bpp))) {
    // The codes differ by function: the BGR call reports a wrong output length as -2, the RGB and
    // RGBA calls as -3.
    expected = order == 1 ? -2 : -3;
  } else if (!even(w, h)) {
    expected = -6;
  } else {
    expected = 0;
  }
  FUZZ_CHECK_EQ(rc, expected);
  FUZZ_CHECK(in.storage == inBefore);
  if (rc != 0) {
    FUZZ_CHECK(out.storage == outBefore);
    return;
  }
  FUZZ_CHECK(out.storage == fromNv21(inBefore.data(), w, h, order));
}

void stridedConvert(Case& c, Reorder kind) {
  const int w = c.in().dimension(), h = c.in().dimension();
  const int sb = kSrcBpp[kind], db = kDstBpp[kind];
  const int stride = c.stride(w, sb);
  const int64_t srcExpected = imageBytes(w, h, sb) < 0 ? -1 : int64_t{stride} * h;
  // A fuzzed stride can make the product negative or larger than an int. Such a length cannot be
  // claimed, so it is passed on as -1, meaning no right length exists.
  Buffer src = c.buffer(srcExpected >= 0 && srcExpected <= INT_MAX ? srcExpected : -1, true);
  Buffer dst = c.buffer(imageBytes(w, h, db), true);
  const Bytes srcBefore = src.storage, dstBefore = dst.storage;
  using Fn = int (*)(const unsigned char*, int, int, int, int, unsigned char*, int);
  // The entries follow the order of Reorder, since kind is the index.
  static const Fn fns[] = {jimgutil_RGBA2BGR, jimgutil_RGBA2RGB, jimgutil_RGBA2GRAY, jimgutil_RGB2BGR,
                           jimgutil_RGB2GRAY, jimgutil_BGR2RGBA, jimgutil_RGB2RGBA};
  const int rc = fns[kind](src.ptr(), src.claimed, w, h, stride, dst.ptr(), dst.claimed);
  int expected;
  if (src.null || dst.null) {
    expected = -1;
  } else if (!stridedFits(src.claimed, w, h, stride, sb) || imageBytes(w, h, db) < 0) {
    expected = -2;
  } else if (!fits(dst.claimed, imageBytes(w, h, db))) {
    expected = -3;
  } else {
    expected = 0;
  }
  FUZZ_CHECK_EQ(rc, expected);
  FUZZ_CHECK(src.storage == srcBefore);
  if (rc != 0) {
    FUZZ_CHECK(dst.storage == dstBefore);
    return;
  }
  FUZZ_CHECK(dst.storage == reordered(srcBefore.data(), w, h, stride, kind));
}

void swap3(Case& c) {
  const int w = c.in().dimension(), h = c.in().dimension();
  const int stride = c.stride(w, 3);
  const int64_t expectedLength = imageBytes(w, h, 3) < 0 ? -1 : int64_t{stride} * h;
  Buffer b = c.buffer(expectedLength >= 0 && expectedLength <= INT_MAX ? expectedLength : -1, true);
  const Bytes before = b.storage;
  const int rc = jimgutil_swap3byte(b.ptr(), b.claimed, w, h, stride);
  const int expected = b.null ? -1 : !stridedFits(b.claimed, w, h, stride, 3) ? -2 : 0;
  FUZZ_CHECK_EQ(rc, expected);
  if (rc != 0) {
    FUZZ_CHECK(b.storage == before);
    return;
  }
  // Starting from the old contents means the row padding is compared too: the call must swap bytes
  // 0 and 2 of each pixel and leave the padding as it was.
  Bytes want = before;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &want[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
      const uint8_t t = p[0];
      p[0] = p[2];
      p[2] = t;
    }
  }
  FUZZ_CHECK(b.storage == want);
}

void packedToNv21(Case& c, int order) {
  const int w = c.in().dimension(), h = c.in().dimension();
  const int bpp = order == 2 ? 4 : 3;
  Buffer src = c.buffer(imageBytes(w, h, bpp), true);
  Buffer dst = c.buffer(imageBytes(w, h, 3, 2), true);
  const Bytes srcBefore = src.storage, dstBefore = dst.storage;
  int rc;
  if (order == 0) {
    rc = jimgutil_RGB2NV21(src.ptr(), src.claimed, w, h, dst.ptr(), dst.claimed);
  } else if (order == 1) {
    rc = jimgutil_BGR2NV21(src.ptr(), src.claimed, w, h, dst.ptr(), dst.claimed);
  } else {
    rc = jimgutil_RGBA2NV21(src.ptr(), src.claimed, w, h, dst.ptr(), dst.claimed);
  }
  int expected;
  if (src.null || dst.null) {
    expected = -1;
  } else if (!fits(src.claimed, imageBytes(w, h, bpp))) {
    expected = -2;
  } else if (!fits(dst.claimed, imageBytes(w, h, 3, 2))) {
    // Here it is the RGB call that reports a wrong output length as -2, while BGR and RGBA give
    // -3.
    expected = order == 0 ? -2 : -3;
  } else if (!even(w, h)) {
    expected = -6;
  } else {
    expected = 0;
  }
  FUZZ_CHECK_EQ(rc, expected);
  FUZZ_CHECK(src.storage == srcBefore);
  if (rc != 0) {
    FUZZ_CHECK(dst.storage == dstBefore);
    return;
  }
  FUZZ_CHECK(dst.storage == toNv21(srcBefore.data(), w, h, order));
}

void kernelWrapper(Case& c, int which) {
  const int w = c.in().dimension(), h = c.in().dimension();
  const int es = c.elementSize();
  const int angle = which == 0 ? c.angle() : 0;
  // Three fuzzed 32-bit factors can exceed 64 bits, so the product is formed in 128.
  const __int128 product = static_cast<__int128>(w) * h * es;
  const int64_t expectedLength = w > 0 && h > 0 && product >= 0 && product <= INT_MAX ? static_cast<int64_t>(product) : -1;
  Buffer b = c.buffer(expectedLength, true);
  const Bytes before = b.storage;
  int rc;
  if (which == 0) {
    rc = jimgutil_rotate(b.ptr(), b.claimed, w, h, es, angle);
  } else if (which == 1) {
    rc = jimgutil_hflip(b.ptr(), b.claimed, w, h, es);
  } else {
    rc = jimgutil_vflip(b.ptr(), b.claimed, w, h, es);
  }
  int expected;
  if (b.null) {
    // The product is compared even when es is not valid, because the length is judged before the
    // element size. For 2 x 1 with es = -1, a claim of -2 matches and the answer is -4; other
    // claims give -2.
    expected = -1;
  } else if (w <= 0 || h <= 0 || product != b.claimed) {
    expected = -2;
  } else if (es < 1 || es > 4) {
    expected = -4;
  } else if (which == 0 && angle != 0 && !rightAngle(angle)) {
    expected = -5;
  } else {
    expected = 0;
  }
  FUZZ_CHECK_EQ(rc, expected);
  if (rc != 0 || (which == 0 && angle == 0)) {
    FUZZ_CHECK(b.storage == before);
    return;
  }
  const Bytes want = which == 0 ? rotated(before.data(), w, h, es, angle)
                                : mirrored(before.data(), w, h, es, which == 2);
  FUZZ_CHECK(same(want, b.storage.data(), b.storage.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Case c(data, size);
  // The 21 values split into 3 NV21 geometry calls, 3 NV21 to packed, 7 strided conversions, 1
  // swap, 3 packed to NV21, 3 wrappers and 1 for the direct kernels. The subtractions below turn
  // op into each group's own index.
  const int op = c.in().u8() % 21;
  if (op < 3) {
    nv21Geometry(c, op);
  } else if (op < 6) {
    nv21ToPacked(c, op - 3);
  } else if (op < 13) {
    stridedConvert(c, static_cast<Reorder>(op - 6));
  } else if (op == 13) {
    swap3(c);
  } else if (op < 17) {
    packedToNv21(c, op - 14);
  } else if (op < 20) {
    kernelWrapper(c, op - 17);
  } else {
    // The kernels themselves: same element images, their own codes (-8).
    const int w = c.in().dimension(), h = c.in().dimension();
    const int es = c.elementSize();
    const int angle = c.angle();
    const uint8_t kind = c.in().u8() % 3;
    const bool valid = w > 0 && h > 0 && int64_t{w} * h <= kCap / 4;
    // Four bytes a pixel are allocated whatever es is, so the largest accepted element size fits
    // and smaller ones leave a tail that can be checked for stray writes.
    Bytes image(valid ? static_cast<size_t>(w) * h * 4 : 16, 0x5A);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 7);
    const Bytes before = image;
    if (!valid) return 0;  // the kernels trust their dimensions to fit the buffer
    int rc;
    if (kind == 0) {
      rc = jimgutil::rotate(image.data(), w, h, es, angle);
    } else if (kind == 1) {
      rc = jimgutil::hflip(image.data(), w, h, es);
    } else {
      rc = jimgutil::vflip(image.data(), w, h, es);
    }
    const bool esOk = es >= 1 && es <= 4;
    // The kernels use one code for a bad element size and a bad angle. A bad element size fails
    // even at angle 0.
    const int expected = !esOk ? -8 : (kind == 0 && angle != 0 && !rightAngle(angle)) ? -8 : 0;
    FUZZ_CHECK_EQ(rc, expected);
    if (rc != 0 || (kind == 0 && angle == 0)) {
      FUZZ_CHECK(image == before);
      return 0;
    }
    const size_t n = static_cast<size_t>(w) * h * es;
    const Bytes want = kind == 0 ? rotated(before.data(), w, h, es, angle) : mirrored(before.data(), w, h, es, kind == 2);
    FUZZ_CHECK(same(want, image.data(), n));
    // Bytes behind the image must be unchanged: a 4 x 4 image with es = 3 uses 48 of its 64 bytes,
    // and the last 16 are compared. With es = 4 there is no tail and the length is 0.
    FUZZ_CHECK(std::memcmp(image.data() + n, before.data() + n, image.size() - n) == 0);
  }
  return 0;
}
