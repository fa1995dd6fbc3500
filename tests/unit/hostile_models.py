#!/usr/bin/env python3
"""Writes the hostile model files of hostile_models_test.cpp: each a small
graph that is well-formed protobuf and ONNX-shaped, but lies in one way the
runtime's check, its lowering or its memory and thread bounds must catch.

    hostile_models.py --models MODELDIR --out OUTDIR

Each case is OUTDIR/<name>.trx (the table in hostile_models_test.cpp says
what each must give). One starts from a stand-in model (MODELDIR/blink.trx);
the others are built here, a few nodes each, on an input "x" of 1x3x8x8
(most) and with one output "y".
"""
import argparse
import os
import shutil

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
INT64_MIN = -(1 << 63)


def const(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


def model(nodes, inits=(), inputs=None, outputs=None, opset=OPSET):
    if inputs is None:
        inputs = [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 8, 8])]
    if outputs is None:
        outputs = [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 3, 8, 8])]
    graph = helper.make_graph(nodes, "hostile", inputs, outputs, initializer=list(inits))
    m = helper.make_model(graph, producer_name="vyn-hostile", opset_imports=[helper.make_opsetid("", opset)])
    m.ir_version = 7
    return m


def conv(weight, **attrs):
    return helper.make_node("Conv", ["x", weight], ["y"], kernel_shape=[3, 3], **attrs)


def weight(filters=4, channels=3, k=3):
    return const("w", np.ones((filters, channels, k, k)) * 0.1)


def int_folding(op, a, b):
    # y = Relu(x), beside integer arithmetic on two constants that the
    # runtime folds: [a] op [b].
    nodes = [helper.make_node("Relu", ["x"], ["y"]), helper.make_node(op, ["a", "b"], ["folded"])]
    return model(nodes, [const("a", [a], np.int64), const("b", [b], np.int64)])


def shape_folding():
    # y = Reshape(x, [(n * 2^62) / 2^62, -1]) with n the input's batch: [1, -1]
    # for the declared batch of 1, but n * 2^62 overflows once the input is
    # resized to a batch of 4, which only the lowering (not the file) sees.
    nodes = [
        helper.make_node("Shape", ["x"], ["sh"]),
        helper.make_node("Gather", ["sh", "zero"], ["n"], axis=0),
        helper.make_node("Mul", ["n", "v"], ["m"]),
        helper.make_node("Div", ["m", "v"], ["s0"]),
        helper.make_node("Concat", ["s0", "rest"], ["shape"], axis=0),
        helper.make_node("Reshape", ["x", "shape"], ["y"]),
    ]
    inits = [const("zero", [0], np.int64), const("v", [1 << 62], np.int64), const("rest", [-1], np.int64)]
    return model(nodes, inits, outputs=[helper.make_tensor_value_info("y", TensorProto.FLOAT, ["n", 192])])


