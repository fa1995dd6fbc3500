/*
 * Walks an ONNX graph once in node order and refuses it at the first operator, argument or shape
 * that breaks a rule. Graph inputs and initializers are declared first; each node then looks up
 * its operands among the values known so far, runs the check for its operator, has its output
 * shape inferred and defines its outputs for the nodes after it. Nodes must therefore come after
 * whatever they read. A failing check stores its reason and returns false up the chain, where the
 * node's number and operator are added. Integer lists fixed by the file are computed along the
 * way, so later shape checks can read them, and tensors of known shape add up against one budget.
 * A separate backward pass drops the nodes that no graph output depends on.
 */
#include "runtime/OnnxCheck.h"

#include <cstdint>
#include <deque>
#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/OnnxInfo.h"

namespace VYNTRX {
namespace {

// Bounds on what a file may fix. The models this runtime serves have
// feature maps of a few million values and kernels of a few pixels; these
// are far above any of them and far below what would exhaust a phone.
constexpr int64_t kMaxElements = int64_t(1) << 26;  // one tensor, 256 MiB of floats
constexpr int kMaxRank = 8;
constexpr int64_t kMaxKernel = 1024;   // kernel, stride and dilation extents
constexpr int64_t kMaxPad = 1024;      // Pad's pads
constexpr float kMaxScale = 64.f;      // Resize and Upsample scales
// All the tensors of known shape together: 1 GiB of floats (the pack's
// largest model needs about 20 MiB).
constexpr int64_t kMaxSessionElements = int64_t(1) << 28;

// ONNX element types.
constexpr int kFloat = 1, kInt64 = 7;

// What is known of a value while the graph is walked in order.
struct Value {
  // Points into the graph or into the checker's own constants, neither of which may move during
  // the check. It is also null for an initializer whose type is not supported, even though that
  // value is fixed.
  const OnnxTensor* constant = nullptr;  // its values, when fixed by the file
  // Kept coarse: float and double are stored as kFloat, integers and bool as kInt64. An
  // initializer of another type keeps its own code and so fails the float and integer tests.
  int elem = 0;                          // element type; 0 when not known
  int rank = -1;                         // -1 when not known
  // Tracked apart from `shape`, because the length of a shape list can be known when nothing else
  // is. node() resets it to -1 for outputs whose rank is not 1.
  int64_t length = -1;                   // extent of a 1-D value, when known
  // Computed from constants and shapes alone: OpenCV's importer folds such
  // values into constants, and its layers cannot take a constant as the
  // tensor they compute on.
  bool fixed = false;
  // The extents the importer will see (from the declared input shapes and
  // the file's constants), when every one is known.
  bool shaped = false;
  // Meaningful only when `shaped` is set: an empty list is then a scalar, not an unknown shape.
  std::vector<int64_t> shape;
};

using Dims = std::vector<int64_t>;

// Leaves `constant` null and `shaped` false, so a result seeded from its operand takes over type,
// rank and length but neither values nor extents.
Value valueOf(int elem, int rank, int64_t length, bool fixed) {
  Value v;
  v.elem = elem;
  v.rank = rank;
  v.length = length;
  v.fixed = fixed;
  return v;
}

// a * b, false when it passes `limit` (both non-negative).
bool mulBounded(int64_t a, int64_t b, int64_t limit, int64_t* out) {
  if (a < 0 || b < 0) return false;
  // Dividing the limit avoids overflow in the product: with limit 2^26 and a = 2^20, b may be at
  // most 64. The arguments are copies, so callers can pass a running count as `a` and its address
  // as `out`.
  if (a != 0 && b > limit / a) return false;
  *out = a * b;
  return *out <= limit;
}

bool isFloatType(int t) { return t == 1 || t == 11; }
// Bool (9) counts as an integer here.
bool isIntType(int t) { return t == 2 || t == 3 || t == 4 || t == 5 || t == 6 || t == 7 || t == 9 || t == 12 || t == 13; }

int64_t countOf(const OnnxTensor& t) {
  // Starting at 1 makes a tensor without dims count as one element; a zero extent makes the count
  // 0, which callers test for as empty.
  int64_t n = 1;
  for (int64_t d : t.dims) n *= d;  // the reader bounded the product by 2^31
  return n;
}

class Checker {
 public:
  Checker(const OnnxGraph& g, OnnxInfo* info) : g_(g), info_(info) {}

  bool run(std::string* error) {
    if (!declare()) return *error = why_, false;
    // File order is the evaluation order: a node that reads a value made further down is refused,
    // because the name is not known yet.
    for (size_t k = 0; k < g_.nodes.size(); ++k) {
      if (!node(g_.nodes[k])) {
        *error = "node " + std::to_string(k) + " (" + g_.nodes[k].op + "): " + why_;
        return false;
      }
    }
    for (const OnnxValue& out : g_.outputs) {
      int64_t count = 1;
      // An extent that is not positive is taken as 1, so an output with open extents is bounded
      // only by those it does declare.
      for (int64_t d : out.dims)
        if (!mulBounded(count, d > 0 ? d : 1, kMaxElements, &count)) {
          *error = "graph output \"" + out.name + "\" is declared too large";
          return false;
        }
      // Must come before the lookup in values_, where operator[] would add an empty entry for an
      // unknown name. It also refuses an output that is merely a graph input or an initializer.
      if (!made_.count(out.name)) {
        *error = "graph output \"" + out.name + "\" is not computed by any node";
        return false;
      }
      // OpenCV folds such a value into a constant and has no layer left
      // to compute the output.
      if (values_[out.name].fixed) {
        *error = "graph output \"" + out.name + "\" is made of constants alone";
        return false;
      }
    }
    return true;
  }

 private:
  // Returning false lets a check end with `return fail(...)` or put the call after || in a
  // condition.
  bool fail(const std::string& why) {
    why_ = why;
    return false;
  }

  bool define(const std::string& name, const Value& v) {
    if (name.empty()) return fail("a value without a name");
    // emplace leaves an existing entry alone, so each name keeps the value it was first given and
    // a second definition is an error.
    if (!values_.emplace(name, v).second) return fail("\"" + name + "\" is made twice");
    return true;
  }

  // Graph inputs and initializers: the values that exist before any node.
  bool declare() {
    for (const OnnxTensor& t : g_.initializers) {
      if (t.dims.size() > size_t(kMaxRank)) return fail("initializer \"" + t.name + "\" has too many dimensions");
      Value v;
      v.fixed = true;
      // Without readable values the tensor can still be named as an input, but checks that need
      // its contents say it is not a constant.
      v.constant = t.supported ? &t : nullptr;
      v.elem = isFloatType(t.type) ? kFloat : isIntType(t.type) ? kInt64 : t.type;
      v.rank = int(t.dims.size());
      if (t.dims.size() == 1) v.length = t.dims[0];
      v.shaped = true;
      v.shape = t.dims;
      if (!define(t.name, v)) return fail("initializer " + why_);
    }
    for (const OnnxValue& in : g_.inputs) {
      if (in.elemType != kFloat) return fail("input \"" + in.name + "\" is not float");
      if (in.dims.size() > size_t(kMaxRank)) return fail("input \"" + in.name + "\" has too many dimensions");
      // Open extents count as 1 here, as for graph outputs; the product is the input's real size
      // only when all extents are positive.
      int64_t count = 1;
      for (int64_t d : in.dims)
        if (!mulBounded(count, d > 0 ? d : 1, kMaxElements, &count))
          return fail("input \"" + in.name + "\" is too large");
      Value v;
      v.elem = kFloat;
      // An input declared without dims is treated as one of unknown rank, not as a scalar.
      v.rank = in.dims.empty() ? -1 : int(in.dims.size());
      v.shaped = !in.dims.empty();
      // One open extent makes the whole shape unknown. The rank is still known, so [-1,3,224,224]
      // has rank 4 but is not shaped.
      for (int64_t d : in.dims) v.shaped = v.shaped && d > 0;
      if (v.shaped) v.shape = in.dims;
      // Only a full shape is charged to the budget. Initializers are not charged at all.
      if (v.shaped && !budget(count)) return false;
      // Initializers were defined first, so an input that repeats the name of one is refused here.
      if (!define(in.name, v)) return fail("input " + why_);
    }
    return true;
  }

