/*
 * Turns an ONNX graph with fixed input shapes into the steps and storages of an XnnProgram.
 * Values, storages and steps are referred to by their index, and tensor names map to value
 * indices, so several names can share one value. lower() binds initializers and inputs, counts the
 * uses of the names, runs one builder per node and then binds the outputs. Builders look up their
 * inputs by name, so a node must come after the nodes that produce what it reads. A refusal
 * travels up as false with its reason, while an oversized tensor leaves by exception.
 */
#include "runtime/XnnLowering.h"

#include <stdexcept>

#include "runtime/XnnGlue.h"

namespace VYNTRX {
namespace xnn {

// A value that is not constant has both data vectors empty, so the result is empty too; callers
// check isConst first.
std::vector<float> floats(const Val& v) {
  if (!v.isInt) return v.f;
  return std::vector<float>(v.i.begin(), v.i.end());
}

std::vector<int64_t> ints(const Val& v) {
  if (v.isInt) return v.i;
  std::vector<int64_t> r;
  // The cast drops the fraction toward zero: 2.7 gives 2 and -2.7 gives -2.
  for (float x : v.f) r.push_back(static_cast<int64_t>(x));
  return r;
}

// An attribute that exists but holds no integer also gives the default.
int64_t attrInt(const OnnxNode& n, const char* name, int64_t def) {
  const OnnxAttribute* a = n.attribute(name);
  return a != nullptr && a->hasInt ? a->i : def;
}

float attrFloat(const OnnxNode& n, const char* name, float def) {
  const OnnxAttribute* a = n.attribute(name);
  return a != nullptr && a->hasFloat ? a->f : def;
}

// An empty list counts as absent, so the caller cannot tell the two apart.
std::vector<int64_t> attrInts(const OnnxNode& n, const char* name, std::vector<int64_t> def) {
  const OnnxAttribute* a = n.attribute(name);
  return a != nullptr && !a->ints.empty() ? a->ints : def;
}

std::string attrString(const OnnxNode& n, const char* name) {
  const OnnxAttribute* a = n.attribute(name);
  return a != nullptr ? a->s : std::string();
}

// XNNPACK keeps the pointer to static data and does not copy it, so the buffer must outlive
// whatever is built from the subgraph. Builders ensure this by capturing the shared pointer in the
// step's Define. The invalid external id makes XNNPACK assign an internal one, returned in `id`.
xnn_status defineStatic(xnn_subgraph_t g, const std::vector<size_t>& dims, const Data& data, uint32_t* id) {
  return xnn_define_tensor_value(g, xnn_datatype_fp32, dims.size(), dims.data(), data->data(), XNN_INVALID_VALUE_ID,
                                 0, id);
}

// The table is built on the first call and shared afterwards. The families are called by name
// here, so a new family needs its own line in this function.
const OperatorTable& operatorTable() {
  static const OperatorTable table = [] {
    OperatorTable t;
    addConvolutionOperators(&t);
    addElementwiseOperators(&t);
    addShapeOperators(&t);
    addConstantOperators(&t);
    addActivationOperators(&t);
    return t;
  }();
  return table;
}

// ---------------------------------------------------------------- values

int Lowering::usesOf(const std::string& name) const {
  auto it = uses_.find(name);
  return it == uses_.end() ? 0 : it->second;
}

// An initializer of an unsupported type was never given a name, so it surfaces here as an unknown
// input.
int Lowering::in(const OnnxNode& n, size_t k) {
  if (!has(n, k)) return fail(n.op + ": missing input"), -1;
  const int v = valOf(n.inputs[k]);
  if (v < 0) fail(n.op + ": unknown input " + n.inputs[k]);
  return v;
}

int Lowering::valOf(const std::string& name) const {
  auto it = names_.find(name);
  return it == names_.end() ? -1 : it->second;
}

// Only the name is bound, nothing is copied. This is how a no-op or a fused clamp hands its input
// value on as its output.
bool Lowering::setOut(const OnnxNode& n, int v, size_t k) {
  if (n.outputs.size() <= k) return fail(n.op + ": missing output");
  names_[n.outputs[k]] = v;
  return true;
}

int Lowering::addVal(Val v) {
  int64_t n = 1;
  for (int64_t d : v.shape) {
    // Dividing before multiplying keeps the product from overflowing. With a limit of 100, n = 20
    // and d = 6, 100 / 6 is 16, and 20 > 16 throws before 120 is computed. A zero extent makes n
    // zero, which passes.
    if (d < 0 || (d > 0 && n > kMaxElements / d)) throw std::length_error("tensor too large");
    n *= d;
  }
  vals_.push_back(std::move(v));
  return static_cast<int>(vals_.size()) - 1;
}

int Lowering::newStorage(const std::vector<size_t>& dims) {
  Storage s;
  s.dims = dims;
  p_->storages.push_back(std::move(s));
  return static_cast<int>(p_->storages.size()) - 1;
}

int Lowering::tensorVal(const Shape& shape, const Perm& perm, int storage) {
  Val v;
  v.shape = shape;
  v.perm = perm;
  v.storage = storage;
  return addVal(std::move(v));
}

// A constant has no storage (it stays -1) and no perm, so builders must test isConst before they
// use either.
int Lowering::floatConst(const Shape& shape, std::vector<float> data) {
  Val v;
  v.shape = shape;
  v.isConst = true;
  v.f = std::move(data);
  return addVal(std::move(v));
}

int Lowering::intConst(const Shape& shape, std::vector<int64_t> data) {
  Val v;
  v.shape = shape;
  v.isConst = true;
  v.isInt = true;
  v.i = std::move(data);
  return addVal(std::move(v));
}

int Lowering::fromTensor(const OnnxTensor& t) {
  if (!t.supported) return -1;
  // Types 1 and 11 are ONNX float and double; both end up as float data, other supported types as
  // 64-bit integers.
  if (t.type == 1 || t.type == 11) return floatConst(t.dims, t.floats);
  return intConst(t.dims, t.ints);
}

// ---------------------------------------------------------------- steps

int Lowering::emitXnn(const std::vector<int>& ins, const Shape& shape, const Perm& perm, Define define,
                      bool fusable) {
  Step s;
  s.in = ins;
  s.out = newStorage(physicalDims(shape, perm));
  s.define = std::move(define);
  s.xnn = true;
  // A fusable step promises that its Define uses the lo and hi it is given, because a later Relu
  // or Clip may tighten them instead of adding a step.
  s.fusable = fusable;
  // The step's index is the current size of the list, so this must be done before the push below.
  p_->storages[s.out].producer = static_cast<int>(p_->steps.size());
  s.outVal = tensorVal(shape, perm, s.out);
  p_->steps.push_back(std::move(s));
  ++p_->xnnOps;
  return p_->steps.back().outVal;
}

// Same bookkeeping as emitXnn, but the work is a function over float buffers run outside XNNPACK.
// It has no output bounds, so a clamp after it becomes a step of its own.
int Lowering::emitGlue(const std::vector<int>& ins, const Shape& shape, const Perm& perm, Glue glue) {
  Step s;
  s.in = ins;
  s.out = newStorage(physicalDims(shape, perm));
  s.glue = std::move(glue);
  p_->storages[s.out].producer = static_cast<int>(p_->steps.size());
  s.outVal = tensorVal(shape, perm, s.out);
  p_->steps.push_back(std::move(s));
  ++p_->glueOps;
  return p_->steps.back().outVal;
}

int Lowering::need(int v, const Perm& perm) {
  // v must be a computed tensor, since relay reads its storage. The cache is keyed by value and
  // layout: three convolutions reading one plain-order tensor share a single transpose.
  const Val& x = vals_[v];
  if (x.perm == perm) return v;
  const auto key = std::make_pair(v, perm);
  auto cached = relaid_.find(key);
  if (cached != relaid_.end()) return cached->second;
  const int r = relay(v, perm);
  relaid_[key] = r;
  return r;
}

int Lowering::relay(int v, const Perm& perm) {
  const Val& x = vals_[v];
  const Shape shape = x.shape;
  const int src = x.storage;
  // Moving axes of extent 1 does not change the order of the data. A [1, 8, 1, 1] tensor holds the
  // same 8 values in the same order in NCHW and NHWC, so new dims are enough. The reshape node
  // takes no output bounds, hence not fusable.
  if (sameBytes(shape, x.perm, perm)) {
    const std::vector<size_t> dims = physicalDims(shape, perm);
    return emitXnn({src}, shape, perm,
                   [dims](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
                     return xnn_define_static_reshape(g, dims.size(), dims.data(), i[0], o, 0);
                   },
                   false);
  }
  const std::vector<size_t> dims = p_->storages[src].dims;
  const std::vector<int> q = relayout(x.perm, perm);
  // dims and q are captured by copy because the closure runs long after this call has returned.
  return emitGlue({src}, shape, perm,
                  [dims, q](const std::vector<const float*>& i, float* o) { transposeCopy(i[0], dims, q, o); });
}

Data Lowering::staticData(const Val& c, const Shape& shape, const Perm& perm) {
  const std::vector<float> full = expand(floats(c), c.shape, shape);
  // The kSlack floats past the end leave room for XNNPACK kernels, which may read beyond the last
  // element.
  auto data = std::make_shared<std::vector<float>>(full.size() + kSlack);
  transposeCopy(full.data(), std::vector<size_t>(shape.begin(), shape.end()), perm, data->data());
  return data;
}

// ---------------------------------------------------------------- the graph

bool Lowering::lower(const std::vector<std::vector<int>>& inputShapes, std::string* why) {
  if (!bindInputs(inputShapes, why)) return false;
  // Uses are counted before any node is lowered, so that clampLike can see consumers that come
  // later. A node reading the same tensor twice counts as two. An empty name is an omitted
  // optional input.
  for (const OnnxNode& n : g_.nodes)
    for (const std::string& i : n.inputs)
      if (!i.empty()) ++uses_[i];
  // Needed before lowerNodes too: a tensor the caller reads must not have a clamp fused into it.
  for (const OnnxValue& o : g_.outputs) graphOutputs_.insert(o.name);
  return lowerNodes(why) && bindOutputs(why);
}

// Initializers become constants; each graph input gets a storage of its
// own in the logical order.
bool Lowering::bindInputs(const std::vector<std::vector<int>>& inputShapes, std::string* why) {
  if (inputShapes.size() != g_.inputs.size()) return *why = "input count", false;
  for (const OnnxTensor& t : g_.initializers) {
    const int v = fromTensor(t);
    if (v >= 0) names_[t.name] = v;  // an unsupported one fails where it is used
  }
  for (size_t k = 0; k < g_.inputs.size(); ++k) {
    if (g_.inputs[k].elemType != 1) return *why = "input \"" + g_.inputs[k].name + "\" is not float", false;
    const Shape shape(inputShapes[k].begin(), inputShapes[k].end());
    const int st = newStorage(physicalDims(shape, identity(shape.size())));
    p_->storages[st].input = int(k);
    p_->storages[st].external = true;
    p_->inputStorage.push_back(st);
    names_[g_.inputs[k].name] = tensorVal(shape, identity(shape.size()), st);
  }
  return true;
}

bool Lowering::lowerNodes(std::string* why) {
  const OperatorTable& builders = operatorTable();
  for (const OnnxNode& n : g_.nodes) {
    // The empty domain and "ai.onnx" both mean the standard operator set; the same operator name
    // in another domain can mean something else.
    if (!n.domain.empty() && n.domain != "ai.onnx") return *why = "operator " + n.domain + "." + n.op, false;
    auto it = builders.find(n.op);
    if (it == builders.end()) return *why = "operator " + n.op, false;
    if (!it->second(*this, n)) {
      *why = why_.empty() ? n.op + " not expressible" : why_;
      return false;
    }
  }
  return true;
}

// The graph outputs: computed tensors, whose storages the caller reads.
bool Lowering::bindOutputs(std::string* why) {
  for (const OnnxValue& o : g_.outputs) {
    const int v = valOf(o.name);
    // A constant has no storage the caller could read.
    if (v < 0 || vals_[v].isConst) return *why = "output \"" + o.name + "\" is not computed from the input", false;
    const Val& x = vals_[v];
    XnnProgram::Output out;
    for (int64_t d : x.shape) {
      // The program keeps output extents as int, so larger ones are refused before the cast.
      if (d > 0x7fffffff) return *why = "output too large", false;
      out.shape.push_back(int(d));
    }
    out.perm = x.perm;
    out.storage = x.storage;
    p_->storages[x.storage].external = true;
    p_->outputs.push_back(out);
  }
  return true;
}

}  // namespace xnn
}  // namespace VYNTRX
