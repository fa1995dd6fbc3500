/*
 * Compiles an ONNX graph for fixed input shapes into a list of steps over shared float buffers,
 * then runs that list on the caller's arrays. Lowering::lower() turns nodes into values, storages
 * and steps that refer to one another by index, so their containers can grow while the plan is
 * built. partition() then gives the buffers memory and builds one XNNPACK runtime per run of
 * neighbouring XNNPACK steps. A refusal or exception on the way makes compile() return null with a
 * reason in `why`. run() has to succeed before readOutput(), which reads the buffers run() filled,
 * and calls on one plan must not overlap because they share those buffers.
 */
#include "runtime/XnnPlan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include <pthreadpool.h>
#include <xnnpack.h>

#include "runtime/OnnxInfo.h"

// How a model becomes a plan:
//
//   lowering    walks the ONNX nodes in order; one builder per operator
//               (the table in lower()) either folds constants, makes a view
//               (Transpose, Identity: same bytes, another logical shape),
//               emits an XNNPACK step or a glue step, or refuses the model.
//   partition   consecutive XNNPACK steps form one subgraph; a buffer that
//               crosses a subgraph's edge (graph input or output, or used by
//               glue or another subgraph) becomes an external value with
//               host memory of our own.
//   execution   subgraphs and glue steps run in order on those buffers.
//
// Layout: every tensor has its logical ONNX shape and a physical order
// (perm[k] = the logical axis stored as physical axis k). Convolutions and
// pools want channels last, {0, 2, 3, 1}; graph inputs arrive in the logical
// order. A Transpose only renames axes, so the NHWC <-> NCHW transposes of
// converted TensorFlow networks cost nothing.

namespace VYNTRX {

namespace {

// As step bounds, minus and plus infinity mean no clamping, so a step that no Relu or Clip was
// fused into passes its results through unchanged.
constexpr float kInf = std::numeric_limits<float>::infinity();
// 2^28 floats take 2^30 bytes, so a byte count within this limit still fits a 32-bit int.
constexpr int64_t kMaxElements = int64_t(1) << 28;  // as Tensor allows
// The division rounds down and the added 1 makes up for it, so the slack covers at least
// XNN_EXTRA_BYTES. With 16 extra bytes it would be 16 / 4 + 1 = 5 floats, or 20 bytes.
constexpr size_t kSlack = XNN_EXTRA_BYTES / sizeof(float) + 1;  // XNNPACK may read past a buffer's end

using Perm = std::vector<int>;
using Shape = std::vector<int64_t>;

Perm identity(size_t rank) {
  Perm p(rank);
  for (size_t k = 0; k < rank; ++k) p[k] = static_cast<int>(k);
  return p;
}

// Channels last, as a physical order over logical (N, C, H, W). A tensor of logical shape {1, 3,
// 224, 224} stored this way has physical extents {1, 224, 224, 3}.
const Perm kNHWC = {0, 2, 3, 1};

// An empty shape counts as 1 element, which is how scalars are represented, and a zero extent
// gives 0. Shapes that went through addVal() are bounded by kMaxElements, so their product cannot
// overflow.
int64_t countOf(const Shape& s) {
  int64_t n = 1;
  for (int64_t d : s) n *= d;
  return n;
}

// Extents as they lie in memory, outermost first. Shape {1, 3, 4, 5} with perm {0, 2, 3, 1} gives
// {1, 4, 5, 3}. `perm` must name axes that exist in `shape`.
std::vector<size_t> physicalDims(const Shape& shape, const Perm& perm) {
  std::vector<size_t> d(perm.size());
  for (size_t k = 0; k < perm.size(); ++k) d[k] = static_cast<size_t>(shape[perm[k]]);
  return d;
}

// True when two physical orders of `shape` lay the elements out alike: the
// axes longer than 1 come in the same order.
bool sameBytes(const Shape& shape, const Perm& a, const Perm& b) {
  // Axes of length 1 do not affect where an element lies, so they are left out of the comparison.
  // Shape {1, 8, 1, 1} compares {1} with {1} for NCHW against NHWC and matches, while {1, 3, 4, 5}
  // compares {1, 2, 3} with {2, 3, 1} and does not.
  std::vector<int> x, y;
  for (int k : a)
    if (shape[k] != 1) x.push_back(k);
  for (int k : b)
    if (shape[k] != 1) y.push_back(k);
  return x == y;
}

// dst (physical dims of src permuted by q: dst axis k = src axis q[k]) from
// src with dims `dims`.
void transposeCopy(const float* src, const std::vector<size_t>& dims, const std::vector<int>& q, float* dst) {
  // `dst` must hold as many floats as `src` and must not overlap it, since elements are written
  // out of source order.
  const size_t rank = dims.size();
  // NCHW -> NHWC, the re-layout of every image input: whole planes read in
  // order, channels interleaved on the way out.
  if (rank == 4 && q == std::vector<int>{0, 2, 3, 1}) {
    // Pixel i of channel k moves from k * plane + i to i * c + k. With 3 channels and 4 pixels per
    // plane, pixel 2 of channel 1 goes from index 6 to index 7.
    const size_t c = dims[1], plane = dims[2] * dims[3];
    for (size_t b = 0; b < dims[0]; ++b, src += c * plane, dst += c * plane)
      for (size_t k = 0; k < c; ++k) {
        const float* s = src + k * plane;
        float* d = dst + k;
        for (size_t i = 0; i < plane; ++i) d[i * c] = s[i];
      }
    return;
  }
  // Row-major strides of the source: dims {2, 3, 4} give {12, 4, 1}.
  std::vector<size_t> stride(rank, 1);
  for (size_t k = rank; k-- > 1;) stride[k - 1] = stride[k] * dims[k];
  std::vector<size_t> outDims(rank), outStride(rank);
  for (size_t k = 0; k < rank; ++k) {
    outDims[k] = dims[q[k]];
    // One step along destination axis k moves the source position by the stride of source axis
    // q[k], so the destination can be written front to back while only the source jumps.
    outStride[k] = stride[q[k]];
  }
  size_t total = 1;
  for (size_t d : outDims) total *= d;
  // An empty tensor has nothing to copy, and a zero innermost extent would keep `done` from
  // advancing in the loop below.
  if (total == 0) return;
  // A scalar has no last axis, so it must be handled before outDims[rank - 1] is read.
  if (rank == 0) {
    dst[0] = src[0];
    return;
  }
  std::vector<size_t> idx(rank, 0);
  // The innermost destination axis is copied as one strided run. The total is a multiple of
  // `inner`, so the outer loop ends exactly at the last element.
  const size_t inner = outDims[rank - 1], innerStride = outStride[rank - 1];
  size_t offset = 0;
  for (size_t done = 0; done < total; done += inner) {
    const float* s = src + offset;
    for (size_t i = 0; i < inner; ++i) dst[i] = s[i * innerStride];
    dst += inner;
    // Advance the outer index (all but the last axis).
    for (size_t k = rank - 1; k-- > 0;) {
      // This works like an odometer: advance one axis, and on overflow take back its full travel
      // and carry to the axis before it. Transposing dims {2, 3} by {1, 0} visits source offsets
      // 0, 1, 2 with an inner stride of 3, so the elements come out in the order 0 3 1 4 2 5.
      offset += outStride[k];
      if (++idx[k] < outDims[k]) break;
      offset -= outStride[k] * outDims[k];
      idx[k] = 0;
    }
  }
}

// The permutation taking data stored in order `from` to order `to`
// (transposeCopy's q).
std::vector<int> relayout(const Perm& from, const Perm& to) {
  // `pos` is the inverse of `from`: where each logical axis currently lies. Going from {0, 2, 3,
  // 1} to {0, 1, 2, 3} gives pos = {0, 3, 1, 2}, and q is the same list: the new axis 1, channels,
  // is read from the old physical axis 3. Both arguments must be permutations of one rank.
  std::vector<int> pos(from.size());
  for (size_t k = 0; k < from.size(); ++k) pos[from[k]] = static_cast<int>(k);
  std::vector<int> q(to.size());
  for (size_t k = 0; k < to.size(); ++k) q[k] = pos[to[k]];
  return q;
}

// Numpy broadcasting of two shapes; false when they do not broadcast.
bool broadcastShape(const Shape& a, const Shape& b, Shape* out) {
  // Shapes are aligned at their last axis, and missing leading axes count as 1: {3, 1} with {4}
  // gives {3, 4}. The test `k + a.size() >= r` comes before the subtraction because the indices
  // are unsigned and would wrap. `*out` is overwritten even when the result is false.
  const size_t r = std::max(a.size(), b.size());
  out->assign(r, 1);
  for (size_t k = 0; k < r; ++k) {
    const int64_t x = k + a.size() >= r ? a[k + a.size() - r] : 1;
    const int64_t y = k + b.size() >= r ? b[k + b.size() - r] : 1;
    if (x != y && x != 1 && y != 1) return false;
    (*out)[k] = std::max(x, y);
  }
  return true;
}

// Elements of `data` (shape `from`, broadcastable) expanded to shape `to`.
template <typename T>
std::vector<T> expand(const std::vector<T>& data, const Shape& from, const Shape& to) {
  // `from` may not have a higher rank than `to`, since r - from.size() is unsigned. Callers obtain
  // `to` from broadcastShape() or pad the shape to the same rank.
  const size_t r = to.size();
  Shape f(r, 1);
  for (size_t k = 0; k < from.size(); ++k) f[r - from.size() + k] = from[k];
  std::vector<int64_t> stride(r, 0);
  int64_t s = 1;
  for (size_t k = r; k-- > 0;) {
    // A stride of 0 repeats the one element along that axis. Data {a, b, c} of shape {3} expanded
    // to {2, 3} has strides {0, 1} and becomes a b c a b c.
    stride[k] = f[k] == 1 ? 0 : s;
    s *= f[k];
  }
  const int64_t n = countOf(to);
  std::vector<T> out(static_cast<size_t>(n));
  std::vector<int64_t> idx(r, 0);
  for (int64_t i = 0; i < n; ++i) {
    int64_t off = 0;
    for (size_t k = 0; k < r; ++k) off += idx[k] * stride[k];
    out[static_cast<size_t>(i)] = data[static_cast<size_t>(off)];
    for (size_t k = r; k-- > 0;) {
      if (++idx[k] < to[k]) break;
      idx[k] = 0;
    }
  }
  return out;
}

// The first call decides for the whole process: later calls return the stored result, so a failed
// initialisation is not tried again. call_once also makes threads that compile at the same time
// wait for that first attempt.
bool initialize() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = xnn_initialize(nullptr) == xnn_status_success; });
  return ok;
}

// A buffer: its physical extents and, when it crosses a step boundary, host
// memory.
struct Storage {
  // The extents are those of the order in which the producing step writes. Views made by
  // transpose() share the storage and its extents and differ only in their own shape and perm.
  std::vector<size_t> dims;
  int input = -1;     // graph input index
  int producer = -1;  // step index
  // An external storage has an external value id in each XNNPACK subgraph that uses it. One that
  // stays internal lives in XNNPACK's own workspace and has an empty `host`.
  bool external = false;
  bool readByXnn = false;  // an XNNPACK step reads it (and may read past its end)
  // partition() sizes this and hands its address to XNNPACK during setup, so it must not be
  // resized or reassigned afterwards.
  std::vector<float> host;
  // A graph input only glue reads is read where the caller holds it.
  const float* view = nullptr;
  // A viewed input has no `host` memory, so the pointer must come from here. If such an input is
  // itself a graph output, through Identity or Transpose, readOutput() also reads through the
  // view, and the caller's array has to stay valid until then.
  const float* data() const { return view != nullptr ? view : host.data(); }
  size_t count() const {
    size_t n = 1;
    for (size_t d : dims) n *= d;
    return n;
  }
};

// A tensor of the graph: logical shape and layout over a storage, or a
// constant (logical order).
struct Val {
  // Several values may share one storage. Constants leave `perm` empty and `storage` at -1, so the
  // builders test isConst before they use either.
  Shape shape;
  Perm perm;
  int storage = -1;
  bool isConst = false;
  bool isInt = false;
  // Constant data is in `i` when isInt is set and in `f` otherwise; floats() and ints() hide the
  // difference. Integers are kept apart so that shape arithmetic stays exact.
  std::vector<float> f;
  std::vector<int64_t> i;
};

using Define = std::function<xnn_status(xnn_subgraph_t, const std::vector<uint32_t>&, uint32_t, float, float)>;
using Glue = std::function<void(const std::vector<const float*>&, float*)>;

// One unit of execution. The order of `in` is the operand order that the define or glue function
// receives, which matters for subtraction and division.
struct Step {
  std::vector<int> in;  // storages
  int out = -1;
  // The value this step was emitted for. clampLike() compares it with its own input, so a renamed
  // view of the same storage is not taken for the step's direct result.
  int outVal = -1;
  bool fusable = false;  // takes output bounds (a following Relu or Clip)
  float lo = -kInf, hi = kInf;
  bool xnn = false;  // an XNNPACK step (define), or a glue step
  Define define;     // cleared once the runtime is made: XNNPACK has packed what it captured
  Glue glue;
  // An index into XnnProgram::segments, set by partition(). Glue steps keep -1, which partition()
  // reads as "outside every subgraph".
  int segment = -1;
};

