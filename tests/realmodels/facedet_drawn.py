#!/usr/bin/env python3
"""The face detector of the real pack on drawn faces (models/drawn_faces.py)
of the held-out half, through the engine's letterbox: the highest
objectness of any row on each frame, by kind.

Holds: every drawn face of every kind at or below the keep threshold 0.25
(the engine then reports no face), on COUNT frames of each kind. The
detector file refuses them by two cues (models/wrap_facedet.py): line
drawings, cartoons and masks mostly by their flat paper and paint, pencil
sketches and paintings, whose paper and canvas grain hides them from
flatness, by the drawing cue on the network's own features
(models/drawn_cue.py), trained on the fit half only.
"""
import os
import sys

import numpy as np

import drawn_faces
import wrap_facedet as wf

PACK = os.environ.get("VYN_REAL_MODELS", "")
HELD = ("line", "sketch", "cartoon", "painting", "mask")
COUNT = 40


def main():
    path = os.path.join(PACK, "facedet_yolo.trx")
    if not os.path.exists(path):
        print(f"{path} is missing: run ./run models", file=sys.stderr)
        return 1
    by = drawn_faces.scores(wf.Net(path), "test", COUNT)
    failures = []
    print(f"{'kind':9s} {'frames':>6s} {'min':>6s} {'median':>6s} {'max':>6s} {'>0.25':>6s} {'>=0.65':>6s}  held")
    for kind in drawn_faces.KINDS:
        v = np.array(by[kind])
        over = int((v > wf.KEEP).sum())
        print(f"{kind:9s} {len(v):6d} {v.min():6.3f} {np.median(v):6.3f} {v.max():6.3f} {over:6d} "
              f"{int((v >= wf.GATE).sum()):6d}  {'yes' if kind in HELD else 'no'}")
        if kind in HELD and (len(v) < COUNT or over):
            failures.append(f"{kind}: {over} of {len(v)} frames above the keep threshold {wf.KEEP} (highest {v.max():.3f})")
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
