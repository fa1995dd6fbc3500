// Builders of the shape and layout family: views and reshapes (Flatten,
// Reshape, Squeeze, Unsqueeze, Transpose, Identity, Dropout) and the copies
// between tensors (Concat, Pad, Slice). The constant arithmetic of shapes
// is in XnnOpsConstant.cpp.
#include <set>

#include "runtime/XnnGlue.h"
#include "runtime/XnnLowering.h"

namespace VYNTRX {
namespace xnn {
namespace {

// Last step of flatten, reshape and squeeze, which compute only the target shape. The element
// order never changes here, so a constant gets a new shape over the same data, while a tensor goes
// through an XNNPACK reshape node.
bool reshapeTo(Lowering& L, const OnnxNode& n, int v, const Shape& shape) {
  if (countOf(shape) != countOf(L.val(v).shape)) return L.fail(n.op + ": element counts differ");
  if (L.val(v).isConst) {
    Val c = L.val(v);
    c.shape = shape;
    return L.setOut(n, L.addVal(std::move(c)));
  }
  // Applies to tensors only: a constant of rank 0 has already returned above.
  if (shape.empty() || shape.size() > XNN_MAX_TENSOR_DIMS) return L.fail(n.op + ": rank outside 1-6");
  // A reshape regroups elements in storage order, so that order must be the logical one. With
  // shape {1,2,1,3} holding 0..5, plain storage reads 0 1 2 3 4 5 but channels-last reads 0 3 1 4
  // 2 5, and flattening the latter would scramble the result.
  const int x = L.need(v, identity(L.val(v).shape.size()));
  const std::vector<size_t> dims(shape.begin(), shape.end());
  return L.setOut(n, L.emitXnn({L.val(x).storage}, shape, identity(shape.size()),
                           [dims](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
                             return xnn_define_static_reshape(g, dims.size(), dims.data(), i[0], o, 0);
                           },
                           false));
}

// The extents before `axis` are multiplied into the first output extent, the others into the
// second: {2,3,4} gives {2,12} for axis 1, {6,4} for axis -1 and {24,1} for axis 3, which is why
// an axis equal to the rank is accepted.
bool flatten(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0);
  if (v < 0) return false;
  const Shape& s = L.val(v).shape;
  int64_t axis = attrInt(n, "axis", 1);
  if (axis < 0) axis += int64_t(s.size());
  if (axis < 0 || axis > int64_t(s.size())) return L.fail("Flatten: axis");
  int64_t outer = 1;
  for (int64_t k = 0; k < axis; ++k) outer *= s[size_t(k)];
  // A zero extent before the axis makes outer 0; the divisor is held at 1 or more so that this
  // does not divide by zero.
  return reshapeTo(L, n, v, {outer, countOf(s) / std::max<int64_t>(outer, 1)});
}

// Resolves the 0 and -1 placeholders into a full shape before handing it to reshapeTo. An input of
// {2,3,4} with the requested shape {0,-1} becomes {2,-1}, known ends at 2, and the inferred extent
// is 24 / 2 = 12.
bool reshape(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0), sv = L.in(n, 1);
  if (v < 0 || sv < 0) return false;
  if (!L.val(sv).isConst) return L.fail("Reshape: shape not constant");
  const Shape& s = L.val(v).shape;
  Shape shape = ints(L.val(sv));
  const bool allowZero = attrInt(n, "allowzero", 0) != 0;
  int infer = -1;
  // Product of all extents except the inferred one.
  int64_t known = 1;
  for (size_t k = 0; k < shape.size(); ++k) {
    // Without allowzero a 0 copies the input extent at the same position; the copy then passes
    // through the checks below like any other extent. With allowzero it stays a real zero and
    // makes known 0.
    if (shape[k] == 0 && !allowZero) {
      if (k >= s.size()) return L.fail("Reshape: 0 beyond the input's rank");
      shape[k] = s[k];
    }
    if (shape[k] == -1) {
      if (infer >= 0) return L.fail("Reshape: two inferred extents");
      infer = int(k);
    } else if (shape[k] < 0) {
      return L.fail("Reshape: negative extent");
    } else if (shape[k] > 0 && known > kMaxElements / shape[k]) {
      return L.refuse("Reshape: extents too large");
    } else {
      known *= shape[k];
    }
  }
  if (infer >= 0) {
    // The zero test must come first, since the remainder by 0 is undefined. A remainder means no
    // whole extent fits: 24 elements with a known product of 5 are rejected.
    if (known == 0 || countOf(s) % known != 0) return L.fail("Reshape: cannot infer the extent");
    shape[size_t(infer)] = countOf(s) / known;
  }
  return reshapeTo(L, n, v, shape);
}

// Serves both Squeeze and Unsqueeze, told apart by n.op. Axes come from the attribute unless the
// optional second input is present, which then replaces them.
bool squeeze(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0);
  if (v < 0) return false;
  std::vector<int64_t> axes = attrInts(n, "axes", {});
  if (L.has(n, 1)) {
    const int av = L.in(n, 1);
    if (av < 0) return false;
    if (!L.val(av).isConst) return L.fail(n.op + ": axes not constant");
    axes = ints(L.val(av));
  }
  const Shape& s = L.val(v).shape;
  Shape shape;
  if (n.op == "Squeeze") {
    // A set makes the order of the axes irrelevant and merges duplicates, including a negative
    // axis and its positive equal.
    std::set<int64_t> drop;
    for (int64_t a : axes) drop.insert(a < 0 ? a + int64_t(s.size()) : a);
    for (size_t k = 0; k < s.size(); ++k) {
      // Without axes every extent of 1 goes, so the length check below can only reject axes that
      // were named explicitly.
      const bool gone = axes.empty() ? s[k] == 1 : drop.count(int64_t(k)) > 0;
      if (gone && s[k] != 1) return L.fail("Squeeze: axis longer than 1");
      if (!gone) shape.push_back(s[k]);
    }
  } else {
    // Unsqueeze axes refer to the output, so negative ones count from the output rank. {3,4} with
    // axes {0,-1} has rank 4, ones at 0 and 3, and gives {1,3,4,1}.
    const int64_t rank = int64_t(s.size() + axes.size());
    std::set<int64_t> add;
    for (int64_t a : axes) add.insert(a < 0 ? a + rank : a);
    size_t next = 0;
    // Duplicate or out-of-range axes raise the rank without adding a position to fill, so the
    // input extents run out early and the loop fails. Axes {0,0} on {3,4} yield 1, 3, 4 and then
    // nothing for k = 3.
    for (int64_t k = 0; k < rank; ++k) {
      if (add.count(k)) shape.push_back(1);
      else if (next < s.size()) shape.push_back(s[next++]);
      else return L.fail("Unsqueeze: axes");
    }
  }
  return reshapeTo(L, n, v, shape);
}

