#!/usr/bin/env python3
"""Small faces against the detector of the real pack, through the engine's
letterbox and the detection stage's rules (wrap_facedet.engine_faces) and
the face gate's first two rules: a face counts from a probability of 0.65,
and one whose face_ratio (box area over 256 x 256) is below the default
minFarThreshold 0.15 less 0.1 is told to come closer (FACE_TOO_FAR).

Each face (the astronaut; LFW faces 0, 1, 2, 3, 5 upscaled; one frame of
each pinned webcam video, the man's face box from the detector on the
whole frame) is scaled so that its box spans WIDTHS pixels and placed in
the upper middle of a 480 x 640 frame (a phone held upright) and in the
middle of a 640 x 480 one, on a grey ground or on its own photograph's
blurred surroundings.

Prints, per face and frame, the smallest width from which every larger
width is found, and the table of each width. Holds:
- every face from SMALLEST pixels across found (probability at least 0.65
  on the face, no other face at 0.65), in both frame shapes and on both
  grounds: 48 for the photographs at their own sharpness (the astronaut,
  the webcam frames), 80 for the LFW faces, whose box is the whole 25-pixel
  crop upscaled (the face itself is smaller and blurred);
- every face found at 48 to 64 pixels reads FACE_TOO_FAR (face_ratio below
  0.05);
- no face at any width reported a second time elsewhere at 0.65.
"""
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "models"))
sys.path.insert(0, HERE)
import engine_view as ev  # noqa: E402
import wrap_facedet as wf  # noqa: E402

WIDTHS = [32, 40, 48, 56, 64, 80, 96, 128]
SMALLEST = {"astronaut": 48, "cap": 48, "lfw": 80}  # by the name's start: every face from this width on is found
FAR_UP_TO = 64  # found faces up to this width must read FACE_TOO_FAR
FAR_RATIO = 0.15 - 0.1  # the default minFarThreshold less the gate's margin
FRAMES = {"portrait": ((480, 640), (0.5, 0.4)), "landscape": ((640, 480), (0.5, 0.5))}
ROLL_FRAMES = [("cap13", 25), ("cap12", 0)]


def sources(net):
    """[(name, image, face box)]: photographs with a known face box."""
    import realimages
    import realvideos
    from skimage import data
    out = [("astronaut", data.astronaut(), realimages.FACE_PHOTOS["astronaut"])]
    for i in (0, 1, 2, 3, 5):
        f, b = realimages.frame_with_face(i)
        out.append((f"lfw{i}", f, b))
    for name, index in ROLL_FRAMES:
        frame = next(f for _, f in realvideos.video_frames(name, index, index))
        rows = net.run(wf.letterbox(frame))[0][0]
        best = wf.engine_faces(rows, frame.shape[1], frame.shape[0])[0]
        out.append((f"{name}:{index}", frame, best[:4]))
    return out


def place(img, box, width, frame_size, centre, ground):
    """img scaled so that box spans `width` pixels, the box centre at
    `centre` (fractions of the frame), in a frame of frame_size (w, h):
    (frame, box in it). ground "grey" or "own" (the photograph's own
    surroundings, its edge pixels repeated beyond it, blurred as a
    background out of focus would be)."""
    import cv2
    k = width / float(box[2] - box[0])
    fw, fh = frame_size
    cx, cy = (box[0] + box[2]) / 2.0, (box[1] + box[3]) / 2.0
    tx, ty = centre[0] * fw, centre[1] * fh
    m = np.array([[k, 0, tx - k * cx], [0, k, ty - k * cy]])
    inter = cv2.INTER_AREA if k < 1 else cv2.INTER_LINEAR
    if ground == "grey":
        frame = cv2.warpAffine(img, m, (fw, fh), flags=inter, borderMode=cv2.BORDER_CONSTANT, borderValue=(128,) * 3)
    else:
        frame = cv2.warpAffine(img, m, (fw, fh), flags=inter, borderMode=cv2.BORDER_REPLICATE)
        blurred = cv2.GaussianBlur(frame, (0, 0), 3)
        x1, y1 = int(tx - width * 0.75), int(ty - width * 0.75)
        x2, y2 = int(tx + width * 0.75), int(ty + width * 0.75)
        blurred[max(y1, 0):y2, max(x1, 0):x2] = frame[max(y1, 0):y2, max(x1, 0):x2]
        frame = blurred
    b = (tx - width / 2.0, ty - k * (cy - box[1]), tx + width / 2.0, ty + k * (box[3] - cy))
    return frame, b


def judge(net, frame, box):
    """(probability on the face or 0, face_ratio of that face, a second face
    at 0.65 elsewhere)."""
    rows = net.run(wf.letterbox(frame))[0][0]
    faces = wf.engine_faces(rows, frame.shape[1], frame.shape[0])
    s = max(frame.shape[:2]) / float(wf.INPUT)
    on = [f for f in faces if wf.on_face(f, box)]
    off = [f for f in faces if not wf.on_face(f, box) and f[4] >= wf.GATE]
    if not on:
        return 0.0, math.nan, bool(off)
    best = max(on, key=lambda f: f[4])
    ratio = ((best[2] - best[0]) / s) * ((best[3] - best[1]) / s) / (wf.INPUT * wf.INPUT)
    return best[4], ratio, bool(off)


def main():
    path = os.path.join(ev.PACK, "facedet_yolo.trx")
    if not os.path.exists(path):
        print(f"{path} is missing: run ./run models", file=sys.stderr)
        return 1
    net = wf.Net(path)
    failures = []
    print(f"probability on the face by width (pixels across the face box); * FACE_TOO_FAR (ratio < {FAR_RATIO:.2f})")
    print(f"{'face':10s} {'frame':9s} {'ground':6s} " + " ".join(f"{w:>6d}" for w in WIDTHS) + "  smallest found")
    for name, img, box in sources(net):
        for shape, (size, centre) in FRAMES.items():
            for ground in ("grey", "own"):
                cells, found = [], []
                for w in WIDTHS:
                    p, ratio, other = judge(net, *place(img, box, w, size, centre, ground))
                    ok = p >= wf.GATE
                    found.append(ok)
                    far = ok and ratio < FAR_RATIO
                    cells.append(f"{p:5.2f}{'*' if far else ' '}")
                    where = f"{name} {shape} {ground} {w} px"
                    if w >= SMALLEST[name.split(":")[0].rstrip("0123456789")] and not ok:
                        failures.append(f"{where}: probability {p:.2f} on the face (gate {wf.GATE})")
                    if ok and w <= FAR_UP_TO and not far:
                        failures.append(f"{where}: face_ratio {ratio:.4f}, not told to come closer")
                    if other:
                        failures.append(f"{where}: a second face at {wf.GATE} or more off the face")
                smallest = next((w for k, w in enumerate(WIDTHS) if all(found[k:])), None)
                print(f"{name:10s} {shape:9s} {ground:6s} " + " ".join(cells) + f"  {smallest if smallest else '-'}")
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
