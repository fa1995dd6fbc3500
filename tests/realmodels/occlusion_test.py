#!/usr/bin/env python3
"""face_occ.trx through the engine's occlusion stage (face_attr_probe):
faces the network never saw (LFW faces lfw80..lfw99 and the colour
astronaut portrait of python3-skimage), in colour frames, with occluders
of kinds it never saw (gravel texture, deep-field and coins photographs,
hand and sunglasses shapes) and of the training kinds, over the eyes,
nose or mouth; and as many clear faces, a third of them with a patch
beside the face. The stage's occlusion (softmax of the two outputs, second
class) must exceed 0.5 on occluded faces and stay at or below it on clear
ones often enough:

    held-out faces, held-out kinds   accuracy >= 0.85, each class >= 0.80
    held-out faces, training kinds   accuracy >= 0.86, each class >= 0.80
    held-out faces, held-out kinds, the box facedet_yolo.trx finds
                                     accuracy >= 0.85, each class >= 0.80
                                     (and it finds at least 80 % of the clear faces)

and the clear astronaut portrait, under the detector's box, must pass the gate
while the same portrait with a black band over the eyes or a hand over
the mouth must not.

    occlusion_test.py PROBE      (VYN_REAL_MODELS names the pack)
"""
import sys

import numpy as np

import attr_probe
import face_views as fv

PAD = 30
DETECT_PAD = 80  # context the detector needs around an LFW face
BARS = {"held-out kinds": (0.85, 0.80), "training kinds": (0.86, 0.80),
        "held-out kinds, detector boxes": (0.85, 0.80)}
SEED = 777


def faces():
    lfw = fv.lfw_faces()[80:]
    return lfw + [fv.astronaut_face()]


def frame_of(face, img, rng, detect=False):
    """A colour frame holding img with the face box as the detector gives
    it (face_views.jittered_box, integers; None with detect: the box that
    facedet_yolo.trx finds), under random light, noise and mirroring."""
    pad = DETECT_PAD if detect else PAD
    img = np.pad(img, ((pad, pad), (pad, pad), (0, 0)), mode="edge")
    box = None
    if not detect:
        bx, by, bw, bh = fv.jittered_box(face, rng)
        box = [int(round(bx)) + pad, int(round(by)) + pad, int(round(bw)), int(round(bh))]
    if rng.random() < 0.5:
        img = img[:, ::-1]
        if box is not None:
            box[0] = img.shape[1] - box[0] - box[2]
    img = img * rng.uniform(0.6, 1.3) + rng.uniform(-15, 15)
    img = 255.0 * (np.clip(img, 0, 255) / 255.0) ** rng.uniform(0.75, 1.3)
    img = img + rng.normal(0, rng.uniform(0, 4), img.shape)
    return np.clip(np.round(img), 0, 255).astype(np.uint8), box


def cases(kinds, count, rng, detect=False):
    out = []  # (frame, box, label)
    pool = faces()
    for _ in range(count):
        face = pool[rng.integers(len(pool))]
        kind = kinds[rng.integers(len(kinds))]
        label = int(rng.random() < 0.5)
        if label:
            img, _ = fv.occlude(face, kind, rng)
        elif rng.random() < 1 / 3:
            img = fv.distract(face, kind, rng)
        else:
            img = face[1]
        frame, box = frame_of(face, img, rng, detect)
        out.append((frame, box, label))
    return out


def anchors(probe):
    """(name, frame, box, occluded) on the full astronaut portrait, all
    with the box the detector finds on the clear portrait."""
    from skimage import data
    img = fv._rgb(data.astronaut())
    face = ("astronaut", img, (170.0, 59.0, 122.0, 122.0), fv.REGIONS)
    as_u8 = lambda a: np.clip(np.round(a), 0, 255).astype(np.uint8)
    found = attr_probe.run(probe, [(as_u8(img), None)])[0]
    if "location" not in found:
        sys.exit("FAIL: the detector finds no face on the astronaut portrait")
    loc = found["location"]
    box = (loc["left"], loc["top"], loc["width"], loc["height"])
    band = img.copy()
    x0, y0, _, y1 = fv.region_rect(face, "eye_l", 1.4)
    band[int(y0):int(y1), int(x0):int(fv.region_rect(face, "eye_r", 1.4)[2])] = 15
    rng = np.random.default_rng(SEED)
    x0, y0, x1, y1 = fv.region_rect(face, "mouth", 1.6)
    hand = img.copy()
    fv.paste(hand, "shape:hand", (x0, y0 - 0.6 * (y1 - y0), x1, y1 + 0.6 * (y1 - y0)), rng)
    out = [("clear portrait", as_u8(img), box, False), ("black band over the eyes", as_u8(band), box, True),
           ("hand over the mouth", as_u8(hand), box, True)]
    # The same three with the face as large as a selfie shows it (a box of
    # about 190 pixels that the stage samples down to 112): a sharp, clear
    # face there once read as covered.
    # Framed as the demo holds the photograph to a 480 x 640 front camera.
    from skimage.transform import resize
    big = [as_u8(resize(f[10:370, 100:370], (640, 480), anti_aliasing=True, preserve_range=True))
           for _, f, _, _ in out]
    found = attr_probe.run(probe, [(big[0], None)])[0]
    if "location" not in found:
        sys.exit("FAIL: the detector finds no face on the enlarged astronaut portrait")
    loc = found["location"]
    big_box = (loc["left"], loc["top"], loc["width"], loc["height"])
    return out + [(name + ", face at selfie size", f, big_box, occluded)
                  for (name, _, _, occluded), f in zip(out, big)]


