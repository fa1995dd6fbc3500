/*
 * Copies between row-major float buffers: an axis permutation, a join of blocks and a box cut-out.
 * The permutation and the box step through the outer axes like an odometer and move one run of the
 * last output axis at a time. The caller sizes dst and keeps it apart from the sources, since
 * extents are not checked here and memcpy allows no overlap.
 */
#include "runtime/XnnGlue.h"

#include <cstring>

namespace VYNTRX {
namespace xnn {

void transposeCopy(const float* src, const std::vector<size_t>& dims, const std::vector<int>& q, float* dst) {
  const size_t rank = dims.size();
  // NCHW -> NHWC, the re-layout of every image input: whole planes read in
  // order, channels interleaved on the way out.
  if (rank == 4 && q == std::vector<int>{0, 2, 3, 1}) {
    const size_t c = dims[1], plane = dims[2] * dims[3];
    for (size_t b = 0; b < dims[0]; ++b, src += c * plane, dst += c * plane)
      for (size_t k = 0; k < c; ++k) {
        const float* s = src + k * plane;
        float* d = dst + k;
        for (size_t i = 0; i < plane; ++i) d[i * c] = s[i];
      }
    return;
  }
  std::vector<size_t> stride(rank, 1);
  // Row-major strides, last axis fastest: dims {2, 3, 4} give {12, 4, 1}.
  for (size_t k = rank; k-- > 1;) stride[k - 1] = stride[k] * dims[k];
  std::vector<size_t> outDims(rank), outStride(rank);
  for (size_t k = 0; k < rank; ++k) {
    outDims[k] = dims[q[k]];
    outStride[k] = stride[q[k]];
  }
  size_t total = 1;
  for (size_t d : outDims) total *= d;
  if (total == 0) return;
  // A scalar has no last axis, so rank - 1 below would wrap around.
  if (rank == 0) {
    dst[0] = src[0];
    return;
  }
  std::vector<size_t> idx(rank, 0);
  const size_t inner = outDims[rank - 1], innerStride = outStride[rank - 1];
  size_t offset = 0;
  for (size_t done = 0; done < total; done += inner) {
    const float* s = src + offset;
    for (size_t i = 0; i < inner; ++i) dst[i] = s[i * innerStride];
    dst += inner;
    // Advance the outer index (all but the last axis).
    for (size_t k = rank - 1; k-- > 0;) {
      // With dims {2, 3} and q {1, 0}, the rows start at offsets 0, 1, 2 and read elements 0 3, 1
      // 4, 2 5.
      offset += outStride[k];
      if (++idx[k] < outDims[k]) break;
      // The stride was added outDims[k] times by now; taking it all back rewinds this axis before
      // the next outer one steps.
      offset -= outStride[k] * outDims[k];
      idx[k] = 0;
    }
  }
}

void copyBlocks(const std::vector<const float*>& inputs, size_t outer, const std::vector<size_t>& blocks, float* dst) {
  for (size_t b = 0; b < outer; ++b)
    for (size_t k = 0; k < inputs.size(); ++k) {
      // With outer 2 and blocks {3, 1}, the output is a0 a1 a2 b0 a3 a4 a5 b1.
      std::memcpy(dst, inputs[k] + b * blocks[k], blocks[k] * sizeof(float));
      dst += blocks[k];
    }
}

void copyBox(const float* src, const std::vector<size_t>& dims, const std::vector<size_t>& first,
             const std::vector<size_t>& count, float* dst) {
  const size_t rank = dims.size();
  std::vector<size_t> stride(rank, 1);
  for (size_t k = rank; k-- > 1;) stride[k - 1] = stride[k] * dims[k];
  std::vector<size_t> idx(rank, 0);
  size_t rows = 1;
  for (size_t k = 0; k + 1 < rank; ++k) rows *= count[k];
  for (size_t row = 0; row < rows; ++row) {
    size_t off = 0;
    // The last axis adds only its first element, as its whole run is copied at once.
    for (size_t k = 0; k < rank; ++k) off += (first[k] + (k + 1 < rank ? idx[k] : 0)) * stride[k];
    std::memcpy(dst, src + off, count[rank - 1] * sizeof(float));
    dst += count[rank - 1];
    for (size_t k = rank - 1; k-- > 0;) {
      if (++idx[k] < count[k]) break;
      idx[k] = 0;
    }
  }
}

}  // namespace xnn
}  // namespace VYNTRX
