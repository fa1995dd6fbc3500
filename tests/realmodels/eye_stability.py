#!/usr/bin/env python3
"""The eye state on still faces: a face that does not move must keep its
eye bits from frame to frame, or the blink action completes on it.

Still faces (models/stillfaces.py), none of which the eye-state model
learnt from: the odd LFW faces enlarged into frames, the astronaut held to
the camera at 12 placements of a seed of their own, the camera man, and
frames of the webcam video cap13 (held out from the model) away from its
blinks. Each base frame is made into the still faces of three of the
groups, in turn (--all-groups: of all five)
    plain      as it is
    glasses    spectacles drawn over the eyes (every third pair dark
               sunglasses)
    small      the face 80 to 120 pixels across
    printout   printed and photographed again (gamma, paper tone and
               fibre, halftone or moire, glare)
    dim        a dim room
and each still face is repeated FRAMES times with a camera's changes from
frame to frame (sensor noise of one of four levels, JPEG, sub-pixel and
2-pixel shifts, 3 % scale, exposure and white balance drift, slight blur).
Every frame goes through the engine's crops (engine_view.eye_readings: the
pack's detector, landmark.trx, the eye squares, the 128 x 128 inputs) into
blink.trx; a flip is an eye bit that differs from the same eye's bit on
the frame before.

The faces run on up to MAX_WORKERS worker processes, each with its own
nets on one thread; every face's frames come from a seed of its own.

Checked: at least MIN_FACES still faces; at most one flip per 10,000 eye
readings over all of them; no eye behind dark sunglasses ever reads
closed. The table gives per group the faces, frames, eye readings, flips,
faces with a flip and eyes read closed.

    eye_stability.py [--peer] [--frames N] [--half]

--half runs the detector and landmark.trx with their weights rounded to
half precision (each float tensor of more than 16 values; written to a
temporary folder): the 98 points move a little, as they do when a landmark
file is stored another way or changes slightly. blink.trx is the pack's,
trained on the full-precision points; the bar is the same.

--peer also runs the iris network's file (the pack's peer/blink.trx, the
eye-state model before blink.trx) on the same crops and prints its table:
its figures are shown, not checked.
"""
import argparse
import os
import sys
import time
from multiprocessing import get_context

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "models"))
sys.path.insert(0, HERE)
import engine_view as ev  # noqa: E402
import eye_blinks_table as table  # noqa: E402
import stillfaces as sf  # noqa: E402

FRAMES = 50
MIN_FACES = 200
MAX_FLIP_RATE = 1e-4
SEED = 7707
VIDEO = "cap13"
VIDEO_STEP = 50  # one still in two seconds of video
GROUPS_PER_FACE = 3  # each base frame in three of the five groups, in turn
VIDEO_MARGIN = 8  # frames kept away from a blink


def video_stills():
    import realvideos
    windows = table.windows(VIDEO)
    return [(f"{VIDEO}:{i}", frame) for i, frame in realvideos.video_frames(VIDEO, step=VIDEO_STEP)
            if not any(a - VIDEO_MARGIN <= i <= b + VIDEO_MARGIN for a, b in windows)]


def still_faces(det, lm, rng, per_face=GROUPS_PER_FACE):
    """[(group, name, still frame, dark lenses)]: base frame k in groups k,
    k + 1, ... (per_face of them, in turn); a base frame whose face the
    detector misses is left out (and counted)."""
    out, missed = [], []
    glasses_seen = 0
    for k, (name, base) in enumerate(sf.sources("test", video_stills())):
        found = ev.eye_readings(det, lm, [], base)
        if found is None:
            missed.append(name)
            continue
        eyes = ev.eye_centres(found[0])
        box_w = eyes[1] * 4.0  # a face is about four corner distances across
        for j in range(per_face):
            group = sf.GROUPS[(k + j) % len(sf.GROUPS)]
            dark = False
            if group == "glasses":
                dark = glasses_seen % 3 == 2
                glasses_seen += 1
                still = sf.to_uint8(sf.glasses(base.astype(np.float32), rng, eyes, dark=dark))
            else:
                still = sf.still_face(group, base, eyes, box_w, rng)
            out.append((group, name, still, dark))
    return out, missed


MAX_WORKERS = 4
_NETS = {}


HALF_FROM = 16  # tensors of more values than this are weights; smaller ones are the wraps' constants


def half_copy(src, dst):
    """src's ONNX file written to dst with every float weight tensor rounded
    to half precision and back. Returns the number of tensors rounded."""
    import onnx
    from onnx import numpy_helper
    model = onnx.load(src)
    rounded = 0
    for init in model.graph.initializer:
        a = numpy_helper.to_array(init)
        if a.dtype == np.float32 and a.size > HALF_FROM:
            init.CopyFrom(numpy_helper.from_array(a.astype(np.float16).astype(np.float32), init.name))
            rounded += 1
    onnx.save(model, dst)
    return rounded


def _worker_start(peer, det_path, lm_path):
    """Each worker's own nets, one thread each: the workers share the cores."""
    import cv2
    cv2.setNumThreads(1)
    _NETS["det"] = ev.Net(det_path)
    _NETS["lm"] = ev.Net(lm_path)
    _NETS["eyes"] = [ev.Net(ev.pack_file("blink.trx"))]
    if peer:
        _NETS["eyes"].append(ev.Net(ev.pack_file(os.path.join("peer", "blink.trx"))))


def _face_bits(job):
    """The eye bits of one still face over its frames, per net, and the
    number of frames without a face. Each face's frames come from a seed of
    its own, so that they do not depend on how the faces are shared out."""
    index, still, count = job
    nets = _NETS["eyes"]
    bits = [[] for _ in nets]
    faceless = 0
    for frame in sf.frames(still, count, np.random.default_rng(SEED * 1000 + index)):
        found = ev.eye_readings(_NETS["det"], _NETS["lm"], nets, frame)
        if found is None:
            faceless += 1
            continue
        for k, states in enumerate(found[1]):
            bits[k].append(states)
    return bits, faceless


