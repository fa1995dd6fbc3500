#!/usr/bin/env python3
"""Writes a recording of a still photograph held to the camera: COUNT
copies of one of scikit-image's bundled photographs (astronaut by default)
as upright PNG frames in OUT_DIR, named 0000-NAME.png and on. Nothing is
downloaded; the photographs ship inside the python3-skimage package.

    photos.py OUT_DIR [--photo astronaut] [--count 8]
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


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--photo", default="astronaut")
    ap.add_argument("--count", type=int, default=8)
    args = ap.parse_args()
    try:
        from skimage import io
        img = photo(args.photo)
    except (ImportError, AttributeError) as e:
        print(f"photos.py: no photograph '{args.photo}' from scikit-image ({e})", file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    for k in range(args.count):
        io.imsave(os.path.join(args.out, f"{k:04d}-{args.photo}.png"), img, check_contrast=False)
    print(f"photos.py: wrote {args.count} frames of {args.photo} ({img.shape[1]}x{img.shape[0]}) to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