// A half-open range: steps 0 and 1 form [0, 2). `runtime` stays null until it is created, which
// lets the destructor handle a compilation that stopped halfway.
struct Segment {
  xnn_runtime_t runtime = nullptr;
  size_t first = 0, last = 0;  // steps [first, last)
};

// A static tensor's data must outlive the runtime; steps keep it here.
using Data = std::shared_ptr<std::vector<float>>;

// Passing XNN_INVALID_VALUE_ID as the external id makes this an internal tensor with fixed
// contents. XNNPACK keeps the pointer and does not copy at this point. The vector is longer than
// `dims` asks for because it carries the read-ahead slack at its end.
xnn_status defineStatic(xnn_subgraph_t g, const std::vector<size_t>& dims, const Data& data, uint32_t* id) {
  return xnn_define_tensor_value(g, xnn_datatype_fp32, dims.size(), dims.data(), data->data(), XNN_INVALID_VALUE_ID,
                                 0, id);
}

// An XNNPACK fully connected node: input [..., K] times the N x K weights
// `w` (row o holds output o's K weights) plus `bias` (N values).
Define fullyConnected(int64_t N, int64_t K, const Data& w, const Data& bias) {
  // The closure copies the shared pointers, so the weights live as long as the step holds its
  // define function. The static tensors are created inside it because no subgraph exists during
  // lowering; partition() calls it once there is one.
  const std::vector<size_t> wd = {size_t(N), size_t(K)}, bd = {size_t(N)};
  return [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
    uint32_t wid, bid;
    xnn_status st = defineStatic(g, wd, w, &wid);
    if (st == xnn_status_success) st = defineStatic(g, bd, bias, &bid);
    if (st != xnn_status_success) return st;
    return xnn_define_fully_connected(g, lo, hi, i[0], wid, bid, o, 0);
  };
}

}  // namespace

// The compiled state behind XnnPlan. Lowering appends to it, partition() completes it, and run()
// changes nothing but buffer contents and input views.
struct XnnProgram {
  std::vector<std::vector<int>> inputShapes;
  std::vector<Storage> storages;
  std::vector<Step> steps;
  std::vector<Segment> segments;
  // Entry k is the storage of graph input k, in the graph's own order, which is also the order
  // run() expects its arrays in.
  std::vector<int> inputStorage;
  // `shape` is logical while the data lies in order `perm`. No step is spent on restoring the
  // logical order; readOutput() does that when the caller asks.
  struct Output {
    std::vector<int> shape;
    Perm perm;
    int storage;
  };
  std::vector<Output> outputs;
  pthreadpool_t pool = nullptr;
  // Counts of emitted steps, reported by summary(). Layout conversions count too, while a Relu or
  // Clip fused into its producer adds nothing.
  int xnnOps = 0, glueOps = 0;
  // Static operands XNNPACK reads in place at every run (binary operations'
  // constants); weights it packs are released after the runtimes are made.
  std::vector<std::shared_ptr<std::vector<float>>> kept;

  // The runtimes were created on this pool, so they must go before it. Members such as `kept` and
  // the host buffers are destroyed after this body, so they outlive the runtimes that point into
  // them.
  ~XnnProgram() {
    for (Segment& s : segments)
      if (s.runtime != nullptr) xnn_delete_runtime(s.runtime);
    if (pool != nullptr) pthreadpool_destroy(pool);
  }
};

namespace {

// ---------------------------------------------------------------- lowering

class Lowering {
 public:
  // Both the graph and the program are borrowed and must outlive this object. Names, values and
  // steps accumulate, so one Lowering serves a single lower() call.
  Lowering(const OnnxGraph& g, XnnProgram* p) : g_(g), p_(p) {}

  bool lower(const std::vector<std::vector<int>>& inputShapes, std::string* why);

 private:
  using Builder = bool (Lowering::*)(const OnnxNode&);

  // The first reason is kept, since it is the most specific; failures reported later by callers do
  // not replace it. Returning false lets a builder write `return fail(...)`.
  bool fail(const std::string& why) {
    if (why_.empty()) why_ = why;
    return false;
  }

  // ---- values
  int addVal(Val v) {
    // Shapes come from the file: anything beyond what a tensor of this
    // runtime may hold ends the compilation (the model then runs on OpenCV).
    int64_t n = 1;
    // Dividing the limit instead of multiplying the extents keeps the check itself from
    // overflowing. For {2^20, 2^10} the second round compares 2^20 with 2^28 / 2^10 = 2^18 and
    // throws. compile() catches the exception and drops the whole program, including any storage
    // already added for this value.
    for (int64_t d : v.shape) {
      if (d < 0 || (d > 0 && n > kMaxElements / d)) throw std::length_error("tensor too large");
      n *= d;
    }
    vals_.push_back(std::move(v));
    return static_cast<int>(vals_.size()) - 1;
  }
  // -1 means that no initializer, input or earlier node has produced this name.
  int valOf(const std::string& name) const {
    auto it = names_.find(name);
    return it == names_.end() ? -1 : it->second;
  }
  // ONNX marks a skipped optional input by an empty name, so an input can be absent even though
  // later ones are present.
  bool has(const OnnxNode& n, size_t k) const { return n.inputs.size() > k && !n.inputs[k].empty(); }
  // The value of input k, or -1 (reason recorded) when it is missing.
  int in(const OnnxNode& n, size_t k) {
    // The comma operator drops fail()'s false and returns -1, the failure value of this function.
    // A plain `return fail(...)` would return 0, which is a valid value index.
    if (!has(n, k)) return fail(n.op + ": missing input"), -1;
    const int v = valOf(n.inputs[k]);
    if (v < 0) fail(n.op + ": unknown input " + n.inputs[k]);
    return v;
  }
  bool setOut(const OnnxNode& n, int v, size_t k = 0) {
    if (n.outputs.size() <= k) return fail(n.op + ": missing output");
    // Names map to value indices, so an operator that changes nothing can bind its output to an
    // existing value, as alias() does.
    names_[n.outputs[k]] = v;
    return true;
  }
  int newStorage(const std::vector<size_t>& dims) {
    Storage s;
    s.dims = dims;
    // Storages are passed around as indices because this vector reallocates as it grows and would
    // leave references dangling.
    p_->storages.push_back(std::move(s));
    return static_cast<int>(p_->storages.size()) - 1;
  }
  int tensorVal(const Shape& shape, const Perm& perm, int storage) {
    Val v;
    v.shape = shape;
    v.perm = perm;
    v.storage = storage;
    return addVal(std::move(v));
  }
  int floatConst(const Shape& shape, std::vector<float> data) {
    Val v;
    v.shape = shape;
    v.isConst = true;
    v.f = std::move(data);
    return addVal(std::move(v));
  }
  int intConst(const Shape& shape, std::vector<int64_t> data) {
    Val v;
    v.shape = shape;
    v.isConst = true;
    v.isInt = true;
    v.i = std::move(data);
    return addVal(std::move(v));
  }
  // Element types 1 and 11 carry their data in `floats`; other supported types are read from
  // `ints`. -1 reports an unsupported tensor and records no reason, which is left to the caller.
  int fromTensor(const OnnxTensor& t) {
    if (!t.supported) return -1;
    if (t.type == 1 || t.type == 11) return floatConst(t.dims, t.floats);
    return intConst(t.dims, t.ints);
  }
  // Float data of a constant (integers converted).
  static std::vector<float> floats(const Val& v) {
    // The result is a copy in both cases. An int64 beyond 2^24 may be rounded when it becomes a
    // float.
    if (!v.isInt) return v.f;
    return std::vector<float>(v.i.begin(), v.i.end());
  }
  static std::vector<int64_t> ints(const Val& v) {
    if (v.isInt) return v.i;
    std::vector<int64_t> r;
    // Fractions are cut toward zero: 2.9 becomes 2 and -2.9 becomes -2.
    for (float x : v.f) r.push_back(static_cast<int64_t>(x));
    return r;
  }

  // ---- attributes
  static int64_t attrInt(const OnnxNode& n, const char* name, int64_t def) {
    const OnnxAttribute* a = n.attribute(name);
    return a != nullptr && a->hasInt ? a->i : def;
  }
  static float attrFloat(const OnnxNode& n, const char* name, float def) {
    const OnnxAttribute* a = n.attribute(name);
    return a != nullptr && a->hasFloat ? a->f : def;
  }
  static std::vector<int64_t> attrInts(const OnnxNode& n, const char* name, std::vector<int64_t> def) {
    const OnnxAttribute* a = n.attribute(name);
    // A list that is present but empty is treated like a missing one and yields the default, so
    // callers may rely on the default's length only after checking the size of what came back.
    return a != nullptr && !a->ints.empty() ? a->ints : def;
  }
  static std::string attrString(const OnnxNode& n, const char* name) {
    const OnnxAttribute* a = n.attribute(name);
    return a != nullptr ? a->s : std::string();
  }

