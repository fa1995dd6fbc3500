"""The face detector's drawing cue: a small head on BlazeFace's own
features that tells a drawn face (pencil, paint, ink, flat colour) from a
photographed one, anchor by anchor, inside facedet_yolo.trx
(wrap_facedet.py).

Why a learned cue: the flatness penalty (wrap_facedet.FLAT_*) refuses
drawings on plain paper or in flat paint, but a pencil sketch's hatching on
a grained sheet and a painting's brush strokes on canvas are as busy as a
photograph at the network's scale. What differs is how the picture is
made: strokes and patches of one tone over paper, against the continuous
shading of skin in a photograph (printed, dim, behind glasses or small, and
through a camera's noise). BlazeFace's own features a few layers in
(re_lu_4: 42 channels, 32 x 32 at stride 4 of its 128 input, a receptive
field of some 20 pixels) carry that; its later layers, tuned to say "face",
do not (a linear probe on the score heads' inputs misses most sketches).

The head, per view (the frame and its mirror image, whose maps are
mirrored back and averaged, so that the cue treats both alike as the
network's two views do):
    1 x 1 convolution 42 -> HIDDEN, Relu, 5 x 5 convolution HIDDEN -> 1
        a map of 32 x 32 "drawing" log-odds
    each anchor's cue: the mean of the map over a window twice its cell
        (the flatness penalty's windows, on the map's grid; the middle
        window's anchors take theirs from the same map)
    penalty: GAIN x (cue - FROM) above FROM, off the calibrated logit.

Training (train(), torch, fixed seeds, the fit halves only): the rows the
detector file without the cue keeps (objectness above the keep threshold)
on the faces of realimages.labelled_set("fit") (on the face box), of
the even LFW crops small in a frame (56 to 132 pixels across) and of the
astronaut and camera photographs small (44 to 80), of
stillfaces.sources("fit") in every group of stillfaces.GROUPS (printouts
four times: the hardest photographs, a paper's tone and screen), of
paint-like filters over labelled faces (still a person) and of every
VIDEO_STEP-th frame of the webcam video cap12 are photographs; the rows
that would be kept before the flatness penalty on
drawn_faces.drawn_set("fit", DRAWN_COUNT) are drawings. Binary
cross-entropy on each row's cue, each frame weighing the same within its
class, photographs PHOTO_WEIGHT of the whole. FROM is then set so that on
every fit photograph some row that reached the face gate still does with
the penalty, MARGIN above the least that needs.
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

DEPENDS = ["drawn_faces.py", "realimages.py", "stillfaces.py", "realvideos.py", "test_sources.json"]

LAYER = "re_lu_4"  # BlazeFace's feature map the head reads
MAP = 32  # its width and height: a map pixel per 4 pixels of the 128 input
HIDDEN = 16
KERNEL = 5
GAIN = 5.0
MARGIN = 1.0
PHOTO_WEIGHT = 0.35
DRAWN_COUNT = 80
VIDEO = "cap12"
VIDEO_STEP = 10
EPOCHS = 30
BATCH = 64
SEED = 2327


def feature_name(model):
    """The tensor of LAYER in the BlazeFace graph `model` (a ModelProto)."""
    for nd in model.graph.node:
        for o in nd.output:
            if o.endswith(f"/{LAYER}/Relu:0"):
                return o
    raise RuntimeError(f"no {LAYER} in the network")


# -- the windows --------------------------------------------------------------

def window_mats(windows):
    """[(matrix [cells, MAP], anchors per cell)] for the frame's own anchor
    layers: windows as wrap_facedet.flat_windows gives them, in pixels of
    the 128 input (4 to a map pixel)."""
    import wrap_facedet as wf
    return [(wf.window_matrix(MAP, stride // 4, window // 4), per) for stride, window, per in windows]


def zoom_window_mats(windows):
    """The same for the middle window's anchor layers: its cells are half
    the frame's in the 128 input (wrap_facedet.zoom_window_matrix), on the
    map's grid."""
    import wrap_facedet as wf
    out = []
    for stride, window, per in windows:
        cell, win, offset = stride // 8, window // 8, wf.ZOOM[0] // 8
        n = wf.ZOOM_SIZE // stride
        pad = (win - cell) // 2
        m = np.zeros((n, MAP), np.float64)
        for j in range(n):
            lo = offset + j * cell - pad
            m[j, max(lo, 0):min(lo + win, MAP)] = 1.0 / win
        out.append((m, per))
    return out


