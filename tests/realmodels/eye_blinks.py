#!/usr/bin/env python3
"""Real blinks through the eye-state stage: every blink labelled in the
pinned webcam videos (eye_blinks_table.py) completes the blink action, and
no stretch of video without a blink does.

Every frame of cap13 and cap12 goes through the engine's crops
(engine_view.eye_readings: the pack's detector, landmark.trx, the eye
squares) into blink.trx; the eye bits then go through the blink action's
rule: the eye state (right x 2 + left) of each frame that reaches the
action is compared with the one before, and the first change completes
the blink (BLINK_DONE). A frame without a face is one the face gate holds:
it neither adds to nor clears the history.

- Each blink: a run that starts RUN_IN frames before the blink's first
  frame completes on a frame inside the blink, fed every frame (25 a
  second) and, unless the table says the video's own rate only, every
  second frame from either phase (12.5 a second, as a slower camera or
  the webcam test feeds them).
- Each stretch without a blink, fed from its first frame to its last the
  same three ways, never completes.
The table gives each blink's BLINK_DONE frame. cap13's blinks are held out
from the eye-state model's training; cap12's shut frames are among its
training views.

    eye_blinks.py [--peer]

--peer runs the iris network's file (peer/blink.trx) too and shows where
it completes (shown, not checked).
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "models"))
sys.path.insert(0, HERE)
import engine_view as ev  # noqa: E402
import eye_blinks_table as table  # noqa: E402

RUN_IN = 12
FEEDS = [("every frame", 1, 0), ("even frames", 2, 0), ("odd frames", 2, 1)]


def blink_done(bits, frames):
    """The blink action's rule over frames (in order): the first frame whose
    eye state differs from the state of the last frame that reached the
    action, or None. bits[f]: (right, left) or None when the gate holds."""
    last = None
    for f in frames:
        b = bits.get(f)
        if b is None or None in b:
            continue
        state = int(b[0]) * 2 + int(b[1])
        if last is not None and state != last:
            return f
        last = state
    return None


def read_video(video, nets):
    import realvideos
    det = ev.Net(ev.pack_file("facedet_yolo.trx"))
    lm = ev.Net(ev.pack_file("landmark.trx"))
    bits = [dict() for _ in nets]
    for i, frame in realvideos.video_frames(video):
        found = ev.eye_readings(det, lm, nets, frame)
        for k in range(len(nets)):
            bits[k][i] = None if found is None else tuple(found[1][k])
    return bits


def fed(first, last, step, phase):
    return [f for f in range(first, last + 1) if f % step == phase]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--peer", action="store_true")
    args = ap.parse_args()
    nets = [ev.Net(ev.pack_file("blink.trx"))]
    if args.peer:
        nets.append(ev.Net(ev.pack_file(os.path.join("peer", "blink.trx"))))
    failures = []
    videos = sorted({b[0] for b in table.BLINKS}, reverse=True)
    per_video = {video: read_video(video, nets) for video in videos}
    for k, name in enumerate(["blink.trx", "peer/blink.trx (iris network)"][:len(nets)]):
        print(f"== {name}")
        print(f"{'video':6s} {'blink':>9s} {'shut':>9s}   BLINK_DONE: " + ", ".join(n for n, _, _ in FEEDS))
        for video, first, last, s0, s1, most in table.BLINKS:
            bits = per_video[video][k]
            done = [blink_done(bits, fed(first - RUN_IN, last, step, phase)) for _, step, phase in FEEDS]
            shown = ", ".join("-" if d is None else str(d) for d in done)
            print(f"{video:6s} {first:4d}-{last:<4d} {s0:4d}-{s1:<4d}   {shown}"
                  + ("   (checked fed every frame)" if most == 1 else ""))
            for d, (how, step, _) in zip(done, FEEDS):
                if k == 0 and step <= most and (d is None or not first <= d <= last):
                    failures.append(f"{video} blink {first}-{last} fed {how}: "
                                    + ("never completes" if d is None else f"completes at frame {d}, outside it"))
        print(f"{'video':6s} {'stretch':>9s}   closed readings   BLINK_DONE: " + ", ".join(n for n, _, _ in FEEDS))
        for video, first, last in table.NO_BLINK:
            bits = per_video[video][k]
            done = [blink_done(bits, fed(first, last, step, phase)) for _, step, phase in FEEDS]
            closed = sum(1 for f in range(first, last + 1) if bits.get(f) for b in bits[f] if b is False)
            shown = ", ".join("never" if d is None else str(d) for d in done)
            print(f"{video:6s} {first:4d}-{last:<4d}   {closed:15d}   {shown}")
            for d, (how, _, _) in zip(done, FEEDS):
                if k == 0 and d is not None:
                    failures.append(f"{video} {first}-{last} has no blink but completes at frame {d} fed {how}")
    for f in failures:
        print("FAIL " + f)
    if not failures:
        print(f"ok   every one of the {len(table.BLINKS)} blinks completes inside it, "
              f"none of the {len(table.NO_BLINK)} stretches without one does")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