  // ---- steps
  int emitXnn(const std::vector<int>& ins, const Shape& shape, const Perm& perm, Define define, bool fusable) {
    // Records the operation without running it: `define` is called in partition(). The new value
    // describes the output by its logical shape, while the storage gets the extents in order
    // `perm`, which XNNPACK will be told.
    Step s;
    s.in = ins;
    s.out = newStorage(physicalDims(shape, perm));
    s.define = std::move(define);
    s.xnn = true;
    s.fusable = fusable;
    // The step is pushed two lines further down, so the current size of the list is the index it
    // will get. Nothing may be pushed in between.
    p_->storages[s.out].producer = static_cast<int>(p_->steps.size());
    s.outVal = tensorVal(shape, perm, s.out);
    p_->steps.push_back(std::move(s));
    ++p_->xnnOps;
    return p_->steps.back().outVal;
  }
  // The bookkeeping matches emitXnn(), but `xnn` stays false, so partition() ends the current
  // subgraph at this step. Glue steps also never take fused bounds, because `fusable` stays false.
  int emitGlue(const std::vector<int>& ins, const Shape& shape, const Perm& perm, Glue glue) {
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

  // Value v laid out in physical order `perm` (XNNPACK dims included): v
  // itself, an XNNPACK reshape when the bytes already agree, or a glue
  // transpose.
  int need(int v, const Perm& perm) {
    // `v` must be a tensor, as a constant has no layout or storage; callers rule constants out
    // first.
    const Val& x = vals_[v];
    if (x.perm == perm) return v;
    const auto key = std::make_pair(v, perm);
    auto cached = relaid_.find(key);
    // The conversion is shared. When one plain tensor feeds two convolutions, the second finds the
    // channels-last copy the first one made, and no further step is emitted.
    if (cached != relaid_.end()) return cached->second;
    const int r = relay(v, perm);
    relaid_[key] = r;
    return r;
  }
  int relay(int v, const Perm& perm) {
    const Val& x = vals_[v];
    const Shape shape = x.shape;
    const int src = x.storage;
    // This keeps the subgraph whole. A global pooling result of shape {1, C, 1, 1} that a Gemm
    // needs in plain order becomes an XNNPACK reshape, while a glue copy would split the network
    // into two runtimes.
    if (sameBytes(shape, x.perm, perm)) {
      const std::vector<size_t> dims = physicalDims(shape, perm);
      return emitXnn({src}, shape, perm,
                     [dims](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
                       return xnn_define_static_reshape(g, dims.size(), dims.data(), i[0], o, 0);
                     },
                     false);
    }
    // The glue function captures extents and permutation by value, so at run time it depends on
    // nothing but the two data pointers.
    const std::vector<size_t> dims = p_->storages[src].dims;
    const std::vector<int> q = relayout(x.perm, perm);
    return emitGlue({src}, shape, perm,
                    [dims, q](const std::vector<const float*>& i, float* o) { transposeCopy(i[0], dims, q, o); });
  }

  // A constant expanded to `shape` and laid out in `perm`, as static data.
  Data staticData(const Val& c, const Shape& shape, const Perm& perm) {
    // The expanded data lies in logical order, so `perm` itself is the permutation transposeCopy()
    // wants and relayout() is not needed. The extra elements at the end stay zero and exist for
    // XNNPACK's read-ahead.
    const std::vector<float> full = expand(floats(c), c.shape, shape);
    auto data = std::make_shared<std::vector<float>>(full.size() + kSlack);
    transposeCopy(full.data(), std::vector<size_t>(shape.begin(), shape.end()), perm, data->data());
    return data;
  }

  // ---- builders
  bool conv(const OnnxNode& n);
  bool clampLike(const OnnxNode& n, float lo, float hi);
  bool relu(const OnnxNode& n) { return clampLike(n, 0.f, kInf); }
  bool clip(const OnnxNode& n);
  bool binary(const OnnxNode& n);
  bool binaryOf(const std::string& op, int a, int b, const OnnxNode& n);
  bool pool(const OnnxNode& n);
  bool globalPool(const OnnxNode& n);
  bool gemm(const OnnxNode& n);
  bool matmul(const OnnxNode& n);
  bool flatten(const OnnxNode& n);
  bool reshape(const OnnxNode& n);
  bool squeeze(const OnnxNode& n);
  bool reshapeTo(const OnnxNode& n, int v, const Shape& shape);
  bool transpose(const OnnxNode& n);
  bool alias(const OnnxNode& n);
  bool concat(const OnnxNode& n);
  bool pad(const OnnxNode& n);
  bool constant(const OnnxNode& n);
  bool constantOfShape(const OnnxNode& n);
  bool shape(const OnnxNode& n);
  bool gather(const OnnxNode& n);
  bool cast(const OnnxNode& n);
  bool unary(const OnnxNode& n);
  bool prelu(const OnnxNode& n);
  bool softmax(const OnnxNode& n);
  bool batchNorm(const OnnxNode& n);
  bool slice(const OnnxNode& n);
  bool resize(const OnnxNode& n);
  bool glueUnary(const OnnxNode& n);

  bool padsFor(const OnnxNode& n, const Shape& x, const std::vector<int64_t>& kernel,
               const std::vector<int64_t>& strides, const std::vector<int64_t>& dil, std::vector<int64_t>* pads);

  const OnnxGraph& g_;
  XnnProgram* p_;
  std::deque<Val> vals_;  // a deque: references stay valid as values are added
  // The latest binding of each tensor name to an index in vals_.
  std::map<std::string, int> names_;
  std::map<std::string, int> uses_;  // consumers of each tensor name
  std::map<std::pair<int, Perm>, int> relaid_;  // need(): each value re-laid once per layout
  // clampLike() consults this, since a value the caller will read must not be changed by a later
  // clamp.
  std::set<std::string> graphOutputs_;
  std::string why_;
};

// Kernel extents, strides and dilations must be at least 1, and small
// enough that the arithmetic on them stays exact.
bool positive(const std::vector<int64_t>& v) {
  for (int64_t x : v)
    if (x < 1 || x > (int64_t(1) << 20)) return false;
  return true;
}

bool Lowering::padsFor(const OnnxNode& n, const Shape& x, const std::vector<int64_t>& kernel,
                       const std::vector<int64_t>& strides, const std::vector<int64_t>& dil,
                       std::vector<int64_t>* pads) {
  // `pads` comes back in ONNX order: top, left, bottom, right. Callers reorder it for XNNPACK.
  const std::string autoPad = attrString(n, "auto_pad");
  *pads = attrInts(n, "pads", {0, 0, 0, 0});
  if (pads->size() != 4) return fail(n.op + ": pads of rank other than 2-D");
  for (int64_t p : *pads)
    if (p < 0 || p > (int64_t(1) << 20)) return fail(n.op + ": pads out of range");
  if (autoPad.empty() || autoPad == "NOTSET") return true;
  // VALID means no padding, so a pads attribute given next to it is overridden.
  if (autoPad == "VALID") {
    pads->assign(4, 0);
    return true;
  }
  if (autoPad != "SAME_UPPER" && autoPad != "SAME_LOWER") return fail(n.op + ": auto_pad " + autoPad);
  for (int k = 0; k < 2; ++k) {
    // The SAME modes aim for ceil(in / stride) outputs. For in = 224, stride 2 and kernel 3, out
    // is 112 and total is 111 * 2 + 3 - 224 = 1. It splits into small = 0 and large = 1, so
    // SAME_UPPER pads the bottom or right and SAME_LOWER the top or left. The max() covers strides
    // longer than the kernel, where the total would be negative.
    const int64_t in = x[2 + k], out = (in + strides[k] - 1) / strides[k];
    const int64_t total = std::max<int64_t>(0, (out - 1) * strides[k] + (kernel[k] - 1) * dil[k] + 1 - in);
    const int64_t small = total / 2, large = total - small;
    (*pads)[k] = autoPad == "SAME_UPPER" ? small : large;
    (*pads)[k + 2] = autoPad == "SAME_UPPER" ? large : small;
  }
  return true;
}

bool Lowering::conv(const OnnxNode& n) {
  const int xv = in(n, 0), wv = in(n, 1);
  if (xv < 0 || wv < 0) return false;
  // These references stay usable although later calls add values, because vals_ is a deque that
  // only grows at its end.
  const Val &x = vals_[xv], &w = vals_[wv];
  if (x.isConst || !w.isConst || x.shape.size() != 4 || w.shape.size() != 4) return fail("Conv: not a 2-D convolution with constant weights");
  const int64_t groups = attrInt(n, "group", 1);
  const int64_t O = w.shape[0], gin = w.shape[1], kh = w.shape[2], kw = w.shape[3], C = x.shape[1];
  // The weights are [O, C / groups, kh, kw], so the input channels have to equal gin * groups, and
  // the outputs must divide evenly among the groups.
  if (groups < 1 || gin * groups != C || O % groups != 0) return fail("Conv: channels do not match the weights");
  const std::vector<int64_t> strides = attrInts(n, "strides", {1, 1}), dil = attrInts(n, "dilations", {1, 1});
  if (strides.size() != 2 || dil.size() != 2) return fail("Conv: strides or dilations not 2-D");
  if (!positive(strides) || !positive(dil) || kh < 1 || kw < 1) return fail("Conv: extents below 1");
  std::vector<int64_t> pads;
  if (!padsFor(n, x.shape, {kh, kw}, strides, dil, &pads)) return false;
  for (int64_t v : pads)
    if (v < 0) return fail("Conv: negative pads");
  // The dilated kernel spans (kh - 1) * dil + 1 pixels. With height 224, pads 1 and 1, kernel 3
  // and stride 2 this is (226 - 3) / 2 + 1 = 112.
  const int64_t oh = (x.shape[2] + pads[0] + pads[2] - ((kh - 1) * dil[0] + 1)) / strides[0] + 1;
  const int64_t ow = (x.shape[3] + pads[1] + pads[3] - ((kw - 1) * dil[1] + 1)) / strides[1] + 1;
  if (oh < 1 || ow < 1) return fail("Conv: empty output");
  // Without a bias input the zeros remain, so the node can be defined in one form in both cases.
  auto bias = std::make_shared<std::vector<float>>(static_cast<size_t>(O) + kSlack, 0.f);
  if (has(n, 2)) {
    const int bv = in(n, 2);
    if (bv < 0) return false;
    if (!vals_[bv].isConst || countOf(vals_[bv].shape) != O) return fail("Conv: bias not a constant of O values");
    const std::vector<float> b = floats(vals_[bv]);
    std::copy(b.begin(), b.end(), bias->begin());
  }
  const std::vector<float> W = floats(w);
  // Each input channel has its own group here. O may still be a multiple of C, in which case O / C
  // is passed on as the depth multiplier.
  const bool depthwise = groups > 1 && groups == C && gin == 1;
  auto filter = std::make_shared<std::vector<float>>(W.size() + kSlack, 0.f);
  std::vector<size_t> fdims;
  if (depthwise) {  // [O, 1, kh, kw] -> [1, kh, kw, O]
    fdims = {1, size_t(kh), size_t(kw), size_t(O)};
    for (int64_t o = 0; o < O; ++o)
      for (int64_t y = 0; y < kh * kw; ++y) (*filter)[size_t(y * O + o)] = W[size_t(o * kh * kw + y)];
  } else {  // OIHW -> OHWI
    fdims = {size_t(O), size_t(kh), size_t(kw), size_t(gin)};
    // The input channel index moves from second place to last. With gin = 2 and a 3x3 kernel, the
    // weight at o = 1, i = 1, y = 4 moves from (1 * 2 + 1) * 9 + 4 = 31 to (1 * 9 + 4) * 2 + 1 =
    // 27.
    for (int64_t o = 0; o < O; ++o)
      for (int64_t i = 0; i < gin; ++i)
        for (int64_t y = 0; y < kh * kw; ++y)
          (*filter)[size_t((o * kh * kw + y) * gin + i)] = W[size_t((o * gin + i) * kh * kw + y)];
  }
  // A conversion, if one is needed, is emitted as a step of its own, so this must come before the
  // convolution's emitXnn(): steps run in the order of their emission.
  const int xin = need(xv, kNHWC);
  const int src = vals_[xin].storage;
  // XNNPACK pads: top, right, bottom, left; ONNX: top, left, bottom, right.
  const uint32_t pt = uint32_t(pads[0]), pl = uint32_t(pads[1]), pb = uint32_t(pads[2]), pr = uint32_t(pads[3]);
  const uint32_t sh = uint32_t(strides[0]), sw = uint32_t(strides[1]), dh = uint32_t(dil[0]), dw = uint32_t(dil[1]);
  const std::vector<size_t> bdims = {size_t(O)};
  // All captures are copies, because the closure runs in partition() after this function has
  // returned. `lo` and `hi` arrive only then, so a Relu lowered later can still narrow them.
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
    uint32_t fid, bid;
    xnn_status st = defineStatic(g, fdims, filter, &fid);
    if (st == xnn_status_success) st = defineStatic(g, bdims, bias, &bid);
    if (st != xnn_status_success) return st;
    if (depthwise)
      return xnn_define_depthwise_convolution_2d(g, pt, pr, pb, pl, uint32_t(kh), uint32_t(kw), sh, sw, dh, dw,
                                                 uint32_t(O / C), size_t(C), lo, hi, i[0], fid, bid, o, 0);
    return xnn_define_convolution_2d(g, pt, pr, pb, pl, uint32_t(kh), uint32_t(kw), sh, sw, dh, dw, uint32_t(groups),
                                     size_t(gin), size_t(O / groups), lo, hi, i[0], fid, bid, o, 0);
  };
  // The shape stays logical, (N, C, H, W), though the data is written channels last; kNHWC beside
  // it records the difference.
  const Shape out = {x.shape[0], O, oh, ow};
  return setOut(n, emitXnn({src}, out, kNHWC, def, true));
}

bool Lowering::clampLike(const OnnxNode& n, float lo, float hi) {
  const int xv = in(n, 0);
  if (xv < 0) return false;
  if (vals_[xv].isConst) return fail(n.op + " of a constant");
  // Written as a negation so that a NaN bound is refused as well.
  if (!(lo < hi)) return fail(n.op + ": empty range");
  const int st = vals_[xv].storage;
  const int producer = p_->storages[st].producer;
  // The clamp moves into the producing step when that step accepts bounds and the name read here
  // has this node as its single consumer and is not a graph output. If something else reads that
  // name, it needs the unclamped values, and a separate clamp step is emitted.
  if (producer >= 0 && p_->steps[producer].fusable && p_->steps[producer].outVal == xv &&
      uses_[n.inputs[0]] == 1 && !graphOutputs_.count(n.inputs[0])) {
    Step& s = p_->steps[producer];
    // Two clamps in a row amount to the intersection of their ranges: Clip to [-1, 6] followed by
    // Relu gives [0, 6]. This fails for disjoint ranges such as [0, 1] and [2, 3], which is why an
    // empty intersection is refused.
    s.lo = std::max(s.lo, lo);
    s.hi = std::min(s.hi, hi);
    if (!(s.lo < s.hi)) return fail(n.op + ": empty range");
    // No step is added: the output name is bound to the producer's value, so a further Relu or
    // Clip can be fused in the same way.
    return setOut(n, xv);
  }
  const Val& x = vals_[xv];
  return setOut(n, emitXnn({st}, x.shape, x.perm,
                           [lo, hi](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
                             return xnn_define_clamp(g, lo, hi, i[0], o, 0);
                           },
                           false));
}

bool Lowering::clip(const OnnxNode& n) {
  float lo = -kInf, hi = kInf;
  // Opset 11 turned the bounds from attributes into optional inputs. A bound that is absent leaves
  // its side infinite.
  if (g_.opset < 11) {
    lo = attrFloat(n, "min", lo);
    hi = attrFloat(n, "max", hi);
  } else {
    for (size_t k = 1; k <= 2; ++k) {
      if (!has(n, k)) continue;
      const int v = in(n, k);
      if (v < 0) return false;
      if (!vals_[v].isConst || countOf(vals_[v].shape) != 1) return fail("Clip: bounds not constant scalars");
      (k == 1 ? lo : hi) = floats(vals_[v])[0];
    }
  }
  return clampLike(n, lo, hi);
}

// Elementwise operations of two constants, folded.
template <typename F>
std::vector<float> foldFloats(const std::vector<float>& a, const Shape& as, const std::vector<float>& b,
                              const Shape& bs, const Shape& out, F f) {
  const std::vector<float> x = expand(a, as, out), y = expand(b, bs, out);
  std::vector<float> r(x.size());
  for (size_t k = 0; k < r.size(); ++k) r[k] = f(x[k], y[k]);
  return r;
}

bool Lowering::binary(const OnnxNode& n) {
  const int a = in(n, 0), b = in(n, 1);
  if (a < 0 || b < 0) return false;
  // The operator name is passed separately so that batchNorm() can build a Mul and an Add out of a
  // node with another name.
  return binaryOf(n.op, a, b, n);
}

bool Lowering::binaryOf(const std::string& op, int a, int b, const OnnxNode& n) {
  Shape out;
  if (!broadcastShape(vals_[a].shape, vals_[b].shape, &out)) return fail(op + ": shapes do not broadcast");
  if (vals_[a].isConst && vals_[b].isConst) {
    const Val &x = vals_[a], &y = vals_[b];
    // Integer constants stay integers, because they are usually pieces of shapes: 7 / 2 folds to
    // 3, not 3.5. A zero divisor and operators outside the four basic ones are refused.
    if (x.isInt && y.isInt) {
      const std::vector<int64_t> u = expand(x.i, x.shape, out), v = expand(y.i, y.shape, out);
      std::vector<int64_t> r(u.size());
      for (size_t k = 0; k < r.size(); ++k) {
        if (op == "Add") r[k] = u[k] + v[k];
        else if (op == "Sub") r[k] = u[k] - v[k];
        else if (op == "Mul") r[k] = u[k] * v[k];
        else if (op == "Div" && v[k] != 0) r[k] = u[k] / v[k];
        else return fail(op + " of integer constants");
      }
      return setOut(n, intConst(out, r));
    }
    // A mix of an integer and a float constant ends up here and is computed in float.
    std::function<float(float, float)> f;
    if (op == "Add") f = [](float p, float q) { return p + q; };
    else if (op == "Sub") f = [](float p, float q) { return p - q; };
    else if (op == "Mul") f = [](float p, float q) { return p * q; };
    else if (op == "Div") f = [](float p, float q) { return p / q; };
    else if (op == "Max") f = [](float p, float q) { return std::max(p, q); };
    else f = [](float p, float q) { return std::min(p, q); };
    return setOut(n, floatConst(out, foldFloats(floats(x), x.shape, floats(y), y.shape, out, f)));
  }
  // Tensors of lower rank than the result are not re-laid here.
  const int t = vals_[a].isConst ? b : a;
  // A tensor's perm describes exactly its own axes, so it cannot stand for a result of higher
  // rank. Constants are exempt, as they are padded with leading ones below.
  if (vals_[t].shape.size() != out.size()) return fail(op + ": broadcasting a tensor of lower rank");
  int ta = a, tb = b;
  if (!vals_[a].isConst && !vals_[b].isConst) {
    if (vals_[b].shape.size() != out.size()) return fail(op + ": broadcasting a tensor of lower rank");
    // Both tensors: one layout, preferring a re-laid one (channels last).
    const bool aPlain = vals_[a].perm == identity(out.size());
    if (aPlain) ta = need(a, vals_[b].perm);
    else tb = need(b, vals_[a].perm);
  }
  const Perm perm = vals_[t].perm;
  Data cdata;
  std::vector<size_t> cdims;
  int constSide = -1;
  std::vector<int> ins;
  if (vals_[a].isConst || vals_[b].isConst) {
    constSide = vals_[a].isConst ? 0 : 1;
    const Val& c = vals_[constSide == 0 ? a : b];
    // The constant gets the result's rank but not its full size, and XNNPACK broadcasts the rest.
    // A {3, 1, 1} constant beside a channels-last image becomes {1, 3, 1, 1} and is stored with
    // extents {1, 1, 1, 3}.
    Shape cs(out.size(), 1);
    for (size_t k = 0; k < c.shape.size(); ++k) cs[out.size() - c.shape.size() + k] = c.shape[k];
    cdata = staticData(c, cs, perm);
    // The closure holding cdata is cleared after partition(), so this reference is what keeps the
    // operand alive while the plan runs.
    p_->kept.push_back(cdata);
    cdims = physicalDims(cs, perm);
    ins = {vals_[t].storage};
  } else {
    ins = {vals_[ta].storage, vals_[tb].storage};
  }
  const std::string kind = op;
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
    uint32_t x = i[0], y = i.size() > 1 ? i[1] : 0;
    // A single storage means that the other operand is static. Its side is restored, since 1 - x
    // and x - 1 differ: with constSide 0 the constant becomes x and the tensor y.
    if (constSide >= 0) {
      uint32_t cid;
      const xnn_status st = defineStatic(g, cdims, cdata, &cid);
      if (st != xnn_status_success) return st;
      if (constSide == 0) {
        y = x;
        x = cid;
      } else {
        y = cid;
      }
    }
    if (kind == "Add") return xnn_define_add2(g, lo, hi, x, y, o, 0);
    if (kind == "Sub") return xnn_define_subtract(g, lo, hi, x, y, o, 0);
    if (kind == "Mul") return xnn_define_multiply2(g, lo, hi, x, y, o, 0);
    if (kind == "Div") return xnn_define_divide(g, lo, hi, x, y, o, 0);
    if (kind == "Max") return xnn_define_maximum2(g, x, y, o, 0);
    return xnn_define_minimum2(g, x, y, o, 0);
  };
  // The maximum and minimum nodes take no output bounds, so a Relu behind them must remain a step
  // of its own.
  const bool fusable = op == "Add" || op == "Sub" || op == "Mul" || op == "Div";
  return setOut(n, emitXnn(ins, out, perm, def, fusable));
}

