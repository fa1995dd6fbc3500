// Builders of the activations and reductions family: output bounds (Relu,
// Clip, fused into the producing node when it takes them), the unary
// functions XNNPACK has (Sigmoid, Abs, Neg, Floor, Ceil, Sqrt, HardSwish,
// LeakyRelu, Elu), PRelu, Softmax and the global pools.
#include "runtime/XnnLowering.h"

namespace VYNTRX {
namespace xnn {
namespace {

// Limits the input to [lo, hi], by tightening the bounds of the step that computed it where
// possible, else with a clamp step. A Conv followed by Clip(0, 6) becomes one Conv step with lo =
// 0 and hi = 6.
bool clampLike(Lowering& L, const OnnxNode& n, float lo, float hi) {
  const int xv = L.in(n, 0);
  if (xv < 0) return false;
  if (L.val(xv).isConst) return L.fail(n.op + " of a constant");
  // Written as a negation so that a NaN bound is refused as well as lo >= hi.
  if (!(lo < hi)) return L.fail(n.op + ": empty range");
  const int st = L.val(xv).storage;
  const int producer = L.storage(st).producer;
  // Comparing outVal makes sure that xv is the step's own output and not a view over the same
  // storage. The tensor must have this node as its single use and not be a graph output, since
  // another reader of that name would get clamped values.
  if (producer >= 0 && L.step(producer).fusable && L.step(producer).outVal == xv &&
      L.usesOf(n.inputs[0]) == 1 && !L.isGraphOutput(n.inputs[0])) {
    Step& s = L.step(producer);
    // Bounds intersect, so clamps can stack on one step: Relu then Clip(-1, 6) gives max(0, -1) =
    // 0 and min(inf, 6) = 6. Clip(0, 1) then Clip(2, 3) would give lo = 2, hi = 1, which is
    // refused.
    s.lo = std::max(s.lo, lo);
    s.hi = std::min(s.hi, hi);
    if (!(s.lo < s.hi)) return L.fail(n.op + ": empty range");
    // The output takes the input's value, so a further clamp still finds the same producer and can
    // fuse too.
    return L.setOut(n, xv);
  }
  const Val& x = L.val(xv);
  // The clamp uses its captured range and ignores the bounds passed to the Define, so it must not
  // be marked fusable.
  return L.setOut(n, L.emitXnn({st}, x.shape, x.perm,
                           [lo, hi](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
                             return xnn_define_clamp(g, lo, hi, i[0], o, 0);
                           },
                           false));
}

bool clip(Lowering& L, const OnnxNode& n) {
  float lo = -kInf, hi = kInf;
  // Before opset 11 the bounds are attributes; from 11 on they are optional inputs 1 (min) and 2
  // (max). A missing bound stays infinite.
  if (L.opset() < 11) {
    lo = attrFloat(n, "min", lo);
    hi = attrFloat(n, "max", hi);
  } else {
    for (size_t k = 1; k <= 2; ++k) {
      if (!L.has(n, k)) continue;
      const int v = L.in(n, k);
      if (v < 0) return false;
      // Counting elements accepts both a scalar of shape {} and a vector of shape {1}. The bounds
      // must be known now because they are baked into the step.
      if (!L.val(v).isConst || countOf(L.val(v).shape) != 1) return L.fail("Clip: bounds not constant scalars");
      (k == 1 ? lo : hi) = floats(L.val(v))[0];
    }
  }
  return clampLike(L, n, lo, hi);
}


bool relu(Lowering& L, const OnnxNode& n) { return clampLike(L, n, 0.f, kInf); }

bool unary(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0);
  if (v < 0) return false;
  const Val& x = L.val(v);
  if (x.isConst) return L.fail(n.op + " of a constant");
  const std::string op = n.op;
  // The default is that of LeakyRelu or Elu; the other functions ignore alpha.
  const float alpha = attrFloat(n, "alpha", op == "LeakyRelu" ? 0.01f : 1.f);
  if (op == "Elu" && alpha <= 0.f) return L.fail("Elu: alpha");
  // The operator name is compared when the subgraph is defined, not while data flows. Elu is the
  // fall-through, so a name added to the table for this builder needs its own branch here, or it
  // would run as Elu.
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
  // These functions work element by element, so the output keeps the input's layout and no
  // transpose is needed.
  return L.setOut(n, L.emitXnn({x.storage}, x.shape, x.perm, def, false));
}

bool prelu(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0), sv = L.in(n, 1);
  if (v < 0 || sv < 0) return false;
  const Val &x = L.val(v), &s = L.val(sv);
  if (x.isConst || !s.isConst || s.shape.size() > x.shape.size()) return L.fail("PRelu: slope not a constant");
  if (countOf(s.shape) < 1 || floats(s).empty()) return L.fail("PRelu: empty slope");
  Shape full;
  // The slope may be stretched to the input's shape but must not enlarge the input.
  if (!broadcastShape(x.shape, s.shape, &full) || full != x.shape) return L.fail("PRelu: slope does not broadcast");
  // XNNPACK takes one slope per channel of the last physical axis.
  Shape ss(x.shape.size(), 1);
  // Broadcasting aligns shapes from the right: a slope of [8, 1, 1] for a 4-D input becomes [1, 8,
  // 1, 1].
  for (size_t k = 0; k < s.shape.size(); ++k) ss[x.shape.size() - s.shape.size() + k] = s.shape[k];
  // perm maps physical to logical axes, so this is the axis stored innermost: 1 (channels) in
  // NHWC, 3 in plain order. The input is not re-laid here, so 8 channel slopes on a plain-order
  // tensor are refused by the loop below.
  const size_t last = size_t(x.perm.back());
  for (size_t k = 0; k < ss.size(); ++k)
    if (k != last && ss[k] != 1) return L.fail("PRelu: slope varies along more than the channels");
  const int64_t C = x.shape[last];
  const std::vector<float> sf = floats(s);
  auto slope = std::make_shared<std::vector<float>>(size_t(C) + kSlack, 0.f);
  // A single slope is repeated for the C channels; otherwise the slopes are taken one to one.
  for (int64_t c = 0; c < C; ++c) (*slope)[size_t(c)] = sf[ss[last] == 1 ? 0 : size_t(c)];
  const std::vector<size_t> sd = {size_t(C)};
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
    uint32_t id;
    const xnn_status st = defineStatic(g, sd, slope, &id);
    if (st != xnn_status_success) return st;
    return xnn_define_prelu(g, i[0], id, o, 0);
  };
  return L.setOut(n, L.emitXnn({x.storage}, x.shape, x.perm, def, false));
}

