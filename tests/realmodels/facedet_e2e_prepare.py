#!/usr/bin/env python3
"""Prepares the engine-end-to-end run on real photographs (RealFaceTest):

    facedet_e2e_prepare.py DIR

DIR/models/   the six face model files: each from the real pack
              ($VYN_REAL_MODELS) when it holds it, else the stand-in of the
              build tree ($VYN_BUILD/models); DIR/models.txt says which
              ("landmark.trx real", "blink.trx stand-in", ...)
DIR/frames/   upright NV21 frames of real photographs, encoded as the
              inverse of the engine's NV21 decoding
DIR/frames.txt  one line per frame: kind (face or none), file, width and
              height as captured, rotation, and for a face its box
              x1 y1 x2 y2 in pixels of the upright frame
DIR/expected.txt  for the face frame, what the labelled-set evaluation
              (wrap_facedet's letterbox and rules on the NV21 frame as the
              engine decodes it) predicts the engine writes: left top width
              height face_ratio of the best face
"""
import os
import shutil
import sys

import numpy as np

import realimages

FACE_FILES = ["facedet_yolo.trx", "landmark.trx", "PFLD_landmark.trx", "blink.trx", "face_occ.trx",
              "face_qualityscore.trx"]
NON_FACES = ["chelsea", "coffee", "rocket", "horse", "brick", "grass", "moon", "page", "coins", "motorcycle_left",
             "hubble_deep_field", "retina", "clock"]

# The engine decodes red = Y + 443 v / 256, green = Y - (179 u + 86 v) / 256,
# blue = Y + 351 u / 256 (u = U - 128, v = V - 128); this is its inverse.
KR, KB, KGU, KGV = 443 / 256, 351 / 256, 179 / 256, 86 / 256
DIV = 1 + KGU / KB + KGV / KR
LR, LG, LB = KGV / KR / DIV, 1 / DIV, KGU / KB / DIV


