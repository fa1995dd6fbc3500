#!/usr/bin/env python3
"""The open-mouth measure on a real person: the webcam videos of
realvideos.py, through the pack's detector and the PFLD stage's own crop
(engine_view.py), read as the engine reads it: (y94 - y90) / (x91 - x85)
on the rounded frame points, open above the threshold 2.

- Labelled frames (labelled by eye): a closed mouth (the face near and far
  from the camera, eyes open and shut) and ordinary speech read shut; a
  mouth opened wide (an "oh") reads open. A mouth half open with the
  tongue showing is printed, not held to either side.
- The point map is not what decides: on every labelled frame the engine's
  measure stays within 0.35 of the same measure on the mesh's own points
  (its own crop, unrounded), about one pixel of the 7 to 8 pixel span.
- Every frame of both videos: frames that read open lie only inside the
  two episodes where he opens his mouth wide, so speech never completes
  the action (it completes on the first change between shut and open);
  each episode holds a run of at least three frames that read open, so a
  camera that delivers every third frame (8 a second) still sees it.
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "models"))
sys.path.insert(0, HERE)
import engine_view as ev  # noqa: E402
import realvideos  # noqa: E402
import wrap_landmark  # noqa: E402

THRESHOLD = 2
MESH_TOLERANCE = 0.35

# (video, frame, what it shows, expected: True open, False shut, None either)
LABELLED = [
    ("cap13", 600, "closed mouth", False),
    ("cap13", 100, "closed mouth, eyes shut", False),
    ("cap12", 60, "closed mouth", False),
    ("cap12", 1000, "closed mouth, face further away", False),
    ("cap13", 321, "speaking, teeth showing", False),
    ("cap13", 342, "speaking", False),
    ("cap12", 186, "speaking, teeth showing", False),
    ("cap13", 399, "half open, tongue showing", None),
    ("cap13", 411, "opened wide", True),
    ("cap13", 459, "opened wide", True),
    ("cap12", 297, "opened wide", True),
    ("cap12", 351, "opened wide", True),
]

# Where he opens his mouth wide (by eye, frames of 25 a second).
WIDE_EPISODES = {"cap13": [(385, 480)], "cap12": [(275, 365)]}

FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def engine_measure(det, pfld, img):
    """The measure on the PFLD points of the first face, or None without one."""
    boxes = ev.detect(det, img)
    if not boxes:
        return None, None
    loc = ev.location(boxes[0], img.shape[1], img.shape[0])
    pts, _ = ev.pfld_points(pfld, img, loc)
    return ev.mouth_ratio(pts), loc


def runs(indices):
    """Consecutive runs of sorted frame indices: [(first, last)]."""
    out = []
    for i in indices:
        if out and i == out[-1][1] + 1:
            out[-1][1] = i
        else:
            out.append([i, i])
    return [tuple(r) for r in out]


def labelled_frames(det, pfld, mesh, pm):
    print(f"{'frame':12s} {'shows':34s} {'engine':>7s} {'mesh':>6s}  reads")
    wanted = {}
    for video, index, _, _ in LABELLED:
        wanted.setdefault(video, set()).add(index)
    frames = {}
    for video, indices in wanted.items():
        for i, img in realvideos.video_frames(video, min(indices), max(indices)):
            if i in indices:
                frames[(video, i)] = img
    for video, index, shows, expect in LABELLED:
        img = frames[(video, index)]
        r, loc = engine_measure(det, pfld, img)
        if r is None:
            check(False, f"{video}:{index}: the detector reports his face")
            continue
        own = pm @ ev.mesh_on_own_crop(mesh, img, loc)
        r_mesh = ev.mouth_ratio(own)
        is_open = r > THRESHOLD
        print(f"{video}:{index:<6d} {shows:34s} {r:7.2f} {r_mesh:6.2f}  {'open' if is_open else 'shut'}")
        if expect is not None:
            check(is_open == expect, f"{video}:{index} ({shows}) reads {'open' if expect else 'shut'} "
                                     f"({r:.2f} against {THRESHOLD})")
        check(abs(r - r_mesh) <= MESH_TOLERANCE,
              f"{video}:{index}: the engine's measure {r:.2f} within {MESH_TOLERANCE} of the mesh's {r_mesh:.2f}")


def whole_videos(det, pfld):
    for video, (_, count) in realvideos.VIDEOS.items():
        opened, missed = [], 0
        for i, img in realvideos.video_frames(video):
            r, _ = engine_measure(det, pfld, img)
            if r is None:
                missed += 1
            elif r > THRESHOLD:
                opened.append(i)
        found = runs(opened)
        print(f"{video}: {len(opened)} of {count} frames read open, in runs {found}")
        check(missed == 0, f"{video}: the detector reports his face in every frame ({missed} without)")
        episodes = WIDE_EPISODES[video]
        outside = [i for i in opened if not any(a <= i <= b for a, b in episodes)]
        check(not outside, f"{video}: no frame of speech or rest reads open (outside the wide openings: {outside})")
        for a, b in episodes:
            longest = max([r[1] - r[0] + 1 for r in found if a <= r[0] <= b] or [0])
            check(longest >= 3, f"{video}: the opening at frames {a}-{b} reads open for {longest} frames in a row "
                                f"(at least 3)")


def main():
    det = ev.Net(ev.pack_file("facedet_yolo.trx"))
    pfld = ev.Net(ev.pack_file("PFLD_landmark.trx"))
    labelled_frames(det, pfld, ev.mesh_net(), wrap_landmark.point_matrix())
    whole_videos(det, pfld)
    if FAILURES:
        print(f"{len(FAILURES)} check(s) failed")
        sys.exit(1)
    print("all mouth checks passed")


if __name__ == "__main__":
    np.seterr(divide="ignore", invalid="ignore")
    main()