  // The value a node reads at `index`; null (with the reason) when that
  // input is absent or names nothing made before the node.
  const Value* input(const OnnxNode& n, size_t index) {
    if (index >= n.inputs.size() || n.inputs[index].empty()) {
      fail("input " + std::to_string(index) + " is missing");
      return nullptr;
    }
    auto it = values_.find(n.inputs[index]);
    if (it == values_.end()) {
      fail("reads \"" + n.inputs[index] + "\", which nothing before it makes");
      return nullptr;
    }
    return &it->second;
  }
  // An optional input can be left out by ending the list early or, in the middle of the list, by
  // giving an empty name.
  bool has(const OnnxNode& n, size_t index) const { return index < n.inputs.size() && !n.inputs[index].empty(); }

  // An input that must be a tensor computed on (not a shape's integers).
  const Value* data(const OnnxNode& n, size_t index) {
    const Value* v = input(n, index);
    if (v == nullptr) return nullptr;
    // An element type still unknown (0) is refused too.
    if (v->elem != kFloat) {
      fail("input " + std::to_string(index) + " is not a float tensor");
      return nullptr;
    }
    if (v->fixed) {
      fail("input " + std::to_string(index) + " is a constant, not a tensor computed from the model's input");
      return nullptr;
    }
    return v;
  }

  // An input that must hold values the file fixes (`what` names it).
  const OnnxTensor* constant(const OnnxNode& n, size_t index, const char* what, bool nonEmpty = true) {
    const Value* v = input(n, index);
    if (v == nullptr) return nullptr;
    if (v->constant == nullptr) {
      fail(std::string(what) + " is not a constant");
      return nullptr;
    }
    // Pad's pads and Slice's lists are asked for with nonEmpty false, since an empty list is
    // accepted there.
    if (nonEmpty && countOf(*v->constant) == 0) {
      fail(std::string(what) + " is empty");
      return nullptr;
    }
    return v->constant;
  }

  static std::vector<int64_t> intsOf(const OnnxTensor& t) {
    // Falls back to the float values, cut toward zero (2.7 becomes 2), when the tensor holds no
    // integers. An empty tensor gives an empty list.
    if (!t.ints.empty()) return t.ints;
    std::vector<int64_t> r;
    for (float f : t.floats) r.push_back(static_cast<int64_t>(f));
    return r;
  }

  int64_t attrInt(const OnnxNode& n, const char* name, int64_t fallback) const {
    const OnnxAttribute* a = n.attribute(name);
    // An attribute of the right name that holds no integer is treated like an absent one.
    return a != nullptr && a->hasInt ? a->i : fallback;
  }
  std::vector<int64_t> attrInts(const OnnxNode& n, const char* name) const {
    const OnnxAttribute* a = n.attribute(name);
    // Absent and empty look the same to callers, which then fill in the operator's default.
    return a != nullptr ? a->ints : std::vector<int64_t>();
  }
  bool flag(const OnnxNode& n, const char* name) {
    const int64_t v = attrInt(n, name, 0);
    if (v != 0 && v != 1) return fail(std::string(name) + " is neither 0 nor 1");
    return true;
  }
  bool inRange(const std::vector<int64_t>& v, int64_t lo, int64_t hi, const char* what) {
    for (int64_t x : v)
      if (x < lo || x > hi) return fail(std::string(what) + " out of range");
    return true;
  }
  // An axis of a tensor of rank r (negative counts from the end).
  bool axisOk(int64_t axis, int rank, int extra = 0) {
    // With an unknown rank there is nothing to compare with, so the axis is accepted.
    if (rank < 0) return true;
    // `extra` widens the range for an axis that may lie one past the last: rank 4 allows -4 to 3,
    // and with extra = 1 it allows -5 to 4.
    const int64_t r = rank + extra;
    if (axis < -r || axis >= r) return fail("axis " + std::to_string(axis) + " out of range for rank " + std::to_string(r));
    return true;
  }
  bool autoPadOk(const OnnxNode& n) {
    const OnnxAttribute* a = n.attribute("auto_pad");
    if (a == nullptr) return true;
    if (a->s == "NOTSET" || a->s == "VALID" || a->s == "SAME_UPPER" || a->s == "SAME_LOWER" || a->s.empty()) return true;
    return fail("auto_pad \"" + a->s + "\" unknown");
  }

  // Kernel, strides, dilations and pads of a convolution or a pool over
  // `spatial` axes. Pads may not exceed the window's extent: a window
  // wholly in the padding computes nothing of the input, and large pads
  // only make large outputs.
  bool windowOk(const OnnxNode& n, const std::vector<int64_t>& kernel, bool padBelowKernel) {
    const size_t spatial = kernel.size();
    if (spatial < 1 || spatial > 3) return fail("kernel of " + std::to_string(spatial) + " axes");
    if (!inRange(kernel, 1, kMaxKernel, "kernel extent")) return false;
    std::vector<int64_t> strides = attrInts(n, "strides"), dil = attrInts(n, "dilations"), pads = attrInts(n, "pads");
    // The ONNX defaults: stride 1, dilation 1, no padding. Pads list the start of each axis first
    // and then the ends, hence twice as many entries.
    if (strides.empty()) strides.assign(spatial, 1);
    if (dil.empty()) dil.assign(spatial, 1);
    if (pads.empty()) pads.assign(2 * spatial, 0);
    if (strides.size() != spatial || dil.size() != spatial || pads.size() != 2 * spatial)
      return fail("strides, dilations or pads do not match the kernel");
    if (!inRange(strides, 1, kMaxKernel, "stride") || !inRange(dil, 1, kMaxKernel, "dilation")) return false;
    for (size_t a = 0; a < 2 * spatial; ++a) {
      // Dilation spreads the kernel: 3 taps with dilation 2 cover (3 - 1) * 2 + 1 = 5 inputs. A
      // convolution may then pad by up to 5 and a pool by up to 4. The modulo maps the end pads to
      // the same axes as the start pads.
      const int64_t extent = (kernel[a % spatial] - 1) * dil[a % spatial] + 1;
      const int64_t limit = padBelowKernel ? extent - 1 : extent;
      if (pads[a] < 0 || pads[a] > limit) return fail("pad " + std::to_string(pads[a]) + " outside 0 .. " + std::to_string(limit));
    }
    return autoPadOk(n);
  }

  bool conv(const OnnxNode& n, Value* out) {
    const Value* x = data(n, 0);
    if (x == nullptr) return false;
    // The weight must be fixed by the file because the kernel extents come from its dims: filters,
    // channels per group, then one to three spatial extents.
    const OnnxTensor* w = constant(n, 1, "weight");
    if (w == nullptr) return false;
    if (!isFloatType(w->type) || w->dims.size() < 3 || w->dims.size() > 5) return fail("weight is not a float kernel");
    for (int64_t d : w->dims)
      if (d < 1) return fail("weight has an empty extent");
    const int64_t group = attrInt(n, "group", 1);
    // Testing group < 1 first keeps the remainder from dividing by zero.
    if (group < 1 || w->dims[0] % group != 0) return fail("group " + std::to_string(group) + " does not divide the filters");
    if (x->rank >= 0 && x->rank != int(w->dims.size())) return fail("input rank differs from the weight's");
    std::vector<int64_t> kernel(w->dims.begin() + 2, w->dims.end());
    const std::vector<int64_t> declared = attrInts(n, "kernel_shape");
    // kernel_shape is optional and repeats what the weight says; a contradiction is refused so
    // that engines reading either one agree.
    if (!declared.empty() && declared != kernel) return fail("kernel_shape differs from the weight");
    if (has(n, 2)) {
      const OnnxTensor* b = constant(n, 2, "bias");
      if (b == nullptr) return false;
      if (!isFloatType(b->type) || countOf(*b) != w->dims[0]) return fail("bias does not match the filters");
    }
    out->rank = int(w->dims.size());
    return windowOk(n, kernel, false);
  }

  bool pool(const OnnxNode& n, Value* out) {
    const Value* x = data(n, 0);
    if (x == nullptr) return false;
    const std::vector<int64_t> kernel = attrInts(n, "kernel_shape");
    if (kernel.empty()) return fail("no kernel_shape");
    // Two axes, batch and channels, come before the spatial ones: a 2-axis kernel needs an input
    // of rank 4.
    if (x->rank >= 0 && x->rank != int(kernel.size()) + 2) return fail("kernel does not match the input rank");
    if (!flag(n, "ceil_mode") || !flag(n, "count_include_pad")) return false;
    if (n.op == "MaxPool" && attrInt(n, "storage_order", 0) != 0) return fail("storage_order");
    // This is reported through info_ and does not fail the graph. Padding asked for through
    // auto_pad counts as well, and only the first such node is recorded.
    if (n.op == "AveragePool" && attrInt(n, "count_include_pad", 0) != 0) {
      const std::vector<int64_t> pads = attrInts(n, "pads");
      bool padded = false;
      for (int64_t p : pads) padded = padded || p != 0;
      const OnnxAttribute* autoPad = n.attribute("auto_pad");
      padded = padded || (autoPad != nullptr && autoPad->s.rfind("SAME", 0) == 0);
      // Not every backend can divide by the window's full size (OpenCV 4.6
      // reads the attribute and averages over the input pixels alone).
      if (padded && info_->averagesPadding.empty())
        info_->averagesPadding = "AveragePool with count_include_pad=1 over padding (node \"" + n.outputs[0] + "\")";
    }
    out->rank = x->rank;
    return windowOk(n, kernel, true);
  }

