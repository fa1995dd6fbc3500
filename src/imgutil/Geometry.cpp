// In-place rotation and mirror kernels on element images.
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "imgutil/ImageOps.h"
#include "imgutil/PixelMath.h"
#include "imgutil/ResultCodes.h"
#include "imgutil/TileWalk.h"
#include "imgutil/jimgutil.h"

namespace jimgutil {
namespace {

using kernels::Bytes;
using kernels::Pair;
using kernels::Table;

inline size_t planeBytes(int width, int height, size_t elementSize) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * elementSize;
}

// Elements of 3 and 4 bytes have no vector kernels; this blocked walk keeps
// the tiles it moves in cache all the same.
template <typename E>
void transposeBlocked(const E* src, ptrdiff_t ss, E* dst, ptrdiff_t ds, int width, int height) {
  // The callback does not clamp x + 8 or y + 8, so the walk must hand it whole tiles; the rows and
  // columns left over belong to transposeEdges below.
  kernels::forEachTile<8, 8>(width, height, [&](int x, int y) {
    pixel::transposeTail(src, ss, dst, ds, x, x + 8, y, y + 8);
  });
  kernels::transposeEdges<8, 8>(src, ss, dst, ds, width, height);
}

// width and height describe the source, and both strides count elements, not bytes. They may be
// negative, which is how the rotations below flip an image while transposing it.
template <typename E>
void transpose(const Table& k, const E* src, ptrdiff_t ss, E* dst, ptrdiff_t ds, int width, int height) {
  if constexpr (sizeof(E) == 1) {
    k.transpose8(reinterpret_cast<const uint8_t*>(src), ss, reinterpret_cast<uint8_t*>(dst), ds, width, height);
  } else if constexpr (sizeof(E) == 2) {
    k.transpose16(reinterpret_cast<const Pair*>(src), ss, reinterpret_cast<Pair*>(dst), ds, width, height);
  } else {
    transposeBlocked(src, ss, dst, ds, width, height);
  }
}

// Exchanges two rows of n elements and reverses both: 1 2 3 and 4 5 6 become 6 5 4 and 3 2 1. The
// bytes inside an element keep their order.
template <typename E>
void reverseSwap(const Table& k, E* a, E* b, int n) {
  if constexpr (sizeof(E) == 1) {
    k.reverseSwap8(reinterpret_cast<uint8_t*>(a), reinterpret_cast<uint8_t*>(b), n);
  } else if constexpr (sizeof(E) == 2) {
    k.reverseSwap16(reinterpret_cast<Pair*>(a), reinterpret_cast<Pair*>(b), n);
  } else {
    pixel::reverseSwapTail(a, b, 0, n, n);
  }
}

template <typename E>
void reverse(const Table& k, E* row, int n) {
  if constexpr (sizeof(E) == 1) {
    k.reverse8(reinterpret_cast<uint8_t*>(row), n);
  } else if constexpr (sizeof(E) == 2) {
    k.reverse16(reinterpret_cast<Pair*>(row), n);
  } else {
    pixel::reverseTail(row, 0, n);
  }
}

// Clockwise: source (x, y) lands in column height-1-y of row x, so row x of
// the result is source column x read from the bottom row up.
template <typename E>
void rotate90As(const Table& k, void* data, int width, int height, void* scratch) {
  // The result has rows of height elements, so writing straight into data would overwrite source
  // elements not yet read. scratch must hold the whole image.
  std::memcpy(scratch, data, planeBytes(width, height, sizeof(E)));
  const E* copy = static_cast<const E*>(scratch);
  // Reading from the last row upward turns the transposition into a clockwise turn: rows abc, def
  // are seen as def, abc and come out as da, eb, fc. The image is now height wide and width high,
  // and the caller has to swap its dimensions.
  transpose(k, copy + static_cast<ptrdiff_t>(height - 1) * width, -static_cast<ptrdiff_t>(width),
            static_cast<E*>(data), height, width, height);
}

// Counter-clockwise: source (x, y) lands in column y of row width-1-x.
template <typename E>
void rotate270As(const Table& k, void* data, int width, int height, void* scratch) {
  std::memcpy(scratch, data, planeBytes(width, height, sizeof(E)));
  E* out = static_cast<E*>(data);
  // Here the destination is walked upward instead: rows abc, def transpose to ad, be, cf, written
  // from the last row up, so the image reads cf, be, ad.
  transpose(k, static_cast<const E*>(scratch), width, out + static_cast<ptrdiff_t>(width - 1) * height,
            -static_cast<ptrdiff_t>(height), width, height);
}

// Row i is exchanged, reversed, with row height-1-i; an odd middle row is
// reversed on its own.
template <typename E>
void rotate180As(const Table& k, void* data, int width, int height) {
  E* rows = static_cast<E*>(data);
  // Stops at half the height because each exchange settles two rows; going further would swap them
  // back.
  for (int i = 0; i < height / 2; ++i) {
    reverseSwap(k, rows + static_cast<ptrdiff_t>(i) * width, rows + static_cast<ptrdiff_t>(height - 1 - i) * width,
                width);
  }
  if (height % 2 != 0) reverse(k, rows + static_cast<ptrdiff_t>(height / 2) * width, width);
}

template <typename E>
void hflipAs(const Table& k, void* data, int width, int height) {
  E* rows = static_cast<E*>(data);
  for (int i = 0; i < height; ++i) reverse(k, rows + static_cast<ptrdiff_t>(i) * width, width);
}

template <typename E>
void rotateAs(const Table& k, void* data, int width, int height, int angle, void* scratch) {
  switch (angle) {
    case 90:
      return rotate90As<E>(k, data, width, height, scratch);
    case 180:
      return rotate180As<E>(k, data, width, height);
    // Any angle other than 90 and 180 ends up here, 0 included, so the caller must have filtered
    // it. scratch is not used for 180 and may then be null.
    default:
      return rotate270As<E>(k, data, width, height, scratch);
  }
}

// Exchanges 64 bytes of two rows that do not overlap; the fixed count lets
// the compiler move the block in vector registers.
inline void swap64(uint8_t* __restrict a, uint8_t* __restrict b) {
  for (int k = 0; k < 64; ++k) {
    const uint8_t t = a[k];
    a[k] = b[k];
    b[k] = t;
  }
}

// Exchanges two rows block by block: the same exchange as three copies
// through a scratch row, without an allocation that could fail.
void swapRows(uint8_t* a, uint8_t* b, size_t n) {
  size_t i = 0;
  // A row of 150 bytes moves as two blocks of 64, and the loop after this one exchanges the
  // remaining 22 bytes singly.
  for (; i + 64 <= n; i += 64) swap64(a + i, b + i);
  for (; i < n; ++i) {
    const uint8_t t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

// The type each element size moves as, as the templates are instantiated.
template <std::size_t N>
struct ElementOf;
template <>
struct ElementOf<1> {
  using type = unsigned char;
};
template <>
struct ElementOf<2> {
  using type = unsigned short;
};
// No built-in type is three bytes wide, so this size is named by its byte type; rotate90 asserts
// that N is a multiple of sizeof(T), and 3 is a multiple of 1.
template <>
struct ElementOf<3> {
  using type = unsigned char;
};
template <>
struct ElementOf<4> {
  using type = unsigned int;
};

// Calls f(std::integral_constant<std::size_t, N>) for an element size N of 1..4.
template <typename F>
void withElementSize(int elementSize, F&& f) {
  // Turns the run-time size into a type, so that inside the callback n() is a compile-time
  // constant usable as a template argument. Any size outside 1..3 is handled as 4, so callers
  // check the range first.
  switch (elementSize) {
    case 1:
      return f(std::integral_constant<std::size_t, 1>{});
    case 2:
      return f(std::integral_constant<std::size_t, 2>{});
    case 3:
      return f(std::integral_constant<std::size_t, 3>{});
    default:
      return f(std::integral_constant<std::size_t, 4>{});
  }
}

}  // namespace

namespace ops {

// Works with the caller's kernel table and scratch and checks nothing: elementSize must be 1..4,
// angle 90, 180 or 270, and scratch must hold the full plane for 90 and 270.
void rotatePlane(const Table& k, void* data, int width, int height, int elementSize, int angle, void* scratch) {
  withElementSize(elementSize, [&](auto n) { rotateAs<Bytes<n()>>(k, data, width, height, angle, scratch); });
}

void hflipPlane(const Table& k, void* data, int width, int height, int elementSize) {
  withElementSize(elementSize, [&](auto n) { hflipAs<Bytes<n()>>(k, data, width, height); });
}

// Rows move whole, so the element size matters only for the row length and no kernel table is
// needed. With an odd height the middle row stays where it is.
void vflipPlane(void* data, int width, int height, int elementSize) {
  uint8_t* rows = static_cast<uint8_t*>(data);
  const size_t rowBytes = planeBytes(width, 1, static_cast<size_t>(elementSize));
  for (int i = 0; i < height / 2; ++i) {
    swapRows(rows + static_cast<size_t>(i) * rowBytes, rows + static_cast<size_t>(height - 1 - i) * rowBytes,
             rowBytes);
  }
}

}  // namespace ops

// T serves the assertion and the instantiated name; the elements themselves move as Bytes<N>.
template <typename T, std::size_t N>
void rotate90(void* data, int width, int height, void* scratch) {
  static_assert(N % sizeof(T) == 0, "an element is a whole number of T");
  rotate90As<Bytes<N>>(kernels::active(), data, width, height, scratch);
}

template <typename T, std::size_t N>
void rotate180(void* data, int width, int height) {
  rotate180As<Bytes<N>>(kernels::active(), data, width, height);
}

template <typename T, std::size_t N>
void rotate270(void* data, int width, int height, void* scratch) {
  rotate270As<Bytes<N>>(kernels::active(), data, width, height, scratch);
}

template <typename T, std::size_t N>
void hflip(void* data, int width, int height) {
  hflipAs<Bytes<N>>(kernels::active(), data, width, height);
}

// The template bodies live in this source file, so other files can link only against the pairs
// instantiated here; a new pair of T and N needs its own line.
template void rotate90<unsigned char, 1>(void*, int, int, void*);
template void rotate90<unsigned short, 2>(void*, int, int, void*);
template void rotate90<unsigned char, 3>(void*, int, int, void*);
template void rotate90<unsigned int, 4>(void*, int, int, void*);
template void rotate180<unsigned char, 1>(void*, int, int);
template void rotate180<unsigned short, 2>(void*, int, int);
template void rotate180<unsigned char, 3>(void*, int, int);
template void rotate180<unsigned int, 4>(void*, int, int);
template void rotate270<unsigned char, 1>(void*, int, int, void*);
template void rotate270<unsigned short, 2>(void*, int, int, void*);
template void rotate270<unsigned char, 3>(void*, int, int, void*);
template void rotate270<unsigned int, 4>(void*, int, int, void*);
// One-byte elements are absent from the hflip list; the public hflip below serves them through the
// reverse8 kernel.
template void hflip<unsigned short, 2>(void*, int, int);
template void hflip<unsigned char, 3>(void*, int, int);
template void hflip<unsigned int, 4>(void*, int, int);

// The checks run in a fixed order, which decides the code when several arguments are bad. Angle 0
// succeeds without touching the image, but only after the pointer and sizes have passed; 360 or
// -90 is refused, not normalised.
int rotate(void* data, int width, int height, int elementSize, int angle) {
  if (data == nullptr) return kNullBuffer;
  if (elementSize < 1 || elementSize > 4) return kKernelBadArgument;
  if (width <= 0 || height <= 0) return kSizeMismatch;
  if (angle == 0) return kOk;
  if (angle != 90 && angle != 180 && angle != 270) return kKernelBadArgument;
  std::unique_ptr<unsigned char[]> scratch;
  if (angle != 180) {
    // Allocated before any element moves, so when memory runs out the caller gets kNoScratch and
    // an unchanged image. A half turn works in place and skips this.
    scratch.reset(new (std::nothrow) unsigned char[planeBytes(width, height, static_cast<size_t>(elementSize))]);
    if (!scratch) return kNoScratch;
  }
  withElementSize(elementSize, [&](auto n) {
    using T = typename ElementOf<n()>::type;
    if (angle == 90) {
      rotate90<T, n()>(data, width, height, scratch.get());
    } else if (angle == 180) {
      rotate180<T, n()>(data, width, height);
    } else {
      rotate270<T, n()>(data, width, height, scratch.get());
    }
  });
  return kOk;
}

int hflip(void* data, int width, int height, int elementSize) {
  if (data == nullptr) return kNullBuffer;
  if (elementSize < 1 || elementSize > 4) return kKernelBadArgument;
  if (width <= 0 || height <= 0) return kSizeMismatch;
  withElementSize(elementSize, [&](auto n) {
    // This size calls the kernel directly, since the instantiations above do not include it; width
    // is both the element count and the row length in bytes.
    if constexpr (n() == 1) {
      const Table& k = kernels::active();
      uint8_t* rows = static_cast<uint8_t*>(data);
      for (int i = 0; i < height; ++i) k.reverse8(rows + static_cast<ptrdiff_t>(i) * width, width);
    } else {
      hflip<typename ElementOf<n()>::type, n()>(data, width, height);
    }
  });
  return kOk;
}

int vflip(void* data, int width, int height, int elementSize) {
  if (data == nullptr) return kNullBuffer;
  if (elementSize < 1 || elementSize > 4) return kKernelBadArgument;
  if (width <= 0 || height <= 0) return kSizeMismatch;
  // Rows are exchanged without a scratch buffer, so once the checks have passed there is no
  // failure left to report.
  ops::vflipPlane(data, width, height, elementSize);
  return kOk;
}

}  // namespace jimgutil