def nv21(rgb):
    h, w = rgb.shape[:2]
    f = rgb.astype(np.float64)
    luma = LR * f[..., 0] + LG * f[..., 1] + LB * f[..., 2]
    y = np.clip(np.round(luma), 0, 255).astype(np.uint8)
    q = f.reshape(h // 2, 2, w // 2, 2, 3).mean((1, 3))
    ql = LR * q[..., 0] + LG * q[..., 1] + LB * q[..., 2]
    v = np.clip(np.round((q[..., 0] - ql) / KR + 128), 0, 255).astype(np.uint8)
    u = np.clip(np.round((q[..., 2] - ql) / KB + 128), 0, 255).astype(np.uint8)
    vu = np.stack([v, u], -1).reshape(h // 2, w)
    return np.concatenate([y.reshape(-1), vu.reshape(-1)]).tobytes()


def decode(data, w, h):
    """The engine's integer NV21 decoding."""
    d = np.frombuffer(data, np.uint8)
    y = d[: w * h].reshape(h, w).astype(np.int64)
    vu = d[w * h:].reshape(h // 2, w // 2, 2).astype(np.int64)
    v = np.repeat(np.repeat(vu[..., 0] - 128, 2, 0), 2, 1)
    u = np.repeat(np.repeat(vu[..., 1] - 128, 2, 0), 2, 1)
    r = np.clip(y + ((443 * v) >> 8), 0, 255)
    g = np.clip(y - ((179 * u + 86 * v) >> 8), 0, 255)
    b = np.clip(y + ((351 * u) >> 8), 0, 255)
    return np.stack([r, g, b], -1).astype(np.uint8)


def predicted(model, data, w, h):
    """left, top, width, height, face_ratio of the best face the detection
    stage should report for an upright NV21 frame, by the evaluation the
    calibration used."""
    import wrap_facedet as wf
    rows = wf.Net(model).run(wf.letterbox(decode(data, w, h)))[0][0]
    faces = wf.engine_faces(rows, w, h)
    if not faces:
        return None
    x1, y1, x2, y2, _ = faces[0]
    left, top = max(int(x1), 0), max(int(y1), 0)
    s = max(w, h) / wf.INPUT
    ratio = (x2 - x1) / s * (y2 - y1) / s / (wf.INPUT * wf.INPUT)
    return left, top, min(w, int(x2)) - left, min(h, int(y2)) - top, ratio


def even(img):
    return np.ascontiguousarray(img[: img.shape[0] // 2 * 2, : img.shape[1] // 2 * 2])


def face_frame():
    """The astronaut as a 480 x 640 portrait selfie: her head and shoulders,
    the face about 40 % of the frame width."""
    import cv2
    img = realimages.photo("astronaut")
    x0, y0, cw, ch = 100, 10, 270, 360
    crop = img[y0:y0 + ch, x0:x0 + cw]
    frame = cv2.resize(crop, (480, 640), interpolation=cv2.INTER_AREA)
    sx, sy = 480 / cw, 640 / ch
    b = realimages.FACE_PHOTOS["astronaut"]
    box = (int((b[0] - x0) * sx), int((b[1] - y0) * sy), int((b[2] - x0) * sx), int((b[3] - y0) * sy))
    return frame, box


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    real = os.environ.get("VYN_REAL_MODELS", "")
    build = os.environ.get("VYN_BUILD", "")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "models"))
    os.makedirs(os.path.join(out, "frames"))
    lines = []
    for name in FACE_FILES:
        src = os.path.join(real, name)
        kind = "real"
        if not os.path.exists(src):
            src, kind = os.path.join(build, "models", name), "stand-in"
        if not os.path.exists(src):
            print(f"{name}: neither in {real} nor in {os.path.join(build, 'models')}", file=sys.stderr)
            return 1
        if name == "facedet_yolo.trx" and kind != "real":
            print(f"{os.path.join(real, name)} is missing: run ./run models", file=sys.stderr)
            return 1
        shutil.copyfile(src, os.path.join(out, "models", name))
        lines.append(f"{name} {kind}")
        print(f"{name}: {kind}")
    with open(os.path.join(out, "models.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")

    frames = []
    img, box = face_frame()
    where = f"{box[0]} {box[1]} {box[2]} {box[3]}"
    data = nv21(img)
    with open(os.path.join(out, "frames", "astronaut.nv21"), "wb") as f:
        f.write(data)
    frames.append(f"face astronaut.nv21 {img.shape[1]} {img.shape[0]} 0 {where}")
    guess = predicted(os.path.join(out, "models", "facedet_yolo.trx"), data, img.shape[1], img.shape[0])
    if guess is None:
        print("the detector finds no face on the astronaut frame", file=sys.stderr)
        return 1
    with open(os.path.join(out, "expected.txt"), "w") as f:
        f.write("%d %d %d %d %.6f\n" % guess)
    # As a front camera mounted at 270 degrees delivers it: turning the
    # captured frame 270 degrees clockwise makes it upright, so the
    # captured frame is the upright one turned 90 degrees clockwise.
    turned = np.ascontiguousarray(np.rot90(img, k=-1))
    with open(os.path.join(out, "frames", "astronaut_r270.nv21"), "wb") as f:
        f.write(nv21(turned))
    frames.append(f"face astronaut_r270.nv21 {turned.shape[1]} {turned.shape[0]} 270 {where}")
    for name in NON_FACES:
        try:
            img = even(realimages.photo(name))
        except KeyError:
            continue
        with open(os.path.join(out, "frames", name + ".nv21"), "wb") as f:
            f.write(nv21(img))
        frames.append(f"none {name}.nv21 {img.shape[1]} {img.shape[0]} 0")
    with open(os.path.join(out, "frames.txt"), "w") as f:
        f.write("\n".join(frames) + "\n")
    print(f"{len(frames)} frames in {os.path.join(out, 'frames')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
