#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "runtime/Export.h"

namespace VYNTRX {

class Interpreter;

// A float32 tensor in host memory: a shape, a layout (dimension type) and
// its elements. Every tensor the runtime hands out lives in host memory, so
// host<float>() may be read and written directly.
//
// Layouts: TENSORFLOW is channels last (N, H, W, C), CAFFE channels first
// (N, C, H, W). CAFFE_C4 is accepted wherever a type is asked for and is
// stored exactly like CAFFE. Tensors of fewer than three dimensions have the
// same element order in every layout.
class VYNTRX_PUBLIC Tensor {
 public:
  enum DimensionType : int { TENSORFLOW = 0, CAFFE = 1, CAFFE_C4 = 2 };

  // A zero-filled tensor of the given shape. A shape with a negative extent
  // gives an empty tensor (no dimensions, no data).
  explicit Tensor(const std::vector<int>& shape, DimensionType type = CAFFE);

  // A tensor shaped like `tensor` but in layout `type`: a four-dimensional
  // CAFFE tensor (N, C, H, W) seen as TENSORFLOW has shape (N, H, W, C) and
  // the reverse. With allocMemory the elements are allocated and zeroed
  // (copyToHostTensor then fills them); without, host() stays null until a
  // copy allocates it. A null `tensor` gives an empty tensor.
  Tensor(const Tensor* tensor, DimensionType type = CAFFE, bool allocMemory = true);

  ~Tensor();
  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;

  // A host copy of `tensor` in its own layout, with its data when copyData.
  // The caller owns the result (delete it). Null for a null tensor.
  static Tensor* createHostTensorFromDevice(const Tensor* tensor, bool copyData = true);

  // Copies this tensor's elements into `host`, reordering them when the two
  // layouts differ. False, leaving `host` unchanged, when it is null or its
  // shape does not match (in its own layout); memory is allocated when
  // `host` has none yet.
  bool copyToHostTensor(Tensor* host) const;
  // The reverse: fills this tensor from `host`, same rules.
  bool copyFromHostTensor(const Tensor* host);

  DimensionType getDimensionType() const { return type_; }
  // The extents, outermost first. Empty for an empty tensor.
  const std::vector<int>& shape() const { return shape_; }
  int dimensions() const { return static_cast<int>(shape_.size()); }
  // Extent of dimension `index`; 0 for an index out of range.
  int length(int index) const;
  // Named extents for four-dimensional tensors, read according to the
  // layout; 1 where the tensor has no such dimension.
  int batch() const;
  int channel() const;
  int height() const;
  int width() const;

  // Number of elements: the product of the extents, 0 for an empty tensor.
  int elementSize() const { return static_cast<int>(count_); }
  // Data size in bytes (elementSize() × 4).
  int size() const { return static_cast<int>(count_ * sizeof(float)); }
  // Size of one element in bytes.
  int getElementBytes() const { return static_cast<int>(sizeof(float)); }

  // The elements, or null when the tensor holds none. The storage is
  // float32; other element types reinterpret those bytes.
  template <typename T>
  T* host() const {
    return reinterpret_cast<T*>(data_.get());
  }

 private:
  friend class Interpreter;
  // Gives the tensor a new shape with zeroed storage. False (unchanged) for
  // a negative extent or a size beyond what the runtime accepts.
  bool reshape(const std::vector<int>& shape);
  void allocate();

  std::vector<int> shape_;
  DimensionType type_;
  size_t count_ = 0;
  std::unique_ptr<float[]> data_;
};

}  // namespace VYNTRX