// A tensor is transposed without moving data: the result shares the input's storage and only its
// shape and perm differ. A constant's elements are really rearranged, since other builders read
// constants in row-major order.
bool transpose(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0);
  if (v < 0) return false;
  const Val x = L.val(v);
  const size_t r = x.shape.size();
  std::vector<int64_t> p = attrInts(n, "perm", {});
  if (p.empty())
    for (size_t k = 0; k < r; ++k) p.push_back(int64_t(r - 1 - k));
  if (p.size() != r) return L.fail("Transpose: perm");
  // Serves as the inverse of p and as the record of axes already seen, -1 meaning unseen, so a
  // repeated axis is caught. p = {0,2,3,1} gives inv = {0,3,1,2}.
  std::vector<int> inv(r, -1);
  for (size_t k = 0; k < r; ++k) {
    if (p[k] < 0 || p[k] >= int64_t(r) || inv[size_t(p[k])] >= 0) return L.fail("Transpose: perm");
    inv[size_t(p[k])] = int(k);
  }
  Shape shape(r);
  for (size_t k = 0; k < r; ++k) shape[k] = x.shape[size_t(p[k])];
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
      // The spare element gives the copy a real output address even when the constant is empty;
      // the second resize removes it so the data matches the shape again.
      c.f.resize(x.f.size() + 1);
      transposeCopy(x.f.data(), dims, q, c.f.data());
      c.f.resize(x.f.size());
    }
    return L.setOut(n, L.addVal(std::move(c)));
  }
  // Same bytes: physical axis k, which held input axis x.perm[k], holds
  // output axis inv[x.perm[k]].
  Perm perm(r);
  // For channels-last storage, x.perm = {0,2,3,1}, and p = {0,2,3,1}, this gives {inv[0], inv[2],
  // inv[3], inv[1]} = {0,1,2,3}: the result is in plain layout.
  for (size_t k = 0; k < r; ++k) perm[k] = inv[size_t(x.perm[k])];
  return L.setOut(n, L.tensorVal(shape, perm, x.storage));
}

