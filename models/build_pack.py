#!/usr/bin/env python3
"""Build the real model pack: fetch the pinned networks (fetch.py), convert
or train them, and write the engine's model files into one folder.

    build_pack.py [--out DIR] [--only FILE ...] [--train] [--cache DIR] [--no-cache]

Each model file of the pack is made by one step module of this folder,
listed in STEPS below. A step module defines

    build(out_dir, ctx) -> None

which writes its files into out_dir (ctx: the cache folder, the scratch
folder and the --train flag). Steps run in table order; the first failure
is reported as one line and ends the build with status 1.

A step's files depend only on its inputs (the pinned sources, the step's
code, the libraries' versions, fixed seeds), so the download cache also
keeps the files each step made, under a digest of those inputs: a new
clone takes them from there instead of converting and training again
(--no-cache does it all again).
"""
import argparse
import hashlib
import importlib
import importlib.metadata
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import fetch  # noqa: E402

# (step module, the files it writes)
STEPS = [
    ("wrap_facedet", ["facedet_yolo.trx"]),
    ("wrap_landmark", ["landmark.trx", "PFLD_landmark.trx"]),
    # The iris network's lid gap: the eye-state model before the trained
    # one, kept beside the pack (peer/) as the teacher's network and as the
    # peer that the stability test and bench_realpack measure against.
    ("wrap_blink", ["peer/blink.trx"]),
    ("eyestate", ["blink.trx"]),
    ("quality", ["face_qualityscore.trx"]),
    ("occlusion", ["face_occ.trx"]),
    ("card", ["CardDetection.trx"]),
]


class Context:
    def __init__(self, cache, scratch, train):
        self.cache = cache
        self.scratch = scratch
        self.train = train

    def fetch(self, name):
        return fetch.fetch(name, self.cache)


def step_files(module_name):
    """The files a step's outputs depend on: its module and, transitively,
    every file its DEPENDS lists (paths relative to this folder) and every
    file that a listed module of this folder lists in its own DEPENDS: a
    step that reads another step's code (the eye-state model runs the
    landmark wrap's crops) is rebuilt when that code's own inputs change."""
    files, queue = [], [module_name + ".py"]
    while queue:
        name = queue.pop(0)
        if name in files:
            continue
        files.append(name)
        if "/" not in name and name.endswith(".py"):
            queue.extend(getattr(importlib.import_module(name[:-3]), "DEPENDS", []))
    return files


def step_digest(module_name):
    """What a step's outputs depend on: step_files (its module and its
    DEPENDS, transitively) and the pinned sources. A step whose outputs
    exist and whose stamp holds this digest is not rerun."""
    h = hashlib.sha256()
    for name in ["sources.json", "build_pack.py"] + step_files(module_name):
        with open(os.path.join(HERE, name), "rb") as f:
            h.update(name.encode() + b"\0" + f.read())
    # The libraries that convert and train: another version may give other bytes.
    for dist in ("numpy", "onnx", "torch", "scikit-image", "opencv-python"):
        try:
            version = importlib.metadata.version(dist)
        except importlib.metadata.PackageNotFoundError:
            version = "-"
        h.update(f"{dist}={version}\0".encode())
    h.update(sys.version.encode())
    return h.hexdigest()


def built_cache(ctx, module_name, digest):
    """Where the download cache keeps a step's files made from these exact
    inputs: a step's output depends only on its digest (pinned sources,
    the step's own code, fixed seeds), so a new clone takes the files from
    there instead of converting or training again. Outside the work tree."""
    return os.path.join(ctx.cache, "pack", module_name + "-" + digest.replace(":", "-")[:40])


def take_from_cache(cached, files, out):
    if not all(os.path.isfile(os.path.join(cached, f)) for f in files):
        return False
    for f in files:
        os.makedirs(os.path.dirname(os.path.join(out, f)), exist_ok=True)
        shutil.copyfile(os.path.join(cached, f), os.path.join(out, f))
    return True


def keep_in_cache(cached, files, out):
    try:
        os.makedirs(cached, exist_ok=True)
        for f in files:
            os.makedirs(os.path.dirname(os.path.join(cached, f)), exist_ok=True)
            shutil.copyfile(os.path.join(out, f), os.path.join(cached, f + ".part"))
            os.replace(os.path.join(cached, f + ".part"), os.path.join(cached, f))
    except OSError as e:
        print(f"models: could not keep {os.path.basename(cached)} in the cache ({e})", file=sys.stderr)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(HERE, "..", "build", "models", "real"))
    ap.add_argument("--only", nargs="*", default=None, help="model files to build")
    ap.add_argument("--train", action="store_true", help="train with the full schedule")
    ap.add_argument("--cache", default=None)
    ap.add_argument("--no-cache", action="store_true",
                    help="convert and train again even when the cache holds files of the same inputs")
    args = ap.parse_args()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    ctx = Context(args.cache or fetch.default_cache(), os.path.join(out, ".scratch"), args.train)
    os.makedirs(ctx.scratch, exist_ok=True)
    for module_name, files in STEPS:
        if args.only is not None and not set(files) & set(args.only):
            continue
        if not os.path.exists(os.path.join(HERE, module_name + ".py")):
            print(f"models: {', '.join(files)}: no step yet ({module_name}.py)", file=sys.stderr)
            continue
        digest = step_digest(module_name) + (":train" if args.train else "")
        stamp = os.path.join(ctx.scratch, module_name + ".stamp")
        done = all(os.path.exists(os.path.join(out, f)) for f in files)
        cached = built_cache(ctx, module_name, digest)
        if done and os.path.exists(stamp) and open(stamp).read() == digest:
            # ./run models rounds the pack's weights in place after the build
            # (compact.py); a later step that runs these files (the eye-state
            # step trains on the detector's and landmark file's crops) must
            # read what a fresh build gives it, or its output would depend on
            # what the folder held before.
            take_from_cache(cached, files, out)
            print(f"models: {', '.join(files)} up to date")
            continue
        if not args.no_cache and take_from_cache(cached, files, out):
            with open(stamp, "w") as f:
                f.write(digest)
            print(f"models: {', '.join(files)} from the cache ({cached})")
            continue
        started = time.time()
        try:
            importlib.import_module(module_name).build(out, ctx)
        except fetch.FetchError as e:
            print(f"models: {e}", file=sys.stderr)
            sys.exit(1)
        missing = [f for f in files if not os.path.exists(os.path.join(out, f))]
        if missing:
            print(f"models: {module_name} did not write {', '.join(missing)}", file=sys.stderr)
            sys.exit(1)
        with open(stamp, "w") as f:
            f.write(digest)
        keep_in_cache(cached, files, out)
        print(f"models: {', '.join(files)} ({time.time() - started:.1f} s)")
    print(f"models: pack in {out}")


if __name__ == "__main__":
    main()
