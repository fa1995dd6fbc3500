// Builders of the convolution and pooling family: Conv, MaxPool,
// AveragePool, the dense products (Gemm, MatMul) and nearest upsampling
// (Resize, Upsample), all XNNPACK nodes on channels-last tensors (the dense
// ones on the logical order).
#include "runtime/XnnLowering.h"

namespace VYNTRX {
namespace xnn {
namespace {

// An XNNPACK fully connected node: input [..., K] times the N x K weights
// `w` (row o holds output o's K weights) plus `bias` (N values).
Define fullyConnected(int64_t N, int64_t K, const Data& w, const Data& bias) {
  const std::vector<size_t> wd = {size_t(N), size_t(K)}, bd = {size_t(N)};
  // The closure copies the shared pointers, which keeps the weights and bias alive as long as the
  // step's Define exists.
  return [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
    uint32_t wid, bid;
    xnn_status st = defineStatic(g, wd, w, &wid);
    if (st == xnn_status_success) st = defineStatic(g, bd, bias, &bid);
    if (st != xnn_status_success) return st;
    return xnn_define_fully_connected(g, lo, hi, i[0], wid, bid, o, 0);
  };
}

// Kernel extents, strides and dilations must be at least 1, and small
// enough that the arithmetic on them stays exact.
bool positive(const std::vector<int64_t>& v) {
  // The upper limit of 2^20 keeps a product of two such numbers within 2^40, far inside int64.
  for (int64_t x : v)
    if (x < 1 || x > (int64_t(1) << 20)) return false;
  return true;
}

// Fills `pads` in ONNX order: top, left, bottom, right. Expects a 4-D logical shape and two
// entries each in kernel, strides and dil, with strides at least 1 because it divides by them.
bool padsFor(Lowering& L, const OnnxNode& n, const Shape& x, const std::vector<int64_t>& kernel,
                       const std::vector<int64_t>& strides, const std::vector<int64_t>& dil,
                       std::vector<int64_t>* pads) {
  const std::string autoPad = attrString(n, "auto_pad");
  *pads = attrInts(n, "pads", {0, 0, 0, 0});
  if (pads->size() != 4) return L.fail(n.op + ": pads of rank other than 2-D");
  for (int64_t p : *pads)
    if (p < 0 || p > (int64_t(1) << 20)) return L.fail(n.op + ": pads out of range");
  // Explicit pads apply only when auto_pad is unset; the modes below replace them.
  if (autoPad.empty() || autoPad == "NOTSET") return true;
  if (autoPad == "VALID") {
    pads->assign(4, 0);
    return true;
  }
  if (autoPad != "SAME_UPPER" && autoPad != "SAME_LOWER") return L.fail(n.op + ": auto_pad " + autoPad);
  for (int k = 0; k < 2; ++k) {
    // SAME asks for the input extent divided by the stride, rounded up: 224 with stride 2 gives
    // 112, and 225 gives 113.
    const int64_t in = x[2 + k], out = (in + strides[k] - 1) / strides[k];
    // This is how far the last window reaches past the input. With in = 224, stride 2 and kernel 3
    // it is 111 * 2 + 2 + 1 - 224 = 1. It would be negative when the stride skips the end of the
    // input, hence the limit at 0.
    const int64_t total = std::max<int64_t>(0, (out - 1) * strides[k] + (kernel[k] - 1) * dil[k] + 1 - in);
    // An odd total cannot be split evenly. SAME_UPPER puts the extra pixel at the bottom or right
    // (entry k + 2), SAME_LOWER at the top or left (entry k). A total of 1 gives 0 before and 1
    // after for SAME_UPPER.
    const int64_t small = total / 2, large = total - small;
    (*pads)[k] = autoPad == "SAME_UPPER" ? small : large;
    (*pads)[k + 2] = autoPad == "SAME_UPPER" ? large : small;
  }
  return true;
}

// ONNX weights (OIHW, `area` = kh * kw) in XNNPACK's order: OHWI, or for a
// depthwise convolution [O, 1, kh, kw] -> [1, kh, kw, O].
Data packFilter(const std::vector<float>& W, int64_t O, int64_t gin, int64_t area, bool depthwise) {
  // y runs over the kernel's pixels as one flat index, since rows and columns keep their order in
  // both layouts and just the channel axes move.
  auto filter = std::make_shared<std::vector<float>>(W.size() + kSlack, 0.f);
  // With O = 2 and area = 4, pixel 2 of output 1 moves from 1 * 4 + 2 = 6 to 2 * 2 + 1 = 5.
  if (depthwise) {
    for (int64_t o = 0; o < O; ++o)
      for (int64_t y = 0; y < area; ++y) (*filter)[size_t(y * O + o)] = W[size_t(o * area + y)];
  } else {
    // With gin = 3 and area = 9, output 1, input 2, pixel 4 moves from (1 * 3 + 2) * 9 + 4 = 49 to
    // (9 + 4) * 3 + 2 = 41.
    for (int64_t o = 0; o < O; ++o)
      for (int64_t i = 0; i < gin; ++i)
        for (int64_t y = 0; y < area; ++y)
          (*filter)[size_t((o * area + y) * gin + i)] = W[size_t((o * gin + i) * area + y)];
  }
  return filter;
}

bool conv(Lowering& L, const OnnxNode& n) {
  const int xv = L.in(n, 0), wv = L.in(n, 1);
  if (xv < 0 || wv < 0) return false;
  // These references stay usable while need() adds values below, because the values live in a
  // deque that grows at its end.
  const Val &x = L.val(xv), &w = L.val(wv);
  if (x.isConst || !w.isConst || x.shape.size() != 4 || w.shape.size() != 4) return L.fail("Conv: not a 2-D convolution with constant weights");
  const int64_t groups = attrInt(n, "group", 1);
  const int64_t O = w.shape[0], gin = w.shape[1], kh = w.shape[2], kw = w.shape[3], C = x.shape[1];
  // The weights carry the input channels of one group, so gin times groups must give the input's
  // channels, and the outputs must divide evenly among the groups.
  if (groups < 1 || gin * groups != C || O % groups != 0) return L.fail("Conv: channels do not match the weights");
  const std::vector<int64_t> strides = attrInts(n, "strides", {1, 1}), dil = attrInts(n, "dilations", {1, 1});
  if (strides.size() != 2 || dil.size() != 2) return L.fail("Conv: strides or dilations not 2-D");
  if (!positive(strides) || !positive(dil) || kh < 1 || kw < 1) return L.fail("Conv: extents below 1");
  std::vector<int64_t> pads;
  if (!padsFor(L, n, x.shape, {kh, kw}, strides, dil, &pads)) return false;
  for (int64_t v : pads)
    if (v < 0) return L.fail("Conv: negative pads");
  // A window wider than the padded input leaves no output; the span must be
  // tested before dividing (-1 / 3 + 1 would make one output row).
  const int64_t spanH = x.shape[2] + pads[0] + pads[2] - ((kh - 1) * dil[0] + 1);
  const int64_t spanW = x.shape[3] + pads[1] + pads[3] - ((kw - 1) * dil[1] + 1);
  // refuse() and not fail(): no backend can run such a window, so the refusal has to be final.
  if (spanH < 0 || spanW < 0) return L.refuse("Conv: window larger than the input");
  // For an extent of 224 with pads 1 and 1, kernel 3 and stride 2, the span is 224 + 2 - 3 = 223
  // and the output is 223 / 2 + 1 = 112.
  const int64_t oh = spanH / strides[0] + 1, ow = spanW / strides[1] + 1;
  // Without a bias input the zeros stay, so the Define below can pass a bias tensor in both cases.
  auto bias = std::make_shared<std::vector<float>>(static_cast<size_t>(O) + kSlack, 0.f);
  if (L.has(n, 2)) {
    const int bv = L.in(n, 2);
    if (bv < 0) return false;
    if (!L.val(bv).isConst || countOf(L.val(bv).shape) != O) return L.fail("Conv: bias not a constant of O values");
    const std::vector<float> b = floats(L.val(bv));
    std::copy(b.begin(), b.end(), bias->begin());
  }
  // Depthwise means one input channel per group. O may be a multiple of C: 32 channels with 64
  // outputs give a depth multiplier of 2. A convolution with one group takes the general path even
  // if it has one channel.
  const bool depthwise = groups > 1 && groups == C && gin == 1;
  const Data filter = packFilter(floats(w), O, gin, kh * kw, depthwise);
  const std::vector<size_t> fdims = depthwise ? std::vector<size_t>{1, size_t(kh), size_t(kw), size_t(O)}
                    : std::vector<size_t>{size_t(O), size_t(kh), size_t(kw), size_t(gin)};
  // This may emit a transpose or a reshape, so it has to run before the convolution's own step is
  // emitted. Doing it after the checks avoids adding steps for a node that is refused.
  const int xin = L.need(xv, kNHWC);
  const int src = L.val(xin).storage;
  // XNNPACK pads: top, right, bottom, left; ONNX: top, left, bottom, right.
  const uint32_t pt = uint32_t(pads[0]), pl = uint32_t(pads[1]), pb = uint32_t(pads[2]), pr = uint32_t(pads[3]);
  const uint32_t sh = uint32_t(strides[0]), sw = uint32_t(strides[1]), dh = uint32_t(dil[0]), dw = uint32_t(dil[1]);
  const std::vector<size_t> bdims = {size_t(O)};
  // Runs later, when the subgraph is built, so everything is captured by copy, the packed weights
  // and bias through their shared pointers. lo and hi arrive as arguments because a Relu or Clip
  // can still change them after this builder returns.
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
    uint32_t fid, bid;
    xnn_status st = defineStatic(g, fdims, filter, &fid);
    if (st == xnn_status_success) st = defineStatic(g, bdims, bias, &bid);
    if (st != xnn_status_success) return st;
    if (depthwise)
      return xnn_define_depthwise_convolution_2d(g, pt, pr, pb, pl, uint32_t(kh), uint32_t(kw), sh, sw, dh, dw,
                                                 uint32_t(O / C), size_t(C), lo, hi, i[0], fid, bid, o, 0);
    // XNNPACK wants the channel counts per group: 64 inputs and 128 outputs in 2 groups are passed
    // as 32 and 64.
    return xnn_define_convolution_2d(g, pt, pr, pb, pl, uint32_t(kh), uint32_t(kw), sh, sw, dh, dw, uint32_t(groups),
                                     size_t(gin), size_t(O / groups), lo, hi, i[0], fid, bid, o, 0);
  };
  // Shapes are in logical NCHW order; kNHWC in the next call tells how the result is stored.
  const Shape out = {x.shape[0], O, oh, ow};
  return L.setOut(n, L.emitXnn({src}, out, kNHWC, def, true));
}

bool pool(Lowering& L, const OnnxNode& n) {
  const int xv = L.in(n, 0);
  if (xv < 0) return false;
  const Val& x = L.val(xv);
  if (x.isConst || x.shape.size() != 4) return L.fail(n.op + ": not a 2-D pool");
  const bool isMax = n.op == "MaxPool";
  // XNNPACK's max pool gives values only, so a model that uses the second output is refused. An
  // empty name means the output is unused.
  if (n.outputs.size() > 1 && !n.outputs[1].empty()) return L.fail("MaxPool: indices output");
  const std::vector<int64_t> k = attrInts(n, "kernel_shape", {});
  const std::vector<int64_t> strides = attrInts(n, "strides", {1, 1}), dil = attrInts(n, "dilations", {1, 1});
  if (k.size() != 2 || strides.size() != 2 || dil.size() != 2) return L.fail(n.op + ": not 2-D");
  if (!positive(k) || !positive(strides) || !positive(dil)) return L.fail(n.op + ": extents below 1");
  // XNNPACK does not accept pooling over a single pixel.
  if (k[0] * k[1] < 2) return L.fail(n.op + ": 1x1 window");
  // The average pool node has no dilation parameters.
  if (!isMax && (dil[0] != 1 || dil[1] != 1)) return L.fail("AveragePool: dilations");
  if (attrInt(n, "storage_order", 0) != 0) return L.fail("MaxPool: storage order");
  std::vector<int64_t> pads;
  if (!padsFor(L, n, x.shape, k, strides, dil, &pads)) return false;
  const bool padded = pads[0] || pads[1] || pads[2] || pads[3];
  // XNNPACK's average pool divides by the window's pixels inside the input;
  // ONNX's count_include_pad=1 divides every window by its full size.
  const bool countPad = !isMax && padded && attrInt(n, "count_include_pad", 0) != 0;
  int64_t out[2];
  for (int a = 0; a < 2; ++a) {
    const int64_t span = x.shape[2 + a] + pads[a] + pads[a + 2] - ((k[a] - 1) * dil[a] + 1);
    if (span < 0) return L.refuse(n.op + ": window larger than the input");
    out[a] = span / strides[a] + 1;
    // Rounding up matters only when the stride does not divide the span. For 112 with kernel 2 and
    // stride 2 the span is 110 and both roundings give 56. With kernel 3 it is 109, the remainder
    // is 1, and the node is refused.
    if (attrInt(n, "ceil_mode", 0) != 0 && span % strides[a] != 0) return L.fail(n.op + ": ceil_mode");
  }
  const int xin = L.need(xv, kNHWC);
  const uint32_t pt = uint32_t(pads[0]), pl = uint32_t(pads[1]), pb = uint32_t(pads[2]), pr = uint32_t(pads[3]);
  const uint32_t kh = uint32_t(k[0]), kw = uint32_t(k[1]), sh = uint32_t(strides[0]), sw = uint32_t(strides[1]);
  const uint32_t dh = uint32_t(dil[0]), dw = uint32_t(dil[1]);
  const Shape shape = {x.shape[0], x.shape[1], out[0], out[1]};
  // The two divisors differ at the borders. A 3x3 window at a corner with pads of 1 covers 4 real
  // pixels: if each is 9, the sum of 36 gives 4 when divided by 9, but 9 when divided by 4.
  if (countPad) {
    // A depthwise convolution whose weights are all 1 / (kh * kw) sums the
    // window with the padding read as 0 and divides by its full size.
    const int64_t C = x.shape[1];
    // The weights are equal, so they need no reordering by packFilter; the buffer just has to hold
    // one kernel per channel.
    auto filter = std::make_shared<std::vector<float>>(size_t(C * k[0] * k[1]) + kSlack,
                                                       1.f / float(k[0] * k[1]));
    auto bias = std::make_shared<std::vector<float>>(size_t(C) + kSlack, 0.f);
    const std::vector<size_t> fd = {1, size_t(k[0]), size_t(k[1]), size_t(C)}, bd = {size_t(C)};
    // Dilation 1 is right here because a dilated AveragePool was refused above. The depth
    // multiplier is 1: each channel is averaged on its own.
    Define conv = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
      uint32_t fid, bid;
      xnn_status st = defineStatic(g, fd, filter, &fid);
      if (st == xnn_status_success) st = defineStatic(g, bd, bias, &bid);
      if (st != xnn_status_success) return st;
      return xnn_define_depthwise_convolution_2d(g, pt, pr, pb, pl, kh, kw, sh, sw, 1, 1, 1, size_t(C), lo, hi, i[0],
                                                 fid, bid, o, 0);
    };
    return L.setOut(n, L.emitXnn({L.val(xin).storage}, shape, kNHWC, conv, true));
  }
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
    if (isMax) return xnn_define_max_pooling_2d(g, pt, pr, pb, pl, kh, kw, sh, sw, dh, dw, lo, hi, i[0], o, 0);
    // Reached for windows without padding, where both divisors agree, or when padding is not to be
    // counted.
    return xnn_define_average_pooling_2d(g, pt, pr, pb, pl, kh, kw, sh, sw, lo, hi, i[0], o, 0);
  };
  return L.setOut(n, L.emitXnn({L.val(xin).storage}, shape, kNHWC, def, true));
}


