"""Run a TFJS graph model with the pure-JavaScript TensorFlow.js (CPU
backend) on Node, the networks' own runtime, to check converted models.

The pinned @tensorflow/tfjs is installed on first use into the download
cache (<cache>/node, never the work tree) with npm --ignore-scripts; its
install runs no script and fetches no binary.
"""
import json
import os
import subprocess
import tempfile

import numpy as np

TFJS = "@tensorflow/tfjs"
TFJS_VERSION = "4.22.0"
HERE = os.path.dirname(os.path.abspath(__file__))


class OracleError(Exception):
    pass


def node_modules(cache):
    """The node_modules folder holding the pinned tfjs; installs it when missing."""
    prefix = os.path.join(cache, "node")
    modules = os.path.join(prefix, "node_modules")
    pkg = os.path.join(modules, "@tensorflow", "tfjs", "package.json")
    if os.path.exists(pkg) and json.load(open(pkg)).get("version") == TFJS_VERSION:
        return modules
    os.makedirs(prefix, exist_ok=True)
    try:
        r = subprocess.run(["npm", "install", "--ignore-scripts", "--no-audit", "--no-fund", "--save-exact",
                            "--prefix", prefix, f"{TFJS}@{TFJS_VERSION}"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=1200)
    except FileNotFoundError:
        raise OracleError("cannot install the tfjs oracle: npm is not installed")
    if r.returncode != 0 or not os.path.exists(pkg):
        last = (r.stderr.strip().splitlines() or ["no output"])[-1]
        raise OracleError(f"cannot install {TFJS}@{TFJS_VERSION}: {last}")
    return modules


def run(model_json, inputs, cache):
    """inputs: {name: float32 array in TF layout}; returns [array, ...] in
    the order of the model's outputs, with TFJS's shapes."""
    modules = node_modules(cache)
    with tempfile.TemporaryDirectory(prefix="tfjs-oracle-") as tmp:
        args = []
        for i, (name, array) in enumerate(inputs.items()):
            path = os.path.join(tmp, f"in{i}.f32")
            np.ascontiguousarray(array, dtype="<f4").tofile(path)
            args.append(f"{name}={path}:{'x'.join(str(d) for d in array.shape)}")
        out = os.path.join(tmp, "out")
        env = dict(os.environ, NODE_PATH=modules)
        r = subprocess.run(["node", os.path.join(HERE, "oracle.js"), model_json, out] + args,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, timeout=600)
        if r.returncode != 0:
            raise OracleError((r.stderr.strip().splitlines() or ["node failed"])[-1])
        listing = json.load(open(os.path.join(out, "outputs.json")))
        return [np.fromfile(os.path.join(out, f"{i}.f32"), "<f4").reshape(o["shape"])
                for i, o in enumerate(listing)]
