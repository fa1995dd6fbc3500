"""One handler per TFJS op: each turns one node into ONNX nodes.

A handler gets the context (ctx) and the node (inputs resolved to Values,
attributes decoded) and returns the node's outputs as a list of Values.
Layout and padding come from layout.py; nothing here re-lays by hand.
"""
import numpy as np
from onnx import TensorProto, helper

from . import layout
from .graph import ConversionError, Value, handler

# --- sources -----------------------------------------------------------------


@handler("Placeholder")
def placeholder(ctx, node):
    shape = [1 if d < 0 else d for d in node.attr.get("shape", [])]
    if not shape:
        raise ConversionError(f"tfjs2onnx: input {node.name} has no static shape")
    name = ctx.fresh(node.name)
    ctx.inputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, layout.onnx_shape(shape)))
    return [Value(name, shape)]


_TF_DTYPES = {"DT_FLOAT": np.float32, "DT_INT32": np.int32}


@handler("Const")
def const(ctx, node):
    if node.name in ctx.weights:
        array = ctx.weights[node.name]
    else:
        # Small constants can sit in the topology itself.
        tensor = node.attr.get("value") or {}
        dtype = _TF_DTYPES.get(tensor.get("dtype"))
        if dtype is None:
            raise ConversionError(f"tfjs2onnx: constant {node.name} has no weights and no inline value")
        dims = [int(d.get("size", 1)) for d in tensor.get("tensorShape", {}).get("dim", [])]
        vals = tensor.get("floatVal") or tensor.get("intVal") or [0]
        array = np.array(vals, dtype=dtype)
        array = np.broadcast_to(array, dims).copy() if array.size == 1 else array.reshape(dims)
    return [Value(None, array.shape, const=array)]


@handler("Identity")
def identity(ctx, node):
    return [node.inputs[0]]


# --- activations ---------------------------------------------------------------


def activation(ctx, x, kind, hint, alpha=None, leak=0.2):
    """The activation `kind` (a TF name) of value x; shared by the plain ops
    and the fused convolutions."""
    if kind == "Relu":
        return ctx.emit("Relu", [x.name], hint, x.shape)
    if kind == "Relu6":
        # OpenCV 4.6 reads only the one-input Clip: min(max(x, 0), 6) as
        # relu(x) - relu(x - 6).
        pos = ctx.emit("Relu", [x.name], hint + "/relu", x.shape)
        shifted = ctx.emit("Sub", [x.name, ctx.const(np.float32(6), hint + "/six")], hint + "/minus6", x.shape)
        over = ctx.emit("Relu", [shifted.name], hint + "/relu_over6", x.shape)
        return ctx.emit("Sub", [pos.name, over.name], hint, x.shape)
    if kind == "Prelu":
        if alpha is None or alpha.const is None:
            raise ConversionError(f"tfjs2onnx: Prelu {hint} needs a constant alpha")
        slope = ctx.operand(alpha, hint + "/alpha", other_rank=x.rank)
        return ctx.emit("PRelu", [x.name, slope], hint, x.shape)
    if kind == "LeakyRelu":
        return ctx.emit("LeakyRelu", [x.name], hint, x.shape, alpha=float(leak))
    if kind == "Sigmoid":
        return ctx.emit("Sigmoid", [x.name], hint, x.shape)
    if kind == "Tanh":
        return ctx.emit("Tanh", [x.name], hint, x.shape)
    if kind == "Elu":
        return ctx.emit("Elu", [x.name], hint, x.shape)
    raise ConversionError(f"tfjs2onnx: no handler for activation {kind} (node {hint})")


@handler("Relu", "Relu6", "Sigmoid", "Tanh", "Elu")
def unary_activation(ctx, node):
    return [activation(ctx, node.inputs[0], node.op, node.name)]


@handler("Prelu")
def prelu(ctx, node):
    return [activation(ctx, node.inputs[0], "Prelu", node.name, alpha=node.inputs[1])]


@handler("LeakyRelu")
def leaky_relu(ctx, node):
    return [activation(ctx, node.inputs[0], "LeakyRelu", node.name, leak=node.attr.get("alpha", 0.2))]


# --- arithmetic -----------------------------------------------------------------

_BINARY = {"AddV2": "Add", "Add": "Add", "Sub": "Sub", "Mul": "Mul", "BiasAdd": "Add"}