bool softmax(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0);
  if (v < 0) return false;
  const Val& x = L.val(v);
  if (x.isConst || x.shape.empty()) return L.fail("Softmax of a constant");
  const int64_t r = int64_t(x.shape.size());
  // ONNX changed the default axis in opset 13, from 1 to the last one.
  int64_t axis = attrInt(n, "axis", L.opset() >= 13 ? -1 : 1);
  if (axis < 0) axis += r;
  // Before opset 13 the axis splits a 2-D view; that is the last axis only
  // when it is the last one.
  if (axis != r - 1 && L.opset() < 13) return L.fail("Softmax: axis before the last");
  // XNNPACK normalizes along the last physical axis. From opset 13, axis 1 of an NHWC tensor
  // passes because channels are stored last, while in plain order it is refused. An axis out of
  // range fails here too, as it equals no entry of perm.
  if (x.perm.back() != int(axis)) return L.fail("Softmax: axis not innermost");
  Define def = [](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
    return xnn_define_softmax(g, i[0], o, 0);
  };
  return L.setOut(n, L.emitXnn({x.storage}, x.shape, x.perm, def, false));
}


bool globalPool(Lowering& L, const OnnxNode& n) {
  const int xv = L.in(n, 0);
  if (xv < 0) return false;
  const Val& x = L.val(xv);
  if (x.isConst || x.shape.size() != 4) return L.fail(n.op + ": not 4-D");
  const bool isMax = n.op == "GlobalMaxPool";
  const uint32_t h = uint32_t(x.shape[2]), w = uint32_t(x.shape[3]);
  // XNNPACK does not accept a max pool with a 1x1 window.
  if (isMax && h * w < 2) return L.fail("GlobalMaxPool over one pixel");
  const int xin = L.need(xv, kNHWC);
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
    // The window covers the whole image with stride 1 and no padding, so one position fits: for
    // 7x7, (7 - 7) / 1 + 1 = 1.
    if (isMax) return xnn_define_max_pooling_2d(g, 0, 0, 0, 0, h, w, 1, 1, 1, 1, lo, hi, i[0], o, 0);
    return xnn_define_global_average_pooling_2d(g, lo, hi, i[0], o, 0);
  };
  // This is the logical order, with the pooled axes kept as 1; the data is stored as [N, 1, 1, C].
  // Both pools take output bounds, so a following clamp can fuse.
  const Shape shape = {x.shape[0], x.shape[1], 1, 1};
  return L.setOut(n, L.emitXnn({L.val(xin).storage}, shape, kNHWC, def, true));
}


}  // namespace

// Names that share a builder are told apart inside it by n.op.
void addActivationOperators(OperatorTable* table) {
  table->insert({
      {"Relu", &relu},
      {"Clip", &clip},
      {"Sigmoid", &unary},
      {"Abs", &unary},
      {"Neg", &unary},
      {"Floor", &unary},
      {"Ceil", &unary},
      {"Sqrt", &unary},
      {"HardSwish", &unary},
      {"LeakyRelu", &unary},
      {"Elu", &unary},
      {"PRelu", &prelu},
      {"Softmax", &softmax},
      {"GlobalAveragePool", &globalPool},
      {"GlobalMaxPool", &globalPool},
  });
}

}  // namespace xnn
}  // namespace VYNTRX
