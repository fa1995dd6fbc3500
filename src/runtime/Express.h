#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/Export.h"

namespace VYNTRX {

// Element type of an expression variable: a kind and a width in bits.
struct ElementType {
  enum Code : uint8_t { INT = 0, UINT = 1, FLOAT = 2 };
  Code code = FLOAT;
  uint8_t bits = 32;
  int bytes() const { return (bits + 7) / 8; }
  bool operator==(const ElementType& o) const { return code == o.code && bits == o.bits; }
  bool operator!=(const ElementType& o) const { return !(*this == o); }
};

template <typename T>
struct ElementTypeOf;
template <>
struct ElementTypeOf<float> {
  static constexpr ElementType value() { return {ElementType::FLOAT, 32}; }
};
template <>
struct ElementTypeOf<int32_t> {
  static constexpr ElementType value() { return {ElementType::INT, 32}; }
};
template <>
struct ElementTypeOf<uint8_t> {
  static constexpr ElementType value() { return {ElementType::UINT, 8}; }
};
template <typename T>
constexpr ElementType elementTypeOf() {
  return ElementTypeOf<T>::value();
}

namespace Express {

enum Dimensionformat : int { NHWC = 0, NC4HW4 = 1, NCHW = 2 };

// A value of the expression layer: an array with a shape, a dimension
// format and an element type. Constants are made by _Const; the solver of
// CV::solvePnP returns its results as variables.
class VYNTRX_PUBLIC Variable {
 public:
  struct Info {
    Dimensionformat order = NHWC;
    std::vector<int> dim;
    ElementType type;
    int size = 0;  // element count: the product of dim
  };

  // An empty variable: element count 0, no data.
  Variable();
  Variable(Info info, std::vector<uint8_t> bytes);
  ~Variable();
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

  // Shape and type; never null for a variable that exists.
  const Info* getInfo() const { return &info_; }
  // The elements, or null when the variable holds none. `forShape` is
  // accepted for compatibility and has no effect: data is always computed.
  const void* readInternal(bool forShape = false) const;
  // The elements as T, or null when T is not the variable's element type
  // or there are none.
  template <typename T>
  const T* readMap() const {
    return info_.type == elementTypeOf<T>() ? static_cast<const T*>(readInternal()) : nullptr;
  }

 private:
  Info info_;
  std::vector<uint8_t> bytes_;
};

using VARP = std::shared_ptr<Variable>;
using INTS = std::vector<int>;

// A constant holding a copy of the elements at `ptr` (zeros for a null
// `ptr`) with the given shape. Null for a negative extent or an element
// type other than 32-bit float, 32-bit int and 8-bit unsigned.
VYNTRX_PUBLIC VARP _Const(const void* ptr, INTS shape = {}, Dimensionformat format = NHWC,
                          ElementType type = elementTypeOf<float>());
// A one-element float constant.
VYNTRX_PUBLIC VARP _Scalar(float value);

}  // namespace Express

namespace CV {

// Pose of an object from N ≥ 4 point pairs (an iterative solver that
// refines a closed-form start, src/runtime/PoseSolver.h):
// objectPoints {N, 3}, imagePoints {N, 2}, cameraMatrix {3, 3} (row major),
// distCoeffs with 4, 5, 8 or 0 elements (a null variable means none), all
// 32-bit float. Returns (rotation vector {3}, translation {3}). On bad
// input or when the solver fails, both are empty variables (element count
// 0, no data) rather than null, so callers can inspect them safely; nothing
// is thrown or printed.
VYNTRX_PUBLIC std::pair<Express::VARP, Express::VARP> solvePnP(Express::VARP objectPoints,
                                                               Express::VARP imagePoints,
                                                               Express::VARP cameraMatrix,
                                                               Express::VARP distCoeffs,
                                                               bool useExtrinsicGuess = false);

}  // namespace CV
}  // namespace VYNTRX
