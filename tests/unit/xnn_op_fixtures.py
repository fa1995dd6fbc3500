#!/usr/bin/env python3
"""Writes one small ONNX graph per operator form the runtime's XNNPACK
lowering builds, with its input and the output numpy computes for it, for the
operator fixture tests (runtime_xnn_<family>_test.cpp), which run each graph
on the XNNPACK path and on OpenCV and compare both with numpy's answer.

    xnn_op_fixtures.py OUTDIR              writes OUTDIR/<family>/<fixture>.trx
                                           and .ref, and OUTDIR/<family>/fixtures.txt
    xnn_op_fixtures.py --coverage SRCDIR   fails unless every operator the
                                           builders register (SRCDIR/XnnOps*.cpp)
                                           has a fixture here

A .ref file holds the inputs and the expected outputs: int32 count, then per
tensor int32 name length, the name, int32 rank, int32 extents and the
float32 elements (little-endian). fixtures.txt lists "fixture operator oracle",
one a line. Graphs are written at build time, never kept.

Most operators come in two forms: on the graph input as it arrives
(logical order) and after a 1x1 convolution, whose output the lowering keeps
channels last, so that each builder is checked in both layouts.
"""
import os
import re
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import xnn_models

RNG = np.random.default_rng(25)


def rand(*shape, lo=-1.0, hi=1.0):
    return RNG.uniform(lo, hi, shape).astype(np.float32)


# ---------------------------------------------------------------- numpy references


def conv2d(x, w, b=None, strides=(1, 1), pads=(0, 0, 0, 0), dil=(1, 1), group=1):
    """ONNX Conv; pads are top, left, bottom, right."""
    n, c, h, wd = x.shape
    o, gin, kh, kw = w.shape
    xp = np.pad(x, ((0, 0), (0, 0), (pads[0], pads[2]), (pads[1], pads[3])))
    oh = (h + pads[0] + pads[2] - ((kh - 1) * dil[0] + 1)) // strides[0] + 1
    ow = (wd + pads[1] + pads[3] - ((kw - 1) * dil[1] + 1)) // strides[1] + 1
    out = np.zeros((n, o, oh, ow), np.float64)
    per = o // group
    for oc in range(o):
        g = oc // per
        for i in range(kh):
            for j in range(kw):
                patch = xp[:, g * gin:(g + 1) * gin, i * dil[0]:i * dil[0] + strides[0] * oh:strides[0],
                           j * dil[1]:j * dil[1] + strides[1] * ow:strides[1]]
                out[:, oc] += np.einsum("nchw,c->nhw", patch, w[oc, :, i, j])
        if b is not None:
            out[:, oc] += b[oc]
    return out.astype(np.float32)


def pool2d(x, k, strides, pads, mode):
    """ONNX MaxPool / AveragePool (count_include_pad 0); pads top, left, bottom, right."""
    n, c, h, w = x.shape
    fill = -np.inf if mode == "max" else 0.0
    xp = np.pad(x.astype(np.float64), ((0, 0), (0, 0), (pads[0], pads[2]), (pads[1], pads[3])), constant_values=fill)
    ones = np.pad(np.ones((h, w)), ((pads[0], pads[2]), (pads[1], pads[3])))
    oh = (h + pads[0] + pads[2] - k[0]) // strides[0] + 1
    ow = (w + pads[1] + pads[3] - k[1]) // strides[1] + 1
    out = np.zeros((n, c, oh, ow))
    for y in range(oh):
        for z in range(ow):
            win = xp[:, :, y * strides[0]:y * strides[0] + k[0], z * strides[1]:z * strides[1] + k[1]]
            if mode == "max":
                out[:, :, y, z] = win.max(axis=(2, 3))
            else:
                cnt = ones[y * strides[0]:y * strides[0] + k[0], z * strides[1]:z * strides[1] + k[1]].sum()
                out[:, :, y, z] = win.sum(axis=(2, 3)) / cnt
    return out.astype(np.float32)


def pointwise(x, w, b):
    """A 1x1 convolution: the lowering keeps its output channels last."""
    return (np.einsum("nchw,oc->nohw", x, w[:, :, 0, 0]) + b[None, :, None, None]).astype(np.float32)


