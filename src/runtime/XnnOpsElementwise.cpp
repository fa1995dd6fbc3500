// Builders of the elementwise family: the binary operations (Add, Sub,
// Mul, Div, Max, Min, numpy broadcasting, folded when both sides are
// constants), BatchNormalization as a multiply and an add, and the
// functions XNNPACK lacks (Log, Exp, Tanh) as glue loops.
#include <cmath>
#include <cstdint>

#include "runtime/XnnLowering.h"

namespace VYNTRX {
namespace xnn {
namespace {

// Elementwise operations of two constants, folded.
template <typename F>
std::vector<float> foldFloats(const std::vector<float>& a, const Shape& as, const std::vector<float>& b,
                              const Shape& bs, const Shape& out, F f) {
  const std::vector<float> x = expand(a, as, out), y = expand(b, bs, out);
  std::vector<float> r(x.size());
  for (size_t k = 0; k < r.size(); ++k) r[k] = f(x[k], y[k]);
  return r;
}

// `op` of two constants, broadcast to `out`: integers stay integers
// (Add, Sub, Mul, Div by a non-zero divisor), anything else is float.
bool foldBinary(Lowering& L, const std::string& op, const Val& x, const Val& y, const Shape& out,
                const OnnxNode& n) {
  if (x.isInt && y.isInt) {
    const std::vector<int64_t> u = expand(x.i, x.shape, out), v = expand(y.i, y.shape, out);
    std::vector<int64_t> r(u.size());
    // In checked arithmetic: shapes computed from the input's extents can
    // overflow even where the file's own constants do not.
    for (size_t k = 0; k < r.size(); ++k) {
      bool over = false;
      if (op == "Add") over = __builtin_add_overflow(u[k], v[k], &r[k]);
      else if (op == "Sub") over = __builtin_sub_overflow(u[k], v[k], &r[k]);
      else if (op == "Mul") over = __builtin_mul_overflow(u[k], v[k], &r[k]);
      else if (op == "Div" && v[k] != 0 && !(u[k] == INT64_MIN && v[k] == -1)) r[k] = u[k] / v[k];
      else if (op == "Div") return L.refuse("Div of integer constants by 0, or of INT64_MIN by -1");
      else return L.fail(op + " of integer constants");
      if (over) return L.refuse(op + " of integer constants overflows");
    }
    return L.setOut(n, L.intConst(out, r));
  }
  std::function<float(float, float)> f;
  if (op == "Add") f = [](float p, float q) { return p + q; };
  else if (op == "Sub") f = [](float p, float q) { return p - q; };
  else if (op == "Mul") f = [](float p, float q) { return p * q; };
  else if (op == "Div") f = [](float p, float q) { return p / q; };
  else if (op == "Max") f = [](float p, float q) { return std::max(p, q); };
  else f = [](float p, float q) { return std::min(p, q); };
  return L.setOut(n, L.floatConst(out, foldFloats(floats(x), x.shape, floats(y), y.shape, out, f)));
}

// The XNNPACK node of `kind` on value ids x and y.
xnn_status defineBinary(const std::string& kind, xnn_subgraph_t g, uint32_t x, uint32_t y, uint32_t o, float lo,
                        float hi) {
  if (kind == "Add") return xnn_define_add2(g, lo, hi, x, y, o, 0);
  if (kind == "Sub") return xnn_define_subtract(g, lo, hi, x, y, o, 0);
  if (kind == "Mul") return xnn_define_multiply2(g, lo, hi, x, y, o, 0);
  if (kind == "Div") return xnn_define_divide(g, lo, hi, x, y, o, 0);
  if (kind == "Max") return xnn_define_maximum2(g, x, y, o, 0);
  return xnn_define_minimum2(g, x, y, o, 0);
}

// `op` of a tensor t and a constant on side `constSide` (0: the constant is
// the left operand), the constant as static data in t's layout.
int binaryWithConst(Lowering& L, const std::string& op, int t, const Val& c, int constSide, const Shape& out) {
  const Perm perm = L.val(t).perm;
  const Shape cs = alignedTo(c.shape, out.size());
  const Data cdata = L.staticData(c, cs, perm);
  L.keep(cdata);
  const std::vector<size_t> cdims = physicalDims(cs, perm);
  const std::string kind = op;
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
    uint32_t cid;
    const xnn_status st = defineStatic(g, cdims, cdata, &cid);
    if (st != xnn_status_success) return st;
    return constSide == 0 ? defineBinary(kind, g, cid, i[0], o, lo, hi) : defineBinary(kind, g, i[0], cid, o, lo, hi);
  };
  const bool fusable = op == "Add" || op == "Sub" || op == "Mul" || op == "Div";
  return L.emitXnn({L.val(t).storage}, out, perm, def, fusable);
}

// `op` of two tensors of the result's rank, in one layout (preferring a
// re-laid one, channels last).
int binaryOfTensors(Lowering& L, const std::string& op, int a, int b, const Shape& out) {
  int ta = a, tb = b;
  const bool aPlain = L.val(a).perm == identity(out.size());
  if (aPlain) ta = L.need(a, L.val(b).perm);
  else tb = L.need(b, L.val(a).perm);
  const std::string kind = op;
  Define def = [kind](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
    return defineBinary(kind, g, i[0], i[1], o, lo, hi);
  };
  const bool fusable = op == "Add" || op == "Sub" || op == "Mul" || op == "Div";
  return L.emitXnn({L.val(ta).storage, L.val(tb).storage}, out, L.val(a).perm, def, fusable);
}

bool binaryOf(Lowering& L, const std::string& op, int a, int b, const OnnxNode& n) {
  Shape out;
  if (!broadcastShape(L.val(a).shape, L.val(b).shape, &out)) return L.fail(op + ": shapes do not broadcast");
  const Val &x = L.val(a), &y = L.val(b);
  if (x.isConst && y.isConst) return foldBinary(L, op, x, y, out, n);
  // Tensors of lower rank than the result are not re-laid here.
  const int t = x.isConst ? b : a;
  if (L.val(t).shape.size() != out.size()) return L.fail(op + ": broadcasting a tensor of lower rank");
  if (x.isConst || y.isConst) return L.setOut(n, binaryWithConst(L, op, t, x.isConst ? x : y, x.isConst ? 0 : 1, out));
  if (y.shape.size() != out.size()) return L.fail(op + ": broadcasting a tensor of lower rank");
  return L.setOut(n, binaryOfTensors(L, op, a, b, out));
}

bool binary(Lowering& L, const OnnxNode& n) {
  const int a = L.in(n, 0), b = L.in(n, 1);
  if (a < 0 || b < 0) return false;
  return binaryOf(L, n.op, a, b, n);
}

bool batchNorm(Lowering& L, const OnnxNode& n) {
  int v[5];
  for (size_t k = 0; k < 5; ++k)
    if ((v[k] = L.in(n, k)) < 0) return false;
  for (size_t k = 1; k < 5; ++k)
    if (!L.val(v[k]).isConst) return L.fail("BatchNormalization: parameters not constant");
  const Val& x = L.val(v[0]);
  if (x.isConst || x.shape.size() < 2) return L.fail("BatchNormalization of a constant");
  const int64_t C = x.shape[1];
  const float eps = attrFloat(n, "epsilon", 1e-5f);
  const std::vector<float> g = floats(L.val(v[1])), b = floats(L.val(v[2])), m = floats(L.val(v[3])),
                           var = floats(L.val(v[4]));
  if (int64_t(g.size()) != C || int64_t(b.size()) != C || int64_t(m.size()) != C || int64_t(var.size()) != C)
    return L.fail("BatchNormalization: parameter sizes");
  std::vector<float> scale(static_cast<size_t>(C)), shift(static_cast<size_t>(C));
  for (int64_t c = 0; c < C; ++c) {
    scale[size_t(c)] = g[size_t(c)] / std::sqrt(var[size_t(c)] + eps);
    shift[size_t(c)] = b[size_t(c)] - m[size_t(c)] * scale[size_t(c)];
  }
  Shape cs(x.shape.size(), 1);
  cs[1] = C;
  const int sc = L.floatConst(cs, scale), sh = L.floatConst(cs, shift);
  OnnxNode mul = n;
  mul.outputs = {n.outputs[0] + "\x01scaled"};
  if (!binaryOf(L, "Mul", v[0], sc, mul)) return false;
  return binaryOf(L, "Add", L.valOf(mul.outputs[0]), sh, n);
}


// Elementwise functions XNNPACK does not have: glue loops in the tensor's
// own layout.
bool glueUnary(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0);
  if (v < 0) return false;
  const Val& x = L.val(v);
  if (x.isConst) return L.fail(n.op + " of a constant");
  float (*f)(float) = n.op == "Log" ? static_cast<float (*)(float)>(std::log)
                      : n.op == "Exp" ? static_cast<float (*)(float)>(std::exp)
                                      : static_cast<float (*)(float)>(std::tanh);
  const size_t count = size_t(countOf(x.shape));
  Glue glue = [f, count](const std::vector<const float*>& i, float* o) {
    for (size_t k = 0; k < count; ++k) o[k] = f(i[0][k]);
  };
  return L.setOut(n, L.emitGlue({x.storage}, x.shape, x.perm, glue));
}


}  // namespace

void addElementwiseOperators(OperatorTable* table) {
  table->insert({
      {"Add", &binary},
      {"Sub", &binary},
      {"Mul", &binary},
      {"Div", &binary},
      {"Max", &binary},
      {"Min", &binary},
      {"BatchNormalization", &batchNorm},
      {"Log", &glueUnary},
      {"Exp", &glueUnary},
      {"Tanh", &glueUnary},
  });
}

}  // namespace xnn
}  // namespace VYNTRX
