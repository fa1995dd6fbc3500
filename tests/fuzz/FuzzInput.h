// Reading a fuzzer's bytes as a little-endian record: fixed fields from the
// front, then whatever is left. A field beyond the end reads as zero, so
// every input, however short, decodes to something. The seed writer
// (make_seeds.py) writes its seeds in the same layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t u8() { return static_cast<uint8_t>(take(1)); }
  uint16_t u16() { return static_cast<uint16_t>(take(2)); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  float f32() {
    const uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  bool flag() { return (u8() & 1) != 0; }

  // A dimension: mostly small (-1 .. 38), sometimes any int.
  int32_t dimension() {
    const uint8_t mode = u8();
    if (mode < 0xE0) return mode % 40 - 1;
    return i32();
  }

  // The bytes left, consumed.
  const uint8_t* rest(size_t* n) {
    *n = size_ - pos_;
    const uint8_t* p = data_ + pos_;
    pos_ = size_;
    return p;
  }
  // The next n bytes (fewer at the end), consumed.
  const uint8_t* bytes(size_t n, size_t* got) {
    *got = n < size_ - pos_ ? n : size_ - pos_;
    const uint8_t* p = data_ + pos_;
    pos_ += *got;
    return p;
  }
  size_t left() const { return size_ - pos_; }

 private:
  uint64_t take(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ < size_) v |= static_cast<uint64_t>(data_[pos_++]) << (8 * i);
    }
    return v;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A broken property: say which, then abort so that the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond); \
  } while (0)

// The same for two integers, printing both.
#define FUZZ_CHECK_EQ(a, b)                                                                   \
  do {                                                                                        \
    const long long fuzz_a_ = (a), fuzz_b_ = (b);                                             \
    if (fuzz_a_ != fuzz_b_) {                                                                 \
      std::fprintf(stderr, "%s = %lld, %s = %lld\n", #a, fuzz_a_, #b, fuzz_b_);               \
      ::fuzz::fail(__FILE__, __LINE__, #a " == " #b);                                         \
    }                                                                                         \
  } while (0)