def softmax(x, axis):
    e = np.exp(x - x.max(axis=axis, keepdims=True))
    return (e / e.sum(axis=axis, keepdims=True)).astype(np.float32)


def nearest(x, fh, fw):
    return x.repeat(fh, axis=2).repeat(fw, axis=3)


# ---------------------------------------------------------------- graphs


class Graph(xnn_models.G):
    """xnn_models.py's graph builder, with output shapes from numpy."""

    def conv(self, x, w, b=None, **attrs):
        ins = [x, self.const(w)] + ([self.const(b)] if b is not None else [])
        return self.op("Conv", ins, **attrs)

    def model(self, inputs, outputs):
        ins = [helper.make_tensor_value_info(n, TensorProto.FLOAT, list(a.shape)) for n, a in inputs.items()]
        for name, t in outputs:
            self.nodes.append(helper.make_node("Identity", [t], [name]))
        graph = helper.make_graph(self.nodes, "fixture", ins, [], self.inits)
        m = helper.make_model(graph, producer_name="vyn-fixture", opset_imports=[helper.make_opsetid("", self.opset)])
        m.ir_version = 7
        # Output shapes are declared from numpy's answer (write_all): shape
        # inference cannot follow a shape computed inside the graph.
        m.graph.output.extend(helper.make_tensor_value_info(name, TensorProto.FLOAT, None) for name, _ in outputs)
        return m


# (family, fixture name, operator, oracle, function returning (model,
# inputs, expected)). The oracle is "opencv" when OpenCV must give numpy's
# answer too, "numpy" for the few forms OpenCV 4.6 computes wrongly.
FIXTURES = []


def fixture(family, op, name=None, oracle="opencv"):
    def register(fn):
        FIXTURES.append((family, name or fn.__name__, op, oracle, fn))
        return fn
    return register


def channels_last_input(g, x):
    """A 1x1 convolution of x (1, 3, H, W) to 4 channels: the lowering keeps
    its output channels last. The graph's value and numpy's."""
    w, b = rand(4, 3, 1, 1), rand(4)
    return g.conv("x", w, b), pointwise(x, w, b)


def unary_forms(family, op, ref, lo=-1.0, hi=1.0, opset=13, **attrs):
    """Fixtures of a one-input operator: on the input, and channels last."""
    def plain():
        g, x = Graph(opset), rand(1, 3, 5, 6, lo=lo, hi=hi)
        return g.model({"x": x}, [("y", g.op(op, ["x"], **attrs))]), {"x": x}, {"y": ref(x)}

    def nhwc():
        g = Graph(opset)
        x = rand(1, 3, 5, 6)
        t, tv = channels_last_input(g, x)
        # Moved into the operator's domain (positive for Sqrt and Log).
        t = g.op("Add", [g.op("Mul", [t, g.const(np.float32((hi - lo) / 8))]), g.const(np.float32((hi + lo) / 2))])
        tv = (tv * np.float32((hi - lo) / 8) + np.float32((hi + lo) / 2)).astype(np.float32)
        return g.model({"x": x}, [("y", g.op(op, [t], **attrs))]), {"x": x}, {"y": ref(tv)}

    fixture(family, op, op.lower() + "_plain")(plain)
    fixture(family, op, op.lower() + "_nhwc")(nhwc)


# ---- convolution and pooling


@fixture("convolution", "Conv")
def conv_plain():
    g, x = Graph(), rand(1, 3, 7, 8)
    w, b = rand(5, 3, 3, 3), rand(5)
    y = g.conv("x", w, b, pads=[1, 1, 1, 1])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": conv2d(x, w, b, pads=(1, 1, 1, 1))}


@fixture("convolution", "Conv")
def conv_depthwise_strided():
    g, x = Graph(), rand(1, 3, 9, 8)
    w, b = rand(6, 1, 3, 3), rand(6)  # depth multiplier 2
    y = g.conv("x", w, b, group=3, strides=[2, 2], pads=[0, 1, 2, 1])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": conv2d(x, w, b, (2, 2), (0, 1, 2, 1), group=3)}


@fixture("convolution", "Conv")
def conv_grouped_dilated():
    g, x = Graph(), rand(1, 4, 8, 8)
    w = rand(6, 2, 3, 3)
    y = g.conv("x", w, group=2, dilations=[2, 2], pads=[2, 1, 2, 3])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": conv2d(x, w, None, pads=(2, 1, 2, 3), dil=(2, 2), group=2)}


