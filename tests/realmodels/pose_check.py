#!/usr/bin/env python3
"""Head pose of the real pack against known truth, through the engine's own
path: the detector's box, the 98-point stage's crop and landmark.trx
(engine_view.py), then the head-pose stage's solver and angle rules
(engine_view.pose: iterative PnP on points 54, 16, 60, 72, 76, 82 with the
stage's face model and camera, Euler angles wrapped and scaled by 0.8).

Roll is known exactly when a photograph is turned in the picture plane:
each face (the astronaut framed as a selfie; LFW faces 0..5 upscaled into
a frame; one frame of each pinned webcam video) is turned about its face
box by -45..45 degrees, and its roll is compared with its roll unturned
minus the turn. The unturned roll is printed beside the eye line of the
mesh's own points on its own square.

Holds:
- roll: up to 45 degrees either way, the median error over the faces at
  most 3 degrees; the astronaut's own error at most 3 up to 45. The table
  gives every face at every turn (the upscaled 25-pixel LFW faces are the
  least steady).
- pitch: the webcam frames where the man faces the camera (the mesh's own
  3D pitch, forehead 10 over chin 152, within 6 degrees of its zero)
  against the frontal photographs: the engine's difference within 4
  degrees of -0.8 times the mesh's (its angles run the other way; the
  stage scales by 0.8).
- yaw: on the same faces the engine's yaw within 4 degrees of -0.8 times
  the mesh's own 3D yaw (the outer eye corners 33 -> 263 out of the
  picture plane), on average.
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
TURNS = list(range(-45, 46, 5))
MEDIAN_TURN, MEDIAN_BAR = 45, 3.0  # the median over the faces, up to this turn
OWN_TURN, OWN_BAR = 45, 3.0  # the astronaut's own error, up to this turn
PITCH_AGREE = 4.0
YAW_AGREE = 4.0
LEVEL = 6.0  # a level head: forehead over chin within this many degrees, by the mesh's 3D points
VIDEO_STEP = 25
ROLL_FRAMES = [("cap13", 25), ("cap12", 0)]


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def turned(img, box, angle):
    """img turned by `angle` degrees (cv2's sense) about the box centre, the
    box centre kept where it is; edges repeated."""
    import cv2
    cx, cy = (box[0] + box[2]) / 2.0, (box[1] + box[3]) / 2.0
    m = cv2.getRotationMatrix2D((cx, cy), angle, 1.0)
    return cv2.warpAffine(img, m, (img.shape[1], img.shape[0]), flags=cv2.INTER_LINEAR,
                          borderMode=cv2.BORDER_REPLICATE)


def eye_line(pts):
    d = np.asarray(pts[72], np.float64) - np.asarray(pts[60], np.float64)
    return math.degrees(math.atan2(d[1], d[0]))


def faces():
    """[(name, frame, face box)]: the astronaut framed as a selfie, LFW faces
    in a frame."""
    import cv2
    import realimages
    from skimage import data
    out = []
    # Her face (about 105 px) at 1.6 times, its centre at (240, 270) of a
    # 480 x 640 frame.
    x1, y1, x2, y2 = realimages.FACE_PHOTOS["astronaut"]
    k, cx, cy = 1.6, (x1 + x2) / 2.0, (y1 + y2) / 2.0
    m = np.array([[k, 0, 240 - k * cx], [0, k, 270 - k * cy]])
    frame = cv2.warpAffine(data.astronaut(), m, (480, 640), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    out.append(("astronaut", frame, (240 + k * (x1 - cx), 270 + k * (y1 - cy), 240 + k * (x2 - cx), 270 + k * (y2 - cy))))
    for i in range(6):
        f, b = realimages.frame_with_face(i)
        out.append((f"lfw{i}", f, b))
    return out


def webcam_faces(det):
    """One frame of each pinned video where the man faces the camera, his
    face box from the detector."""
    import realvideos
    out = []
    for name, index in ROLL_FRAMES:
        frame = next(f for _, f in realvideos.video_frames(name, index, index))
        out.append((f"{name}:{index}", frame, ev.detect(det, frame)[0][:4]))
    return out


def video_faces(det):
    import realvideos
    out = []
    for name in realvideos.VIDEOS:
        for index, frame in realvideos.video_frames(name, 0, None, VIDEO_STEP):
            boxes = ev.detect(det, frame)
            if boxes and boxes[0][4] >= 0.65:
                out.append((f"{name}:{index}", frame, boxes[0][:4]))
    return out


def mesh_pose_3d(mesh, img, loc):
    """(pitch, yaw) in degrees from the mesh's own 3D points on its own
    square: the forehead-to-chin line (10 -> 152) and the outer eye corner
    line (33 -> 263) out of the picture plane."""
    import cv2
    left, top, width, height = loc
    side = 1.5 * max(width, height)
    x0, y0 = left + width / 2.0 - side / 2, top + height / 2.0 - side / 2
    s = side / 192.0
    m = np.array([[s, 0, x0], [0, s, y0]], np.float64)
    view = cv2.warpAffine(img.astype(np.float32), m, (192, 192), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                          borderMode=cv2.BORDER_CONSTANT)
    p = mesh(ev.planar(view, 0, 1 / 255.0)).reshape(-1, 3)[:468]
    v = p[152] - p[10]
    pitch = math.degrees(math.atan2(-v[2], v[1]))
    e = p[263] - p[33]
    yaw = math.degrees(math.atan2(e[2], e[0]))
    return pitch, yaw


def measured_roll(det, net, img, box, angle):
    frame = turned(img, box, angle)
    boxes = ev.detect(det, frame)
    if not boxes:
        return math.nan
    pts, _ = ev.landmark_points(net, frame, ev.location(boxes[0], frame.shape[1], frame.shape[0]))
    return ev.pose(pts)[2]


def roll_table(det, net, mesh, samples):
    """Each face's roll at every turn against its roll unturned minus the
    turn (the response to a known turn); the unturned roll itself against
    the eye line of the mesh's own points on its own square."""
    pm = wrap_landmark.point_matrix()
    # The stages run only on faces the detector reports (one LFW face of the
    # six is too faint for it at this size).
    missed = [n for n, img, _ in samples if not ev.detect(det, img)]
    if missed:
        print(f"not measured, the detector reports no face unturned: {', '.join(missed)}")
    samples = [s for s in samples if s[0] not in missed]
    check(len(samples) >= 5 and samples[0][0] == "astronaut", f"{len(samples)} faces measured, the astronaut among them")
    base = {}
    for name, img, box in samples:
        own = eye_line(pm @ ev.mesh_on_own_crop(mesh, img, ev.face_location(det, img, name)))
        base[name] = measured_roll(det, net, img, box, 0)
        print(f"{name}: roll unturned {base[name]:+.1f}, the mesh's own eye line {own:+.1f}")
    print(f"roll: error (measured - (unturned - turn)) in degrees by turn; faces {', '.join(n for n, _, _ in samples)}")
    print(f"{'turn':>5s} {'median':>7s} {'mean':>6s} {'worst':>6s}   each face")
    for angle in TURNS:
        e = np.array([measured_roll(det, net, img, box, angle) - (base[name] - angle) for name, img, box in samples])
        found = e[np.isfinite(e)]
        med = float(np.median(np.abs(found))) if found.size else math.nan
        worst = float(np.abs(found).max()) if found.size else math.nan
        print(f"{angle:5d} {med:7.2f} {float(np.mean(found)) if found.size else math.nan:6.2f} {worst:6.2f}   "
              + " ".join(f"{v:+5.1f}" for v in e))
        if abs(angle) <= MEDIAN_TURN:
            check(found.size == e.size and med <= MEDIAN_BAR,
                  f"turn {angle:+d}: every face found, median |error| {med:.2f} (bar {MEDIAN_BAR})")
        if abs(angle) <= OWN_TURN:
            check(abs(e[0]) <= OWN_BAR, f"turn {angle:+d}: the astronaut's error {e[0]:+.2f} (bar {OWN_BAR})")


def level_head(det, net, mesh, photos, frames):
    """Pitch and yaw against the mesh's own 3D points (their angles read in
    the opposite sense, and the stage scales by 0.8: the engine's should be
    -0.8 times the mesh's, up to a constant for pitch, since the line 10 ->
    152 is not upright on a level head)."""
    def rows(samples):
        out = []
        for name, img, _ in samples:
            boxes = ev.detect(det, img)
            if not boxes:
                continue
            loc = ev.location(boxes[0], img.shape[1], img.shape[0])
            pts, _ = ev.landmark_points(net, img, loc)
            p, y, r = ev.pose(pts)
            out.append((name,) + (p, y, r) + mesh_pose_3d(mesh, img, loc))
        return out

    level = [r for r in rows(frames) if abs(r[4]) <= LEVEL]
    front = rows(photos)
    print(f"{'face':12s} {'pitch':>6s} {'yaw':>6s} {'roll':>6s} {'mesh pitch':>11s} {'mesh yaw':>9s}")
    for name, p, y, r, mp, my in front + level:
        print(f"{name:12s} {p:6.1f} {y:6.1f} {r:6.1f} {mp:11.1f} {my:9.1f}")
    check(len(level) >= 10 and len(front) >= 5,
          f"{len(level)} webcam frames the mesh reads within {LEVEL} degrees of its level (at least 10), "
          f"{len(front)} frontal photographs (at least 5)")
    if not level or not front:
        return
    web_p, web_m = np.mean([r[1] for r in level]), np.mean([r[4] for r in level])
    pho_p, pho_m = np.median([r[1] for r in front]), np.median([r[4] for r in front])
    print(f"pitch: webcam frames {web_p:+.1f} (mesh {web_m:+.1f}), frontal photographs {pho_p:+.1f} "
          f"(mesh {pho_m:+.1f}): the mesh's own 3D points put the man's head {abs(web_m - pho_m):.1f} degrees "
          f"from the photographs' in pitch")
    want = -0.8 * (web_m - pho_m)
    check(abs((web_p - pho_p) - want) <= PITCH_AGREE,
          f"pitch of the webcam frames against the photographs {web_p - pho_p:+.1f}, the mesh's 3D points "
          f"{want:+.1f} (x -0.8): within {PITCH_AGREE}")
    gap = float(np.mean([abs(r[2] + 0.8 * r[5]) for r in level + front]))
    check(gap <= YAW_AGREE, f"yaw against -0.8 x the mesh's own 3D yaw: mean difference {gap:.2f} degrees "
                            f"(bar {YAW_AGREE})")


def main():
    det = ev.Net(ev.pack_file("facedet_yolo.trx"))
    net = ev.Net(ev.pack_file("landmark.trx"))
    mesh = ev.mesh_net()
    roll_table(det, net, mesh, faces() + webcam_faces(det))
    level_head(det, net, mesh, faces(), video_faces(det))
    if FAILURES:
        print(f"{len(FAILURES)} check(s) failed")
        sys.exit(1)


if __name__ == "__main__":
    main()
