#!/usr/bin/env python3
"""facedet_yolo.trx: MediaPipe BlazeFace wrapped into the detection
stage's interface.

The stage gives the model 1 x 3 x 256 x 256 RGB in 0..1: the frame scaled
so that its longer side spans 256 pixels, at the top-left corner, the rest
0. It reads `output0` [1, N, 6]: centre x, centre y, width, height in
pixels of the 256 input, objectness, class score; it keeps a row when the
objectness is above 0.25 and scores it objectness x class score, and the
face gate accepts a face from 0.65.

The file holds, as ONNX nodes:
    x * 2 - 1                           BlazeFace's input range
    2 x 2 average pool (front model)    256 -> 128
    the network (its NHWC-to-NCHW input transpose dropped: the stage's
                 tensor is NCHW already)
    the network once more, on the mirror image (weights shared; only its
                 score heads are kept, their maps mirrored back so that
                 row r belongs to the same anchor in both passes)
    anchor decode                       centre = regressor * k + anchor, size = regressor * k
                                        (k: model input pixels to 256 pixels; anchors a constant)
    objectness = sigmoid(A * mean logit + B - flatness penalty - drawing cue)
                                        the mean of both views' logits,
                                        calibrated (below), less the anchor's
                                        penalty for flat paper and paint
                                        (FLAT_*) and the drawing cue's, a
                                        small head on the network's own
                                        features of both views that tells
                                        pencil and paint from a photograph
                                        (drawn_cue.py); class score 1
    the same on the middle 128 x 128 window of the 256 input at its full
                 resolution (ZOOM: a third pass, faces at
                 twice the scale), its rows after the frame's own, class
                 score ZOOM_CLASS

The mirror view: a face looks like a face in the mirror too, while most
of what fools the network on one view does not on the other. On the
labelled frames the front network with one view had 4 wrong fit frames and
4 wrong held-out frames after its calibration, with both views 3 and 1. It
doubles the inference time.

Calibration. BlazeFace's raw sigmoid puts a cat at 0.70 and a coffee cup
at 0.50, between the keep threshold and the face gate. An affine map of
the logit is fitted on the "fit" half of the labelled frames of
realimages.py, seen through the engine's letterbox (see fit()): the logit
that decides each frame (on a face frame the best row on the face, else
the best row anywhere), the cut with the fewest errors, and a band around
it mapped onto logit(0.25) .. logit(0.65). The "test" half is held out for
tests/realmodels/facedet_table.py.

Which network: the short-range front model (128 x 128, behind the 2 x 2
pool) separates faces from non-faces better than the long-range back
model (256 x 256), which puts some face-free photographs above faces.
`wrap_facedet.py --compare` measures both.

Only operators OpenCV 4.6's ONNX importer reads: Mul, Add, Sub, Abs,
AveragePool, Conv, Relu, MaxPool, Concat, ConstantOfShape, Reshape,
Transpose, Slice, MatMul (with a constant exchange matrix: the mirror
images), Sigmoid.
"""
import argparse
import json
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

DEPENDS = ["realimages.py", "upright.py", "onnxwrap.py", "drawn_cue.py"]

INPUT = 256  # the detection stage's input width and height
KEEP = 0.25  # the stage's objectness threshold
GATE = 0.65  # the face gate's minimum face probability
IOU = 0.45  # the stage's overlap threshold

VARIANTS = {
    # name: (file in the package, network input, strides, anchors per cell)
    "front": ("package/ONNX/face_detection_front_128x128_barracuda.onnx", 128, (8, 16), (2, 6)),
    "back": ("package/ONNX/face_detection_back_256x256_barracuda.onnx", 256, (16, 32), (2, 6)),
}
CHOSEN = "front"

# Drawn faces: BlazeFace puts a line drawing, a cartoon or a mask in flat
# colour as high as a photograph of a person. What tells them apart is the
# flat paper and paint: a photograph has no patch where the picture does
# not change at all from one pixel to the next. On the network's input
# (128 x 128, -1..1, luma) a pixel is flat by 1 - |Laplacian| / FLAT_STEP
# (at least 0); each anchor's flatness is the mean of that over a window
# twice its cell (16 pixels at stride 8, 32 at stride 16, zeros outside
# the picture); the logit loses FLAT_GAIN x (flatness - FLAT_FROM) above
# FLAT_FROM. On the fit halves (labelled frames, models/drawn_faces.py):
# rows above the keep threshold on a face at most 0.16, on a drawn line
# drawing, cartoon or mask at least 0.52 (held out: 0.15 and 0.41). Pencil
# sketches and paintings carry a paper or canvas grain and are not flat:
# the drawing cue (drawn_cue.py) refuses those.
FLAT_STEP = 0.008  # 1 grey level of 255, in the -1..1 range
FLAT_FROM = 0.25
FLAT_GAIN = 100.0
LAPLACIAN = np.array([[0, 1, 0], [1, -4, 1], [0, 1, 0]], np.float32)

# Small faces: the front network finds a face from about 15 pixels across
# its 128 input (some 75 pixels of a 640-pixel frame). A third and fourth
# pass run it on the middle of the stage's input at its full resolution,
# a 128 x 128 window of the 256 x 256 input (no 2 x 2 pool: twice the
# scale), with its mirror view as well, so that a face of about 40
# pixels across a 640-pixel frame is found when it lies there, and the
# face gate can ask it to come closer. The window's top-left corner, in
# pixels of the 256 input: centred on (112, 112), inside the picture of a
# portrait (192 x 256) and of a landscape (256 x 192) frame alike. Its
# rows follow the frame's own rows in output0, their boxes in the same
# 256-input pixels, their objectness calibrated by the same A and B and
# penalised for flatness from the same pixel map (windows of the same
# size in the picture).
ZOOM = (64, 64)
ZOOM_SIZE = 96
# Where both views find a face, the frame's own box is the one the later
# stages were tuned on: the window's rows carry a class score of ZOOM_CLASS
# (the stage's score is objectness x class score), so that the frame's row
# wins the suppression when both are sure, and their objectness falls by
# ZOOM_GAIN per pixel of box width above ZOOM_WIDE (pixels of the 256
# input; the frame's own view finds faces from about 35).
ZOOM_CLASS = 0.95
# The window's mirror view (a fourth pass, as the frame's own has one):
# off. It cost 0.45 ms of the detection stage's 2.8 (the window alone
# 0.36); without it every face is still found from the same size, no
# labelled non-face rises above 0.002, and the camera man's lowest face
# reads 0.75 (0.92 with it) against the gate's 0.65.
ZOOM_MIRROR = False
ZOOM_WIDE = 64.0
ZOOM_GAIN = 0.5