  bool gemm(const OnnxNode& n, Value* out) {
    if (data(n, 0) == nullptr) return false;
    const Value* b = input(n, 1);
    if (b == nullptr) return false;
    // A computed second operand passes here; infer() compares its extents if its shape is known.
    if (b->constant != nullptr && (b->constant->dims.size() != 2 || countOf(*b->constant) == 0))
      return fail("weight is not a non-empty matrix");
    if (has(n, 2) && input(n, 2) == nullptr) return false;
    if (has(n, 2) && values_[n.inputs[2]].constant != nullptr && countOf(*values_[n.inputs[2]].constant) == 0)
      return fail("bias is empty");
    if (!flag(n, "transA") || !flag(n, "transB")) return false;
    out->rank = 2;
    return true;
  }

  bool matmul(const OnnxNode& n, Value* out) {
    const Value* a = input(n, 0);
    const Value* b = input(n, 1);
    if (a == nullptr || b == nullptr) return false;
    // data() is not used because either operand may be a constant. If both are, node() has already
    // marked the result as fixed.
    for (const Value* v : {a, b}) {
      if (v->elem != kFloat) return fail("an operand is not a float tensor");
      if (v->constant != nullptr && countOf(*v->constant) == 0) return fail("an operand is empty");
      if (v->rank == 0) return fail("a scalar operand");
    }
    out->rank = a->rank < 0 || b->rank < 0 ? -1 : std::max(a->rank, b->rank);
    return true;
  }

  bool reshape(const OnnxNode& n, const Value& x, Value* out) {
    std::vector<int64_t> shape;
    bool known = false;
    if (has(n, 1)) {
      const Value* s = input(n, 1);
      if (s == nullptr) return false;
      if (s->elem != kInt64) return fail("shape is not integers");
      if (s->constant != nullptr) {
        if (s->constant->dims.size() != 1) return fail("shape is not a list");
        shape = intsOf(*s->constant);
        known = true;
      } else if (s->length >= 0) {
        // A computed shape of known length still fixes the rank: a list of 4 integers gives a
        // tensor of rank 4, with its extents unknown.
        out->rank = int(s->length);
      }
    } else {
      shape = attrInts(n, "shape");
      known = true;
    }
    if (!known) return out->rank <= kMaxRank || fail("too many dimensions");
    if (shape.size() > size_t(kMaxRank)) return fail("too many dimensions");
    // For [0,-1,8] the 0 counts as 1, the -1 is only noted and count ends at 8. What 0 and -1
    // stand for is settled in infer(), once the input's shape is known.
    int64_t count = 1, wild = 0;
    for (int64_t d : shape) {
      if (d < -1) return fail("extent " + std::to_string(d));
      if (d == -1) ++wild;
      else if (!mulBounded(count, d == 0 ? 1 : d, kMaxElements, &count)) return fail("shape too large");
    }
    if (wild > 1) return fail("more than one -1 extent");
    out->rank = int(shape.size());
    (void)x;
    return true;
  }

  // Squeeze and Unsqueeze axes, from the attribute or (opset 13) the
  // second input; every one in range of the rank it refers to, none twice.
  bool squeeze(const OnnxNode& n, const Value& x, Value* out) {
    std::vector<int64_t> axes = attrInts(n, "axes");
    // When the axes come as an input they replace the attribute, and they must be constant for the
    // output rank to be known.
    if (has(n, 1)) {
      const OnnxTensor* t = constant(n, 1, "axes");
      if (t == nullptr) return false;
      axes = intsOf(*t);
    }
    const bool un = n.op == "Unsqueeze";
    if (un && axes.empty()) return fail("no axes");
    if (x.rank < 0 && !axes.empty()) return fail("axes of a tensor of unknown rank");
    // Unsqueeze's axes refer to the output: rank 2 with axes [0,3] gives rank 4, so -4 to 3 is
    // valid. Squeeze's refer to the input.
    const int64_t rank = x.rank + (un ? int64_t(axes.size()) : 0);
    if (rank > kMaxRank) return fail("too many dimensions");
    std::set<int64_t> seen;
    for (int64_t a : axes) {
      if (a < -rank || a >= rank) return fail("axis " + std::to_string(a) + " out of range for rank " + std::to_string(rank));
      // Negative axes are converted before the comparison, so -1 and 3 of rank 4 count as the same
      // axis.
      if (!seen.insert(a < 0 ? a + rank : a).second) return fail("an axis given twice");
    }
    // Squeeze without axes drops each axis of extent 1, so its rank stays unknown until infer()
    // sees the shape.
    out->rank = un ? int(rank) : (axes.empty() ? -1 : int(rank - int64_t(axes.size())));
    return true;
  }

  bool transpose(const OnnxNode& n, const Value& x, Value* out) {
    const std::vector<int64_t> perm = attrInts(n, "perm");
    if (!perm.empty()) {
      if (x.rank >= 0 && perm.size() != size_t(x.rank)) return fail("perm does not match the rank");
      std::vector<char> seen(perm.size(), 0);
      for (int64_t p : perm) {
        // Entries in range with none repeated, as many as the list is long, make a permutation.
        // infer() then uses them as indices unchecked.
        if (p < 0 || p >= int64_t(perm.size()) || seen[size_t(p)]) return fail("perm is not a permutation");
        seen[size_t(p)] = 1;
      }
    }
    out->rank = x.rank;
    return true;
  }

  bool concat(const OnnxNode& n, Value* out) {
    if (n.inputs.empty()) return fail("no inputs");
    const OnnxAttribute* axis = n.attribute("axis");
    if (axis == nullptr || !axis->hasInt) return fail("no axis");
    int rank = -1;
    int64_t length = 0;
    for (size_t k = 0; k < n.inputs.size(); ++k) {
      const Value* v = input(n, k);
      if (v == nullptr) return false;
      if (rank >= 0 && v->rank >= 0 && v->rank != rank) return fail("inputs of different ranks");
      if (v->rank >= 0) rank = v->rank;
      // Once one length is unknown the sum stays -1. Lists of 1 and 3 entries give 4.
      length = length >= 0 && v->length >= 0 ? length + v->length : -1;
      // node() set out->elem from the first input, so each further input is compared with that
      // one.
      if (k > 0 && (v->elem == kInt64) != (out->elem == kInt64)) return fail("float and integer inputs");
    }
    if (rank == 0) return fail("scalars");
    if (!axisOk(axis->i, rank)) return false;
    // Constants joined must agree on every extent but the axis's.
    const OnnxTensor* first = nullptr;
    for (const std::string& name : n.inputs) {
      const OnnxTensor* t = values_[name].constant;
      if (t == nullptr) continue;
      if (first == nullptr) {
        first = t;
        continue;
      }
      // The rank is known here, because a constant has one and the loop above has recorded it.
      // Equal ranks also make the index into the first constant's dims valid.
      const int64_t a = axis->i < 0 ? axis->i + rank : axis->i;
      for (size_t d = 0; d < t->dims.size(); ++d)
        if (int64_t(d) != a && t->dims[d] != first->dims[d]) return fail("constants of different extents");
    }
    out->rank = rank;
    if (rank == 1) out->length = length;
    // A list of integers made of constants is itself a constant (a shape
    // put together in the file), which later checks can then read.
    if (rank == 1 && out->elem == kInt64) {
      std::vector<int64_t> all;
      for (const std::string& name : n.inputs) {
        const Value& v = values_[name];
        // An operand without readable integers only leaves the result's values unknown; the node
        // itself is still accepted.
        if (v.constant == nullptr || v.constant->ints.size() != size_t(countOf(*v.constant))) return true;
        all.insert(all.end(), v.constant->ints.begin(), v.constant->ints.end());
      }
      out->constant = keep(all);
    }
    return true;
  }

