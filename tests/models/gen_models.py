#!/usr/bin/env python3
"""Writes the stand-in models the engine's tests and demo run.

Every model computes the mean of each input channel (AveragePool over 8 x 8
blocks, GlobalAveragePool, Flatten) and then, for each output, one affine map of those means (Gemm)
reshaped to the output's shape:

    output[k] = bias[k] + sum over c of weight[c][k] * mean[c]

mean[c] is the mean of input channel c as the model sees it, after the
image processor's (value - mean) * normal. README.md gives each model's
default weights and what painting a frame does to them.

    gen_models.py all OUTDIR
        writes the seven default models into OUTDIR.
    gen_models.py one NAME OUTFILE [--zero] [--bias TERM]... [--weight TERM]...
        writes model NAME (file name without ".trx") with changed weights.
        --zero            start from all-zero weights and biases
        --bias  OUT:I=V   bias of element I of output OUT becomes V
        --weight OUT:I:C=V weight of input channel C for element I becomes V
        I is a flat row-major index into the output or a range A-B
        (inclusive). Example: a detector that always sees one face:
        gen_models.py one facedet_yolo det.trx --zero \
            --bias output0:0=100 --bias output0:1=90 --bias output0:2-3=80 \
            --bias output0:4-5=1
    gen_models.py unsupported OUTFILE
        writes a well-formed model whose one operator no inference engine
        knows (a fixture for load-failure tests).
"""
import argparse
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 11


