"""Runs face crops through the engine's occlusion and quality-score stages
(the face_attr_probe program) and returns what the stages wrote."""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np


def pack_file(name):
    """Path of a model file of the real pack; exits with a clear message
    when the pack lacks it."""
    folder = os.environ.get("VYN_REAL_MODELS", "")
    path = os.path.join(folder, name)
    if not os.path.isfile(path):
        sys.exit(f"FAIL: {path} is missing: build the pack with ./run models")
    return path


def run(probe, frames, dump_quality_input=False):
    """frames: list of (RGB uint8 H x W x 3, (left, top, width, height) or
    None for the box that facedet_yolo.trx of the pack finds). Returns one
    dict per frame: "occlusion", "quality_score" as the stages wrote them,
    "location" the face box (absent when detection found no face), and
    "quality_input" [3, 112, 112] when asked for."""
    with tempfile.TemporaryDirectory() as tmp:
        lines = []
        for k, (img, box) in enumerate(frames):
            img = np.ascontiguousarray(img, np.uint8)
            path = os.path.join(tmp, f"{k}.rgb")
            img.tofile(path)
            h, w = img.shape[:2]
            where = "detect" if box is None else f"{int(box[0])} {int(box[1])} {int(box[2])} {int(box[3])}"
            line = f"{path} {w} {h} {where}"
            if dump_quality_input:
                line += " " + os.path.join(tmp, f"{k}.in")
            lines.append(line)
        listing = os.path.join(tmp, "list.txt")
        with open(listing, "w") as f:
            f.write("\n".join(lines) + "\n")
        done = subprocess.run([probe, os.environ["VYN_REAL_MODELS"], listing], capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"FAIL: face_attr_probe: {done.stderr.strip()}")
        results = []
        for line in done.stdout.splitlines():
            if line.startswith("{"):
                entry = json.loads(line)
                results.append(dict(entry.get("quality", {}), **({"location": entry["location"]}
                                                                 if "location" in entry else {})))
        if len(results) != len(frames):
            sys.exit(f"FAIL: face_attr_probe answered {len(results)} of {len(frames)} frames")
        if dump_quality_input:
            for k, r in enumerate(results):
                if "quality_score" in r:
                    r["quality_input"] = np.fromfile(os.path.join(tmp, f"{k}.in"), np.float32).reshape(3, 112, 112)
        return results