bool gemm(Lowering& L, const OnnxNode& n) {
  const int av = L.in(n, 0), bv = L.in(n, 1);
  if (av < 0 || bv < 0) return false;
  const Val &a = L.val(av), &b = L.val(bv);
  if (a.isConst || !b.isConst || a.shape.size() != 2 || b.shape.size() != 2) return L.fail("Gemm: not a tensor times constant weights");
  if (attrInt(n, "transA", 0) != 0) return L.fail("Gemm: transA");
  const bool transB = attrInt(n, "transB", 0) != 0;
  const float alpha = attrFloat(n, "alpha", 1.f), beta = attrFloat(n, "beta", 1.f);
  // K is the number of inputs and N the number of outputs per row; transB says which axis of B is
  // which.
  const int64_t K = a.shape[1], N = transB ? b.shape[0] : b.shape[1];
  if ((transB ? b.shape[1] : b.shape[0]) != K) return L.fail("Gemm: inner extents differ");
  const std::vector<float> B = floats(b);
  auto w = std::make_shared<std::vector<float>>(size_t(N * K) + kSlack, 0.f);
  // Alpha is folded into the weights, so it costs nothing at run time. A transposed B already has
  // one row per output. Otherwise columns are gathered: for K = 2, N = 3 and B = 1..6, output 1
  // takes B[1] = 2 and B[4] = 5.
  for (int64_t o = 0; o < N; ++o)
    for (int64_t i = 0; i < K; ++i) (*w)[size_t(o * K + i)] = alpha * (transB ? B[size_t(o * K + i)] : B[size_t(i * N + o)]);
  auto bias = std::make_shared<std::vector<float>>(size_t(N) + kSlack, 0.f);
  if (L.has(n, 2)) {
    const int cv = L.in(n, 2);
    if (cv < 0) return false;
    const Val& c = L.val(cv);
    if (!c.isConst) return L.fail("Gemm: bias not constant");
    Shape full;
    // The bias has to be the same for each row of the batch, as the node holds N values. Shapes
    // {}, {1}, {N} and {1, N} pass, while one bias per row is refused.
    if (!broadcastShape(c.shape, {1, N}, &full) || full != Shape{1, N}) return L.fail("Gemm: bias varies along rows");
    const std::vector<float> cb = expand(floats(c), c.shape, {1, N});
    // Beta is folded in as well; expand has already repeated a scalar bias N times.
    for (int64_t o = 0; o < N; ++o) (*bias)[size_t(o)] = beta * cb[size_t(o)];
  }
  // The dense node multiplies along the last physical axis, so the input must be in logical order.
  const int x = L.need(av, identity(2));
  const Define def = fullyConnected(N, K, w, bias);
  return L.setOut(n, L.emitXnn({L.val(x).storage}, {a.shape[0], N}, identity(2), def, true));
}

