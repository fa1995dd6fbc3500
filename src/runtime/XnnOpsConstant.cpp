// Builders of the shape family's constant arithmetic: Constant,
// ConstantOfShape, Shape, Gather and Cast, which converted networks use to
// compute shapes. All are folded while lowering (a plan is made for fixed
// input shapes); only a Cast of a tensor to float stays, as a no-op.
#include "runtime/XnnLowering.h"

namespace VYNTRX {
namespace xnn {
namespace {

// The tensor form is tried first, then the scalar and list forms. A scalar gets the shape {}, a
// list a 1-D shape with its length.
bool constant(Lowering& L, const OnnxNode& n) {
  const OnnxAttribute* a = n.attribute("value");
  if (a != nullptr && a->hasTensor) {
    const int v = L.fromTensor(a->t);
    if (v < 0) return L.fail("Constant: tensor of an unsupported type");
    return L.setOut(n, v);
  }
  if ((a = n.attribute("value_float")) != nullptr) return L.setOut(n, L.floatConst({}, {a->f}));
  if ((a = n.attribute("value_int")) != nullptr) return L.setOut(n, L.intConst({}, {a->i}));
  if ((a = n.attribute("value_floats")) != nullptr) return L.setOut(n, L.floatConst({int64_t(a->floats.size())}, a->floats));
  if ((a = n.attribute("value_ints")) != nullptr) return L.setOut(n, L.intConst({int64_t(a->ints.size())}, a->ints));
  // Reached for the forms not handled above, such as strings.
  return L.fail("Constant: no value");
}

bool constantOfShape(Lowering& L, const OnnxNode& n) {
  const int sv = L.in(n, 0);
  if (sv < 0) return false;
  if (!L.val(sv).isConst) return L.fail("ConstantOfShape: shape not constant");
  // The input's data is the wanted shape: [2, 3] asks for 6 copies of the value.
  const Shape shape = ints(L.val(sv));
  // Checked before the count is cast to size_t, where a negative number would turn into a huge
  // one.
  for (int64_t d : shape)
    if (d < 0) return L.fail("ConstantOfShape: negative extent");
  const OnnxAttribute* a = n.attribute("value");
  const size_t count = size_t(countOf(shape));
  // ONNX defines the default fill as float zero.
  if (a == nullptr || !a->hasTensor) return L.setOut(n, L.floatConst(shape, std::vector<float>(count, 0.f)));
  if (!a->t.supported) return L.fail("ConstantOfShape: value of an unsupported type");
  if (a->t.type == 1 || a->t.type == 11) {
    if (a->t.floats.size() != 1) return L.fail("ConstantOfShape: value");
    return L.setOut(n, L.floatConst(shape, std::vector<float>(count, a->t.floats[0])));
  }
  if (a->t.ints.size() != 1) return L.fail("ConstantOfShape: value");
  return L.setOut(n, L.intConst(shape, std::vector<int64_t>(count, a->t.ints[0])));
}

// The result is a constant even for a tensor computed at run time, because extents are fixed
// during lowering. It is the logical shape, whatever the storage layout.
bool shape(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0);
  if (v < 0) return false;
  const Shape& s = L.val(v).shape;
  int64_t r = int64_t(s.size()), start = attrInt(n, "start", 0), end = attrInt(n, "end", r);
  if (start < 0) start += r;
  if (end < 0) end += r;
  // Clamping follows the slice rules. For [1, 3, 32, 32], start = -2 becomes 2 and end stays 4,
  // giving [32, 32]. An end before start is raised to start and gives an empty vector.
  start = std::min(std::max<int64_t>(start, 0), r);
  end = std::min(std::max<int64_t>(end, start), r);
  const std::vector<int64_t> d(s.begin() + start, s.begin() + end);
  return L.setOut(n, L.intConst({int64_t(d.size())}, d));
}

bool gather(Lowering& L, const OnnxNode& n) {
  const int dv = L.in(n, 0), iv = L.in(n, 1);
  if (dv < 0 || iv < 0) return false;
  const Val &d = L.val(dv), &ix = L.val(iv);
  if (!d.isConst || !ix.isConst || d.shape.size() != 1 || attrInt(n, "axis", 0) != 0)
    return L.fail("Gather: only of constant vectors");
  const std::vector<int64_t> idx = ints(ix);
  const int64_t len = d.shape[0];
  std::vector<int64_t> oi;
  std::vector<float> of;
  const std::vector<float> df = floats(d);
  for (int64_t k : idx) {
    // A negative index counts from the end: with 4 elements, -1 is element 3.
    if (k < 0) k += len;
    if (k < 0 || k >= len) return L.fail("Gather: index out of range");
    // Integers are read from the integer data, not from the float copy, which is inexact above
    // 2^24.
    if (d.isInt) oi.push_back(d.i[size_t(k)]);
    else of.push_back(df[size_t(k)]);
  }
  // The result takes the shape of the indices, so a scalar index picks out a scalar.
  return L.setOut(n, d.isInt ? L.intConst(ix.shape, oi) : L.floatConst(ix.shape, of));
}

bool cast(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0);
  if (v < 0) return false;
  const int64_t to = attrInt(n, "to", 0);
  const Val& x = L.val(v);
  if (!x.isConst) {
    if (to != 1) return L.fail("Cast of a tensor to a type other than float");
    // Computed tensors already hold floats, so the output name simply shares the input's value.
    return L.setOut(n, v);
  }
  // Types 1 and 11 are ONNX float and double, both kept as float.
  if (to == 1 || to == 11) return L.setOut(n, L.floatConst(x.shape, floats(x)));
  // Types 6 and 7 are int32 and int64. Both are kept in 64 bits, so an int32 target does not
  // narrow the values.
  if (to == 6 || to == 7) return L.setOut(n, L.intConst(x.shape, ints(x)));
  return L.fail("Cast: target type");
}

}  // namespace

void addConstantOperators(OperatorTable* table) {
  table->insert({
      {"Constant", &constant},
      {"ConstantOfShape", &constantOfShape},
      {"Shape", &shape},
      {"Gather", &gather},
      {"Cast", &cast},
  });
}

}  // namespace xnn
}  // namespace VYNTRX
