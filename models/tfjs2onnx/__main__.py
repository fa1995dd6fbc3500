"""python3 -m tfjs2onnx MODEL_JSON OUT_ONNX: convert one TFJS graph model."""
import sys

import onnx

from . import ConversionError, convert


def main(argv):
    if len(argv) != 2:
        print("usage: python3 -m tfjs2onnx MODEL_JSON OUT_ONNX", file=sys.stderr)
        return 2
    try:
        model = convert(argv[0])
    except ConversionError as e:
        print(e, file=sys.stderr)
        return 1
    onnx.save(model, argv[1])
    print(f"tfjs2onnx: {argv[1]}: {len(model.graph.node)} nodes")
    return 0


sys.exit(main(sys.argv[1:]))