@handler(*_BINARY)
def binary(ctx, node):
    a, b = node.inputs[:2]
    if a.const is not None and b.const is not None:
        raise ConversionError(f"tfjs2onnx: op {node.op} (node {node.name}) on two constants")
    rank = max(a.rank, b.rank)
    shape = list(np.broadcast_shapes(tuple(a.shape), tuple(b.shape)))
    names = [ctx.operand(v, f"{node.name}/in{i}", other_rank=rank) for i, v in enumerate((a, b))]
    for v in (a, b):
        if v.const is None and v.rank != rank and rank == 4:
            raise ConversionError(f"tfjs2onnx: op {node.op} (node {node.name}) broadcasts a rank-{v.rank} tensor against rank 4")
    return [ctx.emit(_BINARY[node.op], names, node.name, shape)]


# --- convolutions and windows ------------------------------------------------------


def _hw(lst, data_format):
    if data_format not in (None, "NHWC"):
        raise ConversionError(f"tfjs2onnx: data format {data_format} is not supported")
    return tuple(lst[1:3]) if lst else (1, 1)


def conv(ctx, node, x, kernel, bias, group, out_channels):
    """Conv with TF's padding made explicit; kernel and bias in ONNX layout."""
    a = node.attr
    strides = _hw(a.get("strides"), a.get("data_format"))
    dilations = _hw(a.get("dilations"), a.get("data_format"))
    kh, kw = kernel.shape[2:]
    if a.get("padding") == "EXPLICIT":
        p = a.get("explicit_paddings")
        pads = [p[2], p[4], p[3], p[5]]
        out_hw = tuple((n + pb + pe - ((k - 1) * d + 1)) // s + 1
                       for n, pb, pe, k, s, d in zip(x.shape[1:3], pads[:2], pads[2:], (kh, kw), strides, dilations))
    else:
        pads, out_hw = layout.window_pads(a.get("padding"), x.shape[1:3], (kh, kw), strides, dilations)
    inputs = [x.name, ctx.const(kernel.astype(np.float32), node.name + "/kernel")]
    if bias is not None:
        inputs.append(ctx.const(bias.astype(np.float32).reshape(-1), node.name + "/bias"))
    shape = [x.shape[0], out_hw[0], out_hw[1], out_channels]
    return ctx.emit("Conv", inputs, node.name + ("/conv" if node.op.startswith("_Fused") else ""), shape,
                    kernel_shape=[kh, kw], strides=list(strides), dilations=list(dilations),
                    pads=pads, group=group)


def _kernel(node, v):
    if v.const is None:
        raise ConversionError(f"tfjs2onnx: op {node.op} (node {node.name}) needs a constant filter")
    return v.const


def _fused(ctx, node, x):
    """BiasAdd and one activation after a fused convolution."""
    ops = node.attr.get("fused_ops", [])
    args = node.inputs[2:]
    if not ops:
        return x
    if ops[0] != "BiasAdd" or len(ops) > 2:
        raise ConversionError(f"tfjs2onnx: fused ops {'+'.join(ops)} of node {node.name} are not supported")
    if len(ops) == 1:
        return x
    alpha = args[1] if len(args) > 1 else None
    return activation(ctx, x, ops[1], node.name, alpha=alpha, leak=node.attr.get("leakyrelu_alpha", 0.2))


def _bias(node):
    ops = node.attr.get("fused_ops", [])
    if ops and ops[0] == "BiasAdd":
        b = node.inputs[2]
        if b.const is None:
            raise ConversionError(f"tfjs2onnx: bias of node {node.name} is not a constant")
        return b.const
    return None


@handler("Conv2D", "_FusedConv2D")
def conv2d(ctx, node):
    x, w = node.inputs[0], _kernel(node, node.inputs[1])
    y = conv(ctx, node, x, layout.conv_kernel(w), _bias(node), 1, w.shape[3])
    return [_fused(ctx, node, y)]


@handler("DepthwiseConv2dNative", "FusedDepthwiseConv2dNative")
def depthwise(ctx, node):
    x, w = node.inputs[0], _kernel(node, node.inputs[1])
    c, m = w.shape[2], w.shape[3]
    y = conv(ctx, node, x, layout.depthwise_kernel(w), _bias(node), c, c * m)
    return [_fused(ctx, node, y)]


