"""Pieces the wrapper steps share: a small ONNX graph builder, a converted
network inlined into it, and fixed resampling written as matrices.

Resampling is a pair of MatMuls with constant matrices (columns, then rows)
instead of ONNX Resize, so that the crop, the scale, the placement and the
padding are exact, known numbers, and OpenCV 4.6 runs them as inner
products.
"""
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 11


class Graph:
    def __init__(self, name):
        self.name = name
        self.nodes, self.inits, self.inputs, self.outputs = [], [], [], []
        self._n = 0

    def const(self, array, hint="c"):
        self._n += 1
        name = f"{hint}_{self._n}"
        self.inits.append(numpy_helper.from_array(np.ascontiguousarray(np.asarray(array, np.float32)), name))
        return name

    def node(self, op, inputs, hint, **attrs):
        self._n += 1
        out = f"{hint}_{self._n}"
        self.nodes.append(helper.make_node(op, inputs, [out], name=out, **attrs))
        return out

    def input(self, name, shape):
        self.inputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, shape))
        return name

    def output(self, value, name, shape):
        self.nodes.append(helper.make_node("Identity", [value], [name], name=name))
        self.outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, shape))

    def inline(self, net, source, output, prefix):
        """Adds the nodes of ModelProto `net` that its output `output` (a
        name, or a list of names) needs, with `source` as its input; returns
        the output's name here (a list for a list)."""
        g = net.graph
        rename = {g.input[0].name: source}
        outputs = [output] if isinstance(output, str) else list(output)
        need, wanted = set(), list(outputs)
        producer = {o: n for n in g.node for o in n.output}
        while wanted:
            name = wanted.pop()
            if name in need or name not in producer:
                continue
            need.add(name)
            wanted.extend(producer[name].input)
        inits = {i.name for i in g.initializer}
        for n in g.node:
            if not set(n.output) & need:
                continue
            copy = onnx.NodeProto()
            copy.CopyFrom(n)
            copy.name = prefix + (n.name or n.output[0])
            for i, name in enumerate(copy.input):
                copy.input[i] = rename.get(name, prefix + name)
            for i, name in enumerate(copy.output):
                copy.output[i] = prefix + name
            self.nodes.append(copy)
        used = {i for n in g.node if set(n.output) & need for i in n.input}
        for init in g.initializer:
            if init.name in used and init.name in inits:
                copy = onnx.TensorProto()
                copy.CopyFrom(init)
                copy.name = prefix + init.name
                self.inits.append(copy)
        return prefix + output if isinstance(output, str) else [prefix + o for o in outputs]

    def resample(self, x, channels, in_hw, cols, rows, hint):
        """x: 1 x C x H x W; cols: [W_out, W] matrix, rows: [H_out, H];
        returns 1 x C x H_out x W_out (out = rows . x . cols^T per channel)."""
        a = self.node("MatMul", [x, self.const(cols.T, hint + "_cols")], hint + "_x")
        a = self.node("Transpose", [a], hint + "_t", perm=[0, 1, 3, 2])
        a = self.node("MatMul", [a, self.const(rows.T, hint + "_rows")], hint + "_y")
        return self.node("Transpose", [a], hint + "_out", perm=[0, 1, 3, 2])

    def model(self, doc, props):
        graph = helper.make_graph(self.nodes, self.name, self.inputs, self.outputs, self.inits)
        m = helper.make_model(graph, producer_name="vynEngine models", doc_string=doc,
                              opset_imports=[helper.make_opsetid("", OPSET)])
        m.ir_version = 7
        helper.set_model_props(m, props)
        onnx.checker.check_model(m)
        return m


def placement_matrix(n_out, n_in, scale, offset, pad="zero"):
    """[n_out, n_in] bilinear weights: output pixel p (centre p + 0.5) reads
    the input at continuous coordinate (p + 0.5 - offset) / scale, i.e. the
    input spans n_in * scale output pixels from `offset` on. Outside that
    span the row is 0 (pad "zero") or repeats the edge pixel ("edge").
    Downscaling by an integer factor k averages k x k blocks: the row
    weights are the box filter of the footprint."""
    m = np.zeros((n_out, n_in), np.float64)
    for p in range(n_out):
        u = (p + 0.5 - offset) / scale
        if scale < 1.0:
            # Area filter over the footprint [u - 0.5/scale, u + 0.5/scale).
            lo, hi = u - 0.5 / scale, u + 0.5 / scale
            for j in range(int(np.floor(lo)), int(np.ceil(hi))):
                w = min(hi, j + 1) - max(lo, j)
                if w > 0:
                    m[p, min(max(j, 0), n_in - 1)] += w
            m[p] /= m[p].sum()
            continue
        if (u < 0 or u > n_in) and pad == "zero":
            continue
        t = min(max(u - 0.5, 0.0), n_in - 1.0)
        j = int(np.floor(t))
        f = t - j
        m[p, j] += 1.0 - f
        if f > 0:
            m[p, j + 1] += f
    return m


def _const_i64(self, values, hint="c"):
    self._n += 1
    name = f"{hint}_{self._n}"
    self.inits.append(numpy_helper.from_array(np.asarray(values, np.int64), name))
    return name


Graph.const_i64 = _const_i64


def check_loads(model, input_shape, output_size):
    """Loads the model in OpenCV's DNN module (the importer libVYNTRX runs)
    and runs it once on zeros: a file the engine could not load, or whose
    answer has the wrong size, stops the build here."""
    import cv2
    try:
        net = cv2.dnn.readNetFromONNX(np.frombuffer(model.SerializeToString(), np.uint8))
        net.setInput(np.zeros(input_shape, np.float32))
        out = net.forward()
    except cv2.error as e:
        lines = [line.lstrip("> ").strip() for line in str(e).splitlines()]
        last = [line for line in lines if len(line) > 3][-1]
        raise RuntimeError(f"{model.graph.name}: OpenCV cannot run the wrapped model: {last}")
    if out.size != output_size or not np.all(np.isfinite(out)):
        raise RuntimeError(f"{model.graph.name}: the wrapped model answers {out.shape}, expected {output_size} finite values")
