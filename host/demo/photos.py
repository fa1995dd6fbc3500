#!/usr/bin/env python3
"""Writes a recording of a still photograph held to the camera: COUNT
copies of one of scikit-image's bundled photographs (astronaut by default)
as upright PNG frames in OUT_DIR, named 0000-NAME.png and on. Nothing is
downloaded; the photographs ship inside the python3-skimage package.

With --printout the photograph is printed on paper (models/stillfaces.py:
the printer's gamma, paper tone and fibre, a halftone screen, a glare) and
the print is held by hand to the camera: it drifts, turns a few degrees
and comes closer and goes back from frame to frame, and every frame has a
camera's noise and JPEG. Seeded: the same frames on every run.

    photos.py OUT_DIR [--photo astronaut] [--count 8] [--printout]
"""
import argparse
import os
import sys

import numpy as np


# Where a photograph is held to a phone's front camera: the part of it that
# fills a 480 x 640 portrait preview (x, y, width, height in the photograph's
# pixels). The astronaut's head and shoulders fill it, her face about 40 % of
# the frame's width, as a selfie would.
HELD_TO_CAMERA = {"astronaut": (100, 10, 270, 360)}


def photo(name):
    from skimage import data
    img = getattr(data, name)()
    if img.ndim == 2:
        img = np.stack([img] * 3, axis=-1)
    img = img[..., :3]
    if name in HELD_TO_CAMERA:
        from skimage.transform import resize
        x, y, w, h = HELD_TO_CAMERA[name]
        crop = img[y:y + h, x:x + w]
        img = (resize(crop, (640, 480), anti_aliasing=True) * 255.0 + 0.5).astype(np.uint8)
    # NV21 frames need an even width and height.
    h, w = img.shape[0] & ~1, img.shape[1] & ~1
    return np.ascontiguousarray(img[:h, :w])


def printout_by_hand(img, count, seed=2207):
    """count frames of img printed and moved by hand (RGB uint8 each)."""
    import cv2
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "models"))
    import stillfaces
    rng = np.random.default_rng(seed)
    paper = stillfaces.printout(img.astype(np.float32), rng, period=4.0)
    h, w = img.shape[:2]
    phase = rng.uniform(0, 2 * np.pi, 4)
    frames = []
    for k in range(count):
        t = k / 12.0  # seconds at 12 frames a second
        angle = 4.0 * np.sin(0.9 * t + phase[0])
        zoom = 1.0 + 0.08 * np.sin(0.6 * t + phase[1])
        dx, dy = 18 * np.sin(0.7 * t + phase[2]), 12 * np.sin(1.1 * t + phase[3])
        m = cv2.getRotationMatrix2D((w / 2.0, h / 2.0), angle, zoom)
        m[:, 2] += (dx, dy)
        frame = cv2.warpAffine(paper, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
        frame = stillfaces.noise(stillfaces.light(frame, rng.uniform(0.95, 1.05)), rng, 3.0)
        frames.append(np.clip(stillfaces.jpeg(frame, 85) + 0.5, 0, 255).astype(np.uint8))
    return frames


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--photo", default="astronaut")
    ap.add_argument("--count", type=int, default=8)
    ap.add_argument("--printout", action="store_true", help="a print of the photograph, moved by hand")
    args = ap.parse_args()
    try:
        from skimage import io
        img = photo(args.photo)
    except (ImportError, AttributeError) as e:
        print(f"photos.py: no photograph '{args.photo}' from scikit-image ({e})", file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    frames = printout_by_hand(img, args.count) if args.printout else [img] * args.count
    what = "a printout of " + args.photo + " moved by hand" if args.printout else args.photo
    for k, frame in enumerate(frames):
        io.imsave(os.path.join(args.out, f"{k:04d}-{args.photo}.png"), frame, check_contrast=False)
    print(f"photos.py: wrote {args.count} frames of {what} ({img.shape[1]}x{img.shape[0]}) to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
