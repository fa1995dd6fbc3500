#!/usr/bin/env python3
"""face_qualityscore.trx through the engine's quality-score stage
(face_attr_probe) on real faces from python3-skimage:

- the score the stage reads equals the documented formula (quality.terms)
  evaluated on the very input tensor the stage filled;
- blurred copies (Gaussian, 0.5 to 4 pixels of the 112 crop) and darkened
  copies (pixel values times 0.85 down to 0.1) score lower than the
  original, step by step;
- sharp, well-lit faces score above 0.6, under the layout's box and under
  the box facedet_yolo.trx finds (a run completes only once a frame
  reaches 0.5), and flat, black or burnt-out crops score near 0.

    quality_test.py PROBE      (VYN_REAL_MODELS names the pack)
"""
import sys

import numpy as np
from scipy import ndimage
from skimage import data

import attr_probe
import face_views as fv
import quality

BLUR_STEPS = [0.5, 1.0, 1.5, 2.0, 3.0, 4.0]        # sigma in pixels of the 112 crop
DARK_STEPS = [0.85, 0.7, 0.55, 0.4, 0.25, 0.1]     # pixel value factors


def frames():
    """(name, RGB uint8 frame, face box, whether the face is sharp and well lit)."""
    out = []
    out.append(("astronaut", fv._rgb(data.astronaut()), (170, 59, 122, 122), True))
    cam = fv.camera_face()
    out.append(("camera", cam[1], cam[2], True))
    for name, img, box, _ in fv.lfw_faces()[:12]:
        pad = 20
        out.append((name, np.pad(img, ((pad, pad), (pad, pad), (0, 0)), mode="edge"),
                    (box[0] + pad, box[1] + pad, box[2], box[3]), False))
    return out


def to_u8(img):
    return np.clip(np.round(img), 0, 255).astype(np.uint8)


def main():
    probe = sys.argv[1]
    attr_probe.pack_file("face_qualityscore.trx")
    failures = []
    cases = []  # (face, step label, frame, box)
    for name, img, box, good in frames():
        cases.append((name, "original", to_u8(img), box))
        for s in BLUR_STEPS:
            sigma = s * box[2] / 112.0
            cases.append((name, f"blur {s}", to_u8(ndimage.gaussian_filter(img, (sigma, sigma, 0))), box))
        for k in DARK_STEPS:
            cases.append((name, f"dark {k}", to_u8(img * k), box))
    # Anchors: a flat grey crop, a black one, a burnt-out copy of the portrait.
    astro = cases[0]
    extra = [("grey", "flat", np.full((200, 200, 3), 128, np.uint8), (40, 40, 120, 120)),
             ("black", "flat", np.zeros((200, 200, 3), np.uint8), (40, 40, 120, 120)),
             ("astronaut", "burnt x3", to_u8(astro[2].astype(np.float64) * 3.0), astro[3])]
    cases += extra
    results = attr_probe.run(probe, [(c[2], c[3]) for c in cases], dump_quality_input=True)
    score = {}
    for (name, step, _, _), r in zip(cases, results):
        got = r["quality_score"]
        want = quality.terms(r["quality_input"])["score"]
        if not abs(got - want) <= 2e-4:
            failures.append(f"{name} {step}: the stage read {got:.6f}, the formula gives {want:.6f}")
        score[(name, step)] = got

    print(f"{'face':<10} {'original':>8} " + " ".join(f"{'b' + str(s):>6}" for s in BLUR_STEPS) + " | " +
          " ".join(f"{'d' + str(k):>6}" for k in DARK_STEPS))
    for name, _, _, good in frames():
        row = [score[(name, "original")]]
        blur = [score[(name, f"blur {s}")] for s in BLUR_STEPS]
        dark = [score[(name, f"dark {k}")] for k in DARK_STEPS]
        print(f"{name:<10} {row[0]:8.4f} " + " ".join(f"{v:6.4f}" for v in blur) + " | " +
              " ".join(f"{v:6.4f}" for v in dark))
        for label, seq in (("blur", [row[0]] + blur), ("dark", [row[0]] + dark)):
            for a, b, step in zip(seq, seq[1:], range(len(seq) - 1)):
                if not b < a:
                    failures.append(f"{name}: {label} step {step + 1} scores {b:.5f}, not below {a:.5f}")
        if good and not row[0] > 0.6:
            failures.append(f"{name}: a sharp, well-lit face scores {row[0]:.4f}, not above 0.6")
        if good and not blur[3] < row[0] - 0.1:  # a blur of 2 pixels costs clearly
            failures.append(f"{name}: a blur of 2 pixels only drops the score to {blur[3]:.4f}")
        if not dark[-1] < 0.1:
            failures.append(f"{name}: at a tenth of its light the face still scores {dark[-1]:.4f}")
    for name, step, _, _ in extra:
        print(f"{name} {step}: {score[(name, step)]:.4f}")
    if not score[("grey", "flat")] < 0.05:
        failures.append(f"a flat grey crop scores {score[('grey', 'flat')]:.4f}")
    if not score[("black", "flat")] < 0.01:
        failures.append(f"a black crop scores {score[('black', 'flat')]:.4f}")
    if not score[("astronaut", "burnt x3")] < 0.5 * score[("astronaut", "original")]:
        failures.append(f"a burnt-out portrait scores {score[('astronaut', 'burnt x3')]:.4f}")
    # The sharp faces under the box the pack's detector finds on them.
    attr_probe.pack_file("facedet_yolo.trx")
    sharp = [(name, to_u8(img)) for name, img, _, good in frames() if good]
    for (name, _), r in zip(sharp, attr_probe.run(probe, [(img, None) for _, img in sharp])):
        if "location" not in r:
            failures.append(f"{name}: the detector finds no face")
            continue
        print(f"{name} under the detector's box {r['location']}: {r['quality_score']:.4f}")
        if not r["quality_score"] > 0.6:
            failures.append(f"{name}: under the detector's box the face scores {r['quality_score']:.4f}")
    for f in failures:
        print("FAIL:", f)
    print(f"{len(cases)} crops, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