bool Lowering::pool(const OnnxNode& n) {
  const int xv = in(n, 0);
  if (xv < 0) return false;
  const Val& x = vals_[xv];
  if (x.isConst || x.shape.size() != 4) return fail(n.op + ": not a 2-D pool");
  const bool isMax = n.op == "MaxPool";
  // An index output counts as requested only if it has a name; an empty name means it is unused.
  if (n.outputs.size() > 1 && !n.outputs[1].empty()) return fail("MaxPool: indices output");
  const std::vector<int64_t> k = attrInts(n, "kernel_shape", {});
  const std::vector<int64_t> strides = attrInts(n, "strides", {1, 1}), dil = attrInts(n, "dilations", {1, 1});
  if (k.size() != 2 || strides.size() != 2 || dil.size() != 2) return fail(n.op + ": not 2-D");
  if (!positive(k) || !positive(strides) || !positive(dil)) return fail(n.op + ": extents below 1");
  if (k[0] * k[1] < 2) return fail(n.op + ": 1x1 window");
  if (!isMax && (dil[0] != 1 || dil[1] != 1)) return fail("AveragePool: dilations");
  if (attrInt(n, "storage_order", 0) != 0) return fail("MaxPool: storage order");
  std::vector<int64_t> pads;
  if (!padsFor(n, x.shape, k, strides, dil, &pads)) return false;
  const bool padded = pads[0] || pads[1] || pads[2] || pads[3];
  // XNNPACK averages over the window's pixels inside the input only.
  if (!isMax && padded && attrInt(n, "count_include_pad", 0) != 0) return fail("AveragePool: count_include_pad");
  int64_t out[2];
  for (int a = 0; a < 2; ++a) {
    // `span` is how far the window can travel. For input 7, window 2 and stride 2 it is 5, giving
    // 5 / 2 + 1 = 3 positions with a remainder of 1. Rounding up would ask for a fourth, so
    // ceil_mode is refused there. For input 8 the span is 6, nothing remains and both roundings
    // agree.
    const int64_t span = x.shape[2 + a] + pads[a] + pads[a + 2] - ((k[a] - 1) * dil[a] + 1);
    if (span < 0) return fail(n.op + ": window larger than the input");
    out[a] = span / strides[a] + 1;
    if (attrInt(n, "ceil_mode", 0) != 0 && span % strides[a] != 0) return fail(n.op + ": ceil_mode");
  }
  const int xin = need(xv, kNHWC);
  const uint32_t pt = uint32_t(pads[0]), pl = uint32_t(pads[1]), pb = uint32_t(pads[2]), pr = uint32_t(pads[3]);
  const uint32_t kh = uint32_t(k[0]), kw = uint32_t(k[1]), sh = uint32_t(strides[0]), sw = uint32_t(strides[1]);
  const uint32_t dh = uint32_t(dil[0]), dw = uint32_t(dil[1]);
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
    if (isMax) return xnn_define_max_pooling_2d(g, pt, pr, pb, pl, kh, kw, sh, sw, dh, dw, lo, hi, i[0], o, 0);
    return xnn_define_average_pooling_2d(g, pt, pr, pb, pl, kh, kw, sh, sw, lo, hi, i[0], o, 0);
  };
  const Shape shape = {x.shape[0], x.shape[1], out[0], out[1]};
  // Both pooling nodes take output bounds, so a following Relu or Clip can be fused.
  return setOut(n, emitXnn({vals_[xin].storage}, shape, kNHWC, def, true));
}

bool Lowering::globalPool(const OnnxNode& n) {
  const int xv = in(n, 0);
  if (xv < 0) return false;
  const Val& x = vals_[xv];
  if (x.isConst || x.shape.size() != 4) return fail(n.op + ": not 4-D");
  const bool isMax = n.op == "GlobalMaxPool";
  const uint32_t h = uint32_t(x.shape[2]), w = uint32_t(x.shape[3]);
  if (isMax && h * w < 2) return fail("GlobalMaxPool over one pixel");
  const int xin = need(xv, kNHWC);
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
    // Maximum pooling with a window as large as the image has exactly one position, which makes it
    // global.
    if (isMax) return xnn_define_max_pooling_2d(g, 0, 0, 0, 0, h, w, 1, 1, 1, 1, lo, hi, i[0], o, 0);
    return xnn_define_global_average_pooling_2d(g, lo, hi, i[0], o, 0);
  };
  // With height and width reduced to 1 the two layouts have the same bytes, so a Flatten or
  // Reshape behind this costs a reshape step and no transpose.
  const Shape shape = {x.shape[0], x.shape[1], 1, 1};
  return setOut(n, emitXnn({vals_[xin].storage}, shape, kNHWC, def, true));
}

bool Lowering::gemm(const OnnxNode& n) {
  const int av = in(n, 0), bv = in(n, 1);
  if (av < 0 || bv < 0) return false;
  const Val &a = vals_[av], &b = vals_[bv];
  if (a.isConst || !b.isConst || a.shape.size() != 2 || b.shape.size() != 2) return fail("Gemm: not a tensor times constant weights");
  if (attrInt(n, "transA", 0) != 0) return fail("Gemm: transA");
  const bool transB = attrInt(n, "transB", 0) != 0;
  const float alpha = attrFloat(n, "alpha", 1.f), beta = attrFloat(n, "beta", 1.f);
  // K is the number of inputs per row and N the number of outputs. B is N x K with transB and K x
  // N without.
  const int64_t K = a.shape[1], N = transB ? b.shape[0] : b.shape[1];
  if ((transB ? b.shape[1] : b.shape[0]) != K) return fail("Gemm: inner extents differ");
  const std::vector<float> B = floats(b);
  auto w = std::make_shared<std::vector<float>>(size_t(N * K) + kSlack, 0.f);
  // The weights are brought to one row per output, with alpha multiplied in so that no run-time
  // scaling is needed. Without transB, for K = 3 and N = 2, the weight of output 1 and input 0
  // moves from B[1] to w[3].
  for (int64_t o = 0; o < N; ++o)
    for (int64_t i = 0; i < K; ++i) (*w)[size_t(o * K + i)] = alpha * (transB ? B[size_t(o * K + i)] : B[size_t(i * N + o)]);
  auto bias = std::make_shared<std::vector<float>>(size_t(N) + kSlack, 0.f);
  if (has(n, 2)) {
    const int cv = in(n, 2);
    if (cv < 0) return false;
    const Val& c = vals_[cv];
    if (!c.isConst) return fail("Gemm: bias not constant");
    Shape full;
    // The bias must broadcast to one row of N values, so a scalar, {N} and {1, N} are accepted. A
    // {M, N} bias with M above 1 would differ from row to row, which one fully connected node
    // cannot express.
    if (!broadcastShape(c.shape, {1, N}, &full) || full != Shape{1, N}) return fail("Gemm: bias varies along rows");
    const std::vector<float> cb = expand(floats(c), c.shape, {1, N});
    for (int64_t o = 0; o < N; ++o) (*bias)[size_t(o)] = beta * cb[size_t(o)];
  }
  // A Transpose in front leaves the tensor as a view with swapped axes. The node treats the last
  // physical axis as its K inputs, so plain order is enforced.
  const int x = need(av, identity(2));
  const Define def = fullyConnected(N, K, w, bias);
  return setOut(n, emitXnn({vals_[x].storage}, {a.shape[0], N}, identity(2), def, true));
}

bool Lowering::matmul(const OnnxNode& n) {
  const int av = in(n, 0), bv = in(n, 1);
  if (av < 0 || bv < 0) return false;
  const Val &a = vals_[av], &b = vals_[bv];
  if (a.isConst || !b.isConst || a.shape.size() < 2 || b.shape.size() != 2) return fail("MatMul: not a tensor times a constant matrix");
  const int64_t K = b.shape[0], N = b.shape[1];
  // The leading axes of `a` are carried over untouched, since the fully connected node works on
  // the last axis. An input {2, 5, K} gives {2, 5, N}.
  if (a.shape.back() != K) return fail("MatMul: inner extents differ");
  const std::vector<float> B = floats(b);
  auto w = std::make_shared<std::vector<float>>(size_t(N * K) + kSlack, 0.f);
  for (int64_t o = 0; o < N; ++o)
    for (int64_t i = 0; i < K; ++i) (*w)[size_t(o * K + i)] = B[size_t(i * N + o)];
  auto bias = std::make_shared<std::vector<float>>(size_t(N) + kSlack, 0.f);
  // K has to be the innermost axis in memory, whatever layout the input arrived in.
  const Perm plain = identity(a.shape.size());
  const int x = need(av, plain);
  Shape out = a.shape;
  out.back() = N;
  const Define def = fullyConnected(N, K, w, bias);
  return setOut(n, emitXnn({vals_[x].storage}, out, plain, def, true));
}

