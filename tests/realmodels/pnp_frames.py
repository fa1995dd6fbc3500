#!/usr/bin/env python3
"""The six image points the head-pose stage hands to the runtime's pose
solver (landmarks 54, 16, 60, 72, 76, 82), on real frames: every frame of
the two pinned webcam videos (cap13, cap12) and the real photographs the
pack's tests use (the astronaut, the cameraman and the 100 LFW faces framed
as selfies), from both landmark files of the pack (landmark.trx, which the
stage reads, and PFLD_landmark.trx, for a second set of faces), the face
found by facedet_yolo.trx as the detection stage finds it (engine_view.py).

    pnp_frames.py --out FILE [--check PROGRAM]

Writes one line per face: source, frame, model, then the twelve pixel
coordinates (whole numbers, as the stage passes them). Frames where the
detector finds no face are left out and counted on standard output. With
--check, runs PROGRAM FILE N (runtime_pnp_frames, which compares the
runtime's solver with OpenCV's on every line) and exits with its status;
N is two point sets for every video frame, so that a video that stopped
decoding early fails the check.
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "models"))
sys.path.insert(0, HERE)

import engine_view as ev  # noqa: E402
import realimages  # noqa: E402
import realvideos  # noqa: E402

POSE_POINTS = (54, 16, 60, 72, 76, 82)


def frames():
    for name in realvideos.VIDEOS:
        for index, rgb in realvideos.video_frames(name):
            yield name, index, rgb
    for name, image, _ in realimages.faces():
        yield name, 0, image
    for i in range(100):
        image, _ = realimages.frame_with_face(i)
        yield "lfw", i, image


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--check", help="runtime_pnp_frames, run on the file written")
    args = ap.parse_args()
    det = ev.Net(ev.pack_file("facedet_yolo.trx"))
    nets = {"landmark": (ev.Net(ev.pack_file("landmark.trx")), ev.landmark_points),
            "pfld": (ev.Net(ev.pack_file("PFLD_landmark.trx")), ev.pfld_points)}
    seen, missed, lines = {}, {}, []
    for source, index, rgb in frames():
        boxes = ev.detect(det, rgb)
        if not boxes:
            missed[source] = missed.get(source, 0) + 1
            continue
        seen[source] = seen.get(source, 0) + 1
        loc = ev.location(boxes[0], rgb.shape[1], rgb.shape[0])
        for model, (net, points) in nets.items():
            pts, _ = points(net, rgb, loc)
            coords = " ".join(f"{int(pts[k][0])} {int(pts[k][1])}" for k in POSE_POINTS)
            lines.append(f"{source} {index} {model} {coords}")
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    for source in sorted(set(seen) | set(missed)):
        print(f"pnp_frames: {source}: {seen.get(source, 0)} frames with a face, {missed.get(source, 0)} without")
    print(f"pnp_frames: {len(lines)} point sets in {args.out}", flush=True)
    if args.check:
        video_frames = sum(count for _, count in realvideos.VIDEOS.values())
        sys.exit(subprocess.call([args.check, args.out, str(2 * video_frames)]))


if __name__ == "__main__":
    main()
