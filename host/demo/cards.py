#!/usr/bin/env python3
"""A rendered identity card for the demo's run of the real card model: a
card held still inside the host's default guide for COUNT upright 480 x 640
frames (the card generator's "test" split: a design, a face and a
background the card model was not trained on), written as PNG frames to
OUT_DIR, with the card's own corners per frame in OUT_DIR/corners.json.
Nothing is downloaded; the images come from python3-skimage.

    cards.py render OUT_DIR [--count 12]
    cards.py compare OUT_DIR RUN_LOG

compare reads the host's finish line from RUN_LOG and prints how far the
captured corners lie from the card's own, widened by 5 % about its centre
as the engine widens every card; it exits 1 when the log has no capture.
"""
import argparse
import json
import os
import re
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "models"))

W, H = 480, 640
SEED = 4141


def card_quad(render):
    """An upright card 360 pixels wide centred in the default guide
    (0.05..0.95 across, 0.26..0.74 down), turned by 1.5 degrees."""
    w, h = 360.0, 360.0 * render.CH / render.CW
    a = np.deg2rad(1.5)
    rot = np.array([[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]])
    half = np.array([[-w / 2, -h / 2], [w / 2, -h / 2], [w / 2, h / 2], [-w / 2, h / 2]])
    return half @ rot.T + np.array([W / 2, 0.5 * H])


def render_frames(out, count):
    from PIL import Image

    from cardgen import render
    rng = np.random.default_rng(SEED)
    images, corners = render.held_card_sequence(rng, render.Sources("test"), W, H, card_quad(render), 0, count)
    os.makedirs(out, exist_ok=True)
    for i, img in enumerate(images):
        Image.fromarray(img).save(os.path.join(out, f"{i:04d}-card.png"))
    with open(os.path.join(out, "corners.json"), "w") as f:
        json.dump([np.asarray(c).round(2).tolist() for c in corners], f)
    print(f"   {count} frames of a rendered card in {out}")


def compare(out, log):
    corners = json.load(open(os.path.join(out, "corners.json")))
    finish = [l for l in open(log, errors="replace") if " finish " in l]
    if not finish:
        print("   no card was captured", file=sys.stderr)
        return 1
    got = np.array([[float(x), float(y)] for x, y in re.findall(r"\((-?\d+),(-?\d+)\)", finish[0])])
    frame = int(finish[0].split()[1])
    truth = np.array(corners[frame])
    centre = truth.mean(axis=0)
    want = centre + (truth - centre) * 1.05
    if got.shape != want.shape:
        print(f"   cannot read four corners from: {finish[0].strip()}", file=sys.stderr)
        return 1
    err = np.linalg.norm(got - want, axis=1)
    print(f"   captured at frame {frame}: the corners lie {', '.join(f'{e:.1f}' for e in err)} pixels from the "
          f"card's own (widened by 5 %), at most {err.max():.1f}")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="command", required=True)
    r = sub.add_parser("render")
    r.add_argument("out")
    r.add_argument("--count", type=int, default=12)
    c = sub.add_parser("compare")
    c.add_argument("out")
    c.add_argument("log")
    args = ap.parse_args()
    if args.command == "render":
        render_frames(args.out, args.count)
        return 0
    return compare(args.out, args.log)


if __name__ == "__main__":
    sys.exit(main())