  // A constant made by the check itself, kept while the check runs.
  const OnnxTensor* keep(const std::vector<int64_t>& values) {
    made_constants_.emplace_back();
    OnnxTensor& t = made_constants_.back();
    t.type = kInt64;
    t.dims = {int64_t(values.size())};
    t.ints = values;
    t.supported = true;
    return &t;
  }

  // Integer arithmetic on two constants (shape arithmetic a file spells
  // out): computed here in checked arithmetic, so that a result that
  // overflows, or a division by zero or of INT64_MIN by -1, is refused
  // before any engine folds it, and later checks see the result.
  bool foldIntegers(const OnnxNode& n, const Value& a, const Value& b, Value* out) {
    // Returning true without touching `out` means there is nothing to fold, which is no error. The
    // same holds for the tests below.
    if (a.elem != kInt64 || a.constant == nullptr || b.constant == nullptr) return true;
    const OnnxTensor &ta = *a.constant, &tb = *b.constant;
    const size_t na = ta.ints.size(), nb = tb.ints.size();
    // The stored integers must match the declared count, or the indexing in the loop could run
    // past them.
    if (na != size_t(countOf(ta)) || nb != size_t(countOf(tb)) || na == 0 || nb == 0) return true;
    if (na != nb && na != 1 && nb != 1) return true;  // broadcasting left to the engines
    if (ta.dims.size() > 1 || tb.dims.size() > 1) return true;
    std::vector<int64_t> r(std::max(na, nb));
    for (size_t k = 0; k < r.size(); ++k) {
      // A single value is reused for each position: [2] times [3,4,5] gives [6,8,10].
      const int64_t u = ta.ints[na == 1 ? 0 : k], v = tb.ints[nb == 1 ? 0 : k];
      bool over = false;
      if (n.op == "Add") over = __builtin_add_overflow(u, v, &r[k]);
      else if (n.op == "Sub") over = __builtin_sub_overflow(u, v, &r[k]);
      else if (n.op == "Mul") over = __builtin_mul_overflow(u, v, &r[k]);
      else if (n.op == "Div") {
        if (v == 0) return fail("integer division by zero");
        // The quotient would be 2^63, one more than int64_t holds, and the division itself would
        // be undefined.
        over = u == INT64_MIN && v == -1;
        if (!over) r[k] = u / v;
      } else {
        r[k] = n.op == "Max" ? std::max(u, v) : std::min(u, v);
      }
      if (over) return fail("integer " + n.op + " overflows");
    }
    out->constant = keep(r);
    out->rank = int(std::max(ta.dims.size(), tb.dims.size()));
    // keep() describes its result as a list, so for two scalars the dims are cleared to make it a
    // scalar again. This relies on that tensor being the last one added.
    if (out->rank == 0) made_constants_.back().dims.clear();
    out->length = out->rank == 1 ? int64_t(r.size()) : -1;
    return true;
  }

  bool pad(const OnnxNode& n, const Value& x, Value* out) {
    std::vector<int64_t> pads = attrInts(n, "pads");
    if (has(n, 1)) {
      // Given as an input, the pads replace the attribute.
      const OnnxTensor* t = constant(n, 1, "pads", false);
      if (t == nullptr) return false;
      pads = intsOf(*t);
    }
    if (has(n, 2) && constant(n, 2, "pad value") == nullptr) return false;
    // Two pads for each axis, all starts before all ends, so an input of rank 4 takes 8. With an
    // unknown rank only the test for an even, bounded count remains.
    if (x.rank >= 0 && pads.size() != size_t(2 * x.rank)) return fail("pads do not match the rank");
    if (pads.size() % 2 != 0 || pads.size() > size_t(2 * kMaxRank)) return fail("pads of an odd count");
    // The lower bound of 0 also refuses negative pads, which would crop.
    if (!inRange(pads, 0, kMaxPad, "pad")) return false;
    const OnnxAttribute* mode = n.attribute("mode");
    if (mode != nullptr && mode->s != "constant" && mode->s != "reflect" && mode->s != "edge")
      return fail("mode \"" + mode->s + "\" unknown");
    out->rank = x.rank;
    return true;
  }

  bool constantNode(const OnnxNode& n, Value* out) {
    const OnnxAttribute* a = n.attribute("value");
    // Only the `value` tensor form is taken; a Constant that gives its contents through another
    // attribute is refused.
    if (a == nullptr || !a->hasTensor || !a->t.supported) return fail("no tensor value this runtime reads");
    if (a->t.dims.size() > size_t(kMaxRank)) return fail("too many dimensions");
    // Points at the tensor inside the node's own attribute, so nothing is copied and the graph
    // must stay as it is.
    out->constant = &a->t;
    out->elem = isFloatType(a->t.type) ? kFloat : kInt64;
    out->rank = int(a->t.dims.size());
    if (a->t.dims.size() == 1) out->length = a->t.dims[0];
    return true;
  }

  bool constantOfShape(const OnnxNode& n, Value* out) {
    const Value* s = input(n, 0);
    if (s == nullptr) return false;
    if (s->elem != kInt64) return fail("shape is not integers");
    if (s->constant != nullptr) {
      if (s->constant->dims.size() != 1) return fail("shape is not a list");
      const std::vector<int64_t> shape = intsOf(*s->constant);
      if (shape.size() > size_t(kMaxRank)) return fail("too many dimensions");
      // mulBounded refuses negative extents as well, so -1 has no special meaning here. An extent
      // of 0 is allowed and gives an empty tensor.
      int64_t count = 1;
      for (int64_t d : shape)
        if (!mulBounded(count, d, kMaxElements, &count)) return fail("shape too large or negative");
      out->rank = int(shape.size());
    } else if (s->length >= 0) {
      out->rank = int(s->length);
    }
    // Without a `value` attribute ONNX fills with float zeros; node() had seeded the type from the
    // integer shape list, so it has to be replaced.
    out->elem = kFloat;
    if (const OnnxAttribute* v = n.attribute("value")) {
      if (!v->hasTensor || !v->t.supported || countOf(v->t) != 1) return fail("value is not one number");
      out->elem = isFloatType(v->t.type) ? kFloat : kInt64;
    }
    return true;
  }

  bool gather(const OnnxNode& n, const Value& x, Value* out) {
    const Value* idx = input(n, 1);
    if (idx == nullptr) return false;
    if (idx->elem != kInt64) return fail("indices are not integers");
    if (x.rank == 0) return fail("gathers from a scalar");
    const int64_t axis = attrInt(n, "axis", 0);
    if (!axisOk(axis, x.rank)) return false;
    // OpenCV 4.6's importer takes Gather's axis as counted from the front.
    if (axis < 0) return fail("axis " + std::to_string(axis) + " counted from the end");
    // The extent gathered from, when the file fixes it.
    int64_t extent = -1;
    if (x.constant != nullptr) {
      if (countOf(*x.constant) == 0) return fail("gathers from an empty tensor");
      extent = x.constant->dims[size_t(axis < 0 ? axis + x.rank : axis)];
    } else if (x.rank == 1) {
      // A Shape result has no constant but its length is known: for an input of rank 4 it is 4, so
      // indices from -4 to 3 can be checked even though the extents themselves are not known.
      extent = x.length;
    }
    if (extent == 0) return fail("gathers from an empty tensor");
    if (idx->constant != nullptr && extent > 0)
      for (int64_t i : intsOf(*idx->constant))
        if (i < -extent || i >= extent) return fail("index " + std::to_string(i) + " out of range");
    // The indices' axes take the place of the gathered one: a scalar index into a list gives rank
    // 1 + 0 - 1 = 0, a list of indices gives rank 1.
    out->rank = x.rank < 0 || idx->rank < 0 ? -1 : x.rank + idx->rank - 1;
    if (out->rank > kMaxRank) return fail("too many dimensions");
    if (out->rank == 1 && idx->rank == 1) out->length = idx->length;
    return true;
  }

  bool batchNorm(const OnnxNode& n, const Value& x, Value* out) {
    if (x.constant != nullptr) return fail("normalises a constant");
    if (x.rank >= 0 && x.rank < 2) return fail("input of rank below 2");
    // Stays -1 until the first of the four lists sets it; the others must then match.
    int64_t channels = -1;
    static const char* const kNames[] = {"scale", "bias", "mean", "variance"};
    for (size_t k = 1; k <= 4; ++k) {
      const OnnxTensor* t = constant(n, k, kNames[k - 1]);
      if (t == nullptr) return false;
      if (!isFloatType(t->type) || t->dims.size() != 1) return fail(std::string(kNames[k - 1]) + " is not a float list");
      if (channels >= 0 && countOf(*t) != channels) return fail("scale, bias, mean and variance differ in length");
      channels = countOf(*t);
    }
    // The operator table allows up to five outputs, but only the first one, used in inference, is
    // accepted.
    if (n.outputs.size() > 1) return fail("training outputs");
    out->rank = x.rank;
    return true;
  }

