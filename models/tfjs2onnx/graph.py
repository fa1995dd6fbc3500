"""The graph walk and the ONNX builder the op handlers write into.

The walk knows nothing of any op: it decodes each TFJS node's attributes,
resolves its inputs to the values made so far, and calls the handler
registered for the node's op name. Handlers return one Value per output.
"""
import base64
import json
import os
import re

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from . import layout
from .weights import WeightError, load as load_weights

OPSET = 11
HANDLERS = {}


class ConversionError(Exception):
    """One line that says what could not be converted."""


def handler(*op_names):
    """Registers a function(ctx, node) -> [Value, ...] for TFJS ops."""
    def register(fn):
        for name in op_names:
            HANDLERS[name] = fn
        return fn
    return register


class Value:
    """A tensor of the converted graph: its ONNX name, its TensorFlow shape,
    and for constants the array (TensorFlow layout) instead of a name."""

    def __init__(self, name, shape, const=None):
        self.name = name
        self.shape = [int(d) for d in shape]
        self.const = const

    @property
    def rank(self):
        return len(self.shape)


class Node:
    def __init__(self, name, op, inputs, attr):
        self.name, self.op, self.inputs, self.attr = name, op, inputs, attr


class Context:
    """Collects the ONNX nodes, initialisers, inputs and outputs."""

    def __init__(self, weights):
        self.weights = weights
        self.nodes = []
        self.initializers = []
        self.inputs = []
        self._used = set()

    def fresh(self, hint):
        base = re.sub(r"[^A-Za-z0-9_./-]", "_", hint)
        name, n = base, 1
        while name in self._used:
            n += 1
            name = f"{base}__{n}"
        self._used.add(name)
        return name

    def const(self, array, hint, dtype=None):
        """An initialiser holding `array` as it is (the ONNX layout); its name."""
        array = np.asarray(array, dtype=dtype) if dtype is not None else np.asarray(array)
        if array.dtype == np.float64:
            array = array.astype(np.float32)
        name = self.fresh(hint)
        self.initializers.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def operand(self, value, hint, other_rank=None):
        """The ONNX name of a value; a constant becomes an initialiser laid out
        for its rank (or, with `other_rank`, to broadcast against such a tensor)."""
        if value.const is None:
            return value.name
        array = value.const
        if other_rank is not None:
            array = layout.broadcast_const(array, other_rank)
        elif array.ndim == 4:
            array = array.transpose(layout.NHWC_TO_NCHW)
        if array.dtype == np.int32:
            array = array.astype(np.int64)
        return self.const(array, hint)

    def emit(self, op, inputs, hint, shape, **attrs):
        """One ONNX node with one output; returns the output Value."""
        out = self.fresh(hint)
        self.nodes.append(helper.make_node(op, inputs, [out], name=out, **attrs))
        return Value(out, shape)


def _decode_attr(attr):
    """TFJS keeps node attributes in protobuf JSON form (strings base64)."""
    def one(v):
        if "s" in v:
            return base64.b64decode(v["s"]).decode("utf-8", "replace")
        if "i" in v:
            return int(v["i"])
        if "f" in v:
            return float(v["f"])
        if "b" in v:
            return bool(v["b"])
        if "type" in v:
            return v["type"]
        if "shape" in v:
            return [int(d.get("size", -1)) for d in v["shape"].get("dim", [])]
        if "tensor" in v:
            return v["tensor"]
        if "list" in v:
            lst = v["list"]
            for key in ("s", "i", "f", "b"):
                if key in lst:
                    return [one({key: x}) for x in lst[key]]
            return []
        return None
    return {k: one(v) for k, v in (attr or {}).items()}


def _input_ref(ref):
    """'name', 'name:1' and '^control' -> (node name, output index) or None."""
    if ref.startswith("^"):
        return None
    m = re.match(r"^(.*?)(?::(\d+))?$", ref)
    return m.group(1), int(m.group(2) or 0)


