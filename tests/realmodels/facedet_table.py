#!/usr/bin/env python3
"""The face detector of the real pack on the held-out half of the labelled
frames (realimages.labelled_set("test"); the calibration saw only "fit"),
each frame through the engine's letterbox, the wrapped model in OpenCV's
DNN module and the detection stage's rules.

A face frame passes when a kept face on the true face reaches the face
gate's 0.65 and no kept face elsewhere does; a frame without a face passes
when no row's objectness is above the keep threshold 0.25 (the engine then
reports no face at all).

Prints the table by group and every frame that fails. Holds when every
astronaut frame and every frame without a face passes, at least 95 % of the
face frames pass, and every group passes at least 90 %.
"""
import json
import os
import sys

import numpy as np

import realimages
import wrap_facedet as wf

PACK = os.environ.get("VYN_REAL_MODELS", "")
MUST_ALL = ("astronaut", "photo", "lfw-nonface", "lfw-tiles")


def judge(net, sample):
    """(passes, score): score is the best probability on the face for a
    face frame, the highest objectness of any row otherwise."""
    img = sample.image
    rows = net.run(wf.letterbox(img))[0][0]
    if not sample.face:
        top = float(rows[:, 4].max())
        return top <= wf.KEEP, top
    faces = wf.engine_faces(rows, img.shape[1], img.shape[0])
    on = [f[4] for f in faces if wf.on_face(f, sample.box)]
    off = [f[4] for f in faces if not wf.on_face(f, sample.box) and f[4] >= wf.GATE]
    best = max(on) if on else 0.0
    return best >= wf.GATE and not off, best


def main():
    path = os.path.join(PACK, "facedet_yolo.trx")
    if not os.path.exists(path):
        print(f"{path} is missing: run ./run models", file=sys.stderr)
        return 1
    import onnx
    props = {p.key: p.value for p in onnx.load(path).metadata_props}
    cal = json.loads(props["calibration"])
    print(f"{props['network']}; objectness = sigmoid({cal['a']:.4f} * logit {cal['b']:+.4f})")
    net = wf.Net(path)
    samples = realimages.labelled_set("test")
    results = [(s,) + judge(net, s) for s in samples]

    groups = {}
    for s, ok, score in results:
        groups.setdefault((s.face, s.group), []).append((ok, score))
    print(f"{'group':12s} {'kind':9s} {'frames':>6s} {'pass':>5s} {'min':>7s} {'median':>7s} {'max':>7s}")
    failures = []
    for (face, group), rs in sorted(groups.items(), key=lambda kv: (not kv[0][0], kv[0][1])):
        sc = np.array([r[1] for r in rs])
        passed = sum(r[0] for r in rs)
        kind = "face" if face else "non-face"
        print(f"{group:12s} {kind:9s} {len(rs):6d} {passed:5d} {sc.min():7.4f} {np.median(sc):7.4f} {sc.max():7.4f}")
        if group in MUST_ALL and passed < len(rs):
            failures.append(f"{group}: {len(rs) - passed} of {len(rs)} frames fail")
        if passed < 0.9 * len(rs):
            failures.append(f"{group}: only {passed} of {len(rs)} frames pass")
    print("(score: faces, the best probability on the face, gate 0.65; non-faces, the highest objectness, keep 0.25)")
    for face in (True, False):
        rs = [r for r in results if r[0].face == face]
        passed = sum(r[1] for r in rs)
        kind = "face" if face else "non-face"
        print(f"all {kind} frames: {passed} of {len(rs)} pass")
        if passed < (0.95 if face else 1.0) * len(rs):
            failures.append(f"{kind} frames: only {passed} of {len(rs)} pass")
    for s, ok, score in results:
        if not ok:
            print(f"  fails: {s.name} ({'face' if s.face else 'non-face'}, score {score:.4f})")
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