  bool prelu(const OnnxNode& n, const Value& x, Value* out) {
    // How the slope's extents fit the input is checked later, in infer().
    const OnnxTensor* slope = constant(n, 1, "slope");
    if (slope == nullptr) return false;
    if (!isFloatType(slope->type)) return fail("slope is not float");
    out->rank = x.rank;
    return true;
  }

  bool slice(const OnnxNode& n, const Value& x, Value* out) {
    std::vector<int64_t> starts = attrInts(n, "starts"), ends = attrInts(n, "ends"), axes = attrInts(n, "axes"),
                         steps;
    // Older models give the lists as attributes and newer ones as inputs; an input given replaces
    // the attribute of the same name.
    if (n.inputs.size() > 1) {
      static const char* const kNames[] = {"starts", "ends", "axes", "steps"};
      std::vector<int64_t>* lists[] = {&starts, &ends, &axes, &steps};
      for (size_t k = 1; k < n.inputs.size() && k <= 4; ++k) {
        // An optional list can be left out in the middle, as when steps are given without axes.
        if (!has(n, k)) continue;
        const OnnxTensor* t = constant(n, k, kNames[k - 1], false);
        if (t == nullptr) return false;
        if (!isIntType(t->type)) return fail(std::string(kNames[k - 1]) + " are not integers");
        *lists[k - 1] = intsOf(*t);
      }
    }
    // Axes and steps may be left out, but each list given must have one entry for each start.
    if (starts.size() != ends.size() || (!axes.empty() && axes.size() != starts.size()) ||
        (!steps.empty() && steps.size() != starts.size()))
      return fail("starts, ends, axes and steps differ in length");
    for (int64_t a : axes)
      if (!axisOk(a, x.rank)) return false;
    // A step of 0 would never advance along the axis.
    for (int64_t s : steps)
      if (s == 0) return fail("a step of 0");
    out->rank = x.rank;
    return true;
  }

  bool resize(const OnnxNode& n, const Value& x, Value* out) {
    // Resize (opset 11+): X, roi, scales, sizes; opset 10: X, scales;
    // Upsample: X, scales (or a scales attribute).
    const bool upsample = n.op == "Upsample";
    const size_t scalesAt = upsample || g_.opset < 11 ? 1 : 2;
    // Requiring constants for all extra inputs comes first because the code below dereferences
    // their `constant` pointers without testing them.
    for (size_t k = 1; k < n.inputs.size(); ++k) {
      if (!has(n, k)) continue;
      const Value* v = input(n, k);
      if (v == nullptr) return false;
      if (v->constant == nullptr) return fail("input " + std::to_string(k) + " is not a constant");
    }
    std::vector<float> scales;
    if (const OnnxAttribute* a = n.attribute("scales")) scales = a->floats;
    if (has(n, scalesAt)) scales = values_[n.inputs[scalesAt]].constant->floats;
    // Written as a negated condition so that NaN, which fails both comparisons, is refused too.
    for (float s : scales)
      if (!(s > 0.f && s <= kMaxScale)) return fail("scale outside 0 .. 64");
    if (!upsample && scalesAt == 2 && has(n, 3)) {
      const OnnxTensor& sizes = *values_[n.inputs[3]].constant;
      // Output sizes are given outright here, so their product is bounded directly. Zero needs its
      // own test because mulBounded accepts it.
      int64_t count = 1;
      for (int64_t d : intsOf(sizes))
        if (!mulBounded(count, d, kMaxElements, &count) || d == 0) return fail("sizes too large or not positive");
    }
    if (x.rank >= 0 && !scales.empty() && scales.size() != size_t(x.rank)) return fail("scales do not match the rank");
    const OnnxAttribute* mode = n.attribute("mode");
    if (mode != nullptr && mode->s != "nearest" && mode->s != "linear" && mode->s != "bilinear")
      return fail("mode \"" + mode->s + "\" unknown");
    out->rank = x.rank;
    return true;
  }

  // Input and output counts of each operator this runtime knows.
  struct Arity {
    // All three are inclusive; omitted inputs with an empty name still count toward the number
    // given.
    size_t minIn, maxIn, maxOut;
  };
  static const std::map<std::string, Arity>& arities() {
    // Built on first use and shared by all checks. An operator missing here is refused by node(),
    // so supporting a new one starts with an entry here and adds a branch in node() and infer()
    // where the defaults do not fit.
    static const std::map<std::string, Arity> table = {
        {"Conv", {2, 3, 1}}, {"Relu", {1, 1, 1}}, {"Clip", {1, 3, 1}}, {"Add", {2, 2, 1}}, {"Sub", {2, 2, 1}},
        {"Mul", {2, 2, 1}}, {"Div", {2, 2, 1}}, {"Max", {1, 8, 1}}, {"Min", {1, 8, 1}}, {"MaxPool", {1, 1, 2}},
        {"AveragePool", {1, 1, 1}}, {"GlobalAveragePool", {1, 1, 1}}, {"GlobalMaxPool", {1, 1, 1}},
        {"Gemm", {2, 3, 1}}, {"MatMul", {2, 2, 1}}, {"Flatten", {1, 1, 1}}, {"Reshape", {1, 2, 1}},
        {"Squeeze", {1, 2, 1}}, {"Unsqueeze", {1, 2, 1}}, {"Transpose", {1, 1, 1}}, {"Identity", {1, 1, 1}},
        {"Dropout", {1, 3, 2}}, {"Concat", {1, 64, 1}}, {"Pad", {1, 3, 1}}, {"Constant", {0, 0, 1}},
        {"ConstantOfShape", {1, 1, 1}}, {"Shape", {1, 1, 1}}, {"Gather", {2, 2, 1}}, {"Cast", {1, 1, 1}},
        {"Sigmoid", {1, 1, 1}}, {"Abs", {1, 1, 1}}, {"Neg", {1, 1, 1}}, {"Floor", {1, 1, 1}}, {"Ceil", {1, 1, 1}},
        {"Sqrt", {1, 1, 1}}, {"HardSwish", {1, 1, 1}}, {"LeakyRelu", {1, 1, 1}}, {"Elu", {1, 1, 1}},
        {"PRelu", {2, 2, 1}}, {"Softmax", {1, 1, 1}}, {"BatchNormalization", {5, 5, 5}}, {"Slice", {1, 5, 1}},
        {"Resize", {1, 4, 1}}, {"Upsample", {1, 2, 1}}, {"Log", {1, 1, 1}}, {"Exp", {1, 1, 1}},
        {"Tanh", {1, 1, 1}}, {"LRN", {1, 1, 1}},
    };
    return table;
  }

