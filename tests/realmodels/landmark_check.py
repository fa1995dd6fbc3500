#!/usr/bin/env python3
"""landmark.trx and PFLD_landmark.trx of the real pack, on real faces seen
the way the two landmark stages see them (engine_view.py), against the face
mesh on the crop it was trained on.

- Wiring: on each stage's input, the file equals the converted mesh run on
  that input placed into the mesh's square here (OpenCV's warp, edge
  pixels repeated) and mapped to the 98 points, within 0.002 of the input.
- Accuracy: the mean distance of the 98 points from the mesh's own points
  (its 192 x 192 square of 1.5 box sides, mapped by the same fixed map),
  in % of the outer-eye-corner distance: landmark.trx at most 7.5 % on
  every face and 4.5 % over the set (its crop of 0.9 box sides leaves the
  mesh little of the face's surroundings; a misplaced crop reads 10 % and
  more), PFLD_landmark.trx 3 % and 2 %.
- The points the engine reads: each eye square holds its eye, the two do
  not overlap; a frontal face reads no head turn at the ratio 0.3, also
  mirrored; head pose of the frontal photograph within 10 degrees of
  frontal in yaw and roll and within 3 degrees of the pose of the mesh's
  own points; the mouth measure (y94 - y90) / (x91 - x85) of the closed
  mouth below the threshold 2 and growing as the jaw drops (a synthetic
  open mouth, the table printed).
"""
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "models"))
sys.path.insert(0, HERE)
import engine_view as ev  # noqa: E402
import wrap_landmark  # noqa: E402

FAILURES = []

# Each stage's crop in the mesh's square, from the stages' crop rules:
# side (box sides), left and top of the crop relative to the box centre.
GEOMETRY = {"landmark.trx": (0.9, -0.45, -0.36), "PFLD_landmark.trx": (1.2, -0.6, -0.6)}
LIMITS = {"landmark.trx": (7.5, 4.5), "PFLD_landmark.trx": (3.0, 2.0)}


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def images():
    from skimage import data
    import realimages
    out = [("astronaut", data.astronaut())]
    out.append(("astronaut mirrored", np.ascontiguousarray(data.astronaut()[:, ::-1])))
    out += [(name, img) for name, img, _ in realimages.faces() if name != "astronaut"]
    out += [(f"lfw face {i} in a frame", realimages.frame_with_face(i)[0]) for i in range(6)]
    return out


def wiring(stage, net, mesh, x):
    """The file's answer against the mesh on x placed here."""
    import cv2
    side, left, top = GEOMETRY[stage]
    px = 192 / 1.5
    scale = side * px / 112
    off = ((left + 0.75) * px, (top + 0.75) * px)
    v = x[0].transpose(1, 2, 0)
    if stage == "PFLD_landmark.trx":
        v = (v[:, :, ::-1] + 1) / 2
    # Mesh pixel p (centre p + 0.5) reads input index (p + 0.5 - off) / scale - 0.5.
    m = np.array([[1 / scale, 0, (0.5 - off[0]) / scale - 0.5], [0, 1 / scale, (0.5 - off[1]) / scale - 0.5]])
    placed = cv2.warpAffine(np.ascontiguousarray(v, np.float32), m, (192, 192),
                            flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP, borderMode=cv2.BORDER_REPLICATE)
    pts = mesh(np.ascontiguousarray(placed.transpose(2, 0, 1)[None])).reshape(468, 3)[:, :2]
    p98 = wrap_landmark.point_matrix() @ pts
    want = ((p98 - off) / scale - 0.5) / 112
    if wrap_landmark.STAGES[stage][3]:
        # A face this level is not turned upright; its pose points are
        # turned by a further quarter of their eye line's angle.
        want = pose_gain(want)
    got = net(x).reshape(98, 2)
    return float(np.abs(got - want).max())


def pose_gain(uv):
    """The pose points of uv (98 x 2) turned by (POSE_ROLL_GAIN - 1) times
    the angle of the line 60 -> 72 about its middle."""
    d = uv[72] - uv[60]
    t = (wrap_landmark.POSE_ROLL_GAIN - 1) * math.atan2(d[1], d[0])
    c, s = math.cos(t), math.sin(t)
    mid = (uv[60] + uv[72]) / 2
    out = uv.copy()
    for k in wrap_landmark.POSE_POINTS:
        dx, dy = uv[k] - mid
        out[k] = mid + (c * dx - s * dy, s * dx + c * dy)
    return out