bool matmul(Lowering& L, const OnnxNode& n) {
  const int av = L.in(n, 0), bv = L.in(n, 1);
  if (av < 0 || bv < 0) return false;
  const Val &a = L.val(av), &b = L.val(bv);
  // The left side may have more than two axes. The leading ones act as a batch: [2, 5, K] times
  // [K, N] gives [2, 5, N].
  if (a.isConst || !b.isConst || a.shape.size() < 2 || b.shape.size() != 2) return L.fail("MatMul: not a tensor times a constant matrix");
  const int64_t K = b.shape[0], N = b.shape[1];
  if (a.shape.back() != K) return L.fail("MatMul: inner extents differ");
  const std::vector<float> B = floats(b);
  auto w = std::make_shared<std::vector<float>>(size_t(N * K) + kSlack, 0.f);
  // B is stored as K x N, while the node wants one row of K weights per output, so this is a
  // transpose.
  for (int64_t o = 0; o < N; ++o)
    for (int64_t i = 0; i < K; ++i) (*w)[size_t(o * K + i)] = B[size_t(i * N + o)];
  // MatMul has no bias, but fullyConnected defines one, so zeros are passed.
  auto bias = std::make_shared<std::vector<float>>(size_t(N) + kSlack, 0.f);
  const Perm plain = identity(a.shape.size());
  const int x = L.need(av, plain);
  Shape out = a.shape;
  out.back() = N;
  const Define def = fullyConnected(N, K, w, bias);
  return L.setOut(n, L.emitXnn({L.val(x).storage}, out, plain, def, true));
}


