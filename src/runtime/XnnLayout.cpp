/*
 * Shape and axis-order arithmetic that touches no tensor data. A permutation maps physical axes to
 * logical ones, so sizes are looked up through it, and two orders are compared or converted by way
 * of the logical axes they share.
 */
#include "runtime/XnnLayout.h"

namespace VYNTRX {
namespace xnn {

const Perm kNHWC = {0, 2, 3, 1};

Perm identity(size_t rank) {
  Perm p(rank);
  for (size_t k = 0; k < rank; ++k) p[k] = static_cast<int>(k);
  return p;
}

int64_t countOf(const Shape& s) {
  int64_t n = 1;
  for (int64_t d : s) n *= d;
  return n;
}

std::vector<size_t> physicalDims(const Shape& shape, const Perm& perm) {
  std::vector<size_t> d(perm.size());
  for (size_t k = 0; k < perm.size(); ++k) d[k] = static_cast<size_t>(shape[perm[k]]);
  return d;
}

// Axes of extent 1 move no element: for shape {1, 3, 1, 1}, {0, 1, 2, 3} and {0, 2, 3, 1} both
// reduce to {1}.
bool sameBytes(const Shape& shape, const Perm& a, const Perm& b) {
  std::vector<int> x, y;
  for (int k : a)
    if (shape[k] != 1) x.push_back(k);
  for (int k : b)
    if (shape[k] != 1) y.push_back(k);
  return x == y;
}

std::vector<int> relayout(const Perm& from, const Perm& to) {
  std::vector<int> pos(from.size());
  // Inverts `from`: {0, 2, 3, 1} to {0, 1, 2, 3} gives q = {0, 3, 1, 2}.
  for (size_t k = 0; k < from.size(); ++k) pos[from[k]] = static_cast<int>(k);
  std::vector<int> q(to.size());
  for (size_t k = 0; k < to.size(); ++k) q[k] = pos[to[k]];
  return q;
}

bool broadcastShape(const Shape& a, const Shape& b, Shape* out) {
  const size_t r = std::max(a.size(), b.size());
  out->assign(r, 1);
  for (size_t k = 0; k < r; ++k) {
    // Shapes align at their last axes; the test comes before the subtraction because size_t would
    // wrap.
    const int64_t x = k + a.size() >= r ? a[k + a.size() - r] : 1;
    const int64_t y = k + b.size() >= r ? b[k + b.size() - r] : 1;
    if (x != y && x != 1 && y != 1) return false;
    (*out)[k] = std::max(x, y);
  }
  return true;
}

Shape alignedTo(const Shape& shape, size_t rank) {
  Shape f(rank, 1);
  for (size_t k = 0; k < shape.size(); ++k) f[rank - shape.size() + k] = shape[k];
  return f;
}

}  // namespace xnn
}  // namespace VYNTRX