  bool node(const OnnxNode& n) {
    // The empty domain and "ai.onnx" both name the standard operator set.
    if (!n.domain.empty() && n.domain != "ai.onnx") return fail("operator of domain \"" + n.domain + "\"");
    auto arity = arities().find(n.op);
    if (arity == arities().end()) return fail("operator this runtime does not know");
    if (n.inputs.size() < arity->second.minIn || n.inputs.size() > arity->second.maxIn)
      return fail(std::to_string(n.inputs.size()) + " inputs");
    // The first output needs a name; later ones may be left empty and are then skipped.
    if (n.outputs.empty() || n.outputs.size() > arity->second.maxOut || n.outputs[0].empty())
      return fail(std::to_string(n.outputs.size()) + " outputs");
    // Every named input must exist, whatever the operator does with it.
    for (size_t k = 0; k < n.inputs.size(); ++k)
      if (has(n, k) && input(n, k) == nullptr) return false;
    const std::string& op = n.op;
    Value out;
    const Value* x = n.inputs.empty() ? nullptr : input(n, 0);
    // Most checks below only adjust this copy of the first input's type, rank and length, so
    // operators that keep them need no code of their own.
    if (x != nullptr) out = valueOf(x->elem, x->rank, x->length, false);
    // Fixed when every input is (a Constant has none); a Shape always is,
    // input shapes being known when a network is made.
    out.fixed = op == "Shape";
    if (!out.fixed) {
      out.fixed = true;
      for (size_t k = 0; k < n.inputs.size(); ++k)
        if (has(n, k)) out.fixed = out.fixed && values_[n.inputs[k]].fixed;
    }
    // Operators without a branch below, such as Identity, Abs or Floor, pass with these seeded
    // values.
    bool ok = true;
    if (op == "Conv") ok = conv(n, &out);
    else if (op == "MaxPool" || op == "AveragePool") ok = pool(n, &out);
    else if (op == "Gemm") ok = gemm(n, &out);
    else if (op == "MatMul") ok = matmul(n, &out);
    else if (op == "Reshape") ok = reshape(n, *x, &out);
    else if (op == "Squeeze" || op == "Unsqueeze") ok = squeeze(n, *x, &out);
    else if (op == "Transpose") ok = transpose(n, *x, &out);
    else if (op == "Concat") ok = concat(n, &out);
    else if (op == "Pad") ok = pad(n, *x, &out);
    else if (op == "Constant") ok = constantNode(n, &out);
    else if (op == "ConstantOfShape") ok = constantOfShape(n, &out);
    else if (op == "Gather") ok = gather(n, *x, &out);
    else if (op == "BatchNormalization") ok = data(n, 0) != nullptr && batchNorm(n, *x, &out);
    else if (op == "PRelu") ok = data(n, 0) != nullptr && prelu(n, *x, &out);
    else if (op == "Slice") ok = slice(n, *x, &out);
    else if (op == "Resize" || op == "Upsample") ok = data(n, 0) != nullptr && resize(n, *x, &out);
    else if (op == "Shape") {
      // The result is a list with one integer for each axis of the input: rank 4 gives length 4.
      // Its values are left unknown.
      out = valueOf(kInt64, 1, x->rank >= 0 ? int64_t(x->rank) : -1, true);
    } else if (op == "Cast") {
      // A missing `to` reads as 0, which is neither a float nor an integer type, and so is
      // refused.
      const int64_t to = attrInt(n, "to", 0);
      if (!isFloatType(int(to)) && !isIntType(int(to))) ok = fail("cast to a type this runtime does not take");
      // The values are not carried over, so a constant that went through a Cast can no longer be
      // read by later checks.
      out.elem = isFloatType(int(to)) ? kFloat : kInt64;
    } else if (op == "Flatten") {
      // Flatten may split after the last axis, so its axis can equal the rank; the extra 1 allows
      // that.
      ok = axisOk(attrInt(n, "axis", 1), x->rank, 1);
      out.rank = 2;
      out.length = -1;
    } else if (op == "Softmax" || op == "LRN") {
      ok = data(n, 0) != nullptr && (op == "LRN" ? attrInt(n, "size", 0) > 0 || fail("size below 1")
                                                : axisOk(attrInt(n, "axis", -1), x->rank));
    } else if (op == "GlobalAveragePool" || op == "GlobalMaxPool") {
      ok = data(n, 0) != nullptr && (x->rank < 0 || x->rank >= 3 || fail("input of rank below 3"));
    } else if (op == "Clip") {
      ok = data(n, 0) != nullptr && (!has(n, 1) || constant(n, 1, "min") != nullptr) &&
           (!has(n, 2) || constant(n, 2, "max") != nullptr);
    } else if (op == "Relu" || op == "Sigmoid" || op == "Sqrt" || op == "HardSwish" || op == "LeakyRelu" ||
               op == "Elu" || op == "Log" || op == "Exp" || op == "Tanh") {
      ok = data(n, 0) != nullptr;
    } else if (op == "Add" || op == "Sub" || op == "Mul" || op == "Div" || op == "Max" || op == "Min") {
      for (size_t k = 1; k < n.inputs.size() && ok; ++k) {
        const Value* y = input(n, k);
        // Only the two classes are compared, so int32 with int64 passes while float with int64
        // does not.
        if ((y->elem == kInt64) != (x->elem == kInt64)) ok = fail("float and integer operands");
        out.rank = out.rank < 0 || y->rank < 0 ? -1 : std::max(out.rank, y->rank);
      }
      // Lengths 1 and 3 give -1 here although they broadcast to 3; foldIntegers or infer() sets
      // the real length afterwards, so they must run later.
      out.length = out.rank == 1 && x->length == values_[n.inputs.back()].length ? x->length : -1;
      if (ok && n.inputs.size() == 2) ok = foldIntegers(n, *x, values_[n.inputs[1]], &out);
    }
    if (!ok) return false;
    // Every input holds at least one element (OpenCV's importer crashed on
    // empty constants joined or computed on); Resize's roi, scales and
    // sizes may be empty lists.
    for (size_t k = 0; k < n.inputs.size(); ++k) {
      // The skipped lists of Resize and Upsample were already checked in resize().
      if (!has(n, k) || ((op == "Resize" || op == "Upsample") && k >= 1)) continue;
      const Value& v = values_[n.inputs[k]];
      // A scalar has no extents and keeps the count of 1, so it is not taken for empty.
      int64_t count = 1;
      for (int64_t d : v.shape) count *= d;
      if (v.shaped && count == 0) return fail("input " + std::to_string(k) + " is empty");
    }
    // Has to follow the operator checks: it reads weights, axes and pads through constant pointers
    // that those checks proved to be set, and uses axes they found in range.
    if (!infer(n, &out)) return false;
    if (out.rank > kMaxRank) return fail("too many dimensions");
    if (out.rank != 1) out.length = -1;
    // Outputs are defined last, so a node that reads its own output is refused as reading
    // something not yet made.
    for (size_t k = 0; k < n.outputs.size(); ++k) {
      if (n.outputs[k].empty()) continue;
      // Second outputs, such as Dropout's mask or MaxPool's indices, are recorded as integers of
      // unknown rank.
      Value v = k == 0 ? out : valueOf(kInt64, -1, -1, out.fixed);
      if (!define(n.outputs[k], v)) return false;
      made_.insert(n.outputs[k]);
    }
    return true;
  }

  // Counts a tensor against the session's memory budget: every value of
  // known shape at once, as a backend without reuse would hold them.
  bool budget(int64_t elements) {
    // Each caller adds at most 2^26 elements and the first excess ends the check, so the sum
    // cannot overflow. Four tensors of the largest size fill the budget exactly.
    total_ += elements;
    if (total_ > kMaxSessionElements) return fail("its tensors need more than the 1024 MiB memory budget of a session");
    return true;
  }

  // Numpy broadcasting of two shapes; false when they do not broadcast.
  static bool broadcast(const Dims& a, const Dims& b, Dims* out) {
    // `out` is overwritten before the inputs are read, so it must be a different vector from both.
    out->assign(std::max(a.size(), b.size()), 1);
    for (size_t k = 0; k < out->size(); ++k) {
      // Axes are matched from the last one backwards and missing ones count as 1: [8,3,4,4] with
      // [3,1,1] gives [8,3,4,4].
      const int64_t x = k < a.size() ? a[a.size() - 1 - k] : 1, y = k < b.size() ? b[b.size() - 1 - k] : 1;
      if (x != y && x != 1 && y != 1) return false;
      (*out)[out->size() - 1 - k] = x == 1 ? y : x;
    }
    return true;
  }

  static std::string text(const Dims& d) {
    std::string t = "[";
    for (size_t k = 0; k < d.size(); ++k) t += (k ? "," : "") + std::to_string(d[k]);
    return t + "]";
  }

  // Output extents of a window over `x` (rank 2 + spatial) with `kernel`.
  bool window(const OnnxNode& n, const Dims& x, const Dims& kernel, int64_t channels, Dims* out) {
    const size_t spatial = kernel.size();
    if (x.size() != spatial + 2) return fail("input rank does not match the kernel");
    // The same defaults as in windowOk(), which has already checked the lengths and ranges used as
    // indices here.
    std::vector<int64_t> strides = attrInts(n, "strides"), dil = attrInts(n, "dilations"), pads = attrInts(n, "pads");
    if (strides.empty()) strides.assign(spatial, 1);
    if (dil.empty()) dil.assign(spatial, 1);
    if (pads.empty()) pads.assign(2 * spatial, 0);
    const OnnxAttribute* autoPad = n.attribute("auto_pad");
    const bool same = autoPad != nullptr && autoPad->s.rfind("SAME", 0) == 0;
    const bool valid = autoPad != nullptr && autoPad->s == "VALID";
    *out = {x[0], channels};
    for (size_t a = 0; a < spatial; ++a) {
      if (same) {
        // With SAME padding the extent is the input divided by the stride, rounded up: 7 with
        // stride 2 gives 4. The explicit pads are ignored.
        out->push_back((x[2 + a] + strides[a] - 1) / strides[a]);
        continue;
      }
      const int64_t before = valid ? 0 : pads[a], after = valid ? 0 : pads[a + spatial];
      // The distance the window can travel. Input 7, kernel 3 and pads 1 and 1 leave 7 + 2 - 3 =
      // 6, so stride 2 gives 6 / 2 + 1 = 4 positions.
      const int64_t span = x[2 + a] + before + after - ((kernel[a] - 1) * dil[a] + 1);
      // Tested before the division, which cuts toward zero: a span of -1 with stride 2 would
      // otherwise pass as one position.
      if (span < 0) return fail("window larger than the input " + text(x));
      const bool ceil = attrInt(n, "ceil_mode", 0) != 0;
      // ceil_mode counts a last partial step: a span of 7 with stride 2 gives 4 positions rounded
      // down and 5 rounded up.
      out->push_back((ceil ? (span + strides[a] - 1) : span) / strides[a] + 1);
    }
    return true;
  }