// The scale factors of a Resize or Upsample: constant scales (input 1
// before opset 11, else 2) or whole multiples given as sizes (input 3).
bool resizeScales(Lowering& L, const OnnxNode& n, const Val& x, std::vector<float>* scales) {
  // From opset 11 on, input 1 of Resize is the region of interest and the scales move to input 2.
  const size_t scaleInput = (n.op == "Upsample" || L.opset() < 11) ? 1 : 2;
  if (L.has(n, scaleInput)) {
    const int sv = L.in(n, scaleInput);
    if (sv < 0) return false;
    if (!L.val(sv).isConst) return L.fail(n.op + ": scales not constant");
    *scales = floats(L.val(sv));
  }
  // A model that gives sizes can leave the scales input present but empty, so the test is on the
  // data and not on the input's presence.
  if (scales->empty() && L.has(n, 3)) {
    const int zv = L.in(n, 3);
    if (zv < 0) return false;
    if (!L.val(zv).isConst) return L.fail(n.op + ": sizes not constant");
    const std::vector<int64_t> sizes = ints(L.val(zv));
    if (sizes.size() != 4) return L.fail(n.op + ": sizes");
    for (size_t k = 0; k < 4; ++k) {
      // Integer division below would hide a remainder. Sizes [1, 8, 64, 64] over [1, 8, 32, 32]
      // give the scales 1, 1, 2, 2; a size of 48 over 32 is refused.
      if (sizes[k] % x.shape[k] != 0) return L.fail(n.op + ": size not a whole multiple");
      scales->push_back(float(sizes[k] / x.shape[k]));
    }
  }
  // With neither scales nor sizes the list stays empty, and the caller refuses it by its length.
  return true;
}