def _signature(model):
    sig = model.get("signature") or (model.get("userDefinedMetadata") or {}).get("signature") or {}
    outputs = sig.get("outputs") or {}
    return [_input_ref(o["name"]) for o in outputs.values()]


def _order(nodes, wanted):
    """Nodes that the wanted outputs depend on, each after its inputs."""
    by_name = {n["name"]: n for n in nodes}
    order, state = [], {}
    for root in wanted:
        stack = [(root, False)]
        while stack:
            name, expanded = stack.pop()
            if state.get(name) == 2:
                continue
            if name not in by_name:
                raise ConversionError(f"tfjs2onnx: node input {name} is not a node of the graph")
            if expanded:
                state[name] = 2
                order.append(by_name[name])
                continue
            if state.get(name) == 1:
                raise ConversionError(f"tfjs2onnx: the graph has a cycle through node {name}")
            state[name] = 1
            stack.append((name, True))
            for ref in by_name[name].get("input", []):
                r = _input_ref(ref)
                if r and state.get(r[0]) != 2:
                    stack.append((r[0], False))
    return order


def convert(model_json):
    """Converts a TFJS graph model file; returns the checked onnx.ModelProto."""
    try:
        with open(model_json) as f:
            model = json.load(f)
    except (OSError, ValueError) as e:
        raise ConversionError(f"tfjs2onnx: cannot read {model_json}: {e}")
    if model.get("format") not in (None, "graph-model"):
        raise ConversionError(f"tfjs2onnx: {model_json} is a {model.get('format')}, not a graph model")
    try:
        weights = load_weights(model.get("weightsManifest", []), os.path.dirname(os.path.abspath(model_json)))
    except WeightError as e:
        raise ConversionError(f"tfjs2onnx: {e}")
    nodes = model["modelTopology"]["node"]
    outputs = _signature(model)
    if not outputs:
        consumed = {_input_ref(r)[0] for n in nodes for r in n.get("input", []) if _input_ref(r)}
        outputs = [(n["name"], 0) for n in nodes if n["name"] not in consumed]

    ctx = Context(weights)
    values = {}
    for n in _order(nodes, [name for name, _ in outputs]):
        op = n["op"]
        fn = HANDLERS.get(op)
        if fn is None:
            raise ConversionError(f"tfjs2onnx: no handler for op {op} (node {n['name']})")
        inputs = []
        for ref in n.get("input", []):
            r = _input_ref(ref)
            if r is not None:
                inputs.append(values[r[0]][r[1]])
        try:
            values[n["name"]] = fn(ctx, Node(n["name"], op, inputs, _decode_attr(n.get("attr"))))
        except ConversionError:
            raise
        except (ValueError, KeyError, IndexError) as e:
            raise ConversionError(f"tfjs2onnx: op {op} (node {n['name']}): {e}")

    graph_outputs = []
    for name, index in outputs:
        v = values[name][index]
        out = ctx.fresh(name)
        if v.const is not None:
            raise ConversionError(f"tfjs2onnx: output {name} is a constant")
        if v.rank == 4:
            ctx.nodes.append(helper.make_node("Transpose", [v.name], [out], name=out, perm=list(layout.NCHW_TO_NHWC)))
        else:
            ctx.nodes.append(helper.make_node("Identity", [v.name], [out], name=out))
        graph_outputs.append(helper.make_tensor_value_info(out, TensorProto.FLOAT, v.shape))
    graph = helper.make_graph(ctx.nodes, os.path.splitext(os.path.basename(model_json))[0],
                              ctx.inputs, graph_outputs, ctx.initializers)
    onnx_model = helper.make_model(graph, producer_name="tfjs2onnx",
                                   opset_imports=[helper.make_opsetid("", OPSET)])
    onnx_model.ir_version = 7
    onnx.checker.check_model(onnx_model)
    return onnx_model