# -- numpy twin ---------------------------------------------------------------

def cue_map(head, own, mirror):
    """The head on one frame's features: own and mirror [C, MAP, MAP] (the
    mirror view's map as the network gives it, mirrored) -> [MAP, MAP]."""
    def one(f):
        h = np.maximum(np.einsum("oc,chw->ohw", head["w1"], f.astype(np.float64)) + head["b1"][:, None, None], 0.0)
        k = head["w2"].shape[-1]
        p = np.pad(h, ((0, 0), (k // 2, k // 2), (k // 2, k // 2)))
        out = np.full(h.shape[1:], float(head["b2"][0]))
        for i in range(k):
            for j in range(k):
                out += np.einsum("c,chw->hw", head["w2"][0, :, i, j], p[:, i:i + MAP, j:j + MAP])
        return out
    return (one(own) + one(mirror)[:, ::-1]) * 0.5


def anchor_cues(m, mats):
    """Each anchor's cue from a map m [MAP, MAP] and window matrices, in the
    network's row order."""
    return np.concatenate([np.repeat((w @ m @ w.T).reshape(-1), per) for w, per in mats])


def penalty(cues, head):
    return np.maximum(np.asarray(cues) - head["from"], 0.0) * GAIN


def features(net, view_nhwc):
    """LAYER of the original BlazeFace (a wrap_facedet.Net) on a network
    input (1 x S x S x 3, -1..1) and on its mirror image: (own, mirror),
    each [C, MAP, MAP]."""
    name = "onnx_node!" + net_layer(net)
    out = []
    for v in (view_nhwc, view_nhwc[:, :, ::-1]):
        net.net.setInput(np.ascontiguousarray(v, np.float32))
        out.append(net.net.forward(name)[0])
    return out[0], out[1]


_LAYER_NAMES = {}


def net_layer(net):
    key = id(net)
    if key not in _LAYER_NAMES:
        names = [n for n in net.net.getLayerNames() if n.endswith(f"/{LAYER}/Relu")]
        if len(names) != 1:
            raise RuntimeError(f"expected one {LAYER} layer, found {names}")
        _LAYER_NAMES[key] = names[0][len("onnx_node!"):] if names[0].startswith("onnx_node!") else names[0]
    return _LAYER_NAMES[key]


# -- graph nodes --------------------------------------------------------------

def cue_nodes(feature, head, windows, zoom_windows, const, inits):
    """Nodes from LAYER's tensor `feature` of the frame's view (and
    feature + wrap_facedet.MIRROR of its mirror view) to "cue_penalty"
    [1, N, 1] and, with zoom_windows, "zcue_penalty" for the middle
    window's rows."""
    import wrap_facedet as wf
    from onnx import helper
    k = head["w2"].shape[-1]
    nodes = []
    maps = []
    for view, src in (("own", feature), ("mirror", feature + wf.MIRROR)):
        nodes.append(helper.make_node("Conv", [src, const("cue_w1", head["w1"][:, :, None, None]) if view == "own"
                                               else "cue_w1", const("cue_b1", head["b1"]) if view == "own" else "cue_b1"],
                                      [f"cue_hidden_{view}"], name=f"cue_hidden_{view}", kernel_shape=[1, 1]))
        nodes.append(helper.make_node("Relu", [f"cue_hidden_{view}"], [f"cue_relu_{view}"], name=f"cue_relu_{view}"))
        nodes.append(helper.make_node("Conv", [f"cue_relu_{view}", const("cue_w2", head["w2"]) if view == "own"
                                               else "cue_w2", const("cue_b2", head["b2"]) if view == "own" else "cue_b2"],
                                      [f"cue_map_{view}"], name=f"cue_map_{view}", kernel_shape=[k, k],
                                      pads=[k // 2] * 4))
        maps.append(f"cue_map_{view}")
    nodes.append(helper.make_node("MatMul", [maps[1], const("cue_flip", wf.flip_matrix(MAP))], ["cue_map_back"],
                                  name="cue_map_back"))
    nodes.append(helper.make_node("Add", [maps[0], "cue_map_back"], ["cue_map_sum"], name="cue_map_sum"))
    nodes.append(helper.make_node("Mul", ["cue_map_sum", const("cue_half", 0.5)], ["cue_map"], name="cue_map"))
    nodes.extend(wf.flat_spread("cue", "cue_map", [w for w, _ in windows], wf.CHOSEN, const, inits,
                                start=head["from"], gain=GAIN))
    if zoom_windows is not None:
        nodes.extend(wf.flat_spread("zcue", "cue_map", [w for w, _ in zoom_windows], wf.CHOSEN, const,
                                    inits, start=head["from"], gain=GAIN))
    return nodes


# -- training -----------------------------------------------------------------

def _stylised(img, rng):
    """A paint-like filter over a photograph (still a person)."""
    import cv2
    if rng.random() < 0.5:
        return cv2.stylization(img, sigma_s=float(rng.uniform(20, 60)), sigma_r=float(rng.uniform(0.2, 0.5)))
    return cv2.edgePreservingFilter(img, flags=1, sigma_s=float(rng.uniform(30, 80)), sigma_r=float(rng.uniform(0.2, 0.5)))


def fit_frames(cache=None):
    """[(group, RGB frame, photograph?, face box or None)] of the fit halves."""
    import drawn_faces
    import realimages
    import realvideos
    import stillfaces as sf
    rng = np.random.default_rng(SEED)
    out = []
    for s in realimages.labelled_set("fit"):
        if s.face:
            out.append(("labelled:" + s.group, s.image, True, s.box))
            if rng.random() < 0.3:
                out.append(("stylised", _stylised(s.image, rng), True, s.box))
    # Small faces: the even (fit) LFW crops, blurred by their upscaling,
    # 56 to 132 pixels across a phone's frame, upright and across.
    for i in range(0, 100, 2):
        for size in ((480, 640), (640, 480)):
            img, box = realimages.frame_with_face(i, size, int(rng.uniform(56, 132)), int(rng.integers(60, 200)))
            out.append(("small:lfw", img, True, box))
    # The two face photographs small: 44 to 80 pixels across the face box,
    # about the middle of a phone's frame, on grey or on the photograph.
    import cv2
    for name, img, box in realimages.faces():
        for k in range(12):
            size = ((480, 640), (640, 480))[k % 2]
            px = rng.uniform(44, 80)
            sc = px / (box[2] - box[0])
            cx, cy = size[0] * rng.uniform(0.4, 0.6), size[1] * rng.uniform(0.35, 0.6)
            fx, fy = (box[0] + box[2]) / 2.0, (box[1] + box[3]) / 2.0
            m = np.array([[sc, 0, cx - sc * fx], [0, sc, cy - sc * fy]], np.float64)
            grey = int(rng.integers(60, 200))
            frame = cv2.warpAffine(img, m, size, flags=cv2.INTER_AREA, borderMode=cv2.BORDER_CONSTANT,
                                   borderValue=(grey, grey, grey)) if k % 4 < 2 else \
                cv2.warpAffine(cv2.GaussianBlur(img, (0, 0), 3), m, size, flags=cv2.INTER_AREA,
                               borderMode=cv2.BORDER_REFLECT)
            if k % 4 >= 2:
                sharp = cv2.warpAffine(img, m, size, flags=cv2.INTER_AREA, borderMode=cv2.BORDER_CONSTANT)
                inside = cv2.warpAffine(np.ones(img.shape[:2], np.uint8), m, size, flags=cv2.INTER_NEAREST) > 0
                frame[inside] = sharp[inside]
            fb = (cx - px / 2, cy - sc * (fy - box[1]), cx + px / 2, cy + sc * (box[3] - fy))
            out.append(("small:" + name, frame, True, fb))
    for name, base in sf.sources("fit"):
        out.append(("base", base, True, None))
    for i, frame in realvideos.video_frames(VIDEO, step=VIDEO_STEP, cache=cache):
        out.append(("video", frame, True, None))
    for s in drawn_faces.drawn_set("fit", DRAWN_COUNT):
        out.append((s.group, s.image, False, None))
    return out


class _Runner:
    """The detector file without the cue in OpenCV: each frame's rows, the
    logits before the flatness penalty and LAYER of both views."""

    def __init__(self, model_bytes, feature):
        import wrap_facedet as wf
        self.net = wf.Net(model_bytes)
        node = feature_node_of(model_bytes, feature)
        self.names = ["onnx_node!output0", "onnx_node!cal_shift", "onnx_node!zoom_cal_b",
                      "onnx_node!" + node, "onnx_node!" + node + wf.MIRROR]

    def run(self, img):
        import wrap_facedet as wf
        x = wf.letterbox(img)
        self.net.net.setInput(x)
        rows, pre, zpre, own, mir = self.net.net.forward(self.names)
        return rows[0], np.concatenate([pre[0, :, 0], zpre[0, :, 0]]), own[0], mir[0]


def feature_node_of(model_bytes, feature):
    import onnx
    m = onnx.load_from_string(model_bytes)
    for nd in m.graph.node:
        if feature in nd.output:
            return nd.name
    raise RuntimeError(f"no node makes {feature}")


def _logit(p):
    p = np.clip(p, 1e-30, 1 - 1e-7)
    return np.log(p) - np.log1p(-p)


def rows_on(rows, img, box):
    """Rows (N x 6) whose box centre lies in `box` (frame pixels)."""
    import wrap_facedet as wf
    H, W = img.shape[:2]
    s = max(W, H) / wf.INPUT
    cx, cy = rows[:, 0] * s, rows[:, 1] * s
    return (cx >= box[0]) & (cx <= box[2]) & (cy >= box[1]) & (cy <= box[3])


def examples(runner, frames):
    """Per frame: dict(group, photo, rows (indices), z (logits with the
    flatness penalty), own, mirror features)."""
    import stillfaces as sf
    import wrap_facedet as wf
    keep = wf.logit(wf.KEEP)
    rng = np.random.default_rng(SEED + 1)
    out = []

    def add(group, img, photo, box):
        rows, pre, own, mir = runner.run(img)
        z = _logit(rows[:, 4])
        if photo:
            sel = z > keep
            if box is not None:
                sel &= rows_on(rows, img, box)
        else:
            sel = pre > keep - 2.0
        idx = np.nonzero(sel)[0]
        out.append(dict(group=group, photo=photo, rows=idx, z=z[idx], own=own.astype(np.float32),
                        mirror=mir.astype(np.float32)))
        return rows

    for group, img, photo, box in frames:
        if group != "base":
            add(group, img, photo, box)
            continue
        # A still face in every group (a printout three times), through a camera.
        rows, _, _, _ = runner.run(img)
        H, W = img.shape[:2]
        s = max(W, H) / wf.INPUT
        best = rows[int(np.argmax(rows[:, 4]))]
        w = best[2] * s
        x1, y1 = (best[0] - best[2] / 2) * s, (best[1] - best[3] / 2) * s
        eyes = (((x1 + 0.3 * w, y1 + 0.38 * w), (x1 + 0.7 * w, y1 + 0.38 * w)), 0.22 * w)
        for g in sf.GROUPS + ["printout"] * 3:
            still = sf.still_face(g, img, eyes, w, rng)
            add("still:" + g, next(sf.frames(still, 1, rng)), True, None)
    return out


def train(model_bytes, feature, cache=None, log=print):
    """The head (dict of numpy arrays and "from") trained on the fit
    frames through the detector file `model_bytes` (without the cue)."""
    import time
    import torch
    import torch.nn as nn
    import wrap_facedet as wf
    started = time.time()
    runner = _Runner(model_bytes, feature)
    data = [d for d in examples(runner, fit_frames(cache)) if len(d["rows"])]
    log(f"models: drawing cue: {len(data)} fit frames with kept rows "
        f"({sum(not d['photo'] for d in data)} drawn) in {time.time() - started:.1f} s")
    torch.manual_seed(SEED)
    torch.set_num_threads(2)
    feats = torch.tensor(np.stack([np.stack([d["own"], d["mirror"]]) for d in data]))
    channels = feats.shape[2]
    mats = [(torch.tensor(w, dtype=torch.float32), per)
            for w, per in window_mats(wf.flat_windows(wf.CHOSEN)) + zoom_window_mats(wf.flat_windows(wf.CHOSEN))]

    class Head(nn.Module):
        def __init__(self):
            super().__init__()
            self.a = nn.Conv2d(channels, HIDDEN, 1)
            self.b = nn.Conv2d(HIDDEN, 1, KERNEL, 1, KERNEL // 2)

        def forward(self, f):
            own = self.b(torch.relu(self.a(f[:, 0])))[:, 0]
            mirror = self.b(torch.relu(self.a(f[:, 1])))[:, 0]
            return (own + mirror.flip(2)) * 0.5

    def cues(m):
        return torch.cat([(w @ m @ w.T).reshape(m.shape[0], -1).repeat_interleave(per, 1) for w, per in mats], 1)

    head = Head()
    label = [0.0 if d["photo"] else 1.0 for d in data]
    n_photo = sum(1 for v in label if v == 0.0)
    weight = [PHOTO_WEIGHT / n_photo if v == 0.0 else (1.0 - PHOTO_WEIGHT) / (len(data) - n_photo) for v in label]
    rows = [torch.tensor(d["rows"]) for d in data]
    opt = torch.optim.Adam(head.parameters(), 3e-3, weight_decay=1e-4)
    gen = torch.Generator().manual_seed(SEED)
    for _ in range(EPOCHS):
        order = torch.randperm(len(data), generator=gen).tolist()
        for s in range(0, len(data), BATCH):
            batch = order[s:s + BATCH]
            c = cues(head(feats[batch]))
            loss = sum(weight[k] * nn.functional.binary_cross_entropy_with_logits(
                c[j, rows[k]], torch.full((len(rows[k]),), label[k])) for j, k in enumerate(batch))
            opt.zero_grad()
            (loss * len(data) / len(batch)).backward()
            opt.step()
    out = {"w1": head.a.weight.detach().numpy()[:, :, 0, 0].astype(np.float64),
           "b1": head.a.bias.detach().numpy().astype(np.float64),
           "w2": head.b.weight.detach().numpy().astype(np.float64),
           "b2": head.b.bias.detach().numpy().astype(np.float64)}
    with torch.no_grad():
        all_cues = cues(head(feats)).numpy()
    # FROM: every fit photograph keeps a row at the gate.
    gate = wf.logit(wf.GATE)
    need = []
    for d, c in zip(data, all_cues):
        if not d["photo"] or d["group"] == "stylised":
            continue
        ok = d["z"] >= gate
        if ok.any():
            need.append(float((c[d["rows"]][ok] - (d["z"][ok] - gate) / GAIN).min()))
    out["from"] = max(need) + MARGIN
    out["stats"] = {"frames": len(data), "drawn": int(sum(label)), "from": out["from"],
                    "seconds": round(time.time() - started, 1)}
    kept = 0
    for d, c in zip(data, all_cues):
        if not d["photo"]:
            z = d["z"] - np.maximum(c[d["rows"]] - out["from"], 0.0) * GAIN
            kept += int((z > wf.logit(wf.KEEP)).any())
    out["stats"]["fit_drawn_kept"] = kept
    log(f"models: drawing cue: from {out['from']:+.3f}, {kept} of {int(sum(label))} fit drawings still kept, "
        f"{time.time() - started:.1f} s")
    return out


# -- reading a detector file ----------------------------------------------------

def head_of(model):
    """The head a detector file (ModelProto) carries, or None."""
    import json
    from onnx import numpy_helper
    props = {p.key: p.value for p in model.metadata_props}
    if "drawing_cue" not in props:
        return None
    inits = {i.name: numpy_helper.to_array(i).astype(np.float64) for i in model.graph.initializer}
    head = {"w1": inits["cue_w1"][:, :, 0, 0], "b1": inits["cue_b1"], "w2": inits["cue_w2"], "b2": inits["cue_b2"]}
    head.update(json.loads(props["drawing_cue"]))
    return head


def penalties(net, view_nhwc, head):
    """Numpy twin of cue_nodes: (the frame's rows' penalties [896], the
    middle window's [504]) for a network input (1 x 128 x 128 x 3, -1..1),
    LAYER taken from the original BlazeFace `net`."""
    import wrap_facedet as wf
    m = cue_map(head, *features(net, view_nhwc))
    windows = wf.flat_windows(wf.CHOSEN)
    return (penalty(anchor_cues(m, window_mats(windows)), head),
            penalty(anchor_cues(m, zoom_window_mats(windows)), head))