class Tally:
    def __init__(self):
        self.faces = self.frames = self.readings = self.flips = self.flipped_faces = 0
        self.closed = self.faceless = 0

    def add(self, bits, faceless):
        """bits: per frame [bit of eye 0, bit of eye 1] (None unread)."""
        self.faces += 1
        self.frames += len(bits) + faceless
        self.faceless += faceless
        flips = 0
        for eye in (0, 1):
            seq = [b[eye] for b in bits if b[eye] is not None]
            self.readings += len(seq)
            self.closed += sum(1 for b in seq if not b)
            flips += sum(1 for a, b in zip(seq, seq[1:]) if a != b)
        self.flips += flips
        self.flipped_faces += flips > 0
        return flips


def table_lines(title, tallies):
    lines = [title, f"{'group':10s} {'faces':>6s} {'frames':>7s} {'no face':>8s} {'readings':>9s} {'flips':>6s} "
                    f"{'faces flipped':>14s} {'read closed':>12s}"]
    total = Tally()
    for group in sf.GROUPS + ["sunglasses"]:
        t = tallies[group]
        lines.append(f"{group:10s} {t.faces:6d} {t.frames:7d} {t.faceless:8d} {t.readings:9d} {t.flips:6d} "
                     f"{t.flipped_faces:14d} {t.closed:12d}")
        if group != "sunglasses":
            for k in vars(total):
                setattr(total, k, getattr(total, k) + getattr(t, k))
    lines.append(f"{'all':10s} {total.faces:6d} {total.frames:7d} {total.faceless:8d} {total.readings:9d} "
                 f"{total.flips:6d} {total.flipped_faces:14d} {total.closed:12d}")
    return lines, total


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--peer", action="store_true", help="also run peer/blink.trx (the iris network) and show its table")
    ap.add_argument("--frames", type=int, default=FRAMES)
    ap.add_argument("--all-groups", action="store_true", help="every base frame in every group (about twice the faces)")
    ap.add_argument("--half", action="store_true",
                    help="the detector and landmark.trx with their weights rounded to half precision")
    args = ap.parse_args()
    import tempfile
    tmp = tempfile.TemporaryDirectory(prefix="eye-stability-")
    det_path, lm_path = ev.pack_file("facedet_yolo.trx"), ev.pack_file("landmark.trx")
    if args.half:
        halves = [os.path.join(tmp.name, os.path.basename(p)) for p in (det_path, lm_path)]
        counts = [half_copy(src, dst) for src, dst in zip((det_path, lm_path), halves)]
        if min(counts) == 0:
            raise SystemExit("eye_stability: --half found no weight tensors to round")
        det_path, lm_path = halves
        print("eye_stability: weights rounded to half precision: "
              + ", ".join(f"{os.path.basename(p)} {n} tensors" for p, n in zip(halves, counts)))
    det = ev.Net(det_path)
    lm = ev.Net(lm_path)
    names = ["blink.trx"] + (["peer/blink.trx (iris network)"] if args.peer else [])
    rng = np.random.default_rng(SEED)
    started = time.time()
    faces, missed = still_faces(det, lm, rng, len(sf.GROUPS) if args.all_groups else GROUPS_PER_FACE)
    workers = min(len(os.sched_getaffinity(0)), MAX_WORKERS)
    print(f"eye_stability: {len(faces)} still faces ({len(missed)} base frames without a face: {missed[:8]}), "
          f"{args.frames} frames each, {workers} workers")
    tallies = [{g: Tally() for g in sf.GROUPS + ["sunglasses"]} for _ in names]
    worst = [[] for _ in names]
    jobs = [(k, still, args.frames) for k, (_, _, still, _) in enumerate(faces)]
    with get_context("spawn").Pool(workers, initializer=_worker_start, initargs=(args.peer, det_path, lm_path)) as pool:
        results = pool.map(_face_bits, jobs, chunksize=4)
    for (group, name, still, dark), (bits, faceless) in zip(faces, results):
        for k in range(len(names)):
            flips = tallies[k][group].add(bits[k], faceless)
            if dark:
                tallies[k]["sunglasses"].add(bits[k], faceless)
            if flips:
                worst[k].append((flips, f"{group} {name}"))
    print(f"eye_stability: {time.time() - started:.0f} s")
    failures = []
    for k, name in enumerate(names):
        lines, total = table_lines(f"== {name}", tallies[k])
        print("\n".join(lines))
        if worst[k]:
            print("faces with flips: " + ", ".join(f"{w} ({n})" for n, w in sorted(worst[k], reverse=True)[:12]))
        if k > 0:
            continue
        rate = total.flips / max(total.readings, 1)
        if total.faces < MIN_FACES:
            failures.append(f"{total.faces} still faces, fewer than {MIN_FACES}")
        if rate > MAX_FLIP_RATE:
            failures.append(f"{total.flips} flips in {total.readings} eye readings ({rate * 1e4:.2f} per 10,000), "
                            f"more than {MAX_FLIP_RATE * 1e4:.0f} per 10,000")
        if tallies[k]["sunglasses"].closed:
            failures.append(f"{tallies[k]['sunglasses'].closed} readings behind dark sunglasses read closed")
        if total.faceless > total.frames // 20:
            failures.append(f"{total.faceless} of {total.frames} frames without a face: the measure sees too few")
    for f in failures:
        print("FAIL " + f)
    if not failures:
        print("ok   the eye state holds still on every group's still faces")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
