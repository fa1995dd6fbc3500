#include "runtime/Tensor.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace VYNTRX {
namespace {

// The runtime refuses tensors above 2^28 elements (1 GiB of floats): no
// model it serves comes near, and it keeps every byte count inside an int.
constexpr int64_t kMaxElements = int64_t(1) << 28;

// Element count of `shape`, or -1 when an extent is negative or the total is
// too large. An empty shape counts 0 elements.
int64_t countOf(const std::vector<int>& shape) {
  if (shape.empty()) return 0;
  int64_t n = 1;
  for (int d : shape) {
    if (d < 0) return -1;
    n *= d;
    if (n > kMaxElements) return -1;
  }
  return n;
}

bool channelsFirst(Tensor::DimensionType t) { return t != Tensor::TENSORFLOW; }

// `shape` (in layout `from`) as seen in layout `to`: (N, C, rest...) and
// (N, rest..., C) for three or more dimensions; unchanged otherwise.
std::vector<int> convertShape(const std::vector<int>& shape, Tensor::DimensionType from,
                              Tensor::DimensionType to) {
  if (shape.size() < 3 || channelsFirst(from) == channelsFirst(to)) return shape;
  std::vector<int> out;
  out.reserve(shape.size());
  out.push_back(shape[0]);
  if (channelsFirst(from)) {
    out.insert(out.end(), shape.begin() + 2, shape.end());
    out.push_back(shape[1]);
  } else {
    out.push_back(shape.back());
    out.insert(out.end(), shape.begin() + 1, shape.end() - 1);
  }
  return out;
}

// Copies `src` (shape `shape`, layout `from`) into `dst` in layout `to`.
void copyElements(const float* src, float* dst, const std::vector<int>& shape, Tensor::DimensionType from,
                  Tensor::DimensionType to, size_t count) {
  if (shape.size() < 3 || channelsFirst(from) == channelsFirst(to)) {
    std::memcpy(dst, src, count * sizeof(float));
    return;
  }
  const size_t n = static_cast<size_t>(shape[0]);
  const size_t c = static_cast<size_t>(channelsFirst(from) ? shape[1] : shape.back());
  const size_t plane = (n == 0 || c == 0) ? 0 : count / (n * c);
  for (size_t b = 0; b < n; ++b) {
    for (size_t k = 0; k < c; ++k) {
      for (size_t s = 0; s < plane; ++s) {
        const size_t first = (b * c + k) * plane + s;  // channels-first index
        const size_t last = (b * plane + s) * c + k;   // channels-last index
        if (channelsFirst(from))
          dst[last] = src[first];
        else
          dst[first] = src[last];
      }
    }
  }
}

}  // namespace

// Constructors cannot report failure; a tensor they cannot make (out of
// memory) is left empty instead of throwing.
Tensor::Tensor(const std::vector<int>& shape, DimensionType type) : type_(type) {
  if (countOf(shape) < 0) return;
  try {
    shape_ = shape;
  } catch (...) {
    return;
  }
  count_ = static_cast<size_t>(countOf(shape));
  allocate();
}

Tensor::Tensor(const Tensor* tensor, DimensionType type, bool allocMemory) : type_(type) {
  if (tensor == nullptr) return;
  try {
    shape_ = convertShape(tensor->shape_, tensor->type_, type);
  } catch (...) {
    return;
  }
  count_ = tensor->count_;
  if (allocMemory) allocate();
}

Tensor::~Tensor() = default;

void Tensor::allocate() {
  data_.reset();
  if (count_ == 0) return;
  data_.reset(new (std::nothrow) float[count_]());
  if (!data_) {  // out of memory: become empty rather than half-made
    shape_.clear();
    count_ = 0;
  }
}

bool Tensor::reshape(const std::vector<int>& shape) {
  const int64_t n = countOf(shape);
  if (n < 0) return false;
  std::unique_ptr<float[]> data;
  if (n > 0) {
    data.reset(new (std::nothrow) float[static_cast<size_t>(n)]());
    if (!data) return false;
  }
  try {
    shape_ = shape;
  } catch (...) {
    return false;
  }
  count_ = static_cast<size_t>(n);
  data_ = std::move(data);
  return true;
}

Tensor* Tensor::createHostTensorFromDevice(const Tensor* tensor, bool copyData) {
  if (tensor == nullptr) return nullptr;
  Tensor* copy = new (std::nothrow) Tensor(tensor, tensor->type_, true);
  if (copy != nullptr && copyData) tensor->copyToHostTensor(copy);
  return copy;
}

bool Tensor::copyToHostTensor(Tensor* host) const {
  if (host == nullptr || host == this) return host == this;
  try {
    if (host->shape_ != convertShape(shape_, type_, host->type_) || host->count_ != count_) return false;
  } catch (...) {
    return false;
  }
  if (count_ == 0) return true;
  if (!host->data_) {
    host->allocate();
    if (!host->data_) return false;
  }
  if (!data_) {  // nothing computed yet: the copy reads zeros
    std::memset(host->data_.get(), 0, count_ * sizeof(float));
    return true;
  }
  copyElements(data_.get(), host->data_.get(), shape_, type_, host->type_, count_);
  return true;
}

bool Tensor::copyFromHostTensor(const Tensor* host) {
  if (host == nullptr) return false;
  return host->copyToHostTensor(this);
}

int Tensor::length(int index) const {
  return (index >= 0 && index < dimensions()) ? shape_[static_cast<size_t>(index)] : 0;
}

int Tensor::batch() const { return dimensions() >= 1 ? shape_[0] : 1; }

int Tensor::channel() const {
  if (dimensions() < 2) return 1;
  return (type_ == TENSORFLOW && dimensions() >= 3) ? shape_.back() : shape_[1];
}

int Tensor::height() const {
  if (dimensions() < 3) return 1;
  return type_ == TENSORFLOW ? shape_[1] : shape_[2];
}

int Tensor::width() const {
  if (dimensions() < 4) return 1;
  return type_ == TENSORFLOW ? shape_[2] : shape_[3];
}

}  // namespace VYNTRX
