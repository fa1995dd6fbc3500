#!/usr/bin/env python3
"""Writes small ONNX models, one per operator form the runtime's XNNPACK path
translates, for the test that runs each on both paths and compares.

    xnn_models.py OUTDIR

A model whose file name starts with "opencv_" holds something the XNNPACK
path must refuse (the session then runs on OpenCV); every other one must be
translated. "resize_" models need their input resized before they run. Weights are random with a fixed seed; files are written at build
time, never kept.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

RNG = np.random.default_rng(15)


def w(*shape, scale=0.5):
    return (RNG.standard_normal(shape) * scale).astype(np.float32)


class G:
    def __init__(self, opset=13):
        self.nodes, self.inits, self.opset, self.n = [], [], opset, 0

    def const(self, array, dtype=None):
        self.n += 1
        name = "c%d" % self.n
        self.inits.append(numpy_helper.from_array(np.asarray(array, dtype=dtype or np.float32), name))
        return name

    def const_node(self, array):
        """A constant as a Constant node (shape inference reads those)."""
        self.n += 1
        out = "k%d" % self.n
        self.nodes.append(helper.make_node("Constant", [], [out], value=numpy_helper.from_array(np.asarray(array))))
        return out

    def op(self, op, inputs, **attrs):
        if op == "Conv" and "kernel_shape" not in attrs:  # OpenCV's importer wants it
            weight = next(t for t in self.inits if t.name == inputs[1])
            attrs["kernel_shape"] = list(weight.dims[2:])
        self.n += 1
        out = "t%d" % self.n
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        return out

    def model(self, inputs, outputs):
        ins = [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in inputs]
        for name, out in outputs:
            self.nodes.append(helper.make_node("Identity", [out], [name]))
        # Output shapes as ONNX's shape inference gives them.
        graph = helper.make_graph(self.nodes, "fixture", ins, [], self.inits)
        m = helper.make_model(graph, producer_name="vyn-fixture", opset_imports=[helper.make_opsetid("", self.opset)])
        m.ir_version = 7
        inferred = {v.name: v for v in onnx.shape_inference.infer_shapes(m).graph.value_info}
        m.graph.output.extend(inferred[name] for name, _ in outputs)
        onnx.checker.check_model(m)
        return m


X = [("input", [1, 3, 16, 16])]


def conv_chain():
    g = G(opset=10)  # Clip with attributes: OpenCV 4.6 takes no bounds as inputs
    # 5x5 stride 2 with asymmetric pads (top 1, left 1, bottom 2, right 2), ReLU fused.
    a = g.op("Conv", ["input", g.const(w(8, 3, 5, 5)), g.const(w(8))], strides=[2, 2], pads=[1, 1, 2, 2],
             kernel_shape=[5, 5])
    a = g.op("Relu", [a])
    # Depthwise 3x3 without bias, then a pointwise convolution and a residual add.
    b = g.op("Conv", [a, g.const(w(8, 1, 3, 3))], group=8, pads=[1, 1, 1, 1])
    b = g.op("Conv", [b, g.const(w(8, 8, 1, 1)), g.const(w(8))])
    c = g.op("Add", [a, b])
    c = g.op("Clip", [c], min=-0.5, max=0.75)
    return g.model(X, [("out", c)])


def conv_forms():
    g = G()
    a = g.op("Conv", ["input", g.const(w(6, 3, 3, 3)), g.const(w(6))], dilations=[2, 2], pads=[2, 2, 2, 2])
    b = g.op("Conv", [a, g.const(w(6, 3, 3, 3))], group=2, strides=[2, 1], pads=[0, 1, 2, 1])
    c = g.op("Conv", [b, g.const(w(12, 1, 3, 3)), g.const(w(12))], group=6, auto_pad="SAME_UPPER", strides=[2, 2])
    return g.model(X, [("dilated", a), ("grouped", b), ("multiplier", c)])


def binary_ops():
    g = G()
    a = g.op("Conv", ["input", g.const(w(4, 3, 1, 1)), g.const(w(4))])
    m = g.op("Mul", [a, g.const(w(1, 4, 1, 1))])
    s = g.op("Sub", [g.const(w(1, 4, 16, 16)), m])
    d = g.op("Div", [s, g.const(np.float32(1.5) + np.abs(w(4, 1, 1)))])
    x = g.op("Max", [d, a])
    n = g.op("Min", [x, m])
    return g.model(X, [("mul", m), ("sub", s), ("div", d), ("max", x), ("min", n)])


def pools():
    g = G()
    a = g.op("MaxPool", ["input"], kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])
    b = g.op("AveragePool", ["input"], kernel_shape=[3, 3], strides=[2, 2], pads=[1, 0, 1, 2])
    c = g.op("AveragePool", ["input"], kernel_shape=[4, 4], strides=[4, 4])
    d = g.op("GlobalAveragePool", [c])
    e = g.op("GlobalMaxPool", ["input"])
    return g.model(X, [("max", a), ("avg", b), ("block", c), ("gap", d), ("gmp", e)])


def dense():
    g = G()
    p = g.op("GlobalAveragePool", ["input"])
    f = g.op("Flatten", [p])
    a = g.op("Gemm", [f, g.const(w(10, 3)), g.const(w(10))], transB=1)  # OpenCV 4.6 differs from ONNX for alpha != 1
    b = g.op("Gemm", [f, g.const(w(7, 3))], transB=1, beta=0.0)
    r = g.op("Reshape", [a, g.const_node(np.array([1, 2, 5], np.int64))])
    m = g.op("MatMul", [r, g.const(w(5, 4))])
    return g.model(X, [("gemm", a), ("gemmT", b), ("matmul", m)])


def nhwc_network():
    # A converted TensorFlow network: NHWC input transposed to NCHW, channel
    # padding by concatenating zeros, outputs transposed back and reshaped.
    g = G(opset=12)
    t = g.op("Transpose", ["input"], perm=[0, 3, 1, 2])
    a = g.op("Conv", [t, g.const(w(4, 3, 3, 3)), g.const(w(4))], pads=[1, 1, 1, 1])
    a = g.op("Relu", [a])
    p = g.op("MaxPool", [a], kernel_shape=[2, 2], strides=[2, 2])
    z = g.op("ConstantOfShape", [g.const_node(np.array([1, 4, 8, 8], np.int64))])
    c = g.op("Concat", [p, z], axis=1)
    b = g.op("Conv", [c, g.const(w(8, 8, 1, 1)), g.const(w(8))])
    o = g.op("Add", [b, c])
    o = g.op("Transpose", [o], perm=[0, 2, 3, 1])
    o = g.op("Reshape", [o, g.const_node(np.array([1, 128, 4], np.int64))])
    return g.model([("input", [1, 16, 16, 3])], [("boxes", o)])


def glue_ops():
    g = G()
    a = g.op("Conv", ["input", g.const(w(4, 3, 3, 3)), g.const(w(4))], pads=[1, 1, 1, 1])
    b = g.op("Conv", ["input", g.const(w(2, 3, 1, 1)), g.const(w(2))])
    c = g.op("Concat", [a, b], axis=1)
    d = g.op("Conv", [c, g.const(w(3, 6, 1, 1)), g.const(w(3))])
    # A flatten of a channels-last tensor needs the NCHW order back.
    f = g.op("Flatten", [d])
    e = g.op("Gemm", [f, g.const(w(5, 768)), g.const(w(5))], transB=1)
    # Slices of a channels-last tensor (channels, then rows) and functions
    # XNNPACK lacks.
    sl = g.op("Slice", [d, g.const_node(np.array([1, 2], np.int64)), g.const_node(np.array([3, 12], np.int64)),
                        g.const_node(np.array([1, 2], np.int64))])
    lg = g.op("Log", [g.op("Sigmoid", [sl])])
    ex = g.op("Exp", [g.op("Tanh", [lg])])
    return g.model(X, [("concat", c), ("dense", e), ("slice", sl), ("functions", ex)])


def activations():
    g = G()
    a = g.op("Conv", ["input", g.const(w(4, 3, 3, 3)), g.const(w(4))], pads=[1, 1, 1, 1])
    s = g.op("Sigmoid", [a])
    p = g.op("PRelu", [a, g.const(w(4, 1, 1))])
    lr = g.op("LeakyRelu", [a], alpha=0.2)
    e = g.op("Elu", [a], alpha=0.7)
    sm = g.op("Softmax", [a], axis=1)
    bn = g.op("BatchNormalization", [a, g.const(w(4)), g.const(w(4)), g.const(w(4)), g.const(np.abs(w(4)) + 0.5)],
              epsilon=1e-3)
    pd = g.op("Pad", [a, g.const_node(np.array([0, 1, 2, 0, 0, 0, 1, 3], np.int64)), g.const(np.float32(0.25))])
    return g.model(X, [("sigmoid", s), ("prelu", p), ("leaky", lr), ("elu", e), ("softmax", sm), ("bn", bn),
                       ("pad", pd)])


def upsample():
    # A decoder: nearest 2x upsampling (scales, then sizes) and skip adds.
    g = G(opset=11)
    a = g.op("Conv", ["input", g.const(w(4, 3, 3, 3)), g.const(w(4))], strides=[2, 2], pads=[1, 1, 1, 1])
    b = g.op("Conv", [a, g.const(w(4, 4, 3, 3)), g.const(w(4))], strides=[2, 2], pads=[1, 1, 1, 1])
    roi = g.const_node(np.array([], np.float32))
    up = g.op("Resize", [b, roi, g.const_node(np.array([1, 1, 2, 2], np.float32))], mode="nearest",
              coordinate_transformation_mode="asymmetric", nearest_mode="floor")
    c = g.op("Add", [up, a])
    up2 = g.op("Resize", [c, roi, g.const_node(np.array([], np.float32)),
                          g.const_node(np.array([1, 4, 16, 16], np.int64))], mode="nearest",
               coordinate_transformation_mode="asymmetric", nearest_mode="floor")
    return g.model(X, [("decoded", c), ("full", up2)])


def opencv_lrn():
    g = G()
    a = g.op("Conv", ["input", g.const(w(4, 3, 3, 3)), g.const(w(4))])
    b = g.op("LRN", [a], size=3)
    return g.model(X, [("out", b)])


def opencv_ceil_pool():
    g = G()
    a = g.op("MaxPool", ["input"], kernel_shape=[3, 3], strides=[2, 2], ceil_mode=1)
    return g.model(X, [("out", a)])


def resize_symbolic():
    # Height and width symbolic: the session starts at 1 x 1, which the
    # 3x3 convolution cannot take, and is resized before it runs.
    g = G()
    a = g.op("Conv", ["input", g.const(w(4, 3, 3, 3)), g.const(w(4))])
    b = g.op("GlobalAveragePool", [a])
    return g.model([("input", [1, 3, "h", "w"])], [("out", b)])


MODELS = {
    "conv_chain": conv_chain,
    "conv_forms": conv_forms,
    "binary_ops": binary_ops,
    "pools": pools,
    "dense": dense,
    "nhwc_network": nhwc_network,
    "glue_ops": glue_ops,
    "activations": activations,
    "upsample": upsample,
    "opencv_lrn": opencv_lrn,
    "opencv_ceil_pool": opencv_ceil_pool,
    "resize_symbolic": resize_symbolic,
}


def main(argv):
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    for name, make in MODELS.items():
        path = os.path.join(out, name + ".trx")
        onnx.save(make(), path + ".tmp")
        os.replace(path + ".tmp", path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