bool Lowering::reshapeTo(const OnnxNode& n, int v, const Shape& shape) {
  if (countOf(shape) != countOf(vals_[v].shape)) return fail(n.op + ": element counts differ");
  if (vals_[v].isConst) {
    // The constant is copied because other nodes may still read it under its old shape. Its data
    // is in logical order, so a new shape is the whole change.
    Val c = vals_[v];
    c.shape = shape;
    return setOut(n, addVal(std::move(c)));
  }
  if (shape.empty() || shape.size() > XNN_MAX_TENSOR_DIMS) return fail(n.op + ": rank outside 1-6");
  // A reshape is defined on the elements in logical order. Channels-last data has to be put back
  // in plain order first, or the elements would be regrouped wrongly.
  const int x = need(v, identity(vals_[v].shape.size()));
  const std::vector<size_t> dims(shape.begin(), shape.end());
  return setOut(n, emitXnn({vals_[x].storage}, shape, identity(shape.size()),
                           [dims](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
                             return xnn_define_static_reshape(g, dims.size(), dims.data(), i[0], o, 0);
                           },
                           false));
}

bool Lowering::flatten(const OnnxNode& n) {
  const int v = in(n, 0);
  if (v < 0) return false;
  const Shape& s = vals_[v].shape;
  int64_t axis = attrInt(n, "axis", 1);
  if (axis < 0) axis += int64_t(s.size());
  if (axis < 0 || axis > int64_t(s.size())) return fail("Flatten: axis");
  int64_t outer = 1;
  // The axes before `axis` are merged into the first extent and the rest into the second: {2, 3,
  // 4} becomes {2, 12} with axis 1 and {1, 24} with axis 0. The max() avoids dividing by zero when
  // a leading extent is 0.
  for (int64_t k = 0; k < axis; ++k) outer *= s[size_t(k)];
  return reshapeTo(n, v, {outer, countOf(s) / std::max<int64_t>(outer, 1)});
}

bool Lowering::reshape(const OnnxNode& n) {
  const int v = in(n, 0), sv = in(n, 1);
  if (v < 0 || sv < 0) return false;
  if (!vals_[sv].isConst) return fail("Reshape: shape not constant");
  const Shape& s = vals_[v].shape;
  Shape shape = ints(vals_[sv]);
  const bool allowZero = attrInt(n, "allowzero", 0) != 0;
  int infer = -1;
  int64_t known = 1;
  for (size_t k = 0; k < shape.size(); ++k) {
    // A 0 copies the input's extent at the same position, unless allowzero asks for a true zero.
    if (shape[k] == 0 && !allowZero) {
      if (k >= s.size()) return fail("Reshape: 0 beyond the input's rank");
      shape[k] = s[k];
    }
    if (shape[k] == -1) {
      if (infer >= 0) return fail("Reshape: two inferred extents");
      infer = int(k);
    } else if (shape[k] < 0) {
      return fail("Reshape: negative extent");
    } else {
      known *= shape[k];
    }
  }
  if (infer >= 0) {
    // Reshaping {2, 3, 4} to {0, -1} gives known = 2 and an inferred 24 / 2 = 12. With a known
    // product of 0 any extent would fit, so this is refused, and the test also guards the
    // division.
    if (known == 0 || countOf(s) % known != 0) return fail("Reshape: cannot infer the extent");
    shape[size_t(infer)] = countOf(s) / known;
  }
  return reshapeTo(n, v, shape);
}

bool Lowering::squeeze(const OnnxNode& n) {
  const int v = in(n, 0);
  if (v < 0) return false;
  std::vector<int64_t> axes = attrInts(n, "axes", {});
  // The axes moved from an attribute to an input in later opsets. Whichever is present is used,
  // and the input wins.
  if (has(n, 1)) {
    const int av = in(n, 1);
    if (av < 0) return false;
    if (!vals_[av].isConst) return fail(n.op + ": axes not constant");
    axes = ints(vals_[av]);
  }
  const Shape& s = vals_[v].shape;
  Shape shape;
  if (n.op == "Squeeze") {
    std::set<int64_t> drop;
    for (int64_t a : axes) drop.insert(a < 0 ? a + int64_t(s.size()) : a);
    for (size_t k = 0; k < s.size(); ++k) {
      // Without axes, each extent of 1 is dropped; with axes, just the listed ones, which must be
      // 1.
      const bool gone = axes.empty() ? s[k] == 1 : drop.count(int64_t(k)) > 0;
      if (gone && s[k] != 1) return fail("Squeeze: axis longer than 1");
      if (!gone) shape.push_back(s[k]);
    }
  } else {
    // Unsqueeze axes refer to the result's rank, not the input's. For {3, 4} with axes {0, -1} the
    // rank is 4, the new axes are 0 and 3, and the result is {1, 3, 4, 1}. Duplicate or
    // out-of-range axes leave too few insertions, so the loop runs out of input extents and
    // refuses.
    const int64_t rank = int64_t(s.size() + axes.size());
    std::set<int64_t> add;
    for (int64_t a : axes) add.insert(a < 0 ? a + rank : a);
    size_t next = 0;
    for (int64_t k = 0; k < rank; ++k) {
      if (add.count(k)) shape.push_back(1);
      else if (next < s.size()) shape.push_back(s[next++]);
      else return fail("Unsqueeze: axes");
    }
  }
  return reshapeTo(n, v, shape);
}

bool Lowering::transpose(const OnnxNode& n) {
  const int v = in(n, 0);
  if (v < 0) return false;
  const Val x = vals_[v];
  const size_t r = x.shape.size();
  std::vector<int64_t> p = attrInts(n, "perm", {});
  // ONNX's default is to reverse the axes.
  if (p.empty())
    for (size_t k = 0; k < r; ++k) p.push_back(int64_t(r - 1 - k));
  if (p.size() != r) return fail("Transpose: perm");
  // `inv` maps an input axis to the output axis it becomes. It also validates p: a second hit on
  // the same entry means that p is not a permutation.
  std::vector<int> inv(r, -1);
  for (size_t k = 0; k < r; ++k) {
    if (p[k] < 0 || p[k] >= int64_t(r) || inv[size_t(p[k])] >= 0) return fail("Transpose: perm");
    inv[size_t(p[k])] = int(k);
  }
  Shape shape(r);
  for (size_t k = 0; k < r; ++k) shape[k] = x.shape[size_t(p[k])];
  // Constants are kept in logical order and have no perm to rename, so their elements are moved.
  if (x.isConst) {
    Val c = x;
    c.shape = shape;
    std::vector<int> q(p.begin(), p.end());
    const std::vector<size_t> dims(x.shape.begin(), x.shape.end());
    if (c.isInt) {
      std::vector<float> tmp(x.i.begin(), x.i.end()), out(tmp.size() + 1);
      transposeCopy(tmp.data(), dims, q, out.data());
      for (size_t k = 0; k < c.i.size(); ++k) c.i[k] = int64_t(out[k]);
    } else {
      c.f.resize(x.f.size() + 1);
      transposeCopy(x.f.data(), dims, q, c.f.data());
      c.f.resize(x.f.size());
    }
    return setOut(n, addVal(std::move(c)));
  }
  // Same bytes: physical axis k, which held input axis x.perm[k], holds
  // output axis inv[x.perm[k]].
  Perm perm(r);
  // Take a channels-last tensor, perm {0, 2, 3, 1}, transposed by p = {0, 2, 3, 1}. Then inv is
  // {0, 3, 1, 2} and the new perm is {0, 1, 2, 3}: the result already lies in plain order, and no
  // later step has to move it.
  for (size_t k = 0; k < r; ++k) perm[k] = inv[size_t(x.perm[k])];
  return setOut(n, tensorVal(shape, perm, x.storage));
}

bool Lowering::alias(const OnnxNode& n) {
  const int v = in(n, 0);
  if (v < 0) return false;
  // Dropout's mask has no counterpart here, so the model is refused if the mask has a name. The
  // first output is the input itself, without a step.
  for (size_t k = 1; k < n.outputs.size(); ++k)
    if (!n.outputs[k].empty()) return fail(n.op + ": second output");
  return setOut(n, v);
}

bool Lowering::concat(const OnnxNode& n) {
  std::vector<int> xs;
  for (size_t k = 0; k < n.inputs.size(); ++k) {
    const int v = in(n, k);
    if (v < 0) return false;
    xs.push_back(v);
  }
  if (xs.empty()) return fail("Concat: no inputs");
  const size_t r = vals_[xs[0]].shape.size();
  int64_t axis = attrInt(n, "axis", 0);
  if (axis < 0) axis += int64_t(r);
  if (axis < 0 || axis >= int64_t(r)) return fail("Concat: axis");
  Shape out = vals_[xs[0]].shape;
  // The extent along the axis starts at 0 and grows with each input, and the comparison below
  // leaves that axis out.
  out[size_t(axis)] = 0;
  int tensors = 0;
  for (int v : xs) {
    const Shape& s = vals_[v].shape;
    if (s.size() != r) return fail("Concat: ranks differ");
    for (size_t k = 0; k < r; ++k)
      if (k != size_t(axis) && s[k] != out[k]) return fail("Concat: extents differ");
    out[size_t(axis)] += s[size_t(axis)];
    // The number of tensors picks the method: none means folding, one means padding with a
    // constant, and more means a glue copy.
    tensors += vals_[v].isConst ? 0 : 1;
  }
  if (tensors == 0) {  // fold: outer blocks of each input in turn
    int64_t outer = 1;
    for (int64_t k = 0; k < axis; ++k) outer *= out[size_t(k)];
    bool allInt = true;
    for (int v : xs) allInt = allInt && vals_[v].isInt;
    std::vector<float> f;
    std::vector<int64_t> iv;
    for (int64_t o = 0; o < outer; ++o) {
      for (int v : xs) {
        // A block is what one input contributes per combination of the axes before `axis`. Joining
        // {2, 1} and {2, 3} along axis 1 has outer = 2 and blocks of 1 and 3, so the result is a0
        // b0 b1 b2 a1 b3 b4 b5.
        const int64_t block = countOf(vals_[v].shape) / std::max<int64_t>(outer, 1);
        if (allInt) {
          const std::vector<int64_t>& d = vals_[v].i;
          iv.insert(iv.end(), d.begin() + o * block, d.begin() + (o + 1) * block);
        } else {
          const std::vector<float> d = floats(vals_[v]);
          f.insert(f.end(), d.begin() + o * block, d.begin() + (o + 1) * block);
        }
      }
    }
    return setOut(n, allInt ? intConst(out, iv) : floatConst(out, f));
  }
  // One tensor between constant blocks of one value: a constant pad.
  if (tensors == 1) {
    int t = -1;
    int64_t pre = 0, post = 0;
    bool uniform = true;
    float value = 0.f;
    bool haveValue = false;
    for (int v : xs) {
      if (!vals_[v].isConst) {
        t = v;
        continue;
      }
      // The same value must fill both sides, because the pad node takes a single one. A tensor
      // with no constants beside it also comes through here and is padded by nothing.
      for (float x : floats(vals_[v])) {
        if (haveValue && x != value) uniform = false;
        value = x;
        haveValue = true;
      }
      (t < 0 ? pre : post) += vals_[v].shape[size_t(axis)];
    }
    if (!uniform) return fail("Concat: tensor with a non-uniform constant");
    const Val& x = vals_[t];
    std::vector<size_t> before(r, 0), after(r, 0);
    for (size_t k = 0; k < r; ++k)
      if (x.perm[k] == int(axis)) {
        // The amounts are placed on the physical axis that holds the logical concat axis, as
        // XNNPACK sees the storage's own order.
        before[k] = size_t(pre);
        after[k] = size_t(post);
      }
    Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
      return xnn_define_static_constant_pad(g, before.data(), after.data(), value, i[0], o, 0);
    };
    return setOut(n, emitXnn({x.storage}, out, x.perm, def, false));
  }
  for (int v : xs)
    if (vals_[v].isConst) return fail("Concat: tensors and constants mixed");
  // Glue: every input in the first one's layout, copied block by block.
  const Perm perm = vals_[xs[0]].perm;
  std::vector<int> ins;
  std::vector<size_t> blocks;
  // `pa` is where the concat axis lies in memory. The axes before it in physical order form the
  // outer loop.
  size_t pa = 0;
  for (size_t k = 0; k < r; ++k)
    if (perm[k] == int(axis)) pa = k;
  const std::vector<size_t> od = physicalDims(out, perm);
  size_t outer = 1;
  for (size_t k = 0; k < pa; ++k) outer *= od[k];
  for (int v : xs) {
    const int x = need(v, perm);
    ins.push_back(vals_[x].storage);
    // Two {1, 8, 4, 4} tensors joined by channels in channels-last order have outer = 16 and
    // blocks of 8, so every pixel takes 8 values from the first and then 8 from the second.
    blocks.push_back(size_t(countOf(vals_[x].shape)) / std::max<size_t>(outer, 1));
  }
  Glue glue = [outer, blocks](const std::vector<const float*>& i, float* o) {
    for (size_t b = 0; b < outer; ++b)
      for (size_t k = 0; k < i.size(); ++k) {
        std::memcpy(o, i[k] + b * blocks[k], blocks[k] * sizeof(float));
        o += blocks[k];
      }
  };
  return setOut(n, emitGlue(ins, out, perm, glue));
}