def main():
    det = ev.Net(ev.pack_file("facedet_yolo.trx"))
    nets = {s: ev.Net(ev.pack_file(s)) for s in GEOMETRY}
    mesh = ev.mesh_net()
    pm = wrap_landmark.point_matrix()
    errors = {s: [] for s in GEOMETRY}
    print(f"{'face':28s} {'landmark.trx':>13s} {'PFLD_landmark.trx':>18s}   (mean error, % of eye-corner distance)")
    kept = {}
    for name, img in images():
        H, W = img.shape[:2]
        boxes = ev.detect(det, img)
        if not boxes:
            # The stages run only on faces the detector reports; the
            # frontal photograph must be one of them.
            if name.startswith("astronaut"):
                check(False, f"{name}: the detector reports her face")
            else:
                print(f"{name:28s} not measured: the detector reports no face")
            continue
        loc = ev.location(boxes[0], W, H)
        ref = pm @ ev.mesh_on_own_crop(mesh, img, loc)
        d = float(np.linalg.norm(ref[60] - ref[72]))
        row = []
        for stage, net in nets.items():
            fn = ev.landmark_points if stage == "landmark.trx" else ev.pfld_points
            pts, x = fn(net, img, loc)
            e = 100 * float(np.linalg.norm(pts - ref, axis=1).mean()) / d
            errors[stage].append(e)
            row.append(e)
            kept[(name, stage)] = (pts, x, ref, loc)
        print(f"{name:28s} {row[0]:12.2f}% {row[1]:17.2f}%")
    for stage, (each, overall) in LIMITS.items():
        e = errors[stage]
        check(len(e) >= 6 and max(e) <= each and np.mean(e) <= overall,
              f"{stage}: mean error {np.mean(e):.2f}% over {len(e)} faces (limit {overall}%), "
              f"worst {max(e):.2f}% (limit {each}%)")

    for stage, net in nets.items():
        pts, x, ref, loc = kept[("astronaut", stage)]
        diff = wiring(stage, net, mesh, x)
        check(diff <= 2e-3, f"{stage}: the file equals the mesh placed and mapped here to {diff:.1e} of its input")

    # The points the engine reads, on the frontal photograph and its mirror.
    for name in ("astronaut", "astronaut mirrored"):
        pts, x, ref, loc = kept[(name, "landmark.trx")]
        sq = [ev.eye_square(pts, True), ev.eye_square(pts, False)]
        eyes = [ref[[60, 62, 64, 66]].mean(0), ref[[68, 70, 72, 74]].mean(0)]
        inside = all(s[0] <= e[0] < s[2] and s[1] <= e[1] < s[3] for s, e in zip(sq, eyes))
        check(inside and sq[0][2] <= sq[1][0], f"{name}: eye squares {sq[0]} and {sq[1]} each hold their eye, "
                                               f"side by side")
        dl, dr = int(pts[54][0] - pts[3][0]), int(pts[29][0] - pts[54][0])
        check(ev.shake(pts, 0.3) == 0, f"{name}: no head turn at ratio 0.3 (nose {dl} px from one side, {dr} from the other)")
        p, y, r = ev.pose(pts)
        rp, ry, rr = ev.pose(np.round(ref).astype(int))
        check(abs(y) <= 10 and abs(r) <= 10 and abs(y - ry) <= 3 and abs(r - rr) <= 3,
              f"{name}: pose yaw {y:.1f}, roll {r:.1f}, pitch {p:.1f} degrees; from the mesh's own points "
              f"yaw {ry:.1f}, roll {rr:.1f}, pitch {rp:.1f}")

    from skimage import data
    img = data.astronaut()
    pts, x, ref, loc = kept[("astronaut", "PFLD_landmark.trx")]
    own = ev.mesh_on_own_crop(mesh, img, loc)
    ratios = []
    for amount, narrow in ((0.0, 0.0), (0.15, 0.0), (0.3, 0.0), (0.5, 0.0), (0.5, 0.35), (0.7, 0.35)):
        face = ev.open_mouth(img, own, amount, narrow) if amount else img
        l2 = ev.face_location(det, face, f"the astronaut with her jaw dropped by {amount}")
        p, _ = ev.pfld_points(nets["PFLD_landmark.trx"], face, l2)
        r = ev.mouth_ratio(p)
        print(f"jaw dropped by {amount:.2f} mouth widths, lips drawn in by {narrow:.2f}: (y94 - y90) / (x91 - x85) = "
              f"({p[94][1]} - {p[90][1]}) / ({p[91][0]} - {p[85][0]}) = {r:.2f}")
        if not narrow:
            ratios.append(r)
    check(ratios[0] < 2, f"the smiling closed mouth reads {ratios[0]:.2f}, not open (threshold 2)")
    steady = all(b >= a - 0.1 for a, b in zip(ratios, ratios[1:]))
    check(ratios[-1] > ratios[0] + 0.25 and steady,
          f"the measure rises as the mouth opens (by more than 0.25, never falling by more than 0.1 "
          f"from one opening to the next): {', '.join(f'{r:.2f}' for r in ratios)}")
    if FAILURES:
        print(f"{len(FAILURES)} check(s) failed")
        sys.exit(1)


if __name__ == "__main__":
    main()