def logit(p):
    return math.log(p / (1.0 - p))


# -- the engine's view --------------------------------------------------------

def letterbox(img):
    """The stage's input tensor for an RGB uint8 frame, as the runtime's
    image processor makes it: tensor pixel (x, y) samples the frame at
    (s x, s y), s = max(W, H) / 256, bilinear, 0 outside; then / 255.
    Returns 1 x 3 x 256 x 256 float32."""
    H, W = img.shape[:2]
    s = np.float32(max(W, H)) / np.float32(INPUT)
    p = np.arange(INPUT, dtype=np.float32) * s

    def axis(n):
        inside = (p >= 0) & (p < np.float32(n))
        i0 = np.minimum(np.floor(p).astype(np.int64), n - 1)
        w = (p - i0.astype(np.float32)).astype(np.float32)
        i1 = np.minimum(i0 + 1, n - 1)
        return inside, np.clip(i0, 0, n - 1), np.clip(i1, 0, n - 1), w

    ix, x0, x1, wx = axis(W)
    iy, y0, y1, wy = axis(H)
    f = img.astype(np.float32)
    a, b = f[y0][:, x0], f[y0][:, x1]
    c, d = f[y1][:, x0], f[y1][:, x1]
    wy3, wx3 = wy[:, None, None], wx[None, :, None]
    left = a + (c - a) * wy3
    right = b + (d - b) * wy3
    v = left + (right - left) * wx3
    v[~iy] = 0
    v[:, ~ix] = 0
    v = v * np.float32(1.0 / 255.0)
    return np.ascontiguousarray(v.transpose(2, 0, 1)[None], dtype=np.float32)


def engine_faces(rows, width, height):
    """The stage's reading of output0 rows (N x 6) for a width x height
    frame: [(x1, y1, x2, y2, probability)] in frame pixels, after the
    objectness threshold and the suppression."""
    s = np.float32(max(width, height)) / np.float32(INPUT)
    cand = []
    for cx, cy, w, h, obj, cls in rows.astype(np.float32):
        if not obj > KEEP:
            continue
        score = min(max(float(obj * cls), 0.0), 1.0)
        cand.append(((cx - w * 0.5) * s, (cy - h * 0.5) * s, (cx + w * 0.5) * s, (cy + h * 0.5) * s, score))
    cand.sort(key=lambda c: -c[4])
    kept, used = [], [False] * len(cand)
    for i, a in enumerate(cand):
        if used[i]:
            continue
        used[i] = True
        kept.append(a)
        area_a = (a[3] - a[1] + 1) * (a[2] - a[0] + 1)
        for j in range(i + 1, len(cand)):
            if used[j]:
                continue
            b = cand[j]
            iw = max(min(a[2], b[2]) - max(a[0], b[0]) + 1, 0)
            ih = max(min(a[3], b[3]) - max(a[1], b[1]) + 1, 0)
            if iw <= 0 or ih <= 0:
                continue
            inter = iw * ih
            area_b = (b[3] - b[1] + 1) * (b[2] - b[0] + 1)
            if inter / (area_a + area_b - inter) > IOU:
                used[j] = True
    return kept


def on_face(row_box, face_box):
    """A detection belongs to a face when its centre lies in the face box."""
    cx, cy = (row_box[0] + row_box[2]) / 2.0, (row_box[1] + row_box[3]) / 2.0
    return face_box[0] <= cx <= face_box[2] and face_box[1] <= cy <= face_box[3]


# -- the network --------------------------------------------------------------

def anchors(variant):
    """Anchor centres in pixels of the 256 input, in the network's row
    order: for each layer, cells row by row, its anchors per cell."""
    _, size, strides, per_cell = VARIANTS[variant]
    k = INPUT / size
    out = []
    for stride, n in zip(strides, per_cell):
        grid = size // stride
        for y in range(grid):
            for x in range(grid):
                for _ in range(n):
                    out.append(((x + 0.5) * stride * k, (y + 0.5) * stride * k))
    return np.array(out, np.float32)


def source_path(folder, variant):
    return os.path.join(folder, VARIANTS[variant][0])