  // The shape a node gives, where its inputs' shapes are known; refuses
  // shapes the importer would mishandle (operands that do not broadcast,
  // a window wider than its input, channels the weights do not take,
  // element counts that differ) and counts each against the budget.
  bool infer(const OnnxNode& n, Value* out) {
    const std::string& op = n.op;
    // Null stands both for an omitted input and for a shape that is not known, so callers treat
    // the two alike.
    auto shapeOf = [&](size_t k) -> const Dims* {
      if (!has(n, k)) return nullptr;
      const Value& v = values_[n.inputs[k]];
      return v.shaped ? &v.shape : nullptr;
    };
    const Dims* x = n.inputs.empty() ? nullptr : shapeOf(0);
    Dims r;
    // Stays false where an operand's extents are missing; the node is then accepted without a
    // shape and adds nothing to the budget.
    bool known = false;
    if (op == "Constant") {
      r = out->constant->dims;
      known = true;
    } else if (op == "Shape") {
      if (x != nullptr) r = {int64_t(x->size())}, known = true;
    } else if (op == "ConstantOfShape") {
      if (out->constant == nullptr && values_[n.inputs[0]].constant != nullptr)
        r = intsOf(*values_[n.inputs[0]].constant), known = true;
    } else if (x == nullptr) {
      // The branches after this one dereference x, so they rely on leaving here when it is null.
      return true;
    } else if (op == "Add" || op == "Sub" || op == "Mul" || op == "Div" || op == "Max" || op == "Min") {
      r = *x;
      known = true;
      for (size_t k = 1; k < n.inputs.size() && known; ++k) {
        const Dims* y = shapeOf(k);
        if (y == nullptr) {
          known = false;
          break;
        }
        Dims b;
        // Extents pair up from the end, so [1,3,8,8] with [3] fails on 8 against 3, while [3,1,1]
        // fits.
        if (!broadcast(r, *y, &b)) return fail("operands " + text(r) + " and " + text(*y) + " do not broadcast");
        r = b;
      }
    } else if (op == "Conv") {
      const OnnxTensor& w = *values_[n.inputs[1]].constant;
      const int64_t group = attrInt(n, "group", 1);
      // The weight's second extent is channels per group: weights of [16,1,3,3] with group 16 take
      // an input of 16 channels.
      if (x->size() >= 2 && (*x)[1] != w.dims[1] * group)
        return fail("input of " + std::to_string((*x)[1]) + " channels, weights for " + std::to_string(w.dims[1] * group));
      if (!window(n, *x, Dims(w.dims.begin() + 2, w.dims.end()), w.dims[0], &r)) return false;
      known = true;
    } else if (op == "MaxPool" || op == "AveragePool") {
      if (x->size() < 2) return fail("input of rank below 2");
      if (!window(n, *x, attrInts(n, "kernel_shape"), (*x)[1], &r)) return false;
      known = true;
    } else if (op == "GlobalAveragePool" || op == "GlobalMaxPool") {
      r = *x;
      // Batch and channels are kept and each spatial extent shrinks to 1.
      for (size_t k = 2; k < r.size(); ++k) r[k] = 1;
      known = true;
    } else if (op == "Gemm") {
      const Dims* b = shapeOf(1);
      if (x->size() != 2 || (b != nullptr && b->size() != 2)) return fail("operands are not matrices");
      if (b != nullptr) {
        const bool ta = attrInt(n, "transA", 0) != 0, tb = attrInt(n, "transB", 0) != 0;
        // The flags swap which extent is the outer one. For x [1,512] and b [10,512] with transB =
        // 1, k and kb are both 512 and the result is [1,10].
        const int64_t m = ta ? (*x)[1] : (*x)[0], k = ta ? (*x)[0] : (*x)[1];
        const int64_t kb = tb ? (*b)[1] : (*b)[0], nn = tb ? (*b)[0] : (*b)[1];
        if (k != kb) return fail("inner extents " + std::to_string(k) + " and " + std::to_string(kb) + " differ");
        r = {m, nn};
        known = true;
        Dims c;
        // The bias may stretch to the result but not enlarge it, hence the comparison with r: [10]
        // fits [1,10], while [3,10] would turn it into [3,10] and is refused.
        if (const Dims* bias = shapeOf(2))
          if (!broadcast(r, *bias, &c) || c != r) return fail("bias " + text(*bias) + " does not broadcast to " + text(r));
      }
    } else if (op == "MatMul") {
      const Dims* b = shapeOf(1);
      // When either operand is a list, the shape is left unknown instead of being worked out.
      if (b != nullptr && x->size() >= 2 && b->size() >= 2) {
        if ((*x)[x->size() - 1] != (*b)[b->size() - 2]) return fail("inner extents of " + text(*x) + " and " + text(*b) + " differ");
        // The axes before the last two are batches and broadcast on their own: [8,4,16] by [16,32]
        // has batches [8] and [], giving [8,4,32].
        Dims batch;
        if (!broadcast(Dims(x->begin(), x->end() - 2), Dims(b->begin(), b->end() - 2), &batch))
          return fail("batches of " + text(*x) + " and " + text(*b) + " do not broadcast");
        r = batch;
        r.push_back((*x)[x->size() - 2]);
        r.push_back((*b)[b->size() - 1]);
        known = true;
      }
    } else if (op == "Flatten") {
      int64_t axis = attrInt(n, "axis", 1);
      if (axis < 0) axis += int64_t(x->size());
      int64_t outer = 1, inner = 1;
      // Extents before the axis go into `outer` and the rest into `inner`: [2,3,4,4] at axis 1
      // gives [2,48], and at axis 0 it gives [1,96].
      for (size_t k = 0; k < x->size(); ++k) (int64_t(k) < axis ? outer : inner) *= (*x)[k];
      r = {outer, inner};
      known = true;
    } else if (op == "Reshape") {
      // The shape input (opset 5 on; before it, an attribute checked above).
      if (has(n, 1) && values_[n.inputs[1]].constant != nullptr) {
        const Value& sv = values_[n.inputs[1]];
        r = intsOf(*sv.constant);
        // `wild` is now the position of the -1, with -1 itself meaning there is none.
        int64_t count = 1, wild = -1, total = 1;
        for (int64_t d : *x) total *= d;
        for (size_t k = 0; k < r.size(); ++k) {
          // A 0 copies the input's extent at the same position, unless allowzero makes it a real
          // zero.
          if (r[k] == 0 && attrInt(n, "allowzero", 0) == 0) {
            if (k >= x->size()) return fail("extent 0 beyond the input's rank");
            r[k] = (*x)[k];
          }
          if (r[k] == -1) wild = int64_t(k);
          else count *= r[k];
        }
        if (wild >= 0) {
          // The count is tested first to avoid dividing by zero. Input [2,3,4,4] with shape
          // [0,-1,4] has total 96 and count 2 * 4 = 8, so the -1 becomes 12.
          if (count == 0 || total % count != 0) return fail("cannot infer the -1 extent of " + text(r) + " for " + text(*x));
          r[size_t(wild)] = total / count;
        } else if (count != total) {
          return fail("element counts of " + text(*x) + " and " + text(r) + " differ");
        }
        known = true;
      }
    } else if (op == "Squeeze" || op == "Unsqueeze") {
      std::vector<int64_t> axes = attrInts(n, "axes");
      if (has(n, 1)) axes = intsOf(*values_[n.inputs[1]].constant);
      const int64_t rank = int64_t(x->size()) + (op == "Unsqueeze" ? int64_t(axes.size()) : 0);
      std::set<int64_t> at;
      // squeeze() has checked that the axes are in range and distinct, so after conversion the set
      // holds one entry for each axis given.
      for (int64_t a : axes) at.insert(a < 0 ? a + rank : a);
      if (op == "Squeeze") {
        for (size_t k = 0; k < x->size(); ++k) {
          // Without axes only extents of 1 are dropped, so the refusal that follows concerns axes
          // that were named.
          const bool gone = axes.empty() ? (*x)[k] == 1 : at.count(int64_t(k)) > 0;
          if (gone && (*x)[k] != 1) return fail("squeezes an axis of extent " + std::to_string((*x)[k]));
          if (!gone) r.push_back((*x)[k]);
        }
      } else {
        size_t next = 0;
        // `next` moves only at positions not in the set, so each input extent is used exactly
        // once: [3,4] with axes 0 and 3 becomes [1,3,4,1].
        for (int64_t k = 0; k < rank; ++k) r.push_back(at.count(k) ? 1 : (*x)[next++]);
      }
      known = true;
    } else if (op == "Transpose") {
      std::vector<int64_t> perm = attrInts(n, "perm");
      // ONNX reverses the axes when perm is absent.
      if (perm.empty())
        for (size_t k = x->size(); k-- > 0;) perm.push_back(int64_t(k));
      if (perm.size() != x->size()) return fail("perm does not match the rank");
      // perm names the source axis of each output axis: [1,3,8,8] with [0,2,3,1] gives [1,8,8,3].
      for (int64_t p : perm) r.push_back((*x)[size_t(p)]);
      known = true;
    } else if (op == "Concat") {
      // concat() has checked the axis against the rank, so once converted it is a valid index into
      // r.
      const int64_t axis = attrInt(n, "axis", 0) < 0 ? attrInt(n, "axis", 0) + int64_t(x->size()) : attrInt(n, "axis", 0);
      r = *x;
      known = true;
      for (size_t k = 1; k < n.inputs.size() && known; ++k) {
        const Dims* y = shapeOf(k);
        if (y == nullptr) {
          known = false;
          break;
        }
        if (y->size() != r.size()) return fail("inputs of different ranks");
        for (size_t d = 0; d < r.size(); ++d)
          if (int64_t(d) != axis && (*y)[d] != r[d]) return fail("inputs " + text(r) + " and " + text(*y) + " differ off the axis");
        // Only the joined axis grows: [1,16,8,8] and [1,32,8,8] on axis 1 give 48 channels.
        r[size_t(axis)] += (*y)[size_t(axis)];
      }
    } else if (op == "Gather") {
      const Dims* idx = shapeOf(1);
      const int64_t axis = attrInt(n, "axis", 0);
      if (idx != nullptr) {
        if ((*x)[size_t(axis)] == 0) return fail("gathers from an empty axis");
        // The gathered axis is replaced by the indices' shape: [5,4] at axis 0 with indices of
        // shape [2,3] gives [2,3,4], and a scalar index removes the axis.
        r.assign(x->begin(), x->begin() + axis);
        r.insert(r.end(), idx->begin(), idx->end());
        r.insert(r.end(), x->begin() + axis + 1, x->end());
        known = true;
        // gather() knew the extent only for constants and lists; here the input's shape gives it
        // for any rank, so the indices are tested against it.
        if (const OnnxTensor* t = values_[n.inputs[1]].constant)
          for (int64_t i : intsOf(*t))
            if (i < -(*x)[size_t(axis)] || i >= (*x)[size_t(axis)]) return fail("index " + std::to_string(i) + " out of range");
      }
    } else if (op == "Pad") {
      std::vector<int64_t> pads = attrInts(n, "pads");
      if (has(n, 1)) pads = intsOf(*values_[n.inputs[1]].constant);
      if (pads.size() == 2 * x->size()) {
        r = *x;
        // The end pad of an axis lies one rank further on: [1,3,8,8] with pads [0,0,1,1,0,0,1,1]
        // gives [1,3,10,10].
        for (size_t k = 0; k < r.size(); ++k) r[k] += pads[k] + pads[k + r.size()];
        known = true;
      }
    } else if (op == "Resize" || op == "Upsample") {
      // Leaving here keeps `shaped` false, so nodes that follow a resize lose the extent checks
      // and the result is not charged to the budget.
      return true;  // extents from scales or sizes, bounded by resize()
    } else if (op == "Slice") {
      return true;  // never larger than its input
    } else if (op == "BatchNormalization" || op == "PRelu") {
      // The four parameter lists have equal length, checked in batchNorm(), so comparing the first
      // with the channel axis covers them all.
      if (op == "BatchNormalization" && x->size() >= 2 &&
          countOf(*values_[n.inputs[1]].constant) != (*x)[1])
        return fail("normalises " + std::to_string((*x)[1]) + " channels with " +
                    std::to_string(countOf(*values_[n.inputs[1]].constant)) + " values");
      if (op == "PRelu") {
        Dims b;
        const Dims& sl = values_[n.inputs[1]].shape;
        // The slope may be repeated over the input but must not enlarge it: [16,1,1] fits
        // [1,16,8,8].
        if (!broadcast(*x, sl, &b) || b != *x) return fail("slope " + text(sl) + " does not broadcast to " + text(*x));
      }
      r = *x;
      known = true;
    } else {
      r = *x;  // elementwise: the input's shape
      known = true;
    }
    if (!known) return true;
    // The one place where an inferred shape is bounded; the extents above are multiplied and added
    // before this test.
    int64_t count = 1;
    for (int64_t d : r)
      if (!mulBounded(count, d, kMaxElements, &count)) return fail("a tensor of " + text(r) + " is too large");
    out->shaped = true;
    out->shape = r;
    // The inferred rank replaces the one the operator's check gave, which may have been unknown.
    out->rank = int(r.size());
    if (r.size() == 1) out->length = r[0];
    // Charged for constants made by nodes as well, since they reach this point like any other
    // result.
    return budget(count);
  }