def cases(models):
    out = {}
    # OpenCV's importer: a Conv whose weight name no longer names a tensor
    # (what a bit flip in a real file does), taken from a stand-in model.
    m = onnx.load(os.path.join(models, "blink.trx"))
    for n in m.graph.node:
        if n.op_type in ("Conv", "Gemm"):
            n.input[1] = n.input[1][:-1] + "#"
            break
    out["weight_names_nothing"] = m
    out["conv_weight_names_nothing"] = model([conv("w#")], [weight()])
    out["conv_weight_not_constant"] = model(
        [conv("w")], inputs=[helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 8, 8]),
                             helper.make_tensor_value_info("w", TensorProto.FLOAT, [4, 3, 3, 3])])
    out["conv_zero_filters"] = model([conv("w")], [const("w", np.zeros((0, 3, 3, 3)))])
    out["conv_group_zero"] = model([conv("w", group=0)], [weight()])
    out["gemm_zero_row_weight"] = model(
        [helper.make_node("Flatten", ["x"], ["f"]), helper.make_node("Gemm", ["f", "w"], ["y"])],
        [const("w", np.zeros((0, 4)))])
    out["gather_from_empty"] = model(
        [helper.make_node("Gather", ["e", "i"], ["g"], axis=0), helper.make_node("Add", ["x", "g"], ["y"])],
        [const("e", np.zeros((0,))), const("i", [0], np.int64)])
    out["squeeze_axis_out_of_range"] = model(
        [helper.make_node("Squeeze", ["c"], ["s"], axes=[-9]), helper.make_node("Add", ["x", "s"], ["y"])],
        [const("c", np.ones((1, 8)))], opset=11)
    out["batchnorm_of_shape"] = model(
        [helper.make_node("Shape", ["x"], ["s"]),
         helper.make_node("BatchNormalization", ["s", "g", "b", "m", "v"], ["y"])],
        [const("g", [1.0] * 4), const("b", [0.0] * 4), const("m", [0.0] * 4), const("v", [1.0] * 4)])
    # The lowering: constant folding, extents, empty slopes, dead nodes.
    out["fold_int64_min_div"] = int_folding("Div", INT64_MIN, -1)
    out["fold_mul_overflow"] = int_folding("Mul", 1 << 62, 4)
    out["fold_add_overflow"] = int_folding("Add", (1 << 63) - 1, 1)
    out["fold_sub_overflow"] = int_folding("Sub", INT64_MIN, 1)
    out["fold_shape_overflow"] = shape_folding()
    out["reshape_extent_overflow"] = model(
        [helper.make_node("Reshape", ["x", "shape"], ["y"])], [const("shape", [1 << 40, 1 << 40, 0], np.int64)])
    out["declared_output_overflow"] = model(
        [helper.make_node("Relu", ["x"], ["y"])],
        outputs=[helper.make_tensor_value_info("y", TensorProto.FLOAT, [2147483647] * 6)])
    out["prelu_empty_slope"] = model([helper.make_node("PRelu", ["x", "s"], ["y"])], [const("s", np.zeros((0,)))])
    out["dead_node"] = model([helper.make_node("Relu", ["x"], ["y"]), helper.make_node("Sigmoid", ["x"], ["unread"])])
    out["output_is_input"] = model(
        [helper.make_node("Relu", ["x"], ["r"])],
        outputs=[helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 8, 8])])
    # Memory: extents a few bytes of file ask for.
    out["constant_of_shape_2g"] = model(
        [helper.make_node("ConstantOfShape", ["shape"], ["c"]), helper.make_node("Add", ["x", "c"], ["y"])],
        [const("shape", [1 << 31], np.int64)])
    out["conv_pads_4000"] = model([conv("w", pads=[4000, 4000, 4000, 4000])], [weight()])
    # Many glue steps (Tanh runs as glue) on an input near the per-tensor cap.
    big = [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 16, 2048, 2048])]
    chain = [helper.make_node("Tanh", ["x" if k == 0 else "t%d" % (k - 1)], ["t%d" % k]) for k in range(15)]
    chain.append(helper.make_node("Tanh", ["t14"], ["y"]))
    out["glue_chain_14g"] = model(chain, inputs=big)
    # The same chain on an input of symbolic extents: the file fixes no
    # shape, and the budget is met when the input is resized.
    symbolic = [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["n", 16, "h", "w"])]
    out["glue_chain_symbolic"] = model(chain, inputs=symbolic,
                                       outputs=[helper.make_tensor_value_info("y", TensorProto.FLOAT, ["n", 16, "h", "w"])])
    # Found by fuzz_model_graph: OpenCV's importer on Gather's negative axis,
    # on BatchNormalization of values it folds, on an output of constants
    # alone; a window wider than its input (XNNPACK divided a negative span
    # into one output column and read past its input; OpenCV sized a buffer
    # of 5.7 GB from it).
    out["gather_negative_axis"] = model(
        [helper.make_node("Gather", ["x", "i"], ["y"], axis=-4)], [const("i", 0, np.int64)], opset=11)
    out["batchnorm_of_constants"] = model(
        [helper.make_node("ConstantOfShape", ["shape"], ["c"]),
         helper.make_node("BatchNormalization", ["c", "g", "b", "m", "v"], ["n"]),
         helper.make_node("Relu", ["x"], ["y"])],
        [const("shape", [4, 6], np.int64), const("g", [1.0]), const("b", [0.0]), const("m", [0.0]),
         const("v", [1.0])], opset=11)
    out["concat_of_empty_constants"] = model(
        [helper.make_node("Constant", [], ["e"], value=numpy_helper.from_array(np.zeros((0, 2), np.int64))),
         helper.make_node("Concat", ["e", "e"], ["j"], axis=0), helper.make_node("Floor", ["x"], ["y"])], opset=11)
    out["output_of_constants"] = model(
        [helper.make_node("Concat", ["c", "c"], ["y"], axis=0)], [const("c", np.ones((2, 3)))], opset=11)
    small = [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, 3, 2])]
    out["conv_dilated_window_wider"] = model(
        [helper.make_node("Conv", ["x", "w", "b"], ["y"], kernel_shape=[2, 2], dilations=[2, 2], strides=[3, 3])],
        [const("w", np.ones((1, 1, 2, 2))), const("b", [0.5])], inputs=small,
        outputs=[helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1, 1, 1])])
    out["conv_window_wider"] = model(
        [helper.make_node("Conv", ["x", "w"], ["y"], kernel_shape=[2, 3], strides=[3, 3])],
        [const("w", np.ones((1, 1, 2, 3)))], inputs=small,
        outputs=[helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1, 1, 1])])
    # A value only a Shape reads: the lowering folds the Shape, and XNNPACK
    # asserted on the node whose output then had no buffer.
    out["value_only_a_shape_reads"] = model(
        [helper.make_node("Sigmoid", ["x"], ["s"]), helper.make_node("Shape", ["s"], ["sh"]),
         helper.make_node("Add", ["x", "c"], ["a"]), helper.make_node("Reshape", ["a", "sh"], ["y"])],
        [const("c", np.ones((1, 8)))])
    # Reshape of the opsets before 5, its shape an attribute (found by
    # fuzz_model_file: the shape check read a second input that was not there).
    out["reshape_by_attribute"] = model([helper.make_node("Reshape", ["x"], ["y"], shape=[1, 192])], opset=4,
                                        outputs=[helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 192])])
    # Detectors that answer R rows of one box (objectness 0.9), for the face
    # detection stage's bound on rows (core_pipeline_test).
    for rows in (65536, 65537):
        out["detector_rows_%d" % rows] = model(
            [helper.make_node("GlobalAveragePool", ["x"], ["g"]),
             helper.make_node("Conv", ["g", "w"], ["s"], kernel_shape=[1, 1]),
             helper.make_node("Reshape", ["s", "one"], ["r"]),
             helper.make_node("ConstantOfShape", ["shape"], ["c"], value=numpy_helper.from_array(np.array([0.9], np.float32))),
             helper.make_node("Add", ["c", "r"], ["output0"])],
            [const("w", np.zeros((1, 3, 1, 1))), const("one", [1, 1, 1], np.int64), const("shape", [1, rows, 6], np.int64)],
            inputs=[helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 256, 256])],
            outputs=[helper.make_tensor_value_info("output0", TensorProto.FLOAT, [1, rows, 6])])
    # A model that runs: the check must not refuse what is merely unusual.
    out["good_relu"] = model([helper.make_node("Relu", ["x"], ["y"])])
    out["good_conv"] = model([helper.make_node("Conv", ["x", "w"], ["y"], kernel_shape=[3, 3])],
                             [const("w", np.ones((3, 3, 3, 3)) * 0.1)],
                             inputs=[helper.make_tensor_value_info("x", TensorProto.FLOAT, ["n", 3, "h", "w"])],
                             outputs=[helper.make_tensor_value_info("y", TensorProto.FLOAT, ["n", 3, "h", "w"])])
    # AveragePool over padding that counts the padding: ONNX divides every
    # window by its full size.
    out["average_pool_count_pad"] = model(
        [helper.make_node("AveragePool", ["x"], ["y"], kernel_shape=[3, 3], pads=[1, 1, 1, 1], count_include_pad=1)])
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--models", required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    if os.path.isdir(a.out):
        shutil.rmtree(a.out)
    os.makedirs(a.out)
    for name, m in cases(a.models).items():
        with open(os.path.join(a.out, name + ".trx"), "wb") as f:
            f.write(m.SerializeToString())


if __name__ == "__main__":
    main()