bool Lowering::pad(const OnnxNode& n) {
  const int v = in(n, 0);
  if (v < 0) return false;
  const std::string mode = attrString(n, "mode");
  if (!mode.empty() && mode != "constant") return fail("Pad: mode " + mode);
  std::vector<int64_t> pads = attrInts(n, "pads", {});
  float value = attrFloat(n, "value", 0.f);
  // From opset 11 on, the amounts and the fill value are inputs, and they replace whatever the
  // attributes gave.
  if (g_.opset >= 11) {
    const int pv = in(n, 1);
    if (pv < 0) return false;
    if (!vals_[pv].isConst) return fail("Pad: pads not constant");
    pads = ints(vals_[pv]);
    if (has(n, 2)) {
      const int cv = in(n, 2);
      if (cv < 0) return false;
      if (!vals_[cv].isConst || countOf(vals_[cv].shape) != 1) return fail("Pad: value not a constant scalar");
      value = floats(vals_[cv])[0];
    }
    if (has(n, 3)) return fail("Pad: axes");
  }
  const Val& x = vals_[v];
  const size_t r = x.shape.size();
  if (x.isConst || pads.size() != 2 * r) return fail("Pad: pads do not match the rank");
  Shape out = x.shape;
  std::vector<size_t> before(r), after(r);
  for (size_t k = 0; k < r; ++k) {
    // Negative amounts would crop, which the pad node cannot do. The upper limit keeps the sums
    // for the new extents exact.
    if (pads[k] < 0 || pads[k + r] < 0 || pads[k] > (int64_t(1) << 20) || pads[k + r] > (int64_t(1) << 20))
      return fail("Pad: pads out of range");
    out[k] += pads[k] + pads[k + r];
  }
  for (size_t k = 0; k < r; ++k) {
    // The list holds r leading amounts followed by r trailing ones, in logical order. For a
    // channels-last tensor with leading amounts {0, 0, 1, 1}, `before` becomes {0, 1, 1, 0}, which
    // pads height and width.
    before[k] = size_t(pads[size_t(x.perm[k])]);
    after[k] = size_t(pads[size_t(x.perm[k]) + r]);
  }
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
    return xnn_define_static_constant_pad(g, before.data(), after.data(), value, i[0], o, 0);
  };
  return setOut(n, emitXnn({x.storage}, out, x.perm, def, false));
}

bool Lowering::constant(const OnnxNode& n) {
  const OnnxAttribute* a = n.attribute("value");
  if (a != nullptr && a->hasTensor) {
    const int v = fromTensor(a->t);
    if (v < 0) return fail("Constant: tensor of an unsupported type");
    return setOut(n, v);
  }
  // The scalar forms make rank-0 constants with one element, and the list forms make vectors of
  // the list's length.
  if ((a = n.attribute("value_float")) != nullptr) return setOut(n, floatConst({}, {a->f}));
  if ((a = n.attribute("value_int")) != nullptr) return setOut(n, intConst({}, {a->i}));
  if ((a = n.attribute("value_floats")) != nullptr) return setOut(n, floatConst({int64_t(a->floats.size())}, a->floats));
  if ((a = n.attribute("value_ints")) != nullptr) return setOut(n, intConst({int64_t(a->ints.size())}, a->ints));
  return fail("Constant: no value");
}

bool Lowering::constantOfShape(const OnnxNode& n) {
  const int sv = in(n, 0);
  if (sv < 0) return false;
  if (!vals_[sv].isConst) return fail("ConstantOfShape: shape not constant");
  const Shape shape = ints(vals_[sv]);
  for (int64_t d : shape)
    if (d < 0) return fail("ConstantOfShape: negative extent");
  const OnnxAttribute* a = n.attribute("value");
  const size_t count = size_t(countOf(shape));
  // ONNX's default fill is a float zero, so the result is a float constant when no value is given.
  if (a == nullptr || !a->hasTensor) return setOut(n, floatConst(shape, std::vector<float>(count, 0.f)));
  if (!a->t.supported) return fail("ConstantOfShape: value of an unsupported type");
  if (a->t.type == 1 || a->t.type == 11) {
    if (a->t.floats.size() != 1) return fail("ConstantOfShape: value");
    return setOut(n, floatConst(shape, std::vector<float>(count, a->t.floats[0])));
  }
  if (a->t.ints.size() != 1) return fail("ConstantOfShape: value");
  return setOut(n, intConst(shape, std::vector<int64_t>(count, a->t.ints[0])));
}

bool Lowering::shape(const OnnxNode& n) {
  const int v = in(n, 0);
  if (v < 0) return false;
  // Shapes are known at compile time, so the result is a constant even for a computed tensor. This
  // lets chains such as Shape, Gather and Reshape fold away without a step.
  const Shape& s = vals_[v].shape;
  int64_t r = int64_t(s.size()), start = attrInt(n, "start", 0), end = attrInt(n, "end", r);
  if (start < 0) start += r;
  if (end < 0) end += r;
  // `start` and `end` are limited to the rank, and `end` to at least `start`, so the range may be
  // empty but not reversed. For {1, 3, 8, 8} a start of -2 becomes 2 and yields {8, 8}.
  start = std::min(std::max<int64_t>(start, 0), r);
  end = std::min(std::max<int64_t>(end, start), r);
  const std::vector<int64_t> d(s.begin() + start, s.begin() + end);
  return setOut(n, intConst({int64_t(d.size())}, d));
}

bool Lowering::gather(const OnnxNode& n) {
  const int dv = in(n, 0), iv = in(n, 1);
  if (dv < 0 || iv < 0) return false;
  const Val &d = vals_[dv], &ix = vals_[iv];
  if (!d.isConst || !ix.isConst || d.shape.size() != 1 || attrInt(n, "axis", 0) != 0)
    return fail("Gather: only of constant vectors");
  const std::vector<int64_t> idx = ints(ix);
  const int64_t len = d.shape[0];
  std::vector<int64_t> oi;
  std::vector<float> of;
  const std::vector<float> df = floats(d);
  for (int64_t k : idx) {
    // Negative indices count from the end, so -1 picks the last element. The result takes the
    // shape of the indices, which makes a scalar index return a scalar.
    if (k < 0) k += len;
    if (k < 0 || k >= len) return fail("Gather: index out of range");
    if (d.isInt) oi.push_back(d.i[size_t(k)]);
    else of.push_back(df[size_t(k)]);
  }
  return setOut(n, d.isInt ? intConst(ix.shape, oi) : floatConst(ix.shape, of));
}

bool Lowering::cast(const OnnxNode& n) {
  const int v = in(n, 0);
  if (v < 0) return false;
  const int64_t to = attrInt(n, "to", 0);
  const Val& x = vals_[v];
  if (!x.isConst) {
    // Tensors are held as float throughout, so a cast to float changes nothing and shares the
    // value, while other targets have no representation.
    if (to != 1) return fail("Cast of a tensor to a type other than float");
    return setOut(n, v);
  }
  if (to == 1 || to == 11) return setOut(n, floatConst(x.shape, floats(x)));
  if (to == 6 || to == 7) return setOut(n, intConst(x.shape, ints(x)));
  return fail("Cast: target type");
}

bool Lowering::unary(const OnnxNode& n) {
  const int v = in(n, 0);
  if (v < 0) return false;
  const Val& x = vals_[v];
  if (x.isConst) return fail(n.op + " of a constant");
  const std::string op = n.op;
  // The default of alpha depends on the operator: 0.01 for LeakyRelu and 1 for Elu. The other
  // operators ignore it.
  const float alpha = attrFloat(n, "alpha", op == "LeakyRelu" ? 0.01f : 1.f);
  if (op == "Elu" && alpha <= 0.f) return fail("Elu: alpha");
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
    if (op == "Sigmoid") return xnn_define_sigmoid(g, i[0], o, 0);
    if (op == "Abs") return xnn_define_abs(g, i[0], o, 0);
    if (op == "Neg") return xnn_define_negate(g, i[0], o, 0);
    if (op == "Floor") return xnn_define_floor(g, i[0], o, 0);
    if (op == "Ceil") return xnn_define_ceiling(g, i[0], o, 0);
    if (op == "Sqrt") return xnn_define_square_root(g, i[0], o, 0);
    if (op == "HardSwish") return xnn_define_hardswish(g, i[0], o, 0);
    if (op == "LeakyRelu") return xnn_define_leaky_relu(g, alpha, i[0], o, 0);
    return xnn_define_elu(g, alpha, i[0], o, 0);
  };
  // Each element is treated alone, so the input's layout is kept and no conversion is requested.
  return setOut(n, emitXnn({x.storage}, x.shape, x.perm, def, false));
}

bool Lowering::prelu(const OnnxNode& n) {
  const int v = in(n, 0), sv = in(n, 1);
  if (v < 0 || sv < 0) return false;
  const Val &x = vals_[v], &s = vals_[sv];
  if (x.isConst || !s.isConst || s.shape.size() > x.shape.size()) return fail("PRelu: slope not a constant");
  Shape full;
  // The slope may be broadcast to the input but must not enlarge it, so the broadcast shape has to
  // equal the input's.
  if (!broadcastShape(x.shape, s.shape, &full) || full != x.shape) return fail("PRelu: slope does not broadcast");
  // XNNPACK takes one slope per channel of the last physical axis.
  Shape ss(x.shape.size(), 1);
  for (size_t k = 0; k < s.shape.size(); ++k) ss[x.shape.size() - s.shape.size() + k] = s.shape[k];
  // A {C, 1, 1} slope is accepted for a channels-last tensor, whose last physical axis is the
  // channels. In plain order the last axis is the width, and the same slope is refused when C
  // exceeds 1.
  const size_t last = size_t(x.perm.back());
  for (size_t k = 0; k < ss.size(); ++k)
    if (k != last && ss[k] != 1) return fail("PRelu: slope varies along more than the channels");
  const int64_t C = x.shape[last];
  const std::vector<float> sf = floats(s);
  auto slope = std::make_shared<std::vector<float>>(size_t(C) + kSlack, 0.f);
  for (int64_t c = 0; c < C; ++c) (*slope)[size_t(c)] = sf[ss[last] == 1 ? 0 : size_t(c)];
  const std::vector<size_t> sd = {size_t(C)};
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
    uint32_t id;
    const xnn_status st = defineStatic(g, sd, slope, &id);
    if (st != xnn_status_success) return st;
    return xnn_define_prelu(g, i[0], id, o, 0);
  };
  return setOut(n, emitXnn({x.storage}, x.shape, x.perm, def, false));
}

bool Lowering::softmax(const OnnxNode& n) {
  const int v = in(n, 0);
  if (v < 0) return false;
  const Val& x = vals_[v];
  if (x.isConst || x.shape.empty()) return fail("Softmax of a constant");
  const int64_t r = int64_t(x.shape.size());
  // The default axis changed with opset 13, from 1 to the last one.
  int64_t axis = attrInt(n, "axis", g_.opset >= 13 ? -1 : 1);
  if (axis < 0) axis += r;
  // Before opset 13 the axis splits a 2-D view; that is the last axis only
  // when it is the last one.
  if (axis != r - 1 && g_.opset < 13) return fail("Softmax: axis before the last");
  // The softmax node normalises along the last axis in memory. A channels-last tensor can
  // therefore be normalised over its channels, logical axis 1, without being moved.
  if (x.perm.back() != int(axis)) return fail("Softmax: axis not innermost");
  Define def = [](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
    return xnn_define_softmax(g, i[0], o, 0);
  };
  return setOut(n, emitXnn({x.storage}, x.shape, x.perm, def, false));
}

bool Lowering::batchNorm(const OnnxNode& n) {
  int v[5];
  for (size_t k = 0; k < 5; ++k)
    if ((v[k] = in(n, k)) < 0) return false;
  for (size_t k = 1; k < 5; ++k)
    if (!vals_[v[k]].isConst) return fail("BatchNormalization: parameters not constant");
  const Val& x = vals_[v[0]];
  if (x.isConst || x.shape.size() < 2) return fail("BatchNormalization of a constant");
  const int64_t C = x.shape[1];
  const float eps = attrFloat(n, "epsilon", 1e-5f);
  const std::vector<float> g = floats(vals_[v[1]]), b = floats(vals_[v[2]]), m = floats(vals_[v[3]]),
                           var = floats(vals_[v[4]]);
  if (int64_t(g.size()) != C || int64_t(b.size()) != C || int64_t(m.size()) != C || int64_t(var.size()) != C)
    return fail("BatchNormalization: parameter sizes");
  std::vector<float> scale(static_cast<size_t>(C)), shift(static_cast<size_t>(C));
  for (int64_t c = 0; c < C; ++c) {
    // g * (x - m) / sqrt(var + eps) + b is rewritten as x * scale + shift. With g = 2, var + eps =
    // 4, m = 3 and b = 1, scale is 1 and shift is -2, so x = 5 gives 3, as the original formula
    // does.
    scale[size_t(c)] = g[size_t(c)] / std::sqrt(var[size_t(c)] + eps);
    shift[size_t(c)] = b[size_t(c)] - m[size_t(c)] * scale[size_t(c)];
  }
  // Shape {1, C, 1, 1} for images lets the parameters broadcast along every axis but the channels.
  Shape cs(x.shape.size(), 1);
  cs[1] = C;
  const int sc = floatConst(cs, scale), sh = floatConst(cs, shift);
  OnnxNode mul = n;
  // The intermediate product needs a name for setOut() to bind. The control character in the
  // suffix keeps it apart from ordinary tensor names.
  mul.outputs = {n.outputs[0] + "\x01scaled"};
  if (!binaryOf("Mul", v[0], sc, mul)) return false;
  // The sum is bound to the node's real output, and as an Add it can still absorb a following
  // Relu.
  return binaryOf("Add", valOf(mul.outputs[0]), sh, n);
}