// Binds the output to the input's own value id, so no node is emitted and nothing is copied. Only
// the first output is provided; further ones are accepted only when their name is empty, ONNX's
// mark for an omitted output.
bool alias(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0);
  if (v < 0) return false;
  for (size_t k = 1; k < n.outputs.size(); ++k)
    if (!n.outputs[k].empty()) return L.fail(n.op + ": second output");
  return L.setOut(n, v);
}


bool pad(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0);
  if (v < 0) return false;
  const std::string mode = attrString(n, "mode");
  if (!mode.empty() && mode != "constant") return L.fail("Pad: mode " + mode);
  std::vector<int64_t> pads = attrInts(n, "pads", {});
  float value = attrFloat(n, "value", 0.f);
  // From opset 11 the pads and the fill value are inputs rather than attributes, and both must be
  // constant because they are baked into the node.
  if (L.opset() >= 11) {
    const int pv = L.in(n, 1);
    if (pv < 0) return false;
    if (!L.val(pv).isConst) return L.fail("Pad: pads not constant");
    pads = ints(L.val(pv));
    if (L.has(n, 2)) {
      const int cv = L.in(n, 2);
      if (cv < 0) return false;
      if (!L.val(cv).isConst || countOf(L.val(cv).shape) != 1) return L.fail("Pad: value not a constant scalar");
      value = floats(L.val(cv))[0];
    }
    if (L.has(n, 3)) return L.fail("Pad: axes");
  }
  const Val& x = L.val(v);
  const size_t r = x.shape.size();
  // pads lists the amounts before each axis, then the amounts after each, hence 2 * r entries with
  // pads[k + r] matching pads[k].
  if (x.isConst || pads.size() != 2 * r) return L.fail("Pad: pads do not match the rank");
  Shape out = x.shape;
  std::vector<size_t> before(r), after(r);
  for (size_t k = 0; k < r; ++k) {
    if (pads[k] < 0 || pads[k + r] < 0 || pads[k] > (int64_t(1) << 20) || pads[k + r] > (int64_t(1) << 20))
      return L.fail("Pad: pads out of range");
    out[k] += pads[k] + pads[k + r];
  }
  for (size_t k = 0; k < r; ++k) {
    // pads is in logical axis order but the node works on storage, so each physical axis looks up
    // the logical axis it holds. Padding height and width by 1 with perm {0,2,3,1} gives before =
    // {0,1,1,0}.
    before[k] = size_t(pads[size_t(x.perm[k])]);
    after[k] = size_t(pads[size_t(x.perm[k]) + r]);
  }
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
    return xnn_define_static_constant_pad(g, before.data(), after.data(), value, i[0], o, 0);
  };
  return L.setOut(n, L.emitXnn({x.storage}, out, x.perm, def, false));
}

// The inputs of a Concat and the result's shape; false (reason given) when
// they do not concatenate along `axis`.
bool concatInputs(Lowering& L, const OnnxNode& n, std::vector<int>* xs, int64_t* axis, Shape* out) {
  for (size_t k = 0; k < n.inputs.size(); ++k) {
    const int v = L.in(n, k);
    if (v < 0) return false;
    xs->push_back(v);
  }
  // Must precede the front() calls below, which are undefined on an empty list.
  if (xs->empty()) return L.fail("Concat: no inputs");
  const size_t r = L.val(xs->front()).shape.size();
  *axis = attrInt(n, "axis", 0);
  if (*axis < 0) *axis += int64_t(r);
  if (*axis < 0 || *axis >= int64_t(r)) return L.fail("Concat: axis");
  const size_t a = size_t(*axis);
  *out = L.val(xs->front()).shape;
  (*out)[a] = 0;
  // The extent along the axis was zeroed above and is summed up here: {2,3} and {2,5} on axis 1
  // give {2,8}. All other extents must equal those of the first input.
  for (int v : *xs) {
    const Shape& s = L.val(v).shape;
    if (s.size() != r) return L.fail("Concat: ranks differ");
    for (size_t k = 0; k < r; ++k)
      if (k != a && s[k] != (*out)[k]) return L.fail("Concat: extents differ");
    (*out)[a] += s[a];
  }
  return true;
}

