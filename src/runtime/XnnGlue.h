#pragma once
#include <cstddef>
#include <vector>

// The glue steps of an XNNPACK plan: copies of our own that run between
// XNNPACK subgraphs where XNNPACK has no operator (or none that fits the
// layout). Each reads whole input buffers and writes one output buffer.
namespace VYNTRX {
namespace xnn {

// dst (physical dims of src permuted by q: dst axis k = src axis q[k]) from
// src with dims `dims`.
void transposeCopy(const float* src, const std::vector<size_t>& dims, const std::vector<int>& q, float* dst);

// A concatenation: for each of `outer` blocks in turn, blocks[k] elements of
// input k.
void copyBlocks(const std::vector<const float*>& inputs, size_t outer, const std::vector<size_t>& blocks, float* dst);

// The box of `count` elements per axis starting at `first`, out of a
// row-major buffer with extents `dims`, written row-major.
void copyBox(const float* src, const std::vector<size_t>& dims, const std::vector<size_t>& first,
             const std::vector<size_t>& count, float* dst);

}  // namespace xnn
}  // namespace VYNTRX
