#pragma once
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/OnnxInfo.h"
#include "runtime/XnnProgram.h"

// The lowering walks the ONNX nodes in order; one builder per operator (the
// operator table) either folds constants, makes a view (Transpose,
// Identity: same bytes, another logical shape), emits an XNNPACK step or a
// glue step, or refuses the model.
//
// The builders live in one file per family (XnnOpsConvolution.cpp,
// XnnOpsElementwise.cpp, XnnOpsShape.cpp with XnnOpsConstant.cpp,
// XnnOpsActivation.cpp), each adding its operators to the table through
// its add...Operators function.
// A new operator is a builder and one line in its family's function.
namespace VYNTRX {
namespace xnn {

// A tensor of the graph: logical shape and layout over a storage, or a
// constant (logical order).
struct Val {
  Shape shape;
  Perm perm;
  int storage = -1;
  bool isConst = false;
  bool isInt = false;
  std::vector<float> f;
  std::vector<int64_t> i;
};

// Float data of a constant (integers converted), and integer data (floats
// truncated).
std::vector<float> floats(const Val& v);
std::vector<int64_t> ints(const Val& v);

// Attributes of a node, with the default when absent.
int64_t attrInt(const OnnxNode& n, const char* name, int64_t def);
float attrFloat(const OnnxNode& n, const char* name, float def);
std::vector<int64_t> attrInts(const OnnxNode& n, const char* name, std::vector<int64_t> def);
std::string attrString(const OnnxNode& n, const char* name);

class Lowering;
// Lowers one node. False (reason given through Lowering::fail) when the
// node is outside what the plan can express.
using Builder = bool (*)(Lowering&, const OnnxNode&);
using OperatorTable = std::map<std::string, Builder>;

void addConvolutionOperators(OperatorTable* table);
void addElementwiseOperators(OperatorTable* table);
void addShapeOperators(OperatorTable* table);
void addConstantOperators(OperatorTable* table);
void addActivationOperators(OperatorTable* table);
// Every operator the lowering knows.
const OperatorTable& operatorTable();

class Lowering {
 public:
  Lowering(const OnnxGraph& g, XnnProgram* p) : g_(g), p_(p) {}

  // Lowers the whole graph for one shape per graph input. False, with the
  // reason in `why`, when a node cannot be lowered.
  bool lower(const std::vector<std::vector<int>>& inputShapes, std::string* why);

  // ---- for the builders
  int64_t opset() const { return g_.opset; }
  // Records the first reason of a refusal; always false.
  bool fail(const std::string& why) {
    if (why_.empty()) why_ = why;
    return false;
  }
  // The same for a model no backend can run with these shapes (a window
  // wider than its padded input, integer arithmetic that overflows): the
  // refusal is final, OpenCV is not tried (it would size a buffer from a
  // negative or wrapped extent).
  bool refuse(const std::string& why) {
    if (why_.empty()) {
      why_ = why;
      invalid_ = true;
    }
    return false;
  }
  bool invalid() const { return invalid_; }
  Val& val(int v) { return vals_[size_t(v)]; }
  Storage& storage(int s) { return p_->storages[size_t(s)]; }
  Step& step(int s) { return p_->steps[size_t(s)]; }
  // Keeps static data XNNPACK reads in place at every run.
  void keep(const Data& d) { p_->kept.push_back(d); }
  // Consumers of a tensor name, and whether it is a graph output.
  int usesOf(const std::string& name) const;
  bool isGraphOutput(const std::string& name) const { return graphOutputs_.count(name) > 0; }

  bool has(const OnnxNode& n, size_t k) const { return n.inputs.size() > k && !n.inputs[k].empty(); }
  // The value of input k, or -1 (reason recorded) when it is missing.
  int in(const OnnxNode& n, size_t k);
  // The value named `name`, or -1.
  int valOf(const std::string& name) const;
  // Names output k of `n` as value v.
  bool setOut(const OnnxNode& n, int v, size_t k = 0);

  // New values. Shapes come from the file: anything beyond what a tensor of
  // this runtime may hold ends the compilation (std::length_error; the
  // model then runs on OpenCV).
  int addVal(Val v);
  int tensorVal(const Shape& shape, const Perm& perm, int storage);
  int floatConst(const Shape& shape, std::vector<float> data);
  int intConst(const Shape& shape, std::vector<int64_t> data);
  // -1 for a tensor of an unsupported type.
  int fromTensor(const OnnxTensor& t);

  // A new XNNPACK or glue step computing a tensor of `shape` stored in
  // `perm` from the storages `ins`; the step's output value.
  int emitXnn(const std::vector<int>& ins, const Shape& shape, const Perm& perm, Define define, bool fusable);
  int emitGlue(const std::vector<int>& ins, const Shape& shape, const Perm& perm, Glue glue);
  // Value v laid out in physical order `perm` (XNNPACK dims included): v
  // itself, an XNNPACK reshape when the bytes already agree, or a glue
  // transpose. Each value is re-laid once per layout.
  int need(int v, const Perm& perm);
  // A constant expanded to `shape` and laid out in `perm`, as static data.
  Data staticData(const Val& c, const Shape& shape, const Perm& perm);

 private:
  int newStorage(const std::vector<size_t>& dims);
  int relay(int v, const Perm& perm);
  bool bindInputs(const std::vector<std::vector<int>>& inputShapes, std::string* why);
  bool lowerNodes(std::string* why);
  bool bindOutputs(std::string* why);

  const OnnxGraph& g_;
  XnnProgram* p_;
  std::deque<Val> vals_;  // a deque: references stay valid as values are added
  std::map<std::string, int> names_;
  std::map<std::string, int> uses_;             // consumers of each tensor name
  std::map<std::pair<int, Perm>, int> relaid_;  // need(): each value re-laid once per layout
  std::set<std::string> graphOutputs_;
  std::string why_;
  bool invalid_ = false;
};

}  // namespace xnn
}  // namespace VYNTRX