// Constants only, folded: the outer blocks of each input in turn.
bool foldConcat(Lowering& L, const OnnxNode& n, const std::vector<int>& xs, int64_t axis, const Shape& out) {
  int64_t outer = 1;
  for (int64_t k = 0; k < axis; ++k) outer *= out[size_t(k)];
  bool allInt = true;
  // A single float input turns the whole result into float.
  for (int v : xs) allInt = allInt && L.val(v).isInt;
  std::vector<float> f;
  std::vector<int64_t> iv;
  for (int64_t o = 0; o < outer; ++o) {
    for (int v : xs) {
      // Elements each input adds per outer step. For {2,3} and {2,5} on axis 1, outer is 2 and the
      // blocks are 3 and 5, so the result is laid down as 3, 5, 3, 5 elements.
      const int64_t block = countOf(L.val(v).shape) / std::max<int64_t>(outer, 1);
      if (allInt) {
        const std::vector<int64_t>& d = L.val(v).i;
        iv.insert(iv.end(), d.begin() + o * block, d.begin() + (o + 1) * block);
      } else {
        const std::vector<float> d = floats(L.val(v));
        f.insert(f.end(), d.begin() + o * block, d.begin() + (o + 1) * block);
      }
    }
  }
  return L.setOut(n, allInt ? L.intConst(out, iv) : L.floatConst(out, f));
}

// One tensor between constant blocks of one value: a constant pad.
bool concatAsPad(Lowering& L, const OnnxNode& n, const std::vector<int>& xs, int64_t axis, const Shape& out) {
  // Requires exactly one tensor in xs, as concat checks, so t is set once the loop ends. Until
  // then t < 0 tells that a constant lies before the tensor and counts towards pre, afterwards
  // towards post.
  int t = -1;
  int64_t pre = 0, post = 0;
  bool uniform = true;
  float value = 0.f;
  bool haveValue = false;
  for (int v : xs) {
    if (!L.val(v).isConst) {
      t = v;
      continue;
    }
    for (float x : floats(L.val(v))) {
      // Comparing with the previous element suffices, as one mismatch clears the flag for good.
      // NaN differs from itself, so more than one NaN element also counts as non-uniform.
      if (haveValue && x != value) uniform = false;
      value = x;
      haveValue = true;
    }
    (t < 0 ? pre : post) += L.val(v).shape[size_t(axis)];
  }
  if (!uniform) return L.fail("Concat: tensor with a non-uniform constant");
  const Val& x = L.val(t);
  const size_t r = out.size();
  std::vector<size_t> before(r, 0), after(r, 0);
  // Finds the physical axis that holds the concat axis; the rest keep zero padding. One constant
  // channel before a channels-last tensor gives before = {0,0,0,1}.
  for (size_t k = 0; k < r; ++k)
    if (x.perm[k] == int(axis)) {
      before[k] = size_t(pre);
      after[k] = size_t(post);
    }
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float, float) {
    return xnn_define_static_constant_pad(g, before.data(), after.data(), value, i[0], o, 0);
  };
  return L.setOut(n, L.emitXnn({x.storage}, out, x.perm, def, false));
}