  // Held by reference, and values point into it, so the graph must outlive the checker and not
  // change meanwhile.
  const OnnxGraph& g_;
  OnnxInfo* info_;
  int64_t total_ = 0;  // elements of all values of known shape
  // A map keeps its entries in place on insertion, so the pointers input() returns stay good while
  // more values are defined.
  std::map<std::string, Value> values_;
  // Graph inputs and initializers are not in it, which is how run() tells a computed output from
  // one merely passed through.
  std::set<std::string> made_;  // names some node computes
  // A deque because adding at the end does not move the tensors already there, to which values
  // hold pointers.
  std::deque<OnnxTensor> made_constants_;
  // Holds the latest reason; some callers read it back to put a prefix in front.
  std::string why_;
};

}  // namespace

bool checkOnnxGraph(const OnnxGraph& graph, OnnxInfo* info, std::string* error) {
  // Cleared first so that a reused info does not carry a finding over from an earlier graph.
  info->averagesPadding.clear();
  Checker checker(graph, info);
  return checker.run(error);
}

}  // namespace VYNTRX

namespace VYNTRX {

// Marks what the graph outputs need in one backward walk, then keeps the marked nodes in their
// order and returns how many were dropped. This relies on nodes coming after their producers: each
// node is met only after all its readers have had their say. If C feeds only D and nothing reads
// D, both go in the same pass.
size_t pruneDeadNodes(OnnxGraph* graph) {
  std::set<std::string> needed;
  for (const OnnxValue& out : graph->outputs) needed.insert(out.name);
  std::vector<char> live(graph->nodes.size(), 0);
  // Testing before decrementing lets the unsigned index reach 0 and stop without wrapping.
  for (size_t k = graph->nodes.size(); k-- > 0;) {
    const OnnxNode& n = graph->nodes[k];
    // One needed output is enough to keep the whole node, with its other outputs.
    for (const std::string& out : n.outputs)
      if (!out.empty() && needed.count(out)) live[k] = 1;
    // The inputs of a dead node are not recorded, so nodes that serve only dead ones are dropped
    // as well.
    if (!live[k]) continue;
    for (const std::string& in : n.inputs)
      if (!in.empty()) needed.insert(in);
  }
  std::vector<OnnxNode> kept;
  kept.reserve(graph->nodes.size());
  for (size_t k = 0; k < graph->nodes.size(); ++k)
    if (live[k]) kept.push_back(std::move(graph->nodes[k]));
  // Counted before the assignment below replaces the list; moving nodes out has emptied some
  // entries but not changed its size.
  const size_t dropped = graph->nodes.size() - kept.size();
  graph->nodes = std::move(kept);
  return dropped;
}

}  // namespace VYNTRX
