#!/usr/bin/env python3
"""The card model of the pack on held-out scenes, through the engine's card
core (card_infer: libVYNTRX, the engine's input transform and decoder).

Scenes come from cardgen's "test" split (backgrounds and faces that no
training scene shows) with a seed of their own, at the engine's frame sizes
(480 x 640 portraits, some 640 x 480), every card wholly inside the frame:
one-card, two-card and no-card frames. Figures, in pixels of the 320 x 320
model input:
- found: share of the cards matched by a reported card (one to one, the
  reported centre within a quarter of the card's short side);
- corner error: mean distance of the four corners of matched cards, after
  undoing the engine's 5 % widening;
- orientation: share of matched cards with the right class;
- false cards: share of no-card frames with any card reported.
The model's metadata names its training schedule; each schedule has its own
bars (BARS). Exit 1 when a bar is missed.

    card_eval.py [--models DIR] [--infer PATH] [--json]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import onnx
from PIL import Image

from cardgen import render

SEED = 90210
COUNTS = {"one": 100, "two": 20, "none": 60}
# schedule -> (found at least, corner error at most, orientation at least, false cards at most)
BARS = {
    "short": {"found": 0.65, "corner_px": 13.0, "orientation": 0.45, "false_cards": 0.2},
    "full": {"found": 0.82, "corner_px": 8.0, "orientation": 0.9, "false_cards": 0.1},
}
WIDEN = 1.05


def scenes():
    rng = np.random.default_rng(SEED)
    src = render.Sources("test")
    for kind, n in COUNTS.items():
        cards = {"one": 1, "two": 2, "none": 0}[kind]
        for i in range(n):
            w, h = (480, 640) if rng.random() < 0.7 else (640, 480)
            img, truth = render.render_scene(rng, src, w, h, n_cards=cards, inside=True)
            yield f"{kind}-{i:03d}", kind, img, truth


def corners_of(card):
    return np.array([[card[p]["x"], card[p]["y"]] for p in ("p1", "p2", "p3", "p4")], dtype=np.float64)


def evaluate(records):
    found = total = 0
    errors, right = [], 0
    false_frames = none_frames = 0
    extra = 0
    two_exact = two_frames = 0
    per_class = {k: [0, 0] for k in range(4)}
    for kind, truth, doc, size in records:
        scale = max(size) / 320.0
        reported = [(corners_of(c), c["angle"]) for c in doc.get("card_list", [])]
        if kind == "none":
            none_frames += 1
            false_frames += 1 if reported else 0
            continue
        if kind == "two":
            two_frames += 1
            two_exact += 1 if len(reported) == 2 else 0
        used = set()
        for t in truth:
            total += 1
            tc = t["corners"].mean(axis=0)
            short = min(np.linalg.norm(t["corners"][1] - t["corners"][0]),
                        np.linalg.norm(t["corners"][3] - t["corners"][0]))
            best, best_d = None, None
            for j, (q, _) in enumerate(reported):
                d = np.linalg.norm(q.mean(axis=0) - tc)
                if j not in used and d <= 0.25 * short and (best_d is None or d < best_d):
                    best, best_d = j, d
            per_class[t["cls"]][1] += 1
            if best is None:
                continue
            used.add(best)
            found += 1
            q, angle = reported[best]
            c = q.mean(axis=0)
            tight = c + (q - c) / WIDEN
            errors.append(float(np.linalg.norm(tight - t["corners"], axis=1).mean() / scale))
            if angle == t["cls"]:
                right += 1
                per_class[t["cls"]][0] += 1
        extra += len(reported) - len(used)
    return {
        "cards": total,
        "found": found / max(total, 1),
        "corner_px": float(np.mean(errors)) if errors else float("inf"),
        "corner_px_p90": float(np.percentile(errors, 90)) if errors else float("inf"),
        "orientation": right / max(found, 1),
        "orientation_by_class": {k: (v[0], v[1]) for k, v in per_class.items()},
        "false_cards": false_frames / max(none_frames, 1),
        "no_card_frames": none_frames,
        "extra_cards_on_card_frames": extra,
        "two_card_frames_exact": f"{two_exact}/{two_frames}",
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", default=os.environ.get("VYN_REAL_MODELS"))
    ap.add_argument("--infer", default=os.path.join(os.environ.get("VYN_BUILD", "build"), "bin", "card_infer"))
    ap.add_argument("--json", action="store_true")
    args = ap.parse_args()
    path = os.path.join(args.models or "", "CardDetection.trx")
    if not os.path.isfile(path):
        print(f"card_eval: {path} is missing: run ./run models", file=sys.stderr)
        return 1
    meta = {p.key: p.value for p in onnx.load(path).metadata_props}
    schedule = meta.get("schedule")
    if schedule not in BARS:
        print(f"card_eval: {path}: no known training schedule in its metadata ({schedule!r})", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        items = []
        for name, kind, img, truth in scenes():
            f = os.path.join(tmp, name + ".ppm")
            Image.fromarray(img).save(f)
            items.append((f, kind, truth, (img.shape[1], img.shape[0])))
        run = subprocess.run([args.infer, args.models] + [i[0] for i in items], capture_output=True, text=True)
        if run.returncode != 0:
            print(f"card_eval: card_infer failed ({run.returncode}): {run.stderr.strip()}", file=sys.stderr)
            return 1
        docs = {}
        for line in run.stdout.splitlines():
            f, text = line.split("\t", 1)
            docs[f] = json.loads(text)
    missing = [i[0] for i in items if i[0] not in docs]
    if missing:
        print(f"card_eval: no document for {len(missing)} images", file=sys.stderr)
        return 1
    figures = evaluate([(kind, truth, docs[f], size) for f, kind, truth, size in items])
    bars = BARS[schedule]
    print(f"card model: schedule {schedule}, seed {meta.get('seed')}, trained {meta.get('train_seconds')} s")
    print(f"held-out scenes: {COUNTS['one']} one-card, {COUNTS['two']} two-card, {COUNTS['none']} no-card frames"
          f" ({figures['cards']} cards)")
    checks = [
        ("found", figures["found"] >= bars["found"], f"{figures['found']:.3f}", f">= {bars['found']}"),
        ("corner_px", figures["corner_px"] <= bars["corner_px"], f"{figures['corner_px']:.2f}",
         f"<= {bars['corner_px']}"),
        ("orientation", figures["orientation"] >= bars["orientation"], f"{figures['orientation']:.3f}",
         f">= {bars['orientation']}"),
        ("false_cards", figures["false_cards"] <= bars["false_cards"], f"{figures['false_cards']:.3f}",
         f"<= {bars['false_cards']}"),
    ]
    for name, ok, value, bar in checks:
        print(f"  {name:12s} {value:>8s}  bar {bar:8s} {'ok' if ok else 'MISSED'}")
    print(f"  corner error p90 {figures['corner_px_p90']:.2f} px; orientation by class (right, cards) "
          f"{figures['orientation_by_class']}; extra cards on card frames {figures['extra_cards_on_card_frames']};"
          f" two-card frames with exactly two {figures['two_card_frames_exact']}")
    if args.json:
        print(json.dumps(figures))
    return 0 if all(ok for _, ok, _, _ in checks) else 1


if __name__ == "__main__":
    sys.exit(main())