// Tensors only: a glue copy, every input in the first one's layout, block
// by block.
bool concatGlue(Lowering& L, const OnnxNode& n, const std::vector<int>& xs, int64_t axis, const Shape& out) {
  const Perm perm = L.val(xs[0]).perm;
  size_t pa = 0;
  for (size_t k = 0; k < perm.size(); ++k)
    if (perm[k] == int(axis)) pa = k;
  const std::vector<size_t> od = physicalDims(out, perm);
  // Counted over physical extents, so the block sizes depend on the layout. Joining {1,2,4,4} and
  // {1,3,4,4} on axis 1 in channels-last has pa = 3, outer = 16 and blocks 2 and 3; in plain
  // layout pa = 1, outer = 1 and blocks 32 and 48.
  size_t outer = 1;
  for (size_t k = 0; k < pa; ++k) outer *= od[k];
  std::vector<int> ins;
  std::vector<size_t> blocks;
  for (int v : xs) {
    const int x = L.need(v, perm);
    // ins and blocks grow together: entry k of both describes the same input when the glue runs.
    ins.push_back(L.val(x).storage);
    blocks.push_back(size_t(countOf(L.val(x).shape)) / std::max<size_t>(outer, 1));
  }
  Glue glue = [outer, blocks](const std::vector<const float*>& i, float* o) { copyBlocks(i, outer, blocks, o); };
  return L.setOut(n, L.emitGlue(ins, out, perm, glue));
}

// Picks the method by the number of non-constant inputs. A lone tensor without constants also
// takes the pad route, with zero padding on both sides.
bool concat(Lowering& L, const OnnxNode& n) {
  std::vector<int> xs;
  int64_t axis = 0;
  Shape out;
  if (!concatInputs(L, n, &xs, &axis, &out)) return false;
  int tensors = 0;
  for (int v : xs) tensors += L.val(v).isConst ? 0 : 1;
  if (tensors == 0) return foldConcat(L, n, xs, axis, out);
  if (tensors == 1) return concatAsPad(L, n, xs, axis, out);
  if (tensors != int(xs.size())) return L.fail("Concat: tensors and constants mixed");
  return concatGlue(L, n, xs, axis, out);
}

// The bounds of a Slice: starts, ends, axes and steps, from attributes
// before opset 10 and from constant inputs after.
bool sliceBounds(Lowering& L, const OnnxNode& n, std::vector<int64_t>* starts, std::vector<int64_t>* ends,
                 std::vector<int64_t>* axes, std::vector<int64_t>* steps) {
  // steps stays empty on this path, which keptBox reads as a step of 1 everywhere.
  if (L.opset() < 10) {
    *starts = attrInts(n, "starts", {});
    *ends = attrInts(n, "ends", {});
    *axes = attrInts(n, "axes", {});
  } else {
    // Listed in the order of inputs 1 to 4, input 0 being the data. An omitted optional input
    // leaves its list empty.
    std::vector<int64_t>* lists[] = {starts, ends, axes, steps};
    for (size_t k = 1; k <= 4; ++k) {
      if (!L.has(n, k)) continue;
      const int c = L.in(n, k);
      if (c < 0) return false;
      if (!L.val(c).isConst) return L.fail("Slice: bounds not constant");
      *lists[k - 1] = ints(L.val(c));
    }
  }
  // Without axes the bounds apply to the leading axes in order.
  if (axes->empty())
    for (size_t k = 0; k < starts->size(); ++k) axes->push_back(int64_t(k));
  if (starts->size() != ends->size() || axes->size() != starts->size() ||
      (!steps->empty() && steps->size() != starts->size()))
    return L.fail("Slice: bounds of different lengths");
  return true;
}

