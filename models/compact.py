#!/usr/bin/env python3
"""How the pack's weights are stored.

    compact.py round DIR         round the networks' weights of every .trx in DIR
                                 to float16 values, kept as float32 (in place)
    compact.py kit SRC DST       write the pack of SRC into DST as the kit ships it

The networks' weights (the weight input of Conv, ConvTranspose, Gemm and
MatMul, and PRelu's slopes, when they are constants of 256 values or more)
are rounded to the nearest float16 in the pack itself, so that every test of
the pack measures the weights the kit ships. They stay float32 there: OpenCV
4.6's ONNX importer, the desktop oracle and the tests' runtime, reads no
float16 initializer and no external data. A tensor whose values float16
cannot hold (beyond 65504, or not finite) is left as it is.

The kit's form (`kit`) stores those rounded tensors as float16 (exactly the
same values) and puts every large initializer that two or more files hold
byte for byte alike into one file beside them, SHARED_WEIGHTS, which the
model files name as ONNX external data (location, offset, length): the two
landmark files carry the same mesh network. libVYNTRX reads both forms and
expands them to float32 when it loads a model. The engine's file names do
not change; the kit gains SHARED_WEIGHTS.
"""
import hashlib
import os
import sys

import numpy as np

SHARED_WEIGHTS = "shared.weights"
# Initializers smaller than these stay as they are.
MIN_ROUNDED = 256           # values
MIN_SHARED = 4096           # bytes
ALIGN = 64
FP16_MAX = 65504.0


def weight_names(graph):
    """The initializers the graph's networks use as weights."""
    slots = {"Conv": (1,), "ConvTranspose": (1,), "Gemm": (1,), "MatMul": (0, 1), "PRelu": (1,)}
    inits = {t.name for t in graph.initializer}
    names = set()
    for node in graph.node:
        for k in slots.get(node.op_type, ()):
            if k < len(node.input) and node.input[k] in inits:
                names.add(node.input[k])
    return names


def roundable(a):
    return a.dtype == np.float32 and a.size >= MIN_ROUNDED and np.all(np.isfinite(a)) and \
        float(np.max(np.abs(a))) <= FP16_MAX


def round_model(model):
    """Rounds the model's weights to float16 values in place; the number of tensors changed."""
    from onnx import numpy_helper
    changed = 0
    names = weight_names(model.graph)
    for t in model.graph.initializer:
        if t.name not in names:
            continue
        a = numpy_helper.to_array(t)
        if not roundable(a):
            continue
        r = a.astype(np.float16).astype(np.float32)
        if np.array_equal(r.view(np.uint32), a.view(np.uint32)):
            continue
        t.CopyFrom(numpy_helper.from_array(r, t.name))
        changed += 1
    return changed


def trx_files(folder):
    return sorted(f for f in os.listdir(folder) if f.endswith(".trx") and os.path.isfile(os.path.join(folder, f)))


def round_pack(folder):
    import onnx
    for f in trx_files(folder):
        path = os.path.join(folder, f)
        model = onnx.load(path)
        n = round_model(model)
        if n:
            tmp = path + ".part"
            with open(tmp, "wb") as out:
                out.write(model.SerializeToString())
            os.replace(tmp, path)
            print(f"compact: {f}: {n} weight tensors rounded to float16 values")


def to_half(model):
    """Stores the weights that hold float16 values as float16 (lossless)."""
    from onnx import TensorProto, numpy_helper
    names = weight_names(model.graph)
    for t in model.graph.initializer:
        if t.name not in names or t.data_type != TensorProto.FLOAT:
            continue
        a = numpy_helper.to_array(t)
        if not roundable(a):
            continue
        h = a.astype(np.float16)
        if not np.array_equal(h.astype(np.float32).view(np.uint32), a.view(np.uint32)):
            continue  # not rounded: storing it as float16 would change it
        t.CopyFrom(numpy_helper.from_array(h, t.name))


def kit(src, dst):
    """Writes the kit's form of the pack in src into dst (an empty or new folder)."""
    import onnx
    from onnx import TensorProto
    os.makedirs(dst, exist_ok=True)
    models = {}
    for f in trx_files(src):
        m = onnx.load(os.path.join(src, f))
        to_half(m)
        models[f] = m
    # Large initializers by content, and which files hold each.
    holders = {}
    for f, m in models.items():
        for t in m.graph.initializer:
            if t.HasField("raw_data") and len(t.raw_data) >= MIN_SHARED:
                key = hashlib.sha256(bytes([t.data_type]) + repr(list(t.dims)).encode() + t.raw_data).hexdigest()
                holders.setdefault(key, set()).add(f)
    shared = {k for k, fs in holders.items() if len(fs) > 1}
    blob = bytearray()
    placed = {}
    for f in sorted(models):
        for t in models[f].graph.initializer:
            if not t.HasField("raw_data") or len(t.raw_data) < MIN_SHARED:
                continue
            key = hashlib.sha256(bytes([t.data_type]) + repr(list(t.dims)).encode() + t.raw_data).hexdigest()
            if key not in shared:
                continue
            if key not in placed:
                blob.extend(b"\0" * (-len(blob) % ALIGN))
                placed[key] = (len(blob), len(t.raw_data))
                blob.extend(t.raw_data)
            offset, length = placed[key]
            t.ClearField("raw_data")
            t.data_location = TensorProto.EXTERNAL
            del t.external_data[:]
            for k, v in (("location", SHARED_WEIGHTS), ("offset", str(offset)), ("length", str(length))):
                e = t.external_data.add()
                e.key, e.value = k, v
    written = []
    for f, m in models.items():
        with open(os.path.join(dst, f), "wb") as out:
            out.write(m.SerializeToString())
        written.append(f)
    if blob:
        with open(os.path.join(dst, SHARED_WEIGHTS), "wb") as out:
            out.write(bytes(blob))
        written.append(SHARED_WEIGHTS)
    return sorted(written)


def main(argv):
    if len(argv) == 2 and argv[0] == "round":
        round_pack(argv[1])
        return 0
    if len(argv) == 3 and argv[0] == "kit":
        for f in kit(argv[1], argv[2]):
            print(f"compact: {f} {os.path.getsize(os.path.join(argv[2], f))}")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
