#!/usr/bin/env python3
"""models/build_pack.py's step digest: a step is rebuilt when any file its
output depends on changes, including the files that the modules it lists
in DEPENDS list in their own DEPENDS (the eye-state model is trained on
landmark.trx's points, and landmark.trx's wrap reads upright.py).

On a copy of the models folder (the pack is not needed):
- every step's files exist, and the eye-state step's include every file
  that wrap_landmark and wrap_facedet list, upright.py among them;
- a byte changed in upright.py changes the eye-state step's digest and
  the landmark step's, and leaves the card step's as it was.
"""
import importlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MODELS = os.path.join(HERE, "..", "..", "models")

PROBE = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
import build_pack
steps = [m for m, _ in build_pack.STEPS]
print(json.dumps({"files": {m: build_pack.step_files(m) for m in steps},
                  "digest": {m: build_pack.step_digest(m) for m in steps}}))
"""


def probe(folder):
    import json
    out = subprocess.run([sys.executable, "-c", PROBE, folder], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="pack-digest-") as tmp:
        root = os.path.join(tmp, "root")
        shutil.copytree(MODELS, os.path.join(root, "models"), ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copytree(os.path.join(HERE), os.path.join(root, "tests", "realmodels"),
                        ignore=shutil.ignore_patterns("__pycache__", "probe"))
        folder = os.path.join(root, "models")
        before = probe(folder)
        for step, files in before["files"].items():
            missing = [f for f in files if not os.path.isfile(os.path.join(folder, f))]
            if missing:
                failures.append(f"{step}: listed files missing: {missing}")
        sys.path.insert(0, folder)
        eye = set(before["files"]["eyestate"])
        for dep in ("wrap_landmark", "wrap_facedet"):
            want = set(getattr(importlib.import_module(dep), "DEPENDS", []))
            if not want <= eye:
                failures.append(f"eyestate's digest leaves out {sorted(want - eye)} of {dep}'s DEPENDS")
        if "upright.py" not in eye:
            failures.append("eyestate's digest leaves out upright.py")
        with open(os.path.join(folder, "upright.py"), "a") as f:
            f.write("\n# a changed byte\n")
        after = probe(folder)
        for step, changes in (("eyestate", True), ("wrap_landmark", True), ("card", False)):
            changed = before["digest"][step] != after["digest"][step]
            if changed != changes:
                failures.append(f"upright.py changed: {step}'s digest " + ("did not change" if changes else "changed"))
        print(f"pack_digest: eyestate depends on {len(eye)} files: {', '.join(sorted(eye))}")
    for f in failures:
        print("FAIL " + f)
    if not failures:
        print("ok   a change of upright.py rebuilds the landmark and eye-state steps, not the card step")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