// The kept box of a tensor of shape `in`: [lo, hi) along each axis (steps of
// 1 only).
bool keptBox(Lowering& L, const OnnxNode& n, const Shape& in, std::vector<int64_t>* lo, std::vector<int64_t>* hi) {
  std::vector<int64_t> starts, ends, axes, steps;
  if (!sliceBounds(L, n, &starts, &ends, &axes, &steps)) return false;
  const size_t r = in.size();
  // Starts from the full box, so axes the node does not name are kept whole.
  lo->assign(r, 0);
  hi->assign(in.begin(), in.end());
  for (size_t k = 0; k < axes.size(); ++k) {
    int64_t a = axes[k] < 0 ? axes[k] + int64_t(r) : axes[k];
    if (a < 0 || a >= int64_t(r)) return L.fail("Slice: axis");
    if (!steps.empty() && steps[k] != 1) return L.fail("Slice: steps");
    const int64_t d = in[size_t(a)];
    // Negative bounds count from the end, then everything is limited to [0, d]. With d = 10, -3
    // becomes 7, -20 becomes 0 and INT64_MAX becomes 10; d is added only to negative values, so
    // such a large end cannot overflow. An end before its start is raised to the start, giving an
    // empty range rather than a negative extent.
    auto clampTo = [d](int64_t x) { return std::min(std::max<int64_t>(x < 0 ? x + d : x, 0), d); };
    (*lo)[size_t(a)] = clampTo(starts[k]);
    (*hi)[size_t(a)] = std::max(clampTo(ends[k]), (*lo)[size_t(a)]);
  }
  return true;
}

// A constant's kept elements in row-major order.
bool foldSlice(Lowering& L, const OnnxNode& n, const Val& x, const std::vector<int64_t>& lo, const Shape& out) {
  const size_t r = out.size();
  const std::vector<float> f = floats(x);
  std::vector<float> rf;
  std::vector<int64_t> ri;
  std::vector<int64_t> idx(r, 0);
  for (int64_t e = 0; e < countOf(out); ++e) {
    int64_t off = 0;
    // Row-major offset built axis by axis. For shape {3,4}, lo {1,2} and idx {0,1}: 1 + 0 = 1,
    // then 1 * 4 + 2 + 1 = 7.
    for (size_t k = 0; k < r; ++k) off = off * x.shape[k] + lo[k] + idx[k];
    if (x.isInt) ri.push_back(x.i[size_t(off)]);
    else rf.push_back(f[size_t(off)]);
    // Advances idx like an odometer: the last axis moves fastest, and an axis that reaches its
    // extent returns to 0 and carries into the one before.
    for (size_t k = r; k-- > 0;) {
      if (++idx[k] < out[k]) break;
      idx[k] = 0;
    }
  }
  return L.setOut(n, x.isInt ? L.intConst(out, ri) : L.floatConst(out, rf));
}

// Slice with constant bounds (step 1): a glue copy of the kept box, in the
// tensor's own layout; of constants, folded.
bool slice(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0);
  if (v < 0) return false;
  const Val& x = L.val(v);
  std::vector<int64_t> lo, hi;
  if (!keptBox(L, n, x.shape, &lo, &hi)) return false;
  const size_t r = x.shape.size();
  Shape out(r);
  for (size_t k = 0; k < r; ++k) out[k] = hi[k] - lo[k];
  // Checked before the fold, so an empty result is turned down for constants as well as tensors.
  if (countOf(out) == 0) return L.fail("Slice: empty result");
  if (x.isConst) return foldSlice(L, n, x, lo, out);
  // Physical box: axis k of the storage holds logical axis perm[k].
  const std::vector<size_t> src = L.storage(x.storage).dims;
  std::vector<size_t> first(r), count(r);
  for (size_t k = 0; k < r; ++k) {
    // Taking channels from 1 on in channels-last storage turns lo = {0,1,0,0} into first =
    // {0,0,0,1}.
    first[k] = size_t(lo[size_t(x.perm[k])]);
    count[k] = size_t(out[size_t(x.perm[k])]);
  }
  Glue glue = [src, first, count](const std::vector<const float*>& i, float* o) {
    copyBox(i[0], src, first, count, o);
  };
  return L.setOut(n, L.emitGlue({x.storage}, out, x.perm, glue));
}

}  // namespace

// Squeeze with Unsqueeze, and Identity with Dropout, share one builder each, so those builders
// must rely on n.op wherever the operations differ.
void addShapeOperators(OperatorTable* table) {
  table->insert({
      {"Flatten", &flatten},
      {"Reshape", &reshape},
      {"Squeeze", &squeeze},
      {"Unsqueeze", &squeeze},
      {"Transpose", &transpose},
      {"Identity", &alias},
      {"Dropout", &alias},
      {"Concat", &concat},
      {"Pad", &pad},
      {"Slice", &slice},
  });
}

}  // namespace xnn
}  // namespace VYNTRX
