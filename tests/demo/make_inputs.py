#!/usr/bin/env python3
"""Writes the bad (and a few good) inputs the host's error tests feed it.

    make_inputs.py DIR [STANDIN_MODEL_DIR]

With the stand-in models' folder it also writes model sets holding one
file the engine cannot parse.

Only the standard library: PNGs are written by hand.
"""
import os
import shutil
import struct
import sys
import zlib

MODEL_FILES = ["facedet_yolo.trx", "landmark.trx", "blink.trx", "face_occ.trx",
               "face_qualityscore.trx", "PFLD_landmark.trx", "CardDetection.trx"]


def png(path, width, height, rgb=(120, 130, 140)):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
    row = b"\x00" + bytes(rgb) * width
    data = (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height))
            + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def nv21_frames(path, width, height, count, rgb):
    """count flat NV21 frames of one colour, encoded so that the engine decodes it back."""
    kr, kb, kgu, kgv = 443 / 256, 351 / 256, 179 / 256, 86 / 256
    div = 1 + kgu / kb + kgv / kr
    r, g, b = rgb
    y = (kgv / kr * r + g + kgu / kb * b) / div
    v = round((r - y) / kr + 128)
    u = round((b - y) / kb + 128)
    frame = bytes([round(y)]) * (width * height) + bytes([v, u]) * (width * height // 4)
    with open(path, "wb") as f:
        f.write(frame * count)


def touch(path, data=b""):
    with open(path, "wb") as f:
        f.write(data)


def main(root, standins=None):
    def d(name):
        p = os.path.join(root, name)
        os.makedirs(p, exist_ok=True)
        for entry in os.listdir(p):
            os.remove(os.path.join(p, entry))
        return p

    good = d("good")
    png(os.path.join(good, "0000.png"), 64, 48)
    png(os.path.join(good, "0001.png"), 64, 48)
    d("empty")
    touch(os.path.join(d("textonly"), "notes.txt"), b"not a frame\n")
    broken = d("broken")
    png(os.path.join(broken, "0000.png"), 64, 48)
    touch(os.path.join(broken, "0001.png"), b"this is not a PNG file\n")
    png(os.path.join(d("odd"), "0000.png"), 63, 48)
    mixed = d("mixed")
    png(os.path.join(mixed, "0000.png"), 64, 48)
    png(os.path.join(mixed, "0001.png"), 48, 64)
    raw = d("raw")
    touch(os.path.join(raw, "short.nv21"), bytes(64 * 48 * 3 // 2 - 1))
    # Three camera frames in one file, 640x480 as a sensor turned by 90
    # degrees delivers them, in a colour the stand-in detector sees a face in.
    nv21_frames(os.path.join(d("camera"), "preview.nv21"), 640, 480, 3, (150, 160, 120))
    # Model folders: the host checks which files are there before it loads any.
    models = d("models")
    for name in MODEL_FILES:
        touch(os.path.join(models, name))
    touch(os.path.join(d("models-detector-only"), "facedet_yolo.trx"))
    no_occlusion = d("models-no-occlusion")
    for name in MODEL_FILES:
        if name != "face_occ.trx":
            touch(os.path.join(no_occlusion, name))
    touch(os.path.join(root, "a-file"), b"x")
    # Working model sets with one file the engine cannot parse: the host must
    # name that file once (from the engine's own report) and exit 1.
    if standins:
        for folder, bad in (("models-broken-detector", "facedet_yolo.trx"), ("models-broken-blink", "blink.trx"),
                            ("models-broken-card", "CardDetection.trx")):
            out = d(folder)
            for name in os.listdir(standins):
                shutil.copyfile(os.path.join(standins, name), os.path.join(out, name))
            touch(os.path.join(out, bad), b"\x08\x07garbage, not a model" * 4)
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