class Model:
    """Input shape and, per output, its shape and [C, K] weights, [K] bias."""

    def __init__(self, input_hw, outputs):
        self.input_hw = input_hw
        self.outputs = []  # (name, shape, weight[3, K], bias[K])
        for name, shape in outputs:
            k = int(np.prod(shape))
            self.outputs.append((name, list(shape), np.zeros((3, k), np.float32), np.zeros(k, np.float32)))

    def output(self, name):
        for out in self.outputs:
            if out[0] == name:
                return out
        raise KeyError("no output named %r" % name)

    def to_onnx(self):
        h, w = self.input_hw
        # Two stages of averaging: 8 x 8 blocks, then the block means. One
        # global pass would sum a whole plane in single precision and lose
        # about 1e-4 of the mean; the sides are all multiples of 8.
        nodes = [
            helper.make_node("AveragePool", ["input"], ["block_mean"], kernel_shape=[8, 8], strides=[8, 8]),
            helper.make_node("GlobalAveragePool", ["block_mean"], ["channel_mean"]),
            helper.make_node("Flatten", ["channel_mean"], ["means"], axis=1),
        ]
        inits = []
        outs = []
        for name, shape, weight, bias in self.outputs:
            # Stored as [K, C] with transB: the layout OpenCV's importer
            # maps onto its fully connected layer.
            inits.append(numpy_helper.from_array(np.ascontiguousarray(weight.T), name + "_weight"))
            inits.append(numpy_helper.from_array(bias, name + "_bias"))
            inits.append(numpy_helper.from_array(np.array(shape, np.int64), name + "_shape"))
            nodes.append(helper.make_node("Gemm", ["means", name + "_weight", name + "_bias"], [name + "_flat"],
                                          transB=1))
            nodes.append(helper.make_node("Reshape", [name + "_flat", name + "_shape"], [name]))
            outs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, shape))
        graph = helper.make_graph(
            nodes, "standin",
            [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, h, w])], outs, inits)
        model = helper.make_model(graph, producer_name="vyn-standin",
                                  opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 6
        onnx.checker.check_model(model)
        return model


# --- The 98-point face layout -------------------------------------------
#
# Points in the landmark crop's unit square (u right, v down). The six points
# the pose solver uses (nose 54, chin 16, eye corners 60 and 72, mouth
# corners 76 and 82) are the projection of its 3-D face model, seen straight
# on, through the very camera the engine builds from them (focal length 2.2 x
# the eye-corner distance, centre at the eye-corner midpoint), so a default
# face solves to a frontal pose.

EYE_Y = 0.33
HALF_EYES = 0.225  # half the distance between the eye corners 60 and 72


def project(x, y, z):
    """Model point -> crop point for the frontal pose (R = diag(1,-1,-1))."""
    f = 4.4 * HALF_EYES
    depth = -z + 855.0
    return 0.5 + f * x / depth, EYE_Y + f * (-y + 170.0) / depth


def face_layout():
    p = [(0.0, 0.0)] * 98
    # 0-32 jaw line from the left temple through the chin (16) to the right.
    chin_u, chin_v = project(0, -330, -65)
    for k in range(33):
        phi = math.pi * k / 32
        p[k] = (0.5 - 0.42 * math.cos(phi), EYE_Y + (chin_v - EYE_Y) * math.sin(phi))
    p[16] = (chin_u, chin_v)
    # 33-41 left brow (upper 33-37, lower 38-41), 42-50 right brow.
    for k in range(5):
        p[33 + k] = (0.20 + 0.06 * k, 0.22 - 0.02 * math.sin(math.pi * k / 4))
        p[42 + k] = (0.56 + 0.06 * k, 0.22 - 0.02 * math.sin(math.pi * k / 4))
    for k in range(4):
        p[38 + k] = (0.44 - 0.06 * k, 0.24)
        p[47 + k] = (0.80 - 0.06 * k, 0.24)
    # 51-54 nose bridge down to the tip 54, 55-59 the nostril line.
    nose = project(0, 0, 0)
    for k in range(4):
        p[51 + k] = (0.5, EYE_Y + 0.03 + (nose[1] - EYE_Y - 0.03) * k / 3)
    p[54] = nose
    for k in range(5):
        p[55 + k] = (0.44 + 0.03 * k, nose[1] + 0.03 - 0.01 * (k == 2))
    # Eyes: 60-67 left (60 outer corner, 62 top, 64 inner corner, 66 bottom),
    # 68-75 right (68 inner corner, 70 top, 72 outer corner, 74 bottom).
    left_outer = project(-225, 170, -135)
    right_outer = project(225, 170, -135)
    width = 0.17
    def eye(start, u0, u1):
        cu = (u0 + u1) / 2
        ring = [(u0, EYE_Y), ((u0 + cu) / 2, EYE_Y - 0.025), (cu, EYE_Y - 0.03), ((cu + u1) / 2, EYE_Y - 0.025),
                (u1, EYE_Y), ((cu + u1) / 2, EYE_Y + 0.025), (cu, EYE_Y + 0.03), ((u0 + cu) / 2, EYE_Y + 0.025)]
        for k, q in enumerate(ring):
            p[start + k] = q
    eye(60, left_outer[0], left_outer[0] + width)
    eye(68, right_outer[0] - width, right_outer[0])
    p[60] = left_outer
    p[72] = right_outer
    # Mouth: 76-87 outer lip (76 left corner, 82 right corner, 85 lower
    # middle), 88-95 inner lip (88 and 92 corners, 90 upper and 94 lower
    # middle). The inner lips touch: the mouth is closed.
    ml = project(-150, -150, -125)
    mr = project(150, -150, -125)
    mv = ml[1]
    half = mr[0] - 0.5
    p[76], p[82] = ml, mr
    for k in range(1, 6):  # 77-81 upper outer lip, left to right
        p[76 + k] = (0.5 - half + 2 * half * k / 6, mv - 0.025 * math.sin(math.pi * k / 6))
    for k in range(1, 6):  # 83-87 lower outer lip, right to left
        p[82 + k] = (0.5 + half - 2 * half * k / 6, mv + 0.045 * math.sin(math.pi * k / 6))
    inner = half * 0.8
    p[88], p[92] = (0.5 - inner, mv), (0.5 + inner, mv)
    p[89], p[90], p[91] = (0.5 - inner / 2, mv - 0.003), (0.5, mv - 0.003), (0.55, mv - 0.003)
    p[93], p[94], p[95] = (0.55, mv + 0.003), (0.5, mv + 0.003), (0.5 - inner / 2, mv + 0.003)
    # 96, 97 pupils, at the eye centres.
    p[96] = ((p[60][0] + p[64][0]) / 2, EYE_Y)
    p[97] = ((p[68][0] + p[72][0]) / 2, EYE_Y)
    return p


# Jaw points that move with the head-turn signal: the cheeks, not the chin
# (16 is a pose point) and not the nose.
TURN_POINTS = list(range(0, 11)) + list(range(22, 33))


def set_points(out, points, transform):
    _, _, _, bias = out
    for k, (u, v) in enumerate(points):
        bias[2 * k], bias[2 * k + 1] = transform(u, v)


# --- Default models -------------------------------------------------------
# Channel indices are those of the model's input tensor: RGB order for all
# face models except PFLD (BGR); BGR for the card model.

def facedet_yolo():
    m = Model((256, 256), [("output0", (1, 4032, 6))])
    _, _, w, b = m.output("output0")
    r, g, bl = 0, 1, 2
    # Row 0, the face: centre (96, 96), side 256 * green, objectness 2 * red.
    b[0], b[1], b[5] = 96, 96, 1
    w[g, 2] = w[g, 3] = 256
    w[r, 4] = 2
    # Row 1, a second face of side 64 at (176, 96), present when blue
    # outweighs red and green: objectness 4 * blue - 2 * red - 2 * green.
    b[6], b[7], b[8], b[9], b[11] = 176, 96, 64, 64, 1
    w[bl, 10], w[r, 10], w[g, 10] = 4, -2, -2
    return m


def landmark():
    m = Model((112, 112), [("landmarks", (1, 196))])
    out = m.output("landmarks")
    set_points(out, face_layout(), lambda u, v: (u, v))
    _, _, w, _ = out
    # Head turn: the cheeks move right by 1.2 * (red - green).
    for k in TURN_POINTS:
        w[0, 2 * k] = 1.2
        w[1, 2 * k] = -1.2
    return m


def pfld_landmark():
    m = Model((112, 112), [("landmarks", (1, 196))])
    out = m.output("landmarks")
    # The PFLD square is 1.2 x the face box, centred on it; the landmark
    # square 0.9 x the box, its centre 0.1 x its side below the box centre.
    # The same face in PFLD coordinates:
    set_points(out, face_layout(), lambda u, v: (0.125 + 0.75 * u, 0.2 + 0.75 * v))
    _, _, w, _ = out
    bl, g, r = 0, 1, 2
    # Mouth: the inner lips part by 0.3 * (blue - (red + green) / 2), half
    # up (89-91) and half down (93-95).
    for k, sign in ((89, -1), (90, -1), (91, -1), (93, 1), (94, 1), (95, 1)):
        w[bl, 2 * k + 1] = 0.15 * sign
        w[r, 2 * k + 1] = w[g, 2 * k + 1] = -0.075 * sign
    return m


def blink():
    m = Model((128, 128), [("eye_state", (1, 2))])
    _, _, w, b = m.output("eye_state")
    # (closed, open) = (green, red + 0.25): open unless green outweighs red.
    w[1, 0] = 1
    w[0, 1] = 1
    b[1] = 0.25
    return m


def face_occ():
    m = Model((112, 112), [("output", (1, 2))])
    _, _, w, b = m.output("output")
    # Logits (0, 4 * ((red + green) / 2 - blue) - 2): a yellow cover occludes.
    w[0, 1] = w[1, 1] = 2
    w[2, 1] = -4
    b[1] = -2
    return m


def face_qualityscore():
    m = Model((112, 112), [("quality_score", (1, 1))])
    _, _, w, b = m.output("quality_score")
    # 0.75 + 0.25 * brightness, brightness the mean of the three channels.
    w[:, 0] = 0.25 / 3
    b[0] = 0.75
    return m


CARD_GRID = 80
CARD_CENTRE = (30, 40)  # (column, row) of the peak for neutral frames
CARD_HALF = (20.0, 13.5)  # half width, half height in grid cells
CARD_BOWL = 0.05


def card_detection():
    n = CARD_GRID
    m = Model((320, 320), [("hm", (1, 1, n, n)), ("cls", (1, 4, n, n)), ("wh", (1, 8, n, n))])
    bl, g, r = 0, 1, 2
    # hm logit of cell (x, y), with X = x - 30 and Y = y - 40:
    #   L - c (X^2 + Y^2) + 2c (X PX + Y PY)
    # a bowl whose top sits at (30 + PX, 40 + PY), with
    #   L  = 2 + 2 * lum, lum = (blue + green + red) / 3
    #   PX = 12 * (red - green + 0.075), PY = 12 * (blue - green - 0.12)
    _, _, w, b = m.output("hm")
    ys, xs = np.mgrid[0:n, 0:n]
    X = (xs - CARD_CENTRE[0]).astype(np.float64).ravel()
    Y = (ys - CARD_CENTRE[1]).astype(np.float64).ravel()
    c = CARD_BOWL
    bias = 2 - c * (X * X + Y * Y) + 2 * c * 12 * (0.075 * X - 0.12 * Y)
    b[:] = bias
    for ch in (bl, g, r):
        w[ch, :] = 2.0 / 3
    w[r, :] += 2 * c * 12 * X
    w[g, :] += 2 * c * 12 * (-X - Y)
    w[bl, :] += 2 * c * 12 * Y
    # Class 0 (upright) everywhere.
    _, _, _, cb = m.output("cls")
    cb[0:n * n] = 3
    # Corner offsets, the same in every cell: an upright 40 x 27 cell card.
    _, _, _, wb = m.output("wh")
    hx, hy = CARD_HALF
    for k, (dx, dy) in enumerate(((hx, hy), (-hx, hy), (-hx, -hy), (hx, -hy))):
        wb[(2 * k) * n * n:(2 * k + 1) * n * n] = dx
        wb[(2 * k + 1) * n * n:(2 * k + 2) * n * n] = dy
    return m


DEFAULTS = {
    "facedet_yolo": facedet_yolo,
    "landmark": landmark,
    "PFLD_landmark": pfld_landmark,
    "blink": blink,
    "face_occ": face_occ,
    "face_qualityscore": face_qualityscore,
    "CardDetection": card_detection,
}


def parse_range(text, size):
    if "-" in text:
        a, b = text.split("-", 1)
        lo, hi = int(a), int(b)
    else:
        lo = hi = int(text)
    if lo < 0 or hi >= size or lo > hi:
        raise ValueError("index %s outside 0-%d" % (text, size - 1))
    return lo, hi


def apply_edits(model, biases, weights):
    for term in biases:
        target, value = term.split("=", 1)
        name, index = target.split(":", 1)
        _, _, _, b = model.output(name)
        lo, hi = parse_range(index, b.size)
        b[lo:hi + 1] = float(value)
    for term in weights:
        target, value = term.split("=", 1)
        name, index, channel = target.split(":", 2)
        _, _, w, _ = model.output(name)
        lo, hi = parse_range(index, w.shape[1])
        ch = int(channel)
        if ch not in (0, 1, 2):
            raise ValueError("channel %d outside 0-2" % ch)
        w[ch, lo:hi + 1] = float(value)


def write(model, path):
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    tmp = path + ".tmp"
    onnx.save(model.to_onnx(), tmp)
    os.replace(tmp, path)  # a reader never sees half a file


def unsupported_model():
    node = helper.make_node("NoSuchOperator", ["input"], ["output"], domain="vyn.fixture")
    graph = helper.make_graph(
        [node], "unsupported",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 8, 8])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, 8, 8])])
    model = helper.make_model(graph, producer_name="vyn-standin",
                              opset_imports=[helper.make_opsetid("", OPSET), helper.make_opsetid("vyn.fixture", 1)])
    model.ir_version = 6
    return model


