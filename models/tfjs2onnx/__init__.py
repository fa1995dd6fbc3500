"""tfjs2onnx: TensorFlow.js graph models (model.json + weight shards) to ONNX.

    from tfjs2onnx import convert, ConversionError
    model = convert("facemesh.json")          # onnx.ModelProto
    python3 -m tfjs2onnx MODEL_JSON OUT_ONNX  # the same from the shell

The graph walk (graph.py) visits the TFJS nodes in dependency order and
hands each one to the handler registered for its op name (ops.py); a node
whose op has no handler stops the conversion with one ConversionError line
naming the op and the node. Tensors of rank 4 are NHWC in TensorFlow and
NCHW in the ONNX graph (layout.py); the model's input is therefore
1 x C x H x W, and outputs of rank 4 are turned back to TensorFlow's
layout so that every output has the shape TFJS gives it (batch 1).

Only operators that OpenCV 4.6's ONNX importer loads are emitted (opset 11):
Conv, MaxPool, AveragePool, PRelu, Relu, Sigmoid, Tanh, Add, Sub, Mul, Pad,
Reshape, Transpose, Concat, Identity. Relu6 is relu(x) - relu(x - 6),
because that importer reads only the one-input Clip of opset 6.
"""
from .graph import ConversionError, convert, OPSET  # noqa: F401
from . import ops  # noqa: F401  (registers the handlers)