// Slice with constant bounds (step 1): a glue copy of the kept box, in the
// tensor's own layout; of constants, folded.
bool Lowering::slice(const OnnxNode& n) {
  const int v = in(n, 0);
  if (v < 0) return false;
  const size_t r = vals_[v].shape.size();
  std::vector<int64_t> starts, ends, axes, steps;
  if (g_.opset < 10) {
    starts = attrInts(n, "starts", {});
    ends = attrInts(n, "ends", {});
    axes = attrInts(n, "axes", {});
  } else {
    std::vector<int64_t>* lists[] = {&starts, &ends, &axes, &steps};
    for (size_t k = 1; k <= 4; ++k) {
      if (!has(n, k)) continue;
      const int c = in(n, k);
      if (c < 0) return false;
      if (!vals_[c].isConst) return fail("Slice: bounds not constant");
      *lists[k - 1] = ints(vals_[c]);
    }
  }
  // Missing axes mean that the bounds apply to the leading axes in order.
  if (axes.empty())
    for (size_t k = 0; k < starts.size(); ++k) axes.push_back(int64_t(k));
  if (starts.size() != ends.size() || axes.size() != starts.size() || (!steps.empty() && steps.size() != starts.size()))
    return fail("Slice: bounds of different lengths");
  const Shape in = vals_[v].shape;
  std::vector<int64_t> lo(r, 0), hi(in.begin(), in.end());
  for (size_t k = 0; k < axes.size(); ++k) {
    int64_t a = axes[k] < 0 ? axes[k] + int64_t(r) : axes[k];
    if (a < 0 || a >= int64_t(r)) return fail("Slice: axis");
    if (!steps.empty() && steps[k] != 1) return fail("Slice: steps");
    const int64_t d = in[size_t(a)];
    // A negative bound counts from the end, and the result is then limited to [0, d]. With d = 10
    // a start of -3 becomes 7, and a huge end, the usual way of writing "to the end", becomes 10.
    auto clampTo = [d](int64_t x) { return std::min(std::max<int64_t>(x < 0 ? x + d : x, 0), d); };
    lo[size_t(a)] = clampTo(starts[k]);
    // An end before the start yields an extent of 0 instead of a negative one, and the element
    // count below then refuses it.
    hi[size_t(a)] = std::max(clampTo(ends[k]), lo[size_t(a)]);
  }
  Shape out(r);
  for (size_t k = 0; k < r; ++k) out[k] = hi[k] - lo[k];
  if (countOf(out) == 0) return fail("Slice: empty result");
  const Val& x = vals_[v];
  if (x.isConst) {
    // Fold: the kept elements in row-major order.
    const std::vector<float> f = floats(x);
    std::vector<float> rf;
    std::vector<int64_t> ri;
    std::vector<int64_t> idx(r, 0);
    for (int64_t e = 0; e < countOf(out); ++e) {
      int64_t off = 0;
      // The row-major offset is built axis by axis. For input {4, 5} with lo = {1, 2} the first
      // element is at (0 * 4 + 1) * 5 + 2 = 7.
      for (size_t k = 0; k < r; ++k) off = off * in[k] + lo[k] + idx[k];
      if (x.isInt) ri.push_back(x.i[size_t(off)]);
      else rf.push_back(f[size_t(off)]);
      for (size_t k = r; k-- > 0;) {
        if (++idx[k] < out[k]) break;
        idx[k] = 0;
      }
    }
    return setOut(n, x.isInt ? intConst(out, ri) : floatConst(out, rf));
  }
  // Physical box: axis k of the storage holds logical axis perm[k].
  const std::vector<size_t> src = p_->storages[x.storage].dims;
  std::vector<size_t> first(r), count(r);
  for (size_t k = 0; k < r; ++k) {
    // The box is translated from logical to physical axes once, at compile time, so the copy below
    // works purely on memory order.
    first[k] = size_t(lo[size_t(x.perm[k])]);
    count[k] = size_t(out[size_t(x.perm[k])]);
  }
  Glue glue = [src, first, count](const std::vector<const float*>& i, float* o) {
    const size_t rank = src.size();
    std::vector<size_t> stride(rank, 1);
    for (size_t k = rank; k-- > 1;) stride[k - 1] = stride[k] * src[k];
    std::vector<size_t> idx(rank, 0);
    size_t rows = 1;
    // The innermost axis is contiguous in memory, so each row of the box is one memcpy, and the
    // outer axes merely count rows.
    for (size_t k = 0; k + 1 < rank; ++k) rows *= count[k];
    for (size_t row = 0; row < rows; ++row) {
      size_t off = 0;
      // On the last axis just the start of the box is added, because the memcpy covers the whole
      // run from there.
      for (size_t k = 0; k < rank; ++k) off += (first[k] + (k + 1 < rank ? idx[k] : 0)) * stride[k];
      std::memcpy(o, i[0] + off, count[rank - 1] * sizeof(float));
      o += count[rank - 1];
      for (size_t k = rank - 1; k-- > 0;) {
        if (++idx[k] < count[k]) break;
        idx[k] = 0;
      }
    }
  };
  return setOut(n, emitGlue({x.storage}, out, x.perm, glue));
}

// Nearest-neighbour upsampling by whole factors (the decoders' "Resize
// nearest, asymmetric, floor"): a deconvolution of each channel with a
// kernel of ones, stride the factor, which copies every pixel into its
// block exactly. The snapshot of XNNPACK has no nearest resize of its own.
bool Lowering::resize(const OnnxNode& n) {
  const int v = in(n, 0);
  if (v < 0) return false;
  const Val& x = vals_[v];
  if (x.isConst || x.shape.size() != 4) return fail(n.op + ": not of a 4-D tensor");
  std::string mode = attrString(n, "mode");
  if (mode.empty()) mode = "nearest";
  if (mode != "nearest") return fail(n.op + ": mode " + mode);
  std::string transform = attrString(n, "coordinate_transformation_mode");
  // The older forms have no such attributes and are treated as asymmetric with floor; newer ones
  // get ONNX's defaults, which lead to a refusal for the transformation.
  if (n.op == "Upsample" || g_.opset < 11) transform = "asymmetric";
  if (transform.empty()) transform = "half_pixel";
  std::string rounding = attrString(n, "nearest_mode");
  if (n.op == "Upsample" || g_.opset < 11) rounding = "floor";
  if (rounding.empty()) rounding = "round_prefer_floor";
  if (transform != "asymmetric") return fail(n.op + ": coordinate transformation " + transform);
  // Scales (input 1 before opset 11, else 2) or sizes (input 3).
  std::vector<float> scales;
  const size_t scaleInput = (n.op == "Upsample" || g_.opset < 11) ? 1 : 2;
  if (has(n, scaleInput)) {
    const int sv = in(n, scaleInput);
    if (sv < 0) return false;
    if (!vals_[sv].isConst) return fail(n.op + ": scales not constant");
    scales = floats(vals_[sv]);
  }
  // Sizes are used when no scales were given, and are turned into factors so that the checks below
  // serve both forms.
  if (scales.empty() && has(n, 3)) {
    const int zv = in(n, 3);
    if (zv < 0) return false;
    if (!vals_[zv].isConst) return fail(n.op + ": sizes not constant");
    const std::vector<int64_t> sizes = ints(vals_[zv]);
    if (sizes.size() != 4) return fail(n.op + ": sizes");
    for (size_t k = 0; k < 4; ++k) {
      if (sizes[k] % x.shape[k] != 0) return fail(n.op + ": size not a whole multiple");
      scales.push_back(float(sizes[k] / x.shape[k]));
    }
  }
  // Just height and width may be scaled, so the batch and channel factors must be exactly 1.
  if (scales.size() != 4 || scales[0] != 1.f || scales[1] != 1.f) return fail(n.op + ": scales");
  int64_t f[2];
  for (int k = 0; k < 2; ++k) {
    // For factor 2, output pixel 1 maps to 0.5, which both floor and round_prefer_floor send to
    // source pixel 0. For factor 3, pixel 2 maps to 2/3, which floor sends to 0 and rounding to 1.
    f[k] = int64_t(scales[2 + k]);
    if (float(f[k]) != scales[2 + k] || f[k] < 1 || f[k] > 64) return fail(n.op + ": scale not a small whole number");
    // floor(x / f) picks the block's source pixel; rounding to nearest
    // agrees with it only for factors up to 2.
    if (rounding != "floor" && !(rounding == "round_prefer_floor" && f[k] <= 2))
      return fail(n.op + ": nearest mode " + rounding);
  }
  // With both factors at 1 the output is the input, so it is bound to the same value.
  if (f[0] == 1 && f[1] == 1) return setOut(n, v);
  const int64_t C = x.shape[1];
  const Shape out = {x.shape[0], C, x.shape[2] * f[0], x.shape[3] * f[1]};
  auto ones = std::make_shared<std::vector<float>>(size_t(C * f[0] * f[1]) + kSlack, 1.f);
  auto zeros = std::make_shared<std::vector<float>>(size_t(C) + kSlack, 0.f);
  // One kernel of shape fh x fw per channel, with one group per channel, keeps the channels from
  // mixing.
  const std::vector<size_t> kd = {size_t(C), size_t(f[0]), size_t(f[1]), 1}, bd = {size_t(C)};
  const uint32_t fh = uint32_t(f[0]), fw = uint32_t(f[1]);
  const int xin = need(v, kNHWC);
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
    uint32_t kid, bid;
    xnn_status st = defineStatic(g, kd, ones, &kid);
    if (st == xnn_status_success) st = defineStatic(g, bd, zeros, &bid);
    if (st != xnn_status_success) return st;
    // The stride equals the kernel size, so the blocks touch without overlapping and each output
    // pixel receives one input pixel times 1 plus 0. At factor 2, the pixel in row 0, column 1
    // fills rows 0 to 1 and columns 2 to 3.
    return xnn_define_deconvolution_2d(g, 0, 0, 0, 0, 0, 0, fh, fw, fh, fw, 1, 1, uint32_t(C), 1, 1, lo, hi, i[0],
                                       kid, bid, o, 0);
  };
  return setOut(n, emitXnn({vals_[xin].storage}, out, kNHWC, def, true));
}

// Elementwise functions XNNPACK does not have: glue loops in the tensor's
// own layout.
bool Lowering::glueUnary(const OnnxNode& n) {
  const int v = in(n, 0);
  if (v < 0) return false;
  const Val& x = vals_[v];
  if (x.isConst) return fail(n.op + " of a constant");
  // The casts choose the float overloads, since the bare names are ambiguous. The function is
  // picked once at compile time, and the name is not looked at again during a run.
  float (*f)(float) = n.op == "Log" ? static_cast<float (*)(float)>(std::log)
                      : n.op == "Exp" ? static_cast<float (*)(float)>(std::exp)
                                      : static_cast<float (*)(float)>(std::tanh);
  // The count does not depend on the layout, so the loop can run over the storage in its physical
  // order.
  const size_t count = size_t(countOf(x.shape));
  Glue glue = [f, count](const std::vector<const float*>& i, float* o) {
    for (size_t k = 0; k < count; ++k) o[k] = f(i[0][k]);
  };
  return setOut(n, emitGlue({x.storage}, x.shape, x.perm, glue));
}