def wrap(source, variant, a=1.0, b=0.0, zoom=True, cue=None):
    """The wrapped ModelProto of the BlazeFace file `source` (zoom: with the
    rows of the middle window, ZOOM; cue: the drawing cue's head,
    drawn_cue.train, or None for a file without it)."""
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    _, size, _, _ = VARIANTS[variant]
    k = INPUT / size
    model = onnx.load(source)
    g = model.graph
    if len(g.input) != 1 or len(g.output) != 4:
        raise RuntimeError(f"{os.path.basename(source)}: expected one input and four outputs")
    old_in = g.input[0].name
    scores_a, scores_b, boxes_a, boxes_b = [o.name for o in g.output]
    anc = anchors(variant)
    n = anc.shape[0]

    nodes, inits = [], []

    def const(name, array):
        inits.append(numpy_helper.from_array(np.asarray(array, np.float32), name))
        return name

    # x * 2 - 1, then the 2 x 2 pool for the 128 network.
    nodes.append(helper.make_node("Mul", ["input", const("pre_two", 2.0)], ["pre_scaled"], name="pre_scale"))
    nodes.append(helper.make_node("Add", ["pre_scaled", const("pre_minus_one", -1.0)], ["pre_signed"],
                                  name="pre_shift"))
    nchw = "pre_signed"
    if size != INPUT:
        f = INPUT // size
        nodes.append(helper.make_node("AveragePool", [nchw], ["pre_pooled"], name="pre_pool",
                                      kernel_shape=[f, f], strides=[f, f]))
        nchw = "pre_pooled"

    # The network reads NHWC and turns it to NCHW first: feed NCHW to that
    # transpose's consumers and drop it.
    first = [nd for nd in g.node if old_in in nd.input]
    net_nodes = list(g.node)
    if (len(first) == 1 and first[0].op_type == "Transpose"
            and list(helper.get_attribute_value(first[0].attribute[0])) == [0, 3, 1, 2]):
        t_out = first[0].output[0]
        net_nodes.remove(first[0])
        for nd in net_nodes:
            for i, name in enumerate(nd.input):
                if name == t_out:
                    nd.input[i] = nchw
    else:
        nodes.append(helper.make_node("Transpose", [nchw], ["pre_nhwc"], name="pre_nhwc", perm=[0, 2, 3, 1]))
        for nd in net_nodes:
            for i, name in enumerate(nd.input):
                if name == old_in:
                    nd.input[i] = "pre_nhwc"
    nodes.extend(net_nodes)
    nodes.extend(mirror_pass(net_nodes, nchw, [scores_a, scores_b], variant, const))
    nodes.extend(flatness_nodes(nchw, variant, const, inits))
    zoom = zoom and size != INPUT
    if cue is not None:
        import drawn_cue
        nodes.extend(drawn_cue.cue_nodes(drawn_cue.feature_name(model), cue, drawn_cue.window_mats(flat_windows(variant)),
                                         drawn_cue.zoom_window_mats(flat_windows(variant)) if zoom else None, const,
                                         inits))
    if zoom:
        nodes.extend(zoom_nodes(model, net_nodes, nchw, [scores_a, scores_b, boxes_a, boxes_b], variant, const, inits,
                                a, b, cue is not None))

    # Anchor decode and calibrated objectness: the mean logit of both views.
    nodes.append(helper.make_node("Concat", [scores_a, scores_b], ["dec_logit_own"], name="dec_logits", axis=1))
    nodes.append(helper.make_node("Concat", [scores_a + MIRROR, scores_b + MIRROR], ["dec_logit_mirror"],
                                  name="dec_logits_mirror", axis=1))
    nodes.append(helper.make_node("Add", ["dec_logit_own", "dec_logit_mirror"], ["dec_logit"], name="dec_logit_sum"))
    nodes.append(helper.make_node("Concat", [boxes_a, boxes_b], ["dec_reg"], name="dec_regs", axis=1))
    nodes.append(helper.make_node("Slice", ["dec_reg", const_i64(inits, "dec_s0", [0]), const_i64(inits, "dec_s1", [4]),
                                            const_i64(inits, "dec_ax", [2])], ["dec_box_raw"], name="dec_slice"))
    box = "dec_box_raw"
    if k != 1.0:
        nodes.append(helper.make_node("Mul", [box, const("dec_k", k)], ["dec_box_k"], name="dec_scale"))
        box = "dec_box_k"
    offsets = np.zeros((1, n, 4), np.float32)
    offsets[0, :, :2] = anc
    nodes.append(helper.make_node("Add", [box, const("dec_anchors", offsets)], ["dec_box"], name="dec_anchor"))
    # A applies to the mean, (own + mirror) / 2.
    nodes.append(helper.make_node("Mul", ["dec_logit", const("cal_a", a * 0.5)], ["cal_scaled"], name="cal_scale"))
    nodes.append(helper.make_node("Add", ["cal_scaled", const("cal_b", b)], ["cal_shifted"], name="cal_shift"))
    if cue is None:
        nodes.append(helper.make_node("Sub", ["cal_shifted", "flat_penalty"], ["cal_logit"], name="cal_flat"))
    else:
        nodes.append(helper.make_node("Sub", ["cal_shifted", "flat_penalty"], ["cal_unflat"], name="cal_flat"))
        nodes.append(helper.make_node("Sub", ["cal_unflat", "cue_penalty"], ["cal_logit"], name="cal_cue"))
    nodes.append(helper.make_node("Sigmoid", ["cal_logit"], ["objectness"], name="objectness"))
    # Class score 1 for every row, made from the objectness so that it
    # needs no constant input to Concat.
    nodes.append(helper.make_node("Mul", ["objectness", const("cls_zero", 0.0)], ["cls_zeros"], name="cls_zero"))
    nodes.append(helper.make_node("Add", ["cls_zeros", const("cls_one", 1.0)], ["class_score"], name="cls_one"))
    last = "output0"
    if zoom:
        nodes.append(helper.make_node("Concat", ["dec_box", "objectness", "class_score"], ["frame_rows"],
                                      name="frame_rows", axis=2))
        nodes.append(helper.make_node("Concat", ["frame_rows", "zoom_rows"], ["output0"], name="output0", axis=1))
        n += zoom_anchor_count()
    else:
        nodes.append(helper.make_node("Concat", ["dec_box", "objectness", "class_score"], [last], name=last, axis=2))

    graph = helper.make_graph(
        nodes, "facedet_yolo",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, INPUT, INPUT])],
        [helper.make_tensor_value_info("output0", TensorProto.FLOAT, [1, n, 6])],
        initializer=list(g.initializer) + inits)
    out = helper.make_model(graph, opset_imports=list(model.opset_import), producer_name="vynEngine models/wrap_facedet.py")
    out.ir_version = model.ir_version
    helper.set_model_props(out, {"network": f"MediaPipe BlazeFace {variant} ({os.path.basename(source)})",
                                 "calibration": json.dumps({"a": a, "b": b}),
                                 **({"drawing_cue": json.dumps({"from": cue["from"], "gain": drawn_cue.GAIN})}
                                    if cue is not None else {})})
    onnx.checker.check_model(out)
    return out


