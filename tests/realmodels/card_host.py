#!/usr/bin/env python3
"""The command-line host's card job with the pack's card model, on a card
it was not trained on: a held-still sequence of upright 480 x 640 frames
(cardgen's "test" split: an unseen background and face, a new design), the
card upright and inside the default guide. The host turns each frame as a
camera at rotation 90 delivers it. Expected: exit 0, card.png (480 x 640,
the corners drawn) and the captured corners close to the card's own,
widened by 5 % as the engine widens every card.

    card_host.py [--models DIR] [--build DIR] [--java PATH] [--jar PATH]
                 [--java-env NAME=VALUE ...] [--keep DIR]
"""
import os
import re
import sys

import numpy as np
import onnx
from PIL import Image

from cardgen import render

import host_run

SEED = 4141
W, H = 480, 640
FRAMES = 12
# Largest corner distance, frame pixels, by training schedule.
TOLERANCE = {"short": 32.0, "full": 20.0}


def card_quad():
    """An upright card 360 pixels wide centred in the default guide
    (0.05..0.95 across, 0.26..0.74 down), turned by 1.5 degrees."""
    w, h = 360.0, 360.0 * render.CH / render.CW
    a = np.deg2rad(1.5)
    rot = np.array([[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]])
    half = np.array([[-w / 2, -h / 2], [w / 2, -h / 2], [w / 2, h / 2], [-w / 2, h / 2]])
    return half @ rot.T + np.array([W / 2, 0.5 * H])


def main():
    ap = host_run.arguments(__doc__)
    args = ap.parse_args()
    if host_run.missing_models(args, ["CardDetection.trx"]):
        print(f"card_host: {args.models}: no CardDetection.trx: run ./run models", file=sys.stderr)
        return 1
    model = os.path.join(args.models, "CardDetection.trx")
    schedule = {p.key: p.value for p in onnx.load(model).metadata_props}.get("schedule")
    if schedule not in TOLERANCE:
        print(f"card_host: {model}: unknown training schedule {schedule!r}", file=sys.stderr)
        return 1

    rng = np.random.default_rng(SEED)
    src = render.Sources("test")
    images, corners = render.held_card_sequence(rng, src, W, H, card_quad(), 0, FRAMES)

    with host_run.workdir(args) as root:
        frames = os.path.join(root, "frames")
        out = os.path.join(root, "out")
        os.makedirs(frames, exist_ok=True)
        for i, img in enumerate(images):
            Image.fromarray(img).save(os.path.join(frames, f"{i:04d}.png"))
        run = host_run.host(args, ["doc", "--models", args.models, "--frames", frames, "--rotation", "90",
                                   "--out", out], timeout=240)
        if run.returncode != 0:
            print(f"card_host: the host ended with status {run.returncode}, expected 0 (card captured)",
                  file=sys.stderr)
            return 1
        png = os.path.join(out, "card.png")
        if not os.path.isfile(png):
            print(f"card_host: no {png}", file=sys.stderr)
            return 1
        with Image.open(png) as im:
            if im.size != (W, H):
                print(f"card_host: card.png is {im.size}, expected {(W, H)}", file=sys.stderr)
                return 1
        finish = [l for l in run.stdout.splitlines() if " finish " in l]
        if not finish:
            print("card_host: no finish line in the host's report", file=sys.stderr)
            return 1
        m = re.findall(r"\((-?\d+),(-?\d+)\)", finish[0])
        if len(m) != 4:
            print(f"card_host: cannot read four corners from: {finish[0]}", file=sys.stderr)
            return 1
        got = np.array([[float(x), float(y)] for x, y in m])
        frame = int(finish[0].split()[1])
        truth = corners[frame]
        c = truth.mean(axis=0)
        want = c + (truth - c) * 1.05
        err = np.linalg.norm(got - want, axis=1)
        print(f"card_host: captured at frame {frame}; corner distances {np.round(err, 1).tolist()} px "
              f"(schedule {schedule}, at most {TOLERANCE[schedule]})")
        if err.max() > TOLERANCE[schedule]:
            print(f"card_host: corners {got.tolist()} are too far from the card's {np.round(want, 1).tolist()}",
                  file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
