#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/CMakeLists.txt).

The JSON seeds are the documents the unit and JVM tests spell out as
string literals, the model seeds are the stand-in models the build has just
written, and the structured targets get records (in the layout of
FuzzInput.h) for the cases the tests exercise. Besides these, the few small
seeds kept in the tree (tests/fuzz/corpus/<target>/, a few dozen bytes
each: graph recipes of fuzz_model_graph, hand-made files of
fuzz_model_file) are copied in.

    make_seeds.py --source ROOT --models MODELDIR --out SEEDDIR
"""
import argparse
import glob
import hashlib
import json
import os
import re
import shutil
import struct
import sys

# ---- string literals of C++ and Java test sources ----

# A C++ raw string R"(...)" or R"d(...)d", or an ordinary "..." literal.
LITERAL = re.compile(r'R"([^(\s]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"', re.S)
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\", "'": "'", "0": "\0", "/": "/"}


def unescape(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\" or i + 1 == len(body):
            out.append(c)
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16) & 0xFF) if m else "x")
            i += 2 + (len(m.group(0)) if m else 0)
        elif n == "u" and re.match(r"[0-9a-fA-F]{4}", body[i + 2:i + 6]):
            out.append(chr(int(body[i + 2:i + 6], 16)))
            i += 6
        else:
            out.append(ESCAPES.get(n, n))
            i += 2
    return "".join(out)


def literals(text):
    """String literals in source order, adjacent ones joined (as C++ does)."""
    joined, last_end = [], None
    for m in LITERAL.finditer(text):
        value = m.group(2) if m.group(2) is not None else unescape(m.group(3))
        between = text[last_end:m.start()] if last_end is not None else None
        if joined and between is not None and between.strip() == "":
            joined[-1] += value
        else:
            joined.append(value)
        last_end = m.end()
    return joined


# ---- JSON spelled as C++ brace lists, the way the tests build documents ----

TOKEN = re.compile(r'\s*(?:(\{)|(\})|(,)|"((?:[^"\\\n]|\\.)*)"|(-?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?f?)|(true|false|nullptr))')


def brace_value(text, pos):
    """The value of the brace list or scalar at pos, as the JSON library
    reads an initializer list (a two-element list starting with a string is
    a member, a list of members an object, anything else an array), and the
    position after it; None where the text is anything else."""
    m = TOKEN.match(text, pos)
    if not m:
        return None
    if m.group(1):
        items, pos = [], m.end()
        m = TOKEN.match(text, pos)
        if m and m.group(2):
            return [], m.end()
        while True:
            got = brace_value(text, pos)
            if got is None:
                return None
            items.append(got[0])
            m = TOKEN.match(text, got[1])
            if not m:
                return None
            pos = m.end()
            if m.group(2):
                break
            if not m.group(3):
                return None
        pairs = [i for i in items if isinstance(i, list) and len(i) == 2 and isinstance(i[0], str)]
        if items and len(pairs) == len(items):
            return {k: v for k, v in items}, pos
        return items, pos
    if m.group(4) is not None:
        return unescape(m.group(4)), m.end()
    if m.group(5):
        number = m.group(5).rstrip("f")
        return (float(number) if any(c in number for c in ".eE") else int(number)), m.end()
    if m.group(6):
        return {"true": True, "false": False, "nullptr": None}[m.group(6)], m.end()
    return None


def brace_documents(text):
    """Objects the tests write as brace lists: {{"key", value}, ...}."""
    found = []
    for m in re.finditer(r'\{\s*\{\s*"', text):
        got = brace_value(text, m.start())
        if got and isinstance(got[0], dict):
            found.append(got[0])
    return found


def documents(root):
    """Every literal of the tests that parses as a JSON object or array, and
    every object they spell as a brace list."""
    found = []
    sources = sorted(glob.glob(os.path.join(root, "tests", "unit", "*.cpp")) +
                     glob.glob(os.path.join(root, "tests", "jvm", "*.java")))
    for path in sources:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for lit in literals(text):
            s = lit.strip()
            if not s or s[0] not in "[{":
                continue
            try:
                value = json.loads(s)
            except ValueError:
                continue
            found.append((s, value))
        if path.endswith(".cpp"):
            for value in brace_documents(text):
                found.append((json.dumps(value, separators=(",", ":")), value))
    return found


def keys_of(value):
    keys = set()
    if isinstance(value, dict):
        for k, v in value.items():
            keys.add(k)
            keys |= keys_of(v)
    elif isinstance(value, list):
        for v in value:
            keys |= keys_of(v)
    return keys


# ---- writing ----

def write(out, target, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def i32(v):
    return struct.pack("<i", v)


def dim(v):
    """A dimension as Input::dimension reads it."""
    if -1 <= v <= 38:
        return u8(v + 1)
    return u8(0xFF) + i32(v)


# ---- structured seeds ----

ANGLES = [0, 90, 180, 270, 360, -90, 45]


def angle(a):
    return u8(ANGLES.index(a)) if a in ANGLES else u8(0xFF) + i32(a)


def buffer(exact=True, fill=b""):
    # length mode (exact / off by one), not null, then the fill bytes.
    return (u8(0) if exact else u8(0xA3)) + u8(1) + u16(len(fill)) + fill


def imgutil_seeds():
    """The image-utility cases of the unit tests: small frames, each angle,
    odd sizes, wrong counts, padded strides, every element size."""
    seeds = []
    pattern = bytes((i * 7 + 3) & 0xFF for i in range(64))
    for w, h in [(4, 2), (2, 4), (6, 4), (3, 3), (5, 2), (16, 8)]:
        for a in [0, 90, 180, 270, 45]:
            seeds.append(u8(0) + dim(w) + dim(h) + angle(a) + buffer(fill=pattern))
        seeds.append(u8(0) + dim(w) + dim(h) + angle(90) + buffer(exact=False))
        for op in (1, 2):
            seeds.append(u8(op) + dim(w) + dim(h) + buffer(fill=pattern))
        for op in (3, 4, 5):
            seeds.append(u8(op) + dim(w) + dim(h) + buffer(fill=pattern) + buffer())
            seeds.append(u8(op) + dim(w) + dim(h) + buffer() + buffer(exact=False))
        for op in range(6, 14):
            for pad in (0, 2):
                seeds.append(u8(op) + dim(w) + dim(h) + u8(pad) + buffer(fill=pattern) + buffer())
        for op in (14, 15, 16):
            seeds.append(u8(op) + dim(w) + dim(h) + buffer(fill=pattern) + buffer())
        for es in (0, 1, 2, 3, 4, 5):
            for a in (90, 180, 270, 45):
                seeds.append(u8(17) + dim(w) + dim(h) + u8(es + 1) + angle(a) + buffer(fill=pattern))
            seeds.append(u8(18) + dim(w) + dim(h) + u8(es + 1) + buffer(fill=pattern))
            seeds.append(u8(19) + dim(w) + dim(h) + u8(es + 1) + buffer(fill=pattern))
            seeds.append(u8(20) + dim(w) + dim(h) + u8(es + 1) + angle(90) + u8(0))
    # Sizes that do not fit: zero, negative, beyond 32 bits.
    for w, h in [(0, 4), (-1, 2), (65536, 65536), (2147483647, 2)]:
        seeds.append(u8(0) + dim(w) + dim(h) + angle(90) + buffer(exact=False))
        seeds.append(u8(3) + dim(w) + dim(h) + buffer(exact=False) + buffer(exact=False))
    return seeds


def logit(v):
    """A head value as fuzz_card_bbox reads a byte: (b - 128) / 8."""
    return max(0, min(255, int(round(v * 8 + 128))))


def bbox_seeds():
    """Card heads like the steered card model's (tests/unit/doc.cmake): one
    or two peaks on a small grid, upright or upside down, both layouts."""
    seeds = []
    for rows, cols, peaks, cls, layout in [(20, 20, [(6, 8)], 0, 1), (20, 20, [(6, 8), (14, 12)], 0, 1),
                                           (16, 24, [(8, 10)], 1, 0), (8, 8, [(0, 0)], 0, 1),
                                           (12, 12, [(5, 5), (5, 6)], 2, 2)]:
        head = u8(0) + u8(0) + u8(0) + u8(rows - 1) + u8(cols - 1)
        head += u8(layout) + u8(layout) + u8(layout) + u8(0)
        hm = bytearray(logit(-10) for _ in range(rows * cols))
        for y, x in peaks:
            hm[y * cols + x] = logit(6)
        classes = bytearray(logit(1 if k == cls else -1) for k in range(4) for _ in range(rows * cols))
        offsets = [2.5, 2.5, -2.5, 2.5, -2.5, -2.5, 2.5, -2.5]
        wh = bytearray(logit(offsets[k]) for k in range(8) for _ in range(rows * cols))
        if layout == 0:  # channels last: cell-major
            classes = bytearray(classes[k * rows * cols + i] for i in range(rows * cols) for k in range(4))
            wh = bytearray(wh[k * rows * cols + i] for i in range(rows * cols) for k in range(8))
        seeds.append(bytes(head) + bytes(hm) + bytes(classes) + bytes(wh))
    # Shapes of the wrong rank or channel count.
    seeds.append(u8(0xC0) + u8(0) * 8 + u8(3) + u8(2) + u8(5) + u8(5) + u8(4) + u8(2) + u8(3) + u8(5) + u8(2))
    return seeds


def pipeline_frame(width, height, channels, background, rects):
    out = u8(3) + u16(width + 2) + u16(height + 2) + u8(channels + 1) + u8(1)
    out += bytes(background) + u8(len(rects))
    for x0, y0, x1, y1, colour in rects:
        out += u8(x0 * 256 // width) + u8(y0 * 256 // height)
        out += u8(max(0, (x1 - x0 - 1) * 256 // width)) + u8(max(0, (y1 - y0 - 1) * 256 // height))
        out += bytes(colour)
    return out


def pipeline_seeds(docs):
    """The JVM face tests' frames (a steady face, closed eyes, no face) with
    the switch documents the service builds for each action and those the
    tests write out."""
    face = (200, 100, 150)
    frames = [
        pipeline_frame(120, 160, 3, face, []),
        pipeline_frame(120, 160, 3, face, [(28, 45, 83, 65, (40, 220, 40))]),
        pipeline_frame(120, 160, 3, (0, 0, 0), []),
        pipeline_frame(64, 48, 4, (136, 136, 136), []),
        pipeline_frame(0, 0, 3, face, []),
    ]
    # mode bits: detection, eyeblink, quality, score, pose, brightness, clarity
    service = [
        (0b1101001, 0, 0),                 # no action
        (0b1111011, 0, 0),                 # faceBlinkLiveness
        (0b1111001, 72, 0),                # a head shake: ratio 0.3
        (0b1101001, 0, 5),                 # OpenMouthLiveness: distance 2.2 (5 / 2.4 ~ 2.08)
        (0b1101101, 72, 5),                # everything
    ]
    seeds = []
    for frame in frames:
        for mode, shake, mouth in service:
            seeds.append(frame + u8(mode) + u8(shake) + u8(mouth))
        for text, value in docs:
            if keys_of(value) & {"shake_head_ratio", "open_mouth_distance", "infer_facedetection_model"}:
                seeds.append(frame + u8(0x80) + text.encode())
    return seeds


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--models", required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()

    if os.path.isdir(a.out):
        shutil.rmtree(a.out)
    docs = documents(a.source)
    counts = {}

    def put(target, data):
        write(a.out, target, data)
        counts[target] = counts.get(target, 0) + 1

    for text, value in docs:
        keys = keys_of(value)
        if keys & {"face_num", "location", "face_list", "landmark72"}:
            put("fuzz_face_records", text)
        if keys & {"card_num", "card_list", "p1"}:
            put("fuzz_card_records", text)
        if any(k.startswith(("infer_", "build_")) for k in keys) or \
                keys & {"shake_head_ratio", "open_mouth_distance"}:
            put("fuzz_switches", text)
    for target in ("fuzz_face_records", "fuzz_card_records", "fuzz_switches"):
        put(target, "{}")

    for path in sorted(glob.glob(os.path.join(a.models, "**", "*.trx"), recursive=True)):
        with open(path, "rb") as f:
            put("fuzz_model_file", f.read())

    for s in imgutil_seeds():
        put("fuzz_imgutil", s)
    for s in bbox_seeds():
        put("fuzz_card_bbox", s)
    for s in pipeline_seeds(docs):
        put("fuzz_face_pipeline", s)

    # The small corpora kept in the tree (tests/fuzz/corpus/<target>/).
    for path in sorted(glob.glob(os.path.join(a.source, "tests", "fuzz", "corpus", "*", "*"))):
        with open(path, "rb") as f:
            put(os.path.basename(os.path.dirname(path)), f.read())

    for target in sorted(counts):
        print("%-20s %4d seeds" % (target, counts[target]))
    if counts.get("fuzz_model_file", 0) == 0:
        sys.exit("make_seeds.py: no stand-in models under " + a.models)


if __name__ == "__main__":
    main()