MIRROR = "__mirror"


def flat_windows(variant):
    """(stride, window, anchors per cell) of each anchor layer."""
    _, _, strides, per_cell = VARIANTS[variant]
    return [(st, 2 * st, n) for st, n in zip(strides, per_cell)]


def window_matrix(size, stride, window):
    """[size / stride, size]: row j averages input pixels j * stride -
    (window - stride) / 2 .. + window (pixels outside count as zeros)."""
    n = size // stride
    pad = (window - stride) // 2
    m = np.zeros((n, size), np.float64)
    for j in range(n):
        lo = j * stride - pad
        m[j, max(lo, 0):min(lo + window, size)] = 1.0 / window
    return m


def flatness_nodes(nchw, variant, const, inits):
    """Nodes from the network input `nchw` (1 x 3 x S x S, -1..1) to
    "flat_penalty" [1, N, 1]: each anchor's logit penalty (see FLAT_*).
    The window means and the spreading onto the anchors are MatMuls with
    constant matrices (the runtime's XNNPACK path runs them in one
    subgraph)."""
    from onnx import helper
    _, size, _, _ = VARIANTS[variant]
    nodes = [
        helper.make_node("Conv", [nchw, const("flat_luma_w", np.full((1, 3, 1, 1), 1.0 / 3.0))], ["flat_luma"],
                         name="flat_luma", kernel_shape=[1, 1]),
        helper.make_node("Conv", ["flat_luma", const("flat_lap_w", LAPLACIAN.reshape(1, 1, 3, 3))], ["flat_lap"],
                         name="flat_lap", kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
        helper.make_node("Abs", ["flat_lap"], ["flat_abs"], name="flat_abs"),
        helper.make_node("Mul", ["flat_abs", const("flat_step", -1.0 / FLAT_STEP)], ["flat_scaled"], name="flat_scale"),
        helper.make_node("Add", ["flat_scaled", const("flat_one", 1.0)], ["flat_lin"], name="flat_lin"),
        helper.make_node("Relu", ["flat_lin"], ["flat_px"], name="flat_px"),
    ]
    mats = [window_matrix(size, stride, window) for stride, window, _ in flat_windows(variant)]
    return nodes + flat_spread("flat", "flat_px", mats, variant, const, inits)


def flat_spread(prefix, flat_px, mats, variant, const, inits, start=FLAT_FROM, gain=FLAT_GAIN):
    # mats give each layer's cell count; the anchors follow from them.
    """Nodes from a pixel map `flat_px` [1, 1, S, S] (the flatness, or the
    drawing cue's map) to prefix + "_penalty" [1, N, 1]: each anchor
    layer's window means (mats, one [cells, S] matrix per layer, the same
    along x and y), spread onto the layer's anchors, and the penalty of
    each, gain x (mean - start) above start."""
    from onnx import helper
    nodes = []
    total = sum(w.shape[0] ** 2 * per_cell for w, (_, _, per_cell) in zip(mats, flat_windows(variant)))
    parts, first = [], 0
    for k, ((stride, window, per_cell), w) in enumerate(zip(flat_windows(variant), mats)):
        n = w.shape[0]
        # Means along x, then along y: m[j, i] is the window of row i, column j.
        nodes.append(helper.make_node("MatMul", [flat_px, const(f"{prefix}_wx{k}", w.T)], [f"{prefix}_x{k}"],
                                      name=f"{prefix}_x{k}"))
        nodes.append(helper.make_node("Transpose", [f"{prefix}_x{k}"], [f"{prefix}_t{k}"], name=f"{prefix}_t{k}",
                                      perm=[0, 1, 3, 2]))
        nodes.append(helper.make_node("MatMul", [f"{prefix}_t{k}", const(f"{prefix}_wy{k}", w.T)], [f"{prefix}_m{k}"],
                                      name=f"{prefix}_m{k}"))
        # Cell (i, j) in the network's row order, each repeated for its
        # per_cell anchors (a product with a row of ones), the other layer's
        # anchors zero (a constant pad): no matrix as large as the anchors.
        nodes.append(helper.make_node("Transpose", [f"{prefix}_m{k}"], [f"{prefix}_c{k}"], name=f"{prefix}_c{k}",
                                      perm=[0, 1, 3, 2]))
        nodes.append(helper.make_node("Reshape", [f"{prefix}_c{k}", const_i64(inits, f"{prefix}_flat{k}", [1, n * n, 1])],
                                      [f"{prefix}_v{k}"], name=f"{prefix}_v{k}"))
        nodes.append(helper.make_node("MatMul", [f"{prefix}_v{k}", const(f"{prefix}_each{k}", np.ones((1, per_cell)))],
                                      [f"{prefix}_r{k}"], name=f"{prefix}_r{k}"))
        nodes.append(helper.make_node("Reshape", [f"{prefix}_r{k}",
                                                  const_i64(inits, f"{prefix}_row{k}", [1, n * n * per_cell])],
                                      [f"{prefix}_l{k}"], name=f"{prefix}_l{k}"))
        before, after = first, total - first - n * n * per_cell
        pieces = ([const(f"{prefix}_zb{k}", np.zeros((1, before)))] if before else []) + [f"{prefix}_l{k}"] + \
            ([const(f"{prefix}_za{k}", np.zeros((1, after)))] if after else [])
        nodes.append(helper.make_node("Concat", pieces, [f"{prefix}_a{k}"], name=f"{prefix}_a{k}", axis=1))
        parts.append(f"{prefix}_a{k}")
        first += n * n * per_cell
    assert len(parts) == 2, "one Add joins the two anchor layers"
    nodes.append(helper.make_node("Add", parts, [f"{prefix}_rows"], name=f"{prefix}_rows"))
    nodes.append(helper.make_node("Reshape", [f"{prefix}_rows", const_i64(inits, f"{prefix}_col", [1, total, 1])],
                                  [f"{prefix}_anchors"], name=f"{prefix}_anchors"))
    nodes.append(helper.make_node("Add", [f"{prefix}_anchors", const(f"{prefix}_from", -start)], [f"{prefix}_over"],
                                  name=f"{prefix}_over"))
    nodes.append(helper.make_node("Relu", [f"{prefix}_over"], [f"{prefix}_excess"], name=f"{prefix}_excess"))
    nodes.append(helper.make_node("Mul", [f"{prefix}_excess", const(f"{prefix}_gain", gain)],
                                  [f"{prefix}_penalty"], name=f"{prefix}_penalty"))
    return nodes


def zoom_window_matrix(size, stride, window, offset):
    """[ZOOM_SIZE / stride, size] for an anchor layer of the zoomed view:
    its cells are stride / 2 pixels of the frame's network input (size
    pixels) from `offset` on, each averaging a window of window / 2 such
    pixels around it, as the frame's own anchors do at their scale."""
    cell, win = stride // 2, window // 2
    n = ZOOM_SIZE // stride
    pad = (win - cell) // 2
    m = np.zeros((n, size), np.float64)
    for j in range(n):
        lo = offset + j * cell - pad
        m[j, max(lo, 0):min(lo + win, size)] = 1.0 / win
    return m


ZOOM_SUFFIX = "__zoom"


def zoom_anchor_count():
    """The rows the middle window adds to output0."""
    import upright
    return upright.blaze_anchors(ZOOM_SIZE).shape[0]


def node_copy(nd, suffix, nchw, source, produced, renamed):
    """A copy of the network's node nd for another pass: its outputs and
    the inputs the network makes carry `suffix`, the network's input
    `nchw` becomes `source`, and initializers in `renamed` take their new
    names."""
    copy = type(nd)()
    copy.CopyFrom(nd)
    copy.name = (nd.name or nd.output[0]) + suffix
    for i, name in enumerate(copy.input):
        if name == nchw:
            copy.input[i] = source
        elif name in produced:
            copy.input[i] = name + suffix
        elif name in renamed:
            copy.input[i] = renamed[name]
    for i, name in enumerate(copy.output):
        copy.output[i] = name + suffix
    return copy


def zoom_nodes(model, net_nodes, nchw, outputs, variant, const, inits, a, b, cue=False):
    """The rows of the middle window (ZOOM): "zoom_rows" [1, N, 6]. The
    window is cut from "pre_signed" (the 256 input, -1..1) and goes through
    a full copy of the network (model, its nodes net_nodes) for a
    ZOOM_SIZE input and a mirror pass of its score heads, like the frame's
    own view; its boxes are moved into the 256 input."""
    import upright
    from onnx import helper, numpy_helper
    _, size, _, _ = VARIANTS[variant]
    scores_a, scores_b, boxes_a, boxes_b = outputs
    x0, y0 = ZOOM
    assert variant == "front" and INPUT // size == 2 and x0 % 2 == 0 and y0 % 2 == 0
    # The shapes the network was written for (its channel padding and its
    # flattened heads), written again for the window's size.
    own = {i.name: numpy_helper.to_array(i) for i in model.graph.initializer}
    renamed = {}
    for init in upright.scaled_network(model, ZOOM_SIZE).graph.initializer:
        if not np.array_equal(numpy_helper.to_array(init), own[init.name]):
            renamed[init.name] = init.name + ZOOM_SUFFIX
            inits.append(numpy_helper.from_array(numpy_helper.to_array(init), renamed[init.name]))
    nodes = [helper.make_node("Slice", ["pre_signed", const_i64(inits, "zoom_lo", [y0, x0]),
                                        const_i64(inits, "zoom_hi", [y0 + ZOOM_SIZE, x0 + ZOOM_SIZE]),
                                        const_i64(inits, "zoom_axes", [2, 3])], ["zoom_input"], name="zoom_input")]
    produced = {o for nd in net_nodes for o in nd.output}
    for nd in net_nodes:
        nodes.append(node_copy(nd, ZOOM_SUFFIX, nchw, "zoom_input", produced, renamed))
    zm = ZOOM_SUFFIX + MIRROR
    if ZOOM_MIRROR:
        nodes.extend(mirror_pass(net_nodes, nchw, [scores_a, scores_b], variant, const, src="zoom_input", suffix=zm,
                                 size=ZOOM_SIZE, renamed=renamed))
    mats = [zoom_window_matrix(size, stride, window, x0 // 2) for stride, window, _ in flat_windows(variant)]
    if x0 != y0:
        raise RuntimeError("the zoom window's flatness matrices assume a window on the diagonal")
    nodes.extend(flat_spread("zflat", "flat_px", mats, variant, const, inits))
    z = ZOOM_SUFFIX
    nodes.append(helper.make_node("Concat", [scores_a + z, scores_b + z], ["zoom_logit_own"], name="zoom_logits", axis=1))
    if ZOOM_MIRROR:
        nodes.append(helper.make_node("Concat", [scores_a + zm, scores_b + zm], ["zoom_logit_mirror"],
                                      name="zoom_logits_mirror", axis=1))
        nodes.append(helper.make_node("Add", ["zoom_logit_own", "zoom_logit_mirror"], ["zoom_logit"],
                                      name="zoom_logit_sum"))
    else:
        # Twice its own logit: the calibration's A applies to the mean of two.
        nodes.append(helper.make_node("Add", ["zoom_logit_own", "zoom_logit_own"], ["zoom_logit"],
                                      name="zoom_logit_sum"))
    nodes.append(helper.make_node("Mul", ["zoom_logit", const("zoom_cal_a", a * 0.5)], ["zoom_scaled"], name="zoom_cal_a"))
    nodes.append(helper.make_node("Add", ["zoom_scaled", const("zoom_cal_b", b)], ["zoom_shifted"], name="zoom_cal_b"))
    nodes.append(helper.make_node("Concat", [boxes_a + z, boxes_b + z], ["zoom_reg"], name="zoom_regs", axis=1))
    nodes.append(helper.make_node("Slice", ["zoom_reg", const_i64(inits, "zoom_s0", [0]), const_i64(inits, "zoom_s1", [4]),
                                            const_i64(inits, "zoom_ax", [2])], ["zoom_box_raw"], name="zoom_slice"))
    nodes.append(helper.make_node("Slice", ["zoom_reg", const_i64(inits, "zoom_w0", [2]), const_i64(inits, "zoom_w1", [3]),
                                            const_i64(inits, "zoom_wax", [2])], ["zoom_width"], name="zoom_width"))
    nodes.append(helper.make_node("Add", ["zoom_width", const("zoom_wide", -ZOOM_WIDE)], ["zoom_over"], name="zoom_over"))
    nodes.append(helper.make_node("Relu", ["zoom_over"], ["zoom_wider"], name="zoom_wider"))
    nodes.append(helper.make_node("Mul", ["zoom_wider", const("zoom_gain", ZOOM_GAIN)], ["zoom_wide_penalty"],
                                  name="zoom_wide_penalty"))
    if cue:
        nodes.append(helper.make_node("Sub", ["zoom_shifted", "zflat_penalty"], ["zoom_unflat"], name="zoom_cal_flat"))
        nodes.append(helper.make_node("Sub", ["zoom_unflat", "zcue_penalty"], ["zoom_flat"], name="zoom_cal_cue"))
    else:
        nodes.append(helper.make_node("Sub", ["zoom_shifted", "zflat_penalty"], ["zoom_flat"], name="zoom_cal_flat"))
    nodes.append(helper.make_node("Sub", ["zoom_flat", "zoom_wide_penalty"], ["zoom_cal"], name="zoom_cal_wide"))
    nodes.append(helper.make_node("Sigmoid", ["zoom_cal"], ["zoom_objectness"], name="zoom_objectness"))
    nodes.append(helper.make_node("Mul", ["zoom_objectness", const("zoom_cls_zero", 0.0)], ["zoom_cls_zeros"],
                                  name="zoom_cls_zero"))
    nodes.append(helper.make_node("Add", ["zoom_cls_zeros", const("zoom_cls", ZOOM_CLASS)], ["zoom_class"],
                                  name="zoom_cls"))
    # The window's own pixels are pixels of the 256 input: its anchors are
    # moved by the window's corner; sizes as they are.
    anc = upright.blaze_anchors(ZOOM_SIZE)
    offsets = np.zeros((1, anc.shape[0], 4), np.float32)
    offsets[0, :, 0] = anc[:, 0] + x0
    offsets[0, :, 1] = anc[:, 1] + y0
    nodes.append(helper.make_node("Add", ["zoom_box_raw", const("zoom_anchors", offsets)], ["zoom_box"], name="zoom_anchor"))
    nodes.append(helper.make_node("Concat", ["zoom_box", "zoom_objectness", "zoom_class"], ["zoom_rows"],
                                  name="zoom_rows", axis=2))
    return nodes


def network_input(x, variant):
    """The network's input (1 x 3 x S x S, -1..1) for a stage tensor x."""
    _, size, _, _ = VARIANTS[variant]
    v = x * 2.0 - 1.0
    if size != INPUT:
        f = INPUT // size
        v = v.reshape(1, 3, size, f, size, f).mean((3, 5))
    return v


def flat_pixels(net_in):
    """Numpy twin of "flat_px": each pixel's flatness, [S, S]."""
    luma = net_in[0].mean(0).astype(np.float64)
    size = luma.shape[0]
    padded = np.pad(luma, 1)
    lap = sum(LAPLACIAN[i, j] * padded[i:i + size, j:j + size] for i in range(3) for j in range(3))
    return np.maximum(1.0 - np.abs(lap) / FLAT_STEP, 0.0)


def flat_penalty(net_in, variant):
    """Numpy twin of flatness_nodes: [N] logit penalties."""
    px = flat_pixels(net_in)
    size = px.shape[0]
    out = []
    for stride, window, per_cell in flat_windows(variant):
        pad = (window - stride) // 2
        p = np.pad(px, pad)
        n = size // stride
        m = np.array([[p[i * stride:i * stride + window, j * stride:j * stride + window].mean() for j in range(n)]
                      for i in range(n)])
        out.append(np.repeat(m.reshape(-1), per_cell))
    return np.maximum(np.concatenate(out) - FLAT_FROM, 0.0) * FLAT_GAIN


def zoom_penalty(net_in, variant):
    """Numpy twin of the zoomed view's flatness (zoom_nodes): [N] logit
    penalties of its anchors, from the frame's network input."""
    px = flat_pixels(net_in)
    size = px.shape[0]
    out = []
    for stride, window, per_cell in flat_windows(variant):
        w = zoom_window_matrix(size, stride, window, ZOOM[0] // 2)
        m = w @ px @ w.T
        out.append(np.repeat(m.reshape(-1), per_cell))
    return np.maximum(np.concatenate(out) - FLAT_FROM, 0.0) * FLAT_GAIN


def zoom_reference_rows(source, variant, x, a, b, cue_penalty=0.0):
    """Plain numpy decode of the zoomed view's rows of a stage tensor x: the
    original network on the window ZOOM of x * 2 - 1 and on its mirror
    image, boxes moved into the 256 input, the mean logit calibrated and
    penalised by zoom_penalty and cue_penalty (the drawing cue's, from
    drawn_cue.penalties). source: the original network's file."""
    import onnx
    import upright
    net = Net(upright.scaled_network(onnx.load(source), ZOOM_SIZE).SerializeToString())
    x0, y0 = ZOOM
    v = (x[0] * 2.0 - 1.0)[:, y0:y0 + ZOOM_SIZE, x0:x0 + ZOOM_SIZE].transpose(1, 2, 0)

    def run(view):
        outs = net.run(np.ascontiguousarray(view[None], np.float32))
        return np.concatenate([outs[0], outs[1]], 1)[0, :, 0], np.concatenate([outs[2], outs[3]], 1)[0]

    logits, regs = run(v)
    mirrored = run(v[:, ::-1])[0][mirror_order(variant, ZOOM_SIZE)] if ZOOM_MIRROR else logits
    import upright
    anc = upright.blaze_anchors(ZOOM_SIZE)
    rows = np.zeros((logits.shape[0], 6), np.float32)
    rows[:, 0] = regs[:, 0] + anc[:, 0] + x0
    rows[:, 1] = regs[:, 1] + anc[:, 1] + y0
    rows[:, 2:4] = regs[:, 2:4]
    z = np.float32(a) * (logits + mirrored) * np.float32(0.5) + np.float32(b)
    z = z - zoom_penalty(network_input(x, variant), variant).astype(np.float32)
    z = z - np.asarray(cue_penalty, np.float32)
    z = np.clip(z - np.maximum(regs[:, 2] - ZOOM_WIDE, 0.0) * ZOOM_GAIN, -80.0, 80.0)
    rows[:, 4] = 1.0 / (1.0 + np.exp(-z))
    rows[:, 5] = ZOOM_CLASS
    return rows


def flip_matrix(n):
    """X @ P reverses X's last axis (n long)."""
    return np.eye(n, dtype=np.float32)[::-1].copy()


def mirror_pass(net_nodes, nchw, score_outputs, variant, const, src=None, suffix=MIRROR, size=None, renamed=None):
    """A second copy of the network (weights shared) on the mirror image of
    its input, keeping only what the score outputs need; each score head's
    map is mirrored back before it is flattened, so that row r of the
    copy's scores belongs to the same anchor as row r of the original's.
    The mirror images are MatMuls with an exchange matrix."""
    from onnx import helper
    _, own, strides, _ = VARIANTS[variant]
    size = size or own
    renamed = renamed or {}
    produced = {o: nd for nd in net_nodes for o in nd.output}
    # What the score outputs depend on.
    needed, stack = set(), list(score_outputs)
    while stack:
        name = stack.pop()
        nd = produced.get(name)
        if nd is None or id(nd) in needed:
            continue
        needed.add(id(nd))
        stack.extend(nd.input)
    # Each score output: Reshape(Transpose(head map)); the head map of
    # layer k is size / strides[k] wide.
    heads = {}
    for k, out in enumerate(score_outputs):
        reshape = produced[out]
        transpose = produced[reshape.input[0]]
        if reshape.op_type != "Reshape" or transpose.op_type != "Transpose":
            raise RuntimeError(f"score output {out}: expected Reshape(Transpose(head)), found {reshape.op_type}")
        heads[transpose.name] = (transpose.input[0], size // strides[k])
    m_in = "mirror_input" if suffix == MIRROR else "mirror_input" + suffix
    nodes = [helper.make_node("MatMul", [src or nchw, const(m_in + "_flip", flip_matrix(size))], [m_in], name=m_in)]
    for nd in net_nodes:
        if id(nd) not in needed:
            continue
        copy = node_copy(nd, suffix, nchw, m_in, produced, renamed)
        if nd.name in heads:
            head, width = heads[nd.name]
            back = head + suffix + "_back"
            nodes.append(helper.make_node("MatMul", [head + suffix, const(back + "_flip", flip_matrix(width))],
                                          [back], name=back))
            copy.input[0] = back
        nodes.append(copy)
    return nodes


def const_i64(inits, name, values):
    from onnx import numpy_helper
    inits.append(numpy_helper.from_array(np.asarray(values, np.int64), name))
    return name


# -- running ------------------------------------------------------------------

class Net:
    """An ONNX file in OpenCV's DNN module (the importer libVYNTRX uses)."""

    def __init__(self, path_or_bytes):
        import cv2
        if isinstance(path_or_bytes, (bytes, bytearray)):
            self.net = cv2.dnn.readNetFromONNX(np.frombuffer(path_or_bytes, np.uint8))
        else:
            self.net = cv2.dnn.readNetFromONNX(path_or_bytes)
        self.names = list(self.net.getUnconnectedOutLayersNames())

    def run(self, x):
        self.net.setInput(x)
        return self.net.forward(self.names)


def mirror_order(variant, size=None):
    """For each anchor, the anchor at the mirrored cell (x -> grid - 1 - x);
    the anchors of one cell are alike, so their order within it stays
    (size: the network's input, its own by default)."""
    _, own, strides, per_cell = VARIANTS[variant]
    size = size or own
    order, base = [], 0
    for stride, n in zip(strides, per_cell):
        grid = size // stride
        for y in range(grid):
            for x in range(grid):
                for k in range(n):
                    order.append(base + (y * grid + (grid - 1 - x)) * n + k)
        base += grid * grid * n
    return np.array(order)


def raw_outputs(net, variant, x):
    """The original network on a stage tensor x (1 x 3 x 256 x 256, 0..1)
    and on its mirror image: (logits [896], the mirror's logits at each
    anchor's mirrored cell [896], regressors of x [896, 16])."""
    _, size, _, _ = VARIANTS[variant]
    v = x[0].transpose(1, 2, 0) * 2.0 - 1.0
    if size != INPUT:
        f = INPUT // size
        v = v.reshape(size, f, size, f, 3).mean((1, 3))

    def run(view):
        outs = net.run(np.ascontiguousarray(view[None], np.float32))
        return np.concatenate([outs[0], outs[1]], 1)[0, :, 0], np.concatenate([outs[2], outs[3]], 1)[0]

    logits, regs = run(v)
    mirrored, _ = run(v[:, ::-1])
    return logits, mirrored[mirror_order(variant)], regs


def reference_rows(logits, mirrored, regs, variant, a=1.0, b=0.0, penalty=0.0):
    """Plain numpy decode of the original outputs into output0's rows: the
    boxes from the frame's own view, the objectness from the mean logit of
    both views, less `penalty` (flat_penalty of the network input and
    the drawing cue's, drawn_cue.penalties)."""
    _, size, _, _ = VARIANTS[variant]
    k = np.float32(INPUT / size)
    anc = anchors(variant)
    rows = np.zeros((logits.shape[0], 6), np.float32)
    rows[:, 0] = regs[:, 0] * k + anc[:, 0]
    rows[:, 1] = regs[:, 1] * k + anc[:, 1]
    rows[:, 2] = regs[:, 2] * k
    rows[:, 3] = regs[:, 3] * k
    mean = (logits + mirrored) * np.float32(0.5)
    z = np.clip(np.float32(a) * mean + np.float32(b) - np.asarray(penalty, np.float32), -80.0, 80.0)
    rows[:, 4] = 1.0 / (1.0 + np.exp(-z))
    rows[:, 5] = 1.0
    return rows


def sample_logit(rows_logits, rows_boxes, sample):
    """The logit that decides a labelled frame: on a face frame the best
    row whose box centre lies on the face, on any other the best row."""
    if not sample.face:
        return float(rows_logits.max())
    H, W = sample.image.shape[:2]
    s = max(W, H) / INPUT
    best = -1e9
    for l, (cx, cy, w, h) in zip(rows_logits, rows_boxes):
        box = ((cx - w / 2) * s, (cy - h / 2) * s, (cx + w / 2) * s, (cy + h / 2) * s)
        if on_face(box, sample.box):
            best = max(best, float(l))
    return best


def logits_of(samples, folder, variant):
    net = Net(source_path(folder, variant))
    out = []
    for smp in samples:
        lg, lm, rg = raw_outputs(net, variant, letterbox(smp.image))
        rows = reference_rows(lg, lm, rg, variant)
        out.append(sample_logit((lg + lm) * 0.5, rows[:, :4], smp))
    return np.array(out)


def fit(face_logits, non_logits):
    """A, B of the calibration (see the module's docstring): the cut c in
    raw logits with the fewest errors on the fit half (ties: the widest gap
    around it), and the band of width 2 d around c, d = 0.8 x half that gap,
    mapped onto [logit(0.25), logit(0.65)]."""
    f = np.sort(np.asarray(face_logits, np.float64))
    nf = np.sort(np.asarray(non_logits, np.float64))
    values = np.unique(np.concatenate([f, nf]))
    best = None
    for lo_v, hi_v in zip(values[:-1], values[1:]):
        c = (lo_v + hi_v) / 2.0
        errors = int((f < c).sum() + (nf > c).sum())
        key = (errors, -(hi_v - lo_v))
        if best is None or key < best[0]:
            best = (key, c, hi_v - lo_v)
    (errors, _), c, gap = best
    d = max(0.8 * gap / 2.0, 0.05)
    lo, hi = logit(KEEP), logit(GATE)
    a = (hi - lo) / (2.0 * d)
    b = (hi + lo) / 2.0 - a * c
    return a, b, c, d, errors


def calibrate(folder, variant):
    import realimages
    samples = realimages.labelled_set("fit")
    lg = logits_of(samples, folder, variant)
    labels = np.array([s.face for s in samples])
    a, b, c, d, errors = fit(lg[labels], lg[~labels])
    return {"variant": variant, "a": a, "b": b, "cut": c, "half_band": d, "fit_errors": errors,
            "fit_faces": int(labels.sum()), "fit_non_faces": int((~labels).sum())}


def build(out_dir, ctx):
    folder = ctx.fetch("blazeface")
    cal = calibrate(folder, CHOSEN)
    import drawn_cue
    import onnx
    plain = wrap(source_path(folder, CHOSEN), CHOSEN, cal["a"], cal["b"])
    cue = drawn_cue.train(plain.SerializeToString(), drawn_cue.feature_name(onnx.load(source_path(folder, CHOSEN))),
                          ctx.cache)
    cal["drawing_cue"] = cue.pop("stats")
    model = wrap(source_path(folder, CHOSEN), CHOSEN, cal["a"], cal["b"], cue=cue)
    tmp = os.path.join(out_dir, "facedet_yolo.trx.tmp")
    with open(tmp, "wb") as f:
        f.write(model.SerializeToString())
    Net(tmp)  # must load in OpenCV's importer before it goes into the pack
    with open(os.path.join(ctx.scratch, "facedet_calibration.json"), "w") as f:
        json.dump(cal, f, indent=1)
    os.replace(tmp, os.path.join(out_dir, "facedet_yolo.trx"))
    print(f"models: facedet_yolo.trx: BlazeFace {CHOSEN}, objectness sigmoid({cal['a']:.4f} * logit"
          f" {cal['b']:+.4f})")


def compare(folder):
    """Both networks on both halves of the labelled set: the raw logits, and
    the errors after each one's own calibration on the fit half."""
    import realimages
    halves = {split: realimages.labelled_set(split) for split in ("fit", "test")}
    for variant in VARIANTS:
        lg = {split: logits_of(smp, folder, variant) for split, smp in halves.items()}
        labels = {split: np.array([x.face for x in smp]) for split, smp in halves.items()}
        a, b, c, d, _ = fit(lg["fit"][labels["fit"]], lg["fit"][~labels["fit"]])
        for split in halves:
            f, nf = lg[split][labels[split]], lg[split][~labels[split]]
            p = 1.0 / (1.0 + np.exp(-np.clip(a * lg[split] + b, -80, 80)))
            errors = int((p[labels[split]] < GATE).sum() + (p[~labels[split]] > KEEP).sum())
            print(f"{variant:5s} {split:4s}: faces min {f.min():+.2f} median {np.median(f):+.2f}; non-faces max"
                  f" {nf.max():+.2f} median {np.median(nf):+.2f}; after sigmoid({a:.2f} * logit {b:+.2f}):"
                  f" {errors} of {len(p)} frames wrong")


if __name__ == "__main__":
    import fetch
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--compare", action="store_true", help="measure the front and back networks")
    args = ap.parse_args()
    if args.compare:
        compare(fetch.fetch("blazeface"))
