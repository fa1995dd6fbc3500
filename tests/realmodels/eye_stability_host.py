#!/usr/bin/env python3
"""The command-line host's face job with the real pack, blink asked for, on
faces that cannot blink, in a JVM with the real library:

  printout   scikit-image's astronaut printed on paper and held to the
             camera by hand (host/demo/photos.py --printout: the print
             drifts, turns and comes closer from frame to frame), FRAMES
             frames
  glasses    the same photograph with spectacles drawn over her eyes, held
             still: FRAMES frames differing only by a camera's noise, JPEG,
             a pixel of shake and light drift (models/stillfaces.py)
  dark       the same with dark sunglasses

Each run passes the face gate (FACE_OK), is asked to blink (BLINK_WAIT)
and never completes: no BLINK_DONE, no CAPTURE_DONE, exit 3 (the frames
ran out).

    eye_stability_host.py [--models DIR] [--build DIR] [--java PATH] [--jar PATH]
                          [--java-env NAME=VALUE ...] [--keep DIR]
"""
import os
import re
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "models"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "host", "demo"))
sys.path.insert(0, HERE)
import engine_view as ev  # noqa: E402
import host_run  # noqa: E402
import photos  # noqa: E402
import stillfaces as sf  # noqa: E402

FRAMES = 60
MODELS = ["facedet_yolo.trx", "landmark.trx", "blink.trx", "face_qualityscore.trx"]


def still_with_glasses(img, dark, seed):
    det = ev.Net(ev.pack_file("facedet_yolo.trx"))
    lm = ev.Net(ev.pack_file("landmark.trx"))
    found = ev.eye_readings(det, lm, [], img)
    if found is None:
        raise SystemExit("eye_stability_host: the detector finds no face on the photograph")
    rng = np.random.default_rng(seed)
    still = sf.to_uint8(sf.glasses(img.astype(np.float32), rng, ev.eye_centres(found[0]), dark=dark))
    return list(sf.frames(still, FRAMES, rng, noise_sigma=3.0))


def write(frames, folder):
    from PIL import Image
    os.makedirs(folder, exist_ok=True)
    for k, f in enumerate(frames):
        Image.fromarray(f).save(os.path.join(folder, f"{k:04d}.png"))


def check(run, label):
    errors = []
    text = run.stdout
    for pattern, what in ((r"state +100 FACE_OK", "FACE_OK"), (r"event +201 BLINK_WAIT", "BLINK_WAIT")):
        if not re.search(r"^frame +\d+  " + pattern, text, re.MULTILINE):
            errors.append(f"{label}: no {what}: the face did not reach the blink")
    for name in ("BLINK_DONE", "CAPTURE_DONE"):
        m = re.search(r"^frame +(\d+)  event +-?\d+ " + name, text, re.MULTILINE)
        if m:
            errors.append(f"{label}: {name} at frame {m.group(1)}: a face that cannot blink passed")
    if run.returncode != 3:
        errors.append(f"{label}: the host ended with status {run.returncode}, expected 3 (the frames ran out)")
    waits = len(re.findall(r"^frame +\d+  state +201 BLINK_WAIT", text, re.MULTILINE))
    print(f"eye_stability_host: {label}: {waits} frames waited for the blink, "
          + ("none completed" if not errors else "; ".join(errors)))
    return errors


def main():
    args = host_run.arguments(__doc__).parse_args()
    missing = host_run.missing_models(args, MODELS)
    if missing:
        print(f"eye_stability_host: {args.models} lacks {', '.join(missing)}: run ./run models", file=sys.stderr)
        return 1
    os.environ.setdefault("VYN_REAL_MODELS", args.models)
    ev.PACK = args.models
    img = photos.photo("astronaut")
    runs = [("printout", photos.printout_by_hand(img, FRAMES)),
            ("glasses", still_with_glasses(img, False, 31)),
            ("dark", still_with_glasses(img, True, 32))]
    errors = []
    with host_run.workdir(args) as root:
        for label, frames in runs:
            folder = os.path.join(root, label, "frames")
            write(frames, folder)
            run = host_run.host(args, ["face", "--models", args.models, "--frames", folder,
                                       "--actions", "faceBlinkLiveness", "--rotation", "0",
                                       "--out", os.path.join(root, label, "out")], timeout=300)
            errors += check(run, label)
    for e in errors:
        print("eye_stability_host: " + e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