// Nearest-neighbour upsampling by whole factors (the decoders' "Resize
// nearest, asymmetric, floor"): a deconvolution of each channel with a
// kernel of ones, stride the factor, which copies every pixel into its
// block exactly. The snapshot of XNNPACK has no nearest resize of its own.
bool resize(Lowering& L, const OnnxNode& n) {
  const int v = L.in(n, 0);
  if (v < 0) return false;
  const Val& x = L.val(v);
  if (x.isConst || x.shape.size() != 4) return L.fail(n.op + ": not of a 4-D tensor");
  std::string mode = attrString(n, "mode");
  if (mode.empty()) mode = "nearest";
  if (mode != "nearest") return L.fail(n.op + ": mode " + mode);
  std::string transform = attrString(n, "coordinate_transformation_mode");
  // Upsample, and Resize before opset 11, have no attributes for the coordinate transformation or
  // the rounding, so the behaviour is set here.
  if (n.op == "Upsample" || L.opset() < 11) transform = "asymmetric";
  // From opset 11 on, an absent attribute means half_pixel, which the test below refuses.
  if (transform.empty()) transform = "half_pixel";
  std::string rounding = attrString(n, "nearest_mode");
  if (n.op == "Upsample" || L.opset() < 11) rounding = "floor";
  if (rounding.empty()) rounding = "round_prefer_floor";
  if (transform != "asymmetric") return L.fail(n.op + ": coordinate transformation " + transform);
  std::vector<float> scales;
  if (!resizeScales(L, n, x, &scales)) return false;
  // Batch and channels must keep their extent; just height and width are scaled.
  if (scales.size() != 4 || scales[0] != 1.f || scales[1] != 1.f) return L.fail(n.op + ": scales");
  int64_t f[2];
  // Height and width are checked separately. On rounding: for factor 2, output pixel 1 maps to
  // 0.5, which round_prefer_floor takes to 0 like floor. For factor 3, output pixel 2 maps to
  // 0.67, which rounds to 1 where floor gives 0.
  for (int k = 0; k < 2; ++k) {
    f[k] = int64_t(scales[2 + k]);
    // Converting back to float exposes a fraction: 2.5 becomes 2, which differs, and is refused.
    if (float(f[k]) != scales[2 + k] || f[k] < 1 || f[k] > 64) return L.fail(n.op + ": scale not a small whole number");
    // floor(x / f) picks the block's source pixel; rounding to nearest
    // agrees with it only for factors up to 2.
    if (rounding != "floor" && !(rounding == "round_prefer_floor" && f[k] <= 2))
      return L.fail(n.op + ": nearest mode " + rounding);
  }
  // A scale of 1 changes nothing, so the output shares the input's value and no step is added.
  if (f[0] == 1 && f[1] == 1) return L.setOut(n, v);
  const int64_t C = x.shape[1];
  const Shape out = {x.shape[0], C, x.shape[2] * f[0], x.shape[3] * f[1]};
  auto ones = std::make_shared<std::vector<float>>(size_t(C * f[0] * f[1]) + kSlack, 1.f);
  auto zeros = std::make_shared<std::vector<float>>(size_t(C) + kSlack, 0.f);
  // One filter per channel with a single input channel each, in the order [C, fh, fw, 1] that the
  // grouped deconvolution expects.
  const std::vector<size_t> kd = {size_t(C), size_t(f[0]), size_t(f[1]), 1}, bd = {size_t(C)};
  const uint32_t fh = uint32_t(f[0]), fw = uint32_t(f[1]);
  const int xin = L.need(v, kNHWC);
  Define def = [=](xnn_subgraph_t g, const std::vector<uint32_t>& i, uint32_t o, float lo, float hi) {
    uint32_t kid, bid;
    xnn_status st = defineStatic(g, kd, ones, &kid);
    if (st == xnn_status_success) st = defineStatic(g, bd, zeros, &bid);
    if (st != xnn_status_success) return st;
    // Kernel and stride are equal, so the blocks neither overlap nor leave gaps, and each output
    // pixel is one source pixel times 1. The extent is (in - 1) * f + f: for 32 and factor 2, 62 +
    // 2 = 64.
    return xnn_define_deconvolution_2d(g, 0, 0, 0, 0, 0, 0, fh, fw, fh, fw, 1, 1, uint32_t(C), 1, 1, lo, hi, i[0],
                                       kid, bid, o, 0);
  };
  return L.setOut(n, L.emitXnn({L.val(xin).storage}, out, kNHWC, def, true));
}

}  // namespace

// The pools share one builder, and so do Resize and Upsample; the builders read n.op where the
// rules differ.
void addConvolutionOperators(OperatorTable* table) {
  table->insert({
      {"Conv", &conv},
      {"MaxPool", &pool},
      {"AveragePool", &pool},
      {"Gemm", &gemm},
      {"MatMul", &matmul},
      {"Resize", &resize},
      {"Upsample", &resize},
  });
}

}  // namespace xnn
}  // namespace VYNTRX
