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
  // Set by checkOnnxGraph (OnnxCheck.h): non-empty when the graph averages
  // over padding that counts (AveragePool count_include_pad=1 with pads),
  // naming it; a backend that cannot divide such windows by their full
  // size must refuse the model's sessions rather than answer otherwise.
  std::string averagesPadding;
};

// Parses `size` bytes at `data`. False, with `error` set, when the bytes are
// not a well-formed ONNX model with a graph of at least one node, one input
// and one output, or when a tensor it carries (an initializer, a node
// attribute, in nested graphs too) does not hold exactly the values its
// shape and type call for, in the file itself. Never reads outside the
// buffer.
bool readOnnxInfo(const uint8_t* data, size_t size, OnnxInfo* info, std::string* error);

// The whole graph of a model, for the runtime's own graph compiler. Values of
// tensors are converted to float (float, double) or int64 (the integer
// types); a tensor of any other type keeps neither (supported = false).
struct OnnxTensor {
  std::string name;
  std::vector<int64_t> dims;
  int type = 0;
  bool supported = false;
  std::vector<float> floats;   // for float and double tensors
  std::vector<int64_t> ints;   // for integer and bool tensors
};

struct OnnxAttribute {
  std::string name;
  bool hasInt = false, hasFloat = false, hasTensor = false, hasGraph = false;
  int64_t i = 0;
  float f = 0.f;
  std::string s;
  std::vector<int64_t> ints;
  std::vector<float> floats;
  OnnxTensor t;
};

struct OnnxNode {
  std::string op;
  std::string domain;
  std::vector<std::string> inputs;   // "" for an omitted optional input
  std::vector<std::string> outputs;
  std::vector<OnnxAttribute> attributes;
  const OnnxAttribute* attribute(const char* name) const;
};

struct OnnxGraph {
  int64_t opset = 0;  // of the default domain
  std::vector<OnnxNode> nodes;
  std::vector<OnnxTensor> initializers;
  std::vector<OnnxValue> inputs;   // initialisers excluded
  std::vector<OnnxValue> outputs;
};

// Reads the main graph of a model that readOnnxInfo accepted. False on bytes
// it cannot follow (the caller then keeps to the inference engine).
bool readOnnxGraph(const uint8_t* data, size_t size, OnnxGraph* graph);

}  // namespace VYNTRX