def smoothing_failures(path):
    """The graph must smooth its input before anything else reads it: the
    input feeds one node, a per-channel 7 x 7 convolution (group 3, pads 3)
    with the fixed Gaussian of models/occlusion.py. Without it held-out
    clear faces still pass above their bar (0.811 against 0.865), so the
    accuracy bars alone would not notice a graph exported without it."""
    import onnx
    from onnx import numpy_helper
    import occlusion
    model = onnx.load(path)
    inits = {t.name: numpy_helper.to_array(t) for t in model.graph.initializer}
    source = model.graph.input[0].name
    readers = [n for n in model.graph.node if source in n.input]
    if len(readers) != 1 or readers[0].op_type != "Conv":
        return [f"face_occ: the input is read by {[n.op_type for n in readers]}, not by the smoothing alone"]
    conv = readers[0]
    attrs = {a.name: onnx.helper.get_attribute_value(a) for a in conv.attribute}
    weight = inits.get(conv.input[1]) if len(conv.input) > 1 else None
    side = 2 * occlusion.SMOOTH_RADIUS + 1
    expected = np.broadcast_to(occlusion.smoothing_kernel(), (3, 1, side, side))
    if (weight is None or weight.shape != expected.shape or attrs.get("group") != 3
            or list(attrs.get("pads", [])) != [occlusion.SMOOTH_RADIUS] * 4
            or not np.allclose(weight, expected, atol=1e-6)):
        return ["face_occ: the input's first convolution is not the fixed Gaussian smoothing"]
    return []


def main():
    probe = sys.argv[1]
    occ_path = attr_probe.pack_file("face_occ.trx")
    attr_probe.pack_file("facedet_yolo.trx")
    smoothing = smoothing_failures(occ_path)
    rng = np.random.default_rng(SEED)
    sets = {"held-out kinds": cases(fv.HELD_OUT_KINDS, 300, rng),
            "training kinds": cases(fv.TRAIN_KINDS, 200, rng),
            "held-out kinds, detector boxes": cases(fv.HELD_OUT_KINDS, 200, rng, detect=True)}
    fixed = anchors(probe)
    frames = [(f, b) for s in sets.values() for f, b, _ in s] + [(f, b) for _, f, b, _ in fixed]
    results = attr_probe.run(probe, frames)
    # A frame where the detector finds no face never reaches the gate.
    occ = np.array([r.get("occlusion", np.nan) for r in results])
    failures = list(smoothing)
    seen = ~np.isnan(occ)
    if not np.all((occ[seen] >= 0) & (occ[seen] <= 1)):
        failures.append("an occlusion outside 0..1")
    k = 0
    print(f"{'held-out faces with':<31} {'accuracy':>8} {'occluded found':>15} {'clear passed':>13} {'frames':>7}")
    for name, s in sets.items():
        p = occ[k:k + len(s)]
        k += len(s)
        y = np.array([c[2] for c in s])
        if np.isnan(p).any():
            print(f"{name}: the detector found {int((~np.isnan(p)).sum())} of {len(p)} faces "
                  f"({int((~np.isnan(p[y == 0])).sum())} of {int((y == 0).sum())} clear)")
            if (~np.isnan(p[y == 0])).mean() < 0.8:
                failures.append(f"{name}: the detector misses most clear faces")
            y = y[~np.isnan(p)]
            p = p[~np.isnan(p)]
        pred = p > 0.5
        acc = float((pred == (y == 1)).mean())
        found = float(pred[y == 1].mean())
        passed = float((~pred[y == 0]).mean())
        print(f"{name:<31} {acc:8.3f} {found:15.3f} {passed:13.3f} {len(y):7d}")
        bar, class_bar = BARS[name]
        if acc < bar or found < class_bar or passed < class_bar:
            failures.append(f"{name}: accuracy {acc:.3f} (bar {bar}), occluded found {found:.3f}, "
                            f"clear passed {passed:.3f} (bar {class_bar})")
    for (name, _, _, occluded), p in zip(fixed, occ[k:]):
        print(f"astronaut, {name}: occlusion {p:.3f}")
        if (p > 0.5) != occluded:
            failures.append(f"astronaut, {name}: occlusion {p:.3f}, the gate would {'pass' if p <= 0.5 else 'stop'} it")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
