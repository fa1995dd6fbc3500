#!/usr/bin/env python3
"""Models whose weights are stored as float16 or outside the model file
(ONNX external data), for runtime_weights_test:

    weights_models.py OUT_DIR

conv_f32.trx       Conv (8 filters 3x3 over 3 channels, weights holding float16
                   values) and bias, float32 in the file: the reference
conv_f16.trx       the same with the weights stored as float16
conv_ext.trx       the same with the float16 weights in conv.weights (offset 64)
                   and the bias as float32 in it too (offset 0)
values_f32.trx     Add of the input and every finite float16 value (subnormals,
values_f16.trx       zeros, the largest), float32 and float16 in the file
bad_*.trx          conv_ext.trx with one thing wrong about its external data;
                   BAD below says what and what the refusal names
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# name: (location, offset, length or None for the right one, what the refusal line holds)
BAD = {
    "bad_parent": ("../conv.weights", 64, None, "not a plain file name"),
    "bad_absolute": ("/etc/hostname", 0, None, "not a plain file name"),
    "bad_subfolder": ("sub/conv.weights", 64, None, "not a plain file name"),
    "bad_dotdot": ("..", 0, None, "not a plain file name"),
    "bad_empty": ("", 0, None, "not a plain file name"),
    "bad_missing": ("missing.weights", 64, None, "cannot open the file"),
    "bad_directory": ("sub", 0, None, "a directory"),
    "bad_fifo": ("fifo.weights", 0, None, "a FIFO"),
    "bad_symlink": ("link.weights", 64, None, "symbolic link"),
    "bad_empty_file": ("empty.weights", 0, None, "empty file"),
    "bad_offset": ("conv.weights", 1 << 20, None, "does not lie inside"),
    "bad_tail": ("conv.weights", 128, None, "does not lie inside"),
    "bad_length": ("conv.weights", 64, 100, "does not lie inside"),
    "bad_huge_offset": ("conv.weights", 18446744073709551615 // 10, None, "does not lie inside"),
    "bad_number": ("conv.weights", "6x4", None, "not a number"),
}


def conv_model(w, b, name):
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 8, 8])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 8, 8, 8])
    node = helper.make_node("Conv", ["input", "w", "b"], ["output"], kernel_shape=[3, 3], pads=[1, 1, 1, 1])
    g = helper.make_graph([node], name, [x], [y], [w, b])
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])


def external(tensor, location, offset, length):
    tensor.ClearField("raw_data")
    tensor.data_location = TensorProto.EXTERNAL
    for k, v in (("location", location), ("offset", str(offset)), ("length", str(length))):
        e = tensor.external_data.add()
        e.key, e.value = k, v
    return tensor


def save(model, path):
    with open(path, "wb") as f:
        f.write(model.SerializeToString())


def main(out):
    os.makedirs(os.path.join(out, "sub"), exist_ok=True)
    rng = np.random.default_rng(26)
    w16 = (rng.standard_normal((8, 3, 3, 3)) * 0.5).astype(np.float16)
    b = rng.standard_normal(8).astype(np.float32)
    save(conv_model(numpy_helper.from_array(w16.astype(np.float32), "w"), numpy_helper.from_array(b, "b"), "f32"),
         os.path.join(out, "conv_f32.trx"))
    save(conv_model(numpy_helper.from_array(w16, "w"), numpy_helper.from_array(b, "b"), "f16"),
         os.path.join(out, "conv_f16.trx"))
    # conv.weights: the float32 bias at 0, the float16 weights at 64.
    blob = bytearray(b.tobytes())
    blob.extend(b"\0" * (64 - len(blob)))
    blob.extend(w16.tobytes())
    with open(os.path.join(out, "conv.weights"), "wb") as f:
        f.write(bytes(blob))
    wlen = w16.nbytes

    def ext_model(location, offset, length, name):
        w = external(numpy_helper.from_array(w16, "w"), location, offset, length)
        bias = external(numpy_helper.from_array(b, "b"), "conv.weights", 0, b.nbytes)
        return conv_model(w, bias, name)

    save(ext_model("conv.weights", 64, wlen, "ext"), os.path.join(out, "conv_ext.trx"))
    for name, (location, offset, length, _) in BAD.items():
        save(ext_model(location, offset, wlen if length is None else length, name), os.path.join(out, name + ".trx"))
    with open(os.path.join(out, "empty.weights"), "wb"):
        pass
    link = os.path.join(out, "link.weights")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink("conv.weights", link)
    fifo = os.path.join(out, "fifo.weights")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)

    # Every finite float16 value, as an Add the runtime computes exactly
    # (input zeros): the float16 file against the float32 one.
    bits = np.arange(65536, dtype=np.uint32).astype(np.uint16)
    halves = bits.view(np.float16)
    halves = halves[np.isfinite(halves)].reshape(1, -1)
    n = halves.shape[1]
    for kind, c in (("f32", halves.astype(np.float32)), ("f16", halves)):
        x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, n])
        y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, n])
        g = helper.make_graph([helper.make_node("Add", ["input", "c"], ["output"])], "values_" + kind, [x], [y],
                              [numpy_helper.from_array(c, "c")])
        save(helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)]), os.path.join(out, f"values_{kind}.trx"))
    with open(os.path.join(out, "bad_cases.txt"), "w") as f:
        for name, (_, _, _, why) in BAD.items():
            f.write(f"{name}\t{why}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
