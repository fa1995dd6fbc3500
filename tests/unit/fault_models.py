#!/usr/bin/env python3
"""Writes the broken model files and model directories of the fault tests,
derived from the stand-in models the build has written (tests/models).

    fault_models.py --models MODELDIR --out OUTDIR

OUTDIR/files/<name>.trx, one broken file each (fault_models_test.cpp):
    weight_in_wrong_field  a Gemm weight whose values sit in a field its type
                           does not use (found by fuzz_model_file: the
                           inference engine divided by zero)
    weight_short_raw       a weight with fewer raw bytes than its shape needs
                           (fuzz_model_file: a read past the end)
    weight_long_raw        more raw bytes than its shape needs
    weight_no_data         a weight with a shape and no values at all
    weight_external        a weight whose values live in another file
    constant_short         a Constant node whose tensor is short of values
    truncated              the first half of a good model
    text                   a text file
    empty                  a file of no bytes
OUTDIR/dirs/<case>/, face model directories with one fault each (the JVM
fault tests), every other model a good copy:
    good               all six face models
    missing_<model>    that model absent
    truncated_<model>  that model cut in half
    text_<model>       that model a text file
    renamed_<model>    that model's output under another name
    reshaped_<model>   that model's output transposed (same values, other shape)
    fifo_<model>       that model a FIFO no one writes to (opening it for
                       reading in the usual way waits for ever)
and OUTDIR/dirs/card_<case>/CardDetection.trx likewise for the card model.
"""
import argparse
import os
import shutil

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FACE_MODELS = ["facedet_yolo", "landmark", "blink", "face_occ", "face_qualityscore", "PFLD_landmark"]


def load(models, name):
    return onnx.load(os.path.join(models, name + ".trx"))


def save(model, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(model.SerializeToString())


def initializer(model, suffix):
    for t in model.graph.initializer:
        if t.name.endswith(suffix):
            return t
    raise KeyError(suffix)


def broken_files(models, out):
    base = os.path.join(models, "blink.trx")
    files = os.path.join(out, "files")
    os.makedirs(files, exist_ok=True)

    def variant(name, edit):
        m = load(models, "blink")
        edit(m)
        save(m, os.path.join(files, name + ".trx"))

    def wrong_field(m):
        w = initializer(m, "_weight")
        values = numpy_helper.to_array(w).flatten()
        w.ClearField("raw_data")
        w.uint64_data.extend(int(abs(v) * 1000) for v in values)

    def short_raw(m):
        w = initializer(m, "_weight")
        w.raw_data = w.raw_data[:-4]

    def long_raw(m):
        w = initializer(m, "_weight")
        w.raw_data = w.raw_data + b"\0\0\0\0"

    def no_data(m):
        initializer(m, "_weight").ClearField("raw_data")

    def external(m):
        w = initializer(m, "_weight")
        w.ClearField("raw_data")
        w.data_location = TensorProto.EXTERNAL
        entry = w.external_data.add()
        entry.key = "location"
        entry.value = "weights.bin"

    def constant_short(m):
        # The bias becomes a Constant node's value, one float short.
        b = initializer(m, "_bias")
        values = numpy_helper.to_array(b)
        m.graph.initializer.remove(b)
        t = numpy_helper.from_array(values, b.name)
        t.raw_data = t.raw_data[:-4]
        m.graph.node.insert(0, helper.make_node("Constant", [], [b.name], value=t))

    for name, edit in [("weight_in_wrong_field", wrong_field), ("weight_short_raw", short_raw),
                       ("weight_long_raw", long_raw), ("weight_no_data", no_data),
                       ("weight_external", external), ("constant_short", constant_short)]:
        variant(name, edit)
    with open(base, "rb") as f:
        data = f.read()
    with open(os.path.join(files, "truncated.trx"), "wb") as f:
        f.write(data[:len(data) // 2])
    with open(os.path.join(files, "text.trx"), "w") as f:
        f.write("this is not a model\n")
    open(os.path.join(files, "empty.trx"), "wb").close()


def renamed(model):
    out = model.graph.output[0]
    old = out.name
    for node in model.graph.node:
        for i, name in enumerate(node.output):
            if name == old:
                node.output[i] = old + "_renamed"
    out.name = old + "_renamed"
    return model


def reshaped(model):
    out = model.graph.output[0]
    shape = initializer(model, "_shape")
    dims = list(numpy_helper.to_array(shape))
    new = list(reversed(dims))
    shape.CopyFrom(numpy_helper.from_array(np.array(new, np.int64), shape.name))
    del out.type.tensor_type.shape.dim[:]
    for d in new:
        out.type.tensor_type.shape.dim.add().dim_value = int(d)
    return model


def fault(models, target_dir, name, kind):
    path = os.path.join(target_dir, name + ".trx")
    source = os.path.join(models, name + ".trx")
    if kind == "missing":
        os.remove(path)
    elif kind == "truncated":
        with open(source, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(data[:len(data) // 2])
    elif kind == "text":
        with open(path, "w") as f:
            f.write("model: %s\n" % name)
    elif kind == "renamed":
        save(renamed(load(models, name)), path)
    elif kind == "reshaped":
        save(reshaped(load(models, name)), path)
    elif kind == "fifo":
        os.remove(path)
        os.mkfifo(path)


def directories(models, out):
    dirs = os.path.join(out, "dirs")
    kinds = ["missing", "truncated", "text", "renamed", "reshaped", "fifo"]
    cases = [("good", None, None)] + [(k + "_" + m, m, k) for k in kinds for m in FACE_MODELS]
    for case, name, kind in cases:
        d = os.path.join(dirs, case)
        os.makedirs(d, exist_ok=True)
        for m in FACE_MODELS:
            shutil.copyfile(os.path.join(models, m + ".trx"), os.path.join(d, m + ".trx"))
        if kind:
            fault(models, d, name, kind)
    for case, kind in [("card_good", None)] + [("card_" + k, k) for k in kinds]:
        d = os.path.join(dirs, case)
        os.makedirs(d, exist_ok=True)
        shutil.copyfile(os.path.join(models, "CardDetection.trx"), os.path.join(d, "CardDetection.trx"))
        if kind:
            fault(models, d, "CardDetection", kind)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--models", required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    if os.path.isdir(a.out):
        shutil.rmtree(a.out)
    broken_files(a.models, a.out)
    directories(a.models, a.out)


if __name__ == "__main__":
    main()
