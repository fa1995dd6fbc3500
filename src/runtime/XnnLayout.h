#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Shapes and physical orders of the XNNPACK lowering. Every tensor has its
// logical ONNX shape and a physical order (perm[k] = the logical axis stored
// as physical axis k). Convolutions and pools want channels last,
// {0, 2, 3, 1}; graph inputs arrive in the logical order.
namespace VYNTRX {
namespace xnn {

using Perm = std::vector<int>;
using Shape = std::vector<int64_t>;

extern const Perm kNHWC;

Perm identity(size_t rank);
int64_t countOf(const Shape& s);
// The extents of `shape` stored in order `perm`.
std::vector<size_t> physicalDims(const Shape& shape, const Perm& perm);
// True when two physical orders of `shape` lay the elements out alike: the
// axes longer than 1 come in the same order.
bool sameBytes(const Shape& shape, const Perm& a, const Perm& b);
// The permutation taking data stored in order `from` to order `to`
// (transposeCopy's q).
std::vector<int> relayout(const Perm& from, const Perm& to);
// Numpy broadcasting of two shapes; false when they do not broadcast.
bool broadcastShape(const Shape& a, const Shape& b, Shape* out);
// `shape` padded with leading 1s to `rank` axes.
Shape alignedTo(const Shape& shape, size_t rank);

// Elements of `data` (shape `from`, broadcastable) expanded to shape `to`.
template <typename T>
std::vector<T> expand(const std::vector<T>& data, const Shape& from, const Shape& to) {
  const size_t r = to.size();
  const Shape f = alignedTo(from, r);
  std::vector<int64_t> stride(r, 0);
  int64_t s = 1;
  for (size_t k = r; k-- > 0;) {
    stride[k] = f[k] == 1 ? 0 : s;
    s *= f[k];
  }
  const int64_t n = countOf(to);
  std::vector<T> out(static_cast<size_t>(n));
  std::vector<int64_t> idx(r, 0);
  for (int64_t i = 0; i < n; ++i) {
    int64_t off = 0;
    for (size_t k = 0; k < r; ++k) off += idx[k] * stride[k];
    out[static_cast<size_t>(i)] = data[static_cast<size_t>(off)];
    for (size_t k = r; k-- > 0;) {
      if (++idx[k] < to[k]) break;
      idx[k] = 0;
    }
  }
  return out;
}

}  // namespace xnn
}  // namespace VYNTRX
