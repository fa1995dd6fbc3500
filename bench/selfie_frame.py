#!/usr/bin/env python3
"""Writes the frame bench_realpack times: scikit-image's astronaut framed as
a 480 x 640 portrait selfie, exactly as the demo's photo run frames it
(host/demo/photos.py), as a binary PPM (P6, RGB).

    selfie_frame.py OUT.ppm
"""
import os
import sys

# photos.py lives in the source tree: no byte code is left beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host", "demo"))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    try:
        import photos
        img = photos.photo("astronaut")
    except (ImportError, AttributeError) as e:
        print(f"selfie_frame.py: no astronaut photograph from scikit-image ({e})", file=sys.stderr)
        return 1
    h, w = img.shape[:2]
    if (w, h) != (480, 640) or img.shape[2] != 3:
        print(f"selfie_frame.py: the framed photograph is {w}x{h}x{img.shape[2]}, not 480x640x3", file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    part = out + ".part"
    with open(part, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(img.tobytes())
    os.replace(part, out)
    print(f"selfie_frame.py: wrote {out} ({w}x{h})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