@handler("MaxPool", "AvgPool")
def pool(ctx, node):
    x, a = node.inputs[0], node.attr
    k = _hw(a.get("ksize"), a.get("data_format"))
    s = _hw(a.get("strides"), a.get("data_format"))
    pads, out_hw = layout.window_pads(a.get("padding"), x.shape[1:3], k, s)
    shape = [x.shape[0], out_hw[0], out_hw[1], x.shape[3]]
    extra = {"count_include_pad": 0} if node.op == "AvgPool" else {}
    op = "MaxPool" if node.op == "MaxPool" else "AveragePool"
    return [ctx.emit(op, [x.name], node.name, shape, kernel_shape=list(k), strides=list(s), pads=pads, **extra)]


# --- shape ops ----------------------------------------------------------------------


@handler("Pad", "PadV2")
def pad(ctx, node):
    x, p = node.inputs[0], node.inputs[1]
    if p.const is None:
        raise ConversionError(f"tfjs2onnx: paddings of node {node.name} are not constant")
    p = p.const.astype(np.int64).reshape(x.rank, 2)
    if x.rank == 4:
        p = p[list(layout.NHWC_TO_NCHW)]
    inputs = [x.name, ctx.const(np.concatenate([p[:, 0], p[:, 1]]), node.name + "/pads")]
    if node.op == "PadV2":
        value = node.inputs[2]
        if value.const is None:
            raise ConversionError(f"tfjs2onnx: pad value of node {node.name} is not constant")
        inputs.append(ctx.const(np.float32(value.const.reshape(())), node.name + "/value"))
    pads_tf = node.inputs[1].const.reshape(x.rank, 2)
    shape = [d + int(b) + int(e) for d, (b, e) in zip(x.shape, pads_tf)]
    return [ctx.emit("Pad", inputs, node.name, shape, mode="constant")]


def to_tf_layout(ctx, x, hint):
    """A rank-4 value as an NHWC ONNX tensor (no node when H = W = 1)."""
    if x.rank != 4 or x.shape[1] == x.shape[2] == 1:
        return x.name
    return ctx.emit("Transpose", [x.name], hint, x.shape, perm=list(layout.NCHW_TO_NHWC)).name


@handler("Reshape")
def reshape(ctx, node):
    x, s = node.inputs
    if s.const is None:
        raise ConversionError(f"tfjs2onnx: shape of node {node.name} is not constant")
    target = [int(d) for d in s.const.reshape(-1)]
    if target and target[0] == -1 and target.count(-1) > 1:
        target[0] = x.shape[0]
    if -1 in target:
        known = int(np.prod([d for d in target if d != -1]))
        target[target.index(-1)] = int(np.prod(x.shape)) // known
    if int(np.prod(target)) != int(np.prod(x.shape)):
        raise ConversionError(f"tfjs2onnx: node {node.name} reshapes {x.shape} to {target}")
    src = to_tf_layout(ctx, x, node.name + "/to_nhwc")
    shape_name = ctx.const(np.array(target, np.int64), node.name + "/shape")
    if len(target) == 4 and not target[1] == target[2] == 1:
        y = ctx.emit("Reshape", [src, shape_name], node.name + "/nhwc", target)
        return [ctx.emit("Transpose", [y.name], node.name, target, perm=list(layout.NHWC_TO_NCHW))]
    if len(target) == 4:
        shape_name = ctx.const(np.array(layout.onnx_shape(target), np.int64), node.name + "/shape_nchw")
    return [ctx.emit("Reshape", [src, shape_name], node.name, target)]


@handler("ConcatV2", "Concat")
def concat(ctx, node):
    if node.op == "ConcatV2":
        parts, axis = node.inputs[:-1], node.inputs[-1]
    else:
        axis, parts = node.inputs[0], node.inputs[1:]
    if axis.const is None:
        raise ConversionError(f"tfjs2onnx: axis of node {node.name} is not constant")
    rank = parts[0].rank
    tf_axis = int(axis.const.reshape(()))
    tf_axis = tf_axis + rank if tf_axis < 0 else tf_axis
    shape = list(parts[0].shape)
    shape[tf_axis] = sum(p.shape[tf_axis] for p in parts)
    names = [ctx.operand(p, f"{node.name}/in{i}") for i, p in enumerate(parts)]
    return [ctx.emit("Concat", names, node.name, shape, axis=layout.onnx_axis(tf_axis, rank))]
