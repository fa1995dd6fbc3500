#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VYNTRX {

// The graph inputs and outputs declared by an ONNX model, read straight from
// its protobuf bytes. Reading it first lets the runtime refuse files that are
// not models at all before the inference engine sees them, and gives the
// input names and shapes, which the engine does not report.
struct OnnxValue {
  std::string name;
  // Declared extents; -1 for a symbolic or unknown one. Empty when the model
  // declares no shape.
  std::vector<int64_t> dims;
  int elemType = 0;  // ONNX TensorProto element type (1 = float)
};

struct OnnxInfo {
  std::vector<OnnxValue> inputs;   // initialisers excluded
  std::vector<OnnxValue> outputs;
  int nodeCount = 0;
};

// Parses `size` bytes at `data`. False, with `error` set, when the bytes are
// not a well-formed ONNX model with a graph of at least one node, one input
// and one output, or when a tensor it carries (an initializer, a node
// attribute, in nested graphs too) does not hold exactly the values its
// shape and type call for, in the file itself. Never reads outside the
// buffer.
bool readOnnxInfo(const uint8_t* data, size_t size, OnnxInfo* info, std::string* error);

}  // namespace VYNTRX