def lrn_model():
    """A model every importer knows but the XNNPACK path cannot lower (LRN)."""
    node = helper.make_node("LRN", ["input"], ["output"], size=3)
    graph = helper.make_graph(
        [node], "lrn",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 8, 8])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, 8, 8])])
    model = helper.make_model(graph, producer_name="vyn-standin", opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 6
    return model


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    all_cmd = sub.add_parser("all", help="write the default models")
    all_cmd.add_argument("outdir")
    one = sub.add_parser("one", help="write one model with changed weights")
    one.add_argument("name", choices=sorted(DEFAULTS))
    one.add_argument("outfile")
    one.add_argument("--zero", action="store_true", help="start from zero weights and biases")
    one.add_argument("--bias", action="append", default=[], metavar="OUT:I=V")
    one.add_argument("--weight", action="append", default=[], metavar="OUT:I:C=V")
    bad = sub.add_parser("unsupported", help="write a model with an unknown operator")
    bad.add_argument("outfile")
    lrn = sub.add_parser("lrn", help="write a model of an operator the XNNPACK path does not lower")
    lrn.add_argument("outfile")
    args = parser.parse_args(argv)
    if args.command == "unsupported":
        onnx.save(unsupported_model(), args.outfile)
        return 0
    if args.command == "lrn":
        onnx.save(lrn_model(), args.outfile)
        return 0
    if args.command == "all":
        for name, make in DEFAULTS.items():
            write(make(), os.path.join(args.outdir, name + ".trx"))
        return 0
    model = DEFAULTS[args.name]()
    if args.zero:
        for _, _, w, b in model.outputs:
            w[:] = 0
            b[:] = 0
    try:
        apply_edits(model, args.bias, args.weight)
    except (ValueError, KeyError) as e:
        parser.error(str(e))
    write(model, args.outfile)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