bool Lowering::lower(const std::vector<std::vector<int>>& inputShapes, std::string* why) {
  static const std::map<std::string, Builder> builders = {
      {"Conv", &Lowering::conv},
      {"Relu", &Lowering::relu},
      {"Clip", &Lowering::clip},
      {"Add", &Lowering::binary},
      {"Sub", &Lowering::binary},
      {"Mul", &Lowering::binary},
      {"Div", &Lowering::binary},
      {"Max", &Lowering::binary},
      {"Min", &Lowering::binary},
      {"MaxPool", &Lowering::pool},
      {"AveragePool", &Lowering::pool},
      {"GlobalAveragePool", &Lowering::globalPool},
      {"GlobalMaxPool", &Lowering::globalPool},
      {"Gemm", &Lowering::gemm},
      {"MatMul", &Lowering::matmul},
      {"Flatten", &Lowering::flatten},
      {"Reshape", &Lowering::reshape},
      {"Squeeze", &Lowering::squeeze},
      {"Unsqueeze", &Lowering::squeeze},
      {"Transpose", &Lowering::transpose},
      {"Identity", &Lowering::alias},
      {"Dropout", &Lowering::alias},
      {"Concat", &Lowering::concat},
      {"Pad", &Lowering::pad},
      {"Constant", &Lowering::constant},
      {"ConstantOfShape", &Lowering::constantOfShape},
      {"Shape", &Lowering::shape},
      {"Gather", &Lowering::gather},
      {"Cast", &Lowering::cast},
      {"Sigmoid", &Lowering::unary},
      {"Abs", &Lowering::unary},
      {"Neg", &Lowering::unary},
      {"Floor", &Lowering::unary},
      {"Ceil", &Lowering::unary},
      {"Sqrt", &Lowering::unary},
      {"HardSwish", &Lowering::unary},
      {"LeakyRelu", &Lowering::unary},
      {"Elu", &Lowering::unary},
      {"PRelu", &Lowering::prelu},
      {"Softmax", &Lowering::softmax},
      {"BatchNormalization", &Lowering::batchNorm},
      {"Slice", &Lowering::slice},
      {"Resize", &Lowering::resize},
      {"Upsample", &Lowering::resize},
      {"Log", &Lowering::glueUnary},
      {"Exp", &Lowering::glueUnary},
      {"Tanh", &Lowering::glueUnary},
  };
  // The comma operator stores the reason and then returns false; the same form is used for the
  // other early exits.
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
    // This follows the initializers, so a graph input that shares its name with an initializer
    // takes the name over and is treated as run-time data.
    names_[g_.inputs[k].name] = tensorVal(shape, identity(shape.size()), st);
  }
  // Counting must be finished before lowering starts, because clampLike() needs to know about
  // consumers that come later in the graph. A node that reads one name twice counts twice.
  for (const OnnxNode& n : g_.nodes)
    for (const std::string& i : n.inputs)
      if (!i.empty()) ++uses_[i];
  for (const OnnxValue& o : g_.outputs) graphOutputs_.insert(o.name);
  // Nodes are taken in the order of the graph. A node placed before the producer of its input
  // would be refused with "unknown input".
  for (const OnnxNode& n : g_.nodes) {
    if (!n.domain.empty() && n.domain != "ai.onnx") return *why = "operator " + n.domain + "." + n.op, false;
    auto it = builders.find(n.op);
    if (it == builders.end()) return *why = "operator " + n.op, false;
    if (!(this->*(it->second))(n)) {
      *why = why_.empty() ? n.op + " not expressible" : why_;
      return false;
    }
  }
  for (const OnnxValue& o : g_.outputs) {
    const int v = valOf(o.name);
    // A constant output has no storage to read from, so such models are refused.
    if (v < 0 || vals_[v].isConst) return *why = "output \"" + o.name + "\" is not computed from the input", false;
    const Val& x = vals_[v];
    XnnProgram::Output out;
    for (int64_t d : x.shape) {
      if (d > 0x7fffffff) return *why = "output too large", false;
      out.shape.push_back(int(d));
    }
    out.perm = x.perm;
    out.storage = x.storage;
    // This gives the buffer host memory in partition() even if no other subgraph reads it;
    // otherwise its contents would stay inside XNNPACK's workspace.
    p_->storages[x.storage].external = true;
    p_->outputs.push_back(out);
  }
  return true;
}

// ---------------------------------------------------------------- partition

bool partition(XnnProgram* p, int threads, std::string* why) {
  std::vector<Step>& steps = p->steps;
  // Segments: runs of XNNPACK steps.
  for (size_t k = 0; k < steps.size(); ++k) {
    if (!steps[k].xnn) continue;
    // The steps X X G X, with G a glue step, give the segments [0, 2) and [3, 4): at step 3 the
    // previous segment ends at 2, so a new one is opened.
    if (p->segments.empty() || p->segments.back().last != k || !steps[k - 1].xnn) {
      Segment s;
      s.first = k;
      p->segments.push_back(s);
    }
    p->segments.back().last = k + 1;
    steps[k].segment = int(p->segments.size()) - 1;
  }
  // A storage crosses an edge when a step of another segment (or glue)
  // reads it.
  for (const Step& s : steps)
    if (s.xnn)
      for (int st : s.in) p->storages[st].readByXnn = true;
  for (const Step& s : steps)
    for (int st : s.in) {
      // Graph inputs have no producer and glue steps have no segment, so both give home = -1 and
      // count as outside. A storage remains internal only if it is produced and read within one
      // segment and is not a graph output.
      const int prod = p->storages[st].producer;
      const int home = prod >= 0 ? steps[prod].segment : -1;
      if (home < 0 || s.segment != home) p->storages[st].external = true;
    }
  // This must wait until the loops above have settled both flags. An input that only glue reads
  // gets no memory, since run() lets glue read the caller's array directly.
  for (Storage& st : p->storages)
    if (st.external && (st.input < 0 || st.readByXnn)) st.host.assign(st.count() + kSlack, 0.f);
  // With one thread the pool stays null, and XNNPACK then works on the calling thread.
  if (threads > 1) {
    p->pool = pthreadpool_create(size_t(threads));
    if (p->pool == nullptr) return *why = "no thread pool", false;
  }
  for (Segment& seg : p->segments) {
    std::map<int, uint32_t> ids;  // storage -> value id
    // A storage's position in this list is its external id in the subgraph. The list has to be
    // complete before the subgraph is created, because the number of external ids is fixed at that
    // point.
    std::vector<int> externals;
    auto note = [&](int st) {
      if (p->storages[st].external && std::find(externals.begin(), externals.end(), st) == externals.end())
        externals.push_back(st);
    };
    for (size_t k = seg.first; k < seg.last; ++k) {
      for (int st : steps[k].in) note(st);
      note(steps[k].out);
    }
    xnn_subgraph_t g = nullptr;
    if (xnn_create_subgraph(uint32_t(externals.size()), 0, &g) != xnn_status_success)
      return *why = "cannot create a subgraph", false;
    // The subgraph is a description needed just until the runtime exists. The owner deletes it at
    // the end of the iteration and on each early return.
    std::unique_ptr<xnn_subgraph, decltype(&xnn_delete_subgraph)> own(g, &xnn_delete_subgraph);
    auto define = [&](int st, uint32_t flags) {
      const Storage& s = p->storages[st];
      const auto at = std::find(externals.begin(), externals.end(), st);
      // An internal tensor gets no external id and no flags, which leaves its placement to
      // XNNPACK.
      const uint32_t ext = s.external ? uint32_t(at - externals.begin()) : XNN_INVALID_VALUE_ID;
      uint32_t id;
      if (xnn_define_tensor_value(g, xnn_datatype_fp32, s.dims.size(), s.dims.data(), nullptr, ext,
                                  s.external ? flags : 0, &id) != xnn_status_success)
        return false;
      ids[st] = id;
      return true;
    };
    for (size_t k = seg.first; k < seg.last; ++k) {
      Step& s = steps[k];
      std::vector<uint32_t> ins;
      for (int st : s.in) {
        // An input without an id was not produced earlier in this segment, so it comes from
        // outside and is defined as an external input.
        if (!ids.count(st) && !define(st, XNN_VALUE_FLAG_EXTERNAL_INPUT)) return *why = "cannot define a tensor", false;
        ins.push_back(ids[st]);
      }
      // The output is defined before the operator, which needs its id, and later steps of the
      // segment find that id in `ids`.
      if (!define(s.out, XNN_VALUE_FLAG_EXTERNAL_OUTPUT)) return *why = "cannot define a tensor", false;
      if (s.define(g, ins, ids[s.out], s.lo, s.hi) != xnn_status_success)
        return *why = "XNNPACK refused an operator", false;
    }
    if (xnn_create_runtime_v2(g, p->pool, 0, &seg.runtime) != xnn_status_success) {
      // The destructor deletes runtimes that are not null, so a failed creation must leave null
      // behind.
      seg.runtime = nullptr;
      return *why = "XNNPACK cannot create the runtime", false;
    }
    std::vector<xnn_external_value> ext;
    for (size_t e = 0; e < externals.size(); ++e)
      ext.push_back(xnn_external_value{uint32_t(e), p->storages[externals[e]].host.data()});
    // The buffer addresses are bound once, at this point. run() can then invoke the runtime
    // repeatedly, and new input data is copied into the same buffers.
    const xnn_status st = xnn_setup_runtime(seg.runtime, ext.size(), ext.data());
    if (st != xnn_status_success)
      return *why = "XNNPACK cannot set up the runtime (status " + std::to_string(int(st)) + ")", false;
  }
  // Dropping the closures releases the weights they captured. Operands that XNNPACK still reads in
  // place are held by `kept`.
  for (Step& s : steps) s.define = nullptr;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- the plan

XnnPlan::XnnPlan(std::unique_ptr<XnnProgram> program) : program_(std::move(program)) {}
// Defined where XnnProgram is a complete type, which the unique_ptr member needs in order to
// delete it.
XnnPlan::~XnnPlan() = default;

std::unique_ptr<XnnPlan> XnnPlan::compile(const OnnxGraph& graph, const std::vector<std::vector<int>>& inputShapes,
                                          int threads, std::string* why) {
  // Lowering throws for tensors above the size limit, and allocations may fail. Both are turned
  // into a null result with a reason, so exceptions of these kinds do not reach the caller.
  try {
    if (!initialize()) {
      *why = "XNNPACK does not run on this processor";
      return nullptr;
    }
    std::unique_ptr<XnnProgram> p(new XnnProgram);
    p->inputShapes = inputShapes;
    Lowering lowering(graph, p.get());
    // When either stage refuses, `p` is destroyed on return, along with the runtimes and the pool
    // it already holds.
    if (!lowering.lower(inputShapes, why) || !partition(p.get(), threads, why)) return nullptr;
    return std::unique_ptr<XnnPlan>(new XnnPlan(std::move(p)));
  } catch (const std::bad_alloc&) {
    *why = "out of memory";
  } catch (const std::exception& e) {
    *why = e.what();
  }
  return nullptr;
}

const std::vector<std::vector<int>>& XnnPlan::inputShapes() const { return program_->inputShapes; }

bool XnnPlan::run(const std::vector<const float*>& inputs) {
  XnnProgram& p = *program_;
  // Just the number of arrays is checked. Each must hold as many floats as its input shape given
  // to compile().
  if (inputs.size() != p.inputStorage.size()) return false;
  for (size_t k = 0; k < inputs.size(); ++k) {
    Storage& s = p.storages[p.inputStorage[k]];
    // XNNPACK reads from the address bound at setup and may read past the end, so its inputs are
    // copied into padded memory. Other inputs are merely pointed to, which avoids the copy.
    if (s.readByXnn)
      std::memcpy(s.host.data(), inputs[k], s.count() * sizeof(float));
    else
      s.view = inputs[k];
  }
  size_t k = 0;
  while (k < p.steps.size()) {
    const Step& s = p.steps[k];
    if (s.xnn) {
      const Segment& seg = p.segments[size_t(s.segment)];
      // One invocation executes all steps of the segment, so the loop continues at seg.last. If it
      // fails, the steps after it have not run and the outputs must not be used.
      if (xnn_invoke_runtime(seg.runtime) != xnn_status_success) return false;
      k = seg.last;
      continue;
    }
    std::vector<const float*> ins;
    // The pointers are fetched on each run, because an input's view changes with the caller's
    // array.
    for (int st : s.in) ins.push_back(p.storages[st].data());
    s.glue(ins, p.storages[s.out].host.data());
    ++k;
  }
  return true;
}

size_t XnnPlan::outputCount() const { return program_->outputs.size(); }

const std::vector<int>& XnnPlan::outputShape(size_t k) const { return program_->outputs[k].shape; }

void XnnPlan::readOutput(size_t k, float* dst) const {
  // `dst` needs room for the product of outputShape(k) and receives the elements in logical ONNX
  // order, whatever layout the plan used. `k` must be below outputCount().
  const XnnProgram::Output& o = program_->outputs[k];
  const Storage& s = program_->storages[o.storage];
  const Shape shape(o.shape.begin(), o.shape.end());
  // A plain copy is enough when the stored order already agrees, for example for a {1, C, 1, 1}
  // result in channels-last order.
  if (sameBytes(shape, o.perm, identity(o.perm.size()))) {
    std::memcpy(dst, s.data(), s.count() * sizeof(float));
    return;
  }
  transposeCopy(s.data(), s.dims, relayout(o.perm, identity(o.perm.size())), dst);
}

std::string XnnPlan::summary() const {
  // Reads like "1 subgraph, 12 XNNPACK operators, 0 glue operators". More than one subgraph means
  // that glue steps interrupt the XNNPACK work.
  return std::to_string(program_->segments.size()) + " subgraph" + (program_->segments.size() == 1 ? "" : "s") +
         ", " + std::to_string(program_->xnnOps) + " XNNPACK operators, " + std::to_string(program_->glueOps) +
         " glue operator" + (program_->glueOps == 1 ? "" : "s");
}

}  // namespace VYNTRX