@fixture("convolution", "Conv", oracle="numpy")
def conv_dilated_same_upper():
    # OpenCV 4.6 splits the padding of a dilated kernel unevenly: 1 before
    # and 3 after here, where SAME_UPPER asks for 2 and 2.
    g, x = Graph(), rand(1, 4, 8, 8)
    w = rand(3, 4, 3, 3)
    y = g.conv("x", w, dilations=[2, 2], auto_pad="SAME_UPPER")
    # Total padding 4 per axis, half on each side.
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": conv2d(x, w, None, pads=(2, 2, 2, 2), dil=(2, 2))}


@fixture("convolution", "Conv", oracle="numpy")
def conv_strided_same_lower():
    # OpenCV 4.6 puts SAME_LOWER's odd pixel of padding at the end, as
    # SAME_UPPER does.
    g, x = Graph(), rand(1, 3, 7, 8)
    w, b = rand(4, 3, 3, 3), rand(4)
    y = g.conv("x", w, b, strides=[2, 2], auto_pad="SAME_LOWER")
    # Outputs 4 x 4: total padding 2 rows (1, 1) and 1 column (the larger
    # half, 1, before it).
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": conv2d(x, w, b, (2, 2), (1, 1, 1, 0))}


@fixture("convolution", "MaxPool")
def maxpool_padded():
    g, x = Graph(), rand(1, 3, 7, 8)
    y = g.op("MaxPool", ["x"], kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": pool2d(x, (3, 3), (2, 2), (1, 1, 1, 1), "max")}


@fixture("convolution", "AveragePool")
def avgpool_asymmetric():
    g, x = Graph(), rand(1, 3, 7, 8)
    y = g.op("AveragePool", ["x"], kernel_shape=[3, 2], strides=[2, 2], pads=[1, 0, 1, 1])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": pool2d(x, (3, 2), (2, 2), (1, 0, 1, 1), "avg")}


@fixture("convolution", "Gemm")
def gemm_trans_b():
    g, x = Graph(), rand(2, 12)
    w, b = rand(5, 12), rand(5)
    y = g.op("Gemm", ["x", g.const(w), g.const(b)], transB=1)
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": (x @ w.T + b).astype(np.float32)}


@fixture("convolution", "Gemm", oracle="numpy")
def gemm_plain():
    # Weights K x N (transB 0), no bias: OpenCV 4.6 refuses the run.
    g, x = Graph(), rand(3, 6)
    w = rand(6, 4)
    y = g.op("Gemm", ["x", g.const(w)])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": (x @ w).astype(np.float32)}


@fixture("convolution", "Gemm", oracle="numpy")
def gemm_alpha_beta():
    # OpenCV 4.6 ignores alpha and beta (it computes x w^T + b).
    g, x = Graph(), rand(2, 6)
    w, b = rand(3, 6), rand(3)
    y = g.op("Gemm", ["x", g.const(w), g.const(b)], transB=1, alpha=0.5, beta=2.0)
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": (0.5 * (x @ w.T) + 2.0 * b).astype(np.float32)}


@fixture("convolution", "MatMul")
def matmul_batched():
    g, x = Graph(), rand(1, 4, 6)
    w = rand(6, 5)
    y = g.op("MatMul", ["x", g.const(w)])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": (x @ w).astype(np.float32)}


@fixture("convolution", "Resize")
def resize_scales():
    g, x = Graph(opset=11), rand(1, 3, 4, 5)
    y = g.op("Resize", ["x", g.const_node(np.array([], np.float32)), g.const_node(np.array([1, 1, 2, 3], np.float32))],
             mode="nearest", coordinate_transformation_mode="asymmetric", nearest_mode="floor")
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": nearest(x, 2, 3)}


@fixture("convolution", "Resize")
def resize_sizes_nhwc():
    g, x = Graph(opset=11), rand(1, 3, 4, 5)
    t, tv = channels_last_input(g, x)
    y = g.op("Resize", [t, g.const_node(np.array([], np.float32)), g.const_node(np.array([], np.float32)),
                        g.const_node(np.array([1, 4, 8, 10], np.int64))],
             mode="nearest", coordinate_transformation_mode="asymmetric", nearest_mode="floor")
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": nearest(tv, 2, 2)}


@fixture("convolution", "Upsample")
def upsample_nearest():
    g, x = Graph(opset=9), rand(1, 3, 4, 5)
    y = g.op("Upsample", ["x", g.const(np.array([1, 1, 2, 2], np.float32))], mode="nearest")
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": nearest(x, 2, 2)}


# ---- elementwise

BINARY = {
    "Add": np.add, "Sub": np.subtract, "Mul": np.multiply, "Div": np.divide, "Max": np.maximum, "Min": np.minimum,
}


def binary_forms(op, ref):
    def with_channel_const():
        # Tensor (channels last) by a per-channel constant.
        g, x = Graph(), rand(1, 3, 5, 6)
        t, tv = channels_last_input(g, x)
        c = rand(1, 4, 1, 1, lo=0.5, hi=1.5)
        return g.model({"x": x}, [("y", g.op(op, [t, g.const(c)]))]), {"x": x}, {"y": ref(tv, c).astype(np.float32)}

    def const_first():
        # A full constant on the left of the input.
        g, x = Graph(), rand(1, 3, 5, 6, lo=0.5, hi=1.5)
        c = rand(1, 3, 5, 6)
        return g.model({"x": x}, [("y", g.op(op, [g.const(c), "x"]))]), {"x": x}, {"y": ref(c, x).astype(np.float32)}

    def both_nhwc():
        # Two channels-last tensors.
        g, x = Graph(), rand(1, 3, 5, 6)
        t, tv = channels_last_input(g, x)
        w, b = rand(4, 3, 1, 1, lo=0.1, hi=0.5), rand(4, lo=1.0, hi=1.5)  # positive: a divisor
        u = g.conv("x", w, b)
        return g.model({"x": x}, [("y", g.op(op, [t, u]))]), {"x": x}, {"y": ref(tv, pointwise(x, w, b))}

    def two_layouts():
        # The input as it arrives and a channels-last tensor of one shape.
        g, x = Graph(), rand(1, 4, 5, 6, lo=0.5, hi=1.5)
        w, b = rand(4, 4, 1, 1, lo=0.1, hi=0.5), rand(4, lo=1.0, hi=1.5)  # positive: a divisor
        t = g.conv("x", w, b)
        tv = pointwise(x, w, b)
        return g.model({"x": x}, [("y", g.op(op, ["x", t]))]), {"x": x}, {"y": ref(x, tv).astype(np.float32)}

    forms = [(both_nhwc, "both_nhwc"), (two_layouts, "two_layouts")]
    if op not in ("Max", "Min"):  # OpenCV's importer takes two tensors only
        forms += [(with_channel_const, "channel_const"), (const_first, "const_first")]
    for fn, suffix in forms:
        # OpenCV 4.6 divides a constant by a tensor the other way round.
        oracle = "numpy" if (op, suffix) == ("Div", "const_first") else "opencv"
        fixture("elementwise", op, op.lower() + "_" + suffix, oracle=oracle)(fn)


for _op, _ref in BINARY.items():
    binary_forms(_op, _ref)


@fixture("elementwise", "BatchNormalization")
def batchnorm_nhwc():
    g, x = Graph(), rand(1, 3, 5, 6)
    t, tv = channels_last_input(g, x)
    s, b, m, v = rand(4), rand(4), rand(4), rand(4, lo=0.5, hi=1.5)
    y = g.op("BatchNormalization", [t, g.const(s), g.const(b), g.const(m), g.const(v)], epsilon=1e-3)
    r = (tv - m[None, :, None, None]) / np.sqrt(v[None, :, None, None] + 1e-3) * s[None, :, None, None] + \
        b[None, :, None, None]
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": r.astype(np.float32)}


unary_forms("elementwise", "Log", np.log, lo=0.1, hi=2.0)
unary_forms("elementwise", "Exp", np.exp)
unary_forms("elementwise", "Tanh", np.tanh, lo=-2.0, hi=2.0)

# ---- activations and reductions


def sigmoid(x):
    return (1 / (1 + np.exp(-x))).astype(np.float32)


unary_forms("activation", "Relu", lambda x: np.maximum(x, 0))
unary_forms("activation", "Clip", lambda x: np.clip(x, -0.3, 0.6), opset=10, min=-0.3, max=0.6)
unary_forms("activation", "Sigmoid", sigmoid, lo=-3.0, hi=3.0)
unary_forms("activation", "Abs", np.abs)
unary_forms("activation", "Neg", np.negative)
unary_forms("activation", "Floor", np.floor, lo=-3.0, hi=3.0)
unary_forms("activation", "Ceil", np.ceil, lo=-3.0, hi=3.0)
unary_forms("activation", "Sqrt", np.sqrt, lo=0.05, hi=2.0)
unary_forms("activation", "HardSwish", lambda x: x * np.clip(x / 6 + 0.5, 0, 1), lo=-4.0, hi=4.0, opset=14)
unary_forms("activation", "LeakyRelu", lambda x: np.where(x > 0, x, 0.2 * x), alpha=0.2)
unary_forms("activation", "Elu", lambda x: np.where(x > 0, x, 0.7 * (np.exp(x) - 1)), alpha=0.7)


@fixture("activation", "Relu")
def relu_fused_into_conv():
    g, x = Graph(), rand(1, 3, 5, 6)
    w, b = rand(4, 3, 3, 3), rand(4)
    y = g.op("Relu", [g.conv("x", w, b, pads=[1, 1, 1, 1])])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": np.maximum(conv2d(x, w, b, pads=(1, 1, 1, 1)), 0)}


@fixture("activation", "PRelu")
def prelu_per_channel():
    g, x = Graph(), rand(1, 3, 5, 6)
    t, tv = channels_last_input(g, x)
    s = rand(4, 1, 1)
    y = g.op("PRelu", [t, g.const(s)])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": np.where(tv > 0, tv, s[None] * tv).astype(np.float32)}


@fixture("activation", "Softmax")
def softmax_channels():
    g, x = Graph(), rand(1, 3, 5, 6)
    t, tv = channels_last_input(g, x)
    return g.model({"x": x}, [("y", g.op("Softmax", [t], axis=1))]), {"x": x}, {"y": softmax(tv, 1)}


@fixture("activation", "Softmax")
def softmax_last_axis():
    g, x = Graph(), rand(2, 7, lo=-3.0, hi=3.0)
    return g.model({"x": x}, [("y", g.op("Softmax", ["x"], axis=-1))]), {"x": x}, {"y": softmax(x, 1)}


@fixture("activation", "GlobalAveragePool")
def global_average_pool():
    g, x = Graph(), rand(1, 3, 5, 6)
    return (g.model({"x": x}, [("y", g.op("GlobalAveragePool", ["x"]))]), {"x": x},
            {"y": x.mean(axis=(2, 3), keepdims=True).astype(np.float32)})


@fixture("activation", "GlobalMaxPool")
def global_max_pool_nhwc():
    g, x = Graph(), rand(1, 3, 5, 6)
    t, tv = channels_last_input(g, x)
    return (g.model({"x": x}, [("y", g.op("GlobalMaxPool", [t]))]), {"x": x},
            {"y": tv.max(axis=(2, 3), keepdims=True)})


# ---- shape and layout


@fixture("shape", "Flatten")
def flatten_nhwc():
    # The flattened order is NCHW's: a channels-last tensor is re-laid.
    g, x = Graph(), rand(1, 3, 4, 5)
    t, tv = channels_last_input(g, x)
    return g.model({"x": x}, [("y", g.op("Flatten", [t], axis=1))]), {"x": x}, {"y": tv.reshape(1, -1)}


@fixture("shape", "Reshape")
def reshape_zero_and_infer():
    g, x = Graph(), rand(1, 3, 4, 5)
    y = g.op("Reshape", ["x", g.const_node(np.array([0, -1, 10], np.int64))])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": x.reshape(1, 6, 10)}


@fixture("shape", "Squeeze")
def squeeze_axes():
    g, x = Graph(opset=11), rand(1, 3, 1, 5)  # OpenCV 4.6 reads axes only as an attribute
    y = g.op("Squeeze", ["x"], axes=[0, 2])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": x.reshape(3, 5)}


@fixture("shape", "Squeeze")
def squeeze_nhwc():
    # Squeezing the rows of a channels-last tensor of height 1.
    g, x = Graph(opset=11), rand(1, 3, 1, 6)
    t, tv = channels_last_input(g, x)
    y = g.op("Squeeze", [t], axes=[2])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": tv.reshape(1, 4, 6)}


@fixture("shape", "Unsqueeze")
def unsqueeze_axes():
    g, x = Graph(), rand(3, 5)
    y = g.op("Unsqueeze", ["x", g.const_node(np.array([2], np.int64))])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": x.reshape(3, 5, 1)}


@fixture("shape", "Unsqueeze")
def unsqueeze_attribute_nhwc():
    g, x = Graph(opset=11), rand(1, 3, 4, 5)
    t, tv = channels_last_input(g, x)
    y = g.op("Unsqueeze", [t], axes=[2])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": tv.reshape(1, 4, 1, 4, 5)}


@fixture("shape", "Transpose")
def transpose_plain():
    g, x = Graph(), rand(1, 3, 4, 5)
    y = g.op("Transpose", ["x"], perm=[0, 2, 3, 1])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": x.transpose(0, 2, 3, 1).copy()}


@fixture("shape", "Transpose")
def transpose_nhwc():
    g, x = Graph(), rand(1, 3, 4, 5)
    t, tv = channels_last_input(g, x)
    y = g.op("Transpose", [t], perm=[0, 3, 1, 2])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": tv.transpose(0, 3, 1, 2).copy()}


@fixture("shape", "Identity")
def identity_between():
    g, x = Graph(), rand(1, 3, 4, 5)
    y = g.op("Relu", [g.op("Identity", ["x"])])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": np.maximum(x, 0)}


@fixture("shape", "Dropout")
def dropout_inference():
    g, x = Graph(opset=12), rand(1, 3, 4, 5)
    t, tv = channels_last_input(g, x)
    y = g.op("Relu", [g.op("Dropout", [t])])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": np.maximum(tv, 0)}


@fixture("shape", "Concat")
def concat_tensors_nhwc():
    g, x = Graph(), rand(1, 3, 4, 5)
    t, tv = channels_last_input(g, x)
    y = g.op("Concat", [t, "x", t], axis=1)
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": np.concatenate([tv, x, tv], axis=1)}


@fixture("shape", "Concat")
def concat_as_pad():
    # A tensor between blocks of zeros: a constant pad.
    g, x = Graph(), rand(1, 3, 4, 5)
    t, tv = channels_last_input(g, x)
    z = np.zeros((1, 2, 4, 5), np.float32)
    y = g.op("Concat", [g.const(z), t, g.const(z[:, :1])], axis=1)
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": np.concatenate([z, tv, z[:, :1]], axis=1)}


@fixture("shape", "Pad")
def pad_constant_nhwc():
    g, x = Graph(), rand(1, 3, 4, 5)
    t, tv = channels_last_input(g, x)
    pads = np.array([0, 1, 2, 0, 0, 0, 1, 3], np.int64)
    y = g.op("Pad", [t, g.const_node(pads), g.const(np.float32(0.25))])
    r = np.pad(tv, ((0, 0), (1, 0), (2, 1), (0, 3)), constant_values=0.25)
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": r}


@fixture("shape", "Slice")
def slice_plain_negative():
    g, x = Graph(), rand(1, 3, 6, 7)
    y = g.op("Slice", ["x", g.const_node(np.array([1, -5], np.int64)), g.const_node(np.array([3, -1], np.int64)),
                       g.const_node(np.array([2, 3], np.int64))])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": x[:, :, 1:3, -5:-1].copy()}


@fixture("shape", "Slice")
def slice_nhwc_rows():
    g, x = Graph(), rand(1, 3, 6, 7)
    t, tv = channels_last_input(g, x)
    # Channels, then rows, of a channels-last tensor; an end past the extent.
    y = g.op("Slice", [t, g.const_node(np.array([1, 2], np.int64)), g.const_node(np.array([4, 100], np.int64)),
                       g.const_node(np.array([1, 2], np.int64))])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": tv[:, 1:4, 2:].copy()}


# The constant arithmetic of shapes: each folded while lowering, so each
# fixture uses it to shape a computed tensor.


@fixture("shape", "Constant")
def constant_operand():
    g, x = Graph(), rand(1, 3, 4, 5)
    c = rand(1, 3, 1, 1)
    y = g.op("Add", ["x", g.const_node(c)])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": (x + c).astype(np.float32)}


@fixture("shape", "ConstantOfShape")
def constant_of_shape_operand():
    g, x = Graph(), rand(1, 3, 4, 5)
    c = g.op("ConstantOfShape", [g.const_node(np.array([1, 3, 4, 5], np.int64))],
             value=numpy_helper.from_array(np.array([0.5], np.float32)))
    y = g.op("Mul", ["x", c])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": (x * 0.5).astype(np.float32)}


@fixture("shape", "Shape")
def shape_into_reshape():
    # Reshape to (N, C, -1) with N and C read from the input's shape.
    g, x = Graph(), rand(1, 3, 4, 5)
    s = g.op("Shape", ["x"])
    nc = g.op("Slice", [s, g.const_node(np.array([0], np.int64)), g.const_node(np.array([2], np.int64))])
    target = g.op("Concat", [nc, g.const_node(np.array([-1], np.int64))], axis=0)
    y = g.op("Reshape", ["x", target])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": x.reshape(1, 3, 20)}


@fixture("shape", "Gather")
def gather_into_reshape():
    g, x = Graph(), rand(1, 3, 4, 5)
    s = g.op("Shape", ["x"])
    c = g.op("Gather", [s, g.const_node(np.array([1], np.int64))], axis=0)
    target = g.op("Concat", [c, g.const_node(np.array([-1], np.int64))], axis=0)
    y = g.op("Reshape", ["x", target])
    return g.model({"x": x}, [("y", y)]), {"x": x}, {"y": x.reshape(3, 20)}


@fixture("shape", "Cast")
def cast_float_and_shape():
    # A Cast of the tensor to float is a no-op; a Cast of a shape is folded.
    g, x = Graph(), rand(1, 3, 4, 5)
    s = g.op("Cast", [g.op("Cast", [g.op("Shape", ["x"])], to=TensorProto.FLOAT)], to=TensorProto.INT64)
    y = g.op("Reshape", [g.op("Cast", ["x"], to=TensorProto.FLOAT), s])
    return g.model({"x": x}, [("y", g.op("Relu", [y]))]), {"x": x}, {"y": np.maximum(x, 0)}


# ---------------------------------------------------------------- files


def write_ref(path, inputs, outputs):
    with open(path, "wb") as f:
        for group in (inputs, outputs):
            f.write(struct.pack("<i", len(group)))
            for name, a in group.items():
                a = np.ascontiguousarray(a, np.float32)
                f.write(struct.pack("<i", len(name)) + name.encode())
                f.write(struct.pack("<i", a.ndim) + struct.pack("<%di" % a.ndim, *a.shape))
                f.write(a.astype("<f4").tobytes())


def write_all(out):
    manifests = {}
    for family, name, op, oracle, make in FIXTURES:
        folder = os.path.join(out, family)
        os.makedirs(folder, exist_ok=True)
        model, inputs, expected = make()
        for v in model.graph.output:
            v.CopyFrom(helper.make_tensor_value_info(v.name, TensorProto.FLOAT, list(expected[v.name].shape)))
        onnx.checker.check_model(model)
        path = os.path.join(folder, name)
        onnx.save(model, path + ".trx.tmp")
        os.replace(path + ".trx.tmp", path + ".trx")
        write_ref(path + ".ref", inputs, expected)
        manifests.setdefault(family, []).append("%s %s %s\n" % (name, op, oracle))
    for family, lines in manifests.items():
        with open(os.path.join(out, family, "fixtures.txt"), "w") as f:
            f.writelines(lines)


def coverage(src):
    registered = set()
    for name in sorted(os.listdir(src)):
        if name.startswith("XnnOps") and name.endswith(".cpp"):
            with open(os.path.join(src, name)) as f:
                registered |= set(re.findall(r'\{"(\w+)", &\w+\}', f.read()))
    covered = {op for _, _, op, _, _ in FIXTURES}
    missing, unknown = sorted(registered - covered), sorted(covered - registered)
    print("%d operators registered, %d with fixtures" % (len(registered), len(registered & covered)))
    if missing:
        print("no fixture: " + " ".join(missing))
    if unknown:
        print("fixtures of operators no builder registers: " + " ".join(unknown))
    return 1 if missing or unknown or not registered else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--coverage":
        return coverage(argv[2])
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    write_all(argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
