#!/usr/bin/env python3
"""Checks the engine's module layers: every #include in src/ and every
module library each module's CMakeLists.txt links must point down the layer
order, never up (a climbing include) nor across to a module of another
branch (a crossing one).

    layers.py SRCDIR        check the tree; one line per violation, exit 1
    layers.py --self-test   check the checker on small planted trees

The order (docs/architecture.md): jni -> face -> chain -> records -> core ->
runtime, and jni -> doc -> runtime; imgutil below all. records uses core only
for the image format codes. A file directly in src/ (engine.cpp) may use
everything. jni.h is included in jni only, OpenCV and XNNPACK headers in
runtime only: the phone build ships neither, and nothing below the natives
knows JNI.
"""
import os
import re
import sys
import tempfile

# Each branch from the top down; a module may use the modules after it in
# every branch it is on.
BRANCHES = [
    ["jni", "face", "chain", "records", "core", "runtime", "imgutil"],
    ["jni", "doc", "runtime", "imgutil"],
]
# The CMake targets of the modules.
TARGETS = {m: "vyn_" + m for b in BRANCHES for m in b}
TARGETS["runtime"] = "VYNTRX"
# System headers only one module may include: (pattern, the module).
CONFINED = [(re.compile(r"^jni\.h$"), "jni"), (re.compile(r"^opencv2/"), "runtime"),
            (re.compile(r"^(xnnpack|pthreadpool)\.h$"), "runtime")]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
LINK = re.compile(r"target_link_libraries\(\s*(\S+)([^)]*)\)", re.S)


def allowed():
    below = {m: set() for m in TARGETS}
    for branch in BRANCHES:
        for k, m in enumerate(branch):
            below[m] |= set(branch[k + 1:])
    return below


def module_of(rel):
    """The module of a path inside src/ ("" for a file directly in src/)."""
    parts = rel.split("/")
    return parts[0] if len(parts) > 1 else ""


def check_includes(src, below):
    faults = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            home = module_of(rel)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for match in INCLUDE.finditer(text):
                kind, target = match.group(1), match.group(2)
                line = text.count("\n", 0, match.start()) + 1
                where = "src/%s:%d" % (rel, line)
                if kind == "<":
                    for pattern, only in CONFINED:
                        if pattern.search(target) and home != only:
                            faults.append("%s: <%s> belongs to %s alone" % (where, target, only))
                    continue
                used = module_of(target) if "/" in target else home
                if used == home or home == "" or used not in TARGETS:
                    continue
                if used not in below[home]:
                    way = "climbs" if home in below[used] else "crosses"
                    faults.append('%s: %s includes "%s": %s %s to %s' % (where, home, target, home, way, used))
    return faults


def check_links(src, below):
    faults = []
    by_target = {t: m for m, t in TARGETS.items()}
    for m in sorted(TARGETS):
        path = os.path.join(src, m, "CMakeLists.txt")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            text = re.sub(r"#.*", "", f.read())
        for target, items in LINK.findall(text):
            if target != TARGETS[m]:
                continue
            for item in items.split():
                used = by_target.get(item)
                if used is not None and used != m and used not in below[m]:
                    faults.append("src/%s/CMakeLists.txt: %s links %s, which is not below it" % (m, target, item))
    return faults


def check(src):
    below = allowed()
    return check_includes(src, below) + check_links(src, below)


def self_test():
    """The checker finds a planted climbing include, a crossing one, a
    confined header out of place and a climbing link, and passes a tree
    that keeps to the order."""
    plants = {
        "climbing include": ("core/Stage.cpp", '#include "chain/AuthenticationContext.h"\n', "climbs"),
        "crossing include": ("doc/Card.cpp", '#include "face/Service.h"\n', "crosses"),
        "jni.h below the natives": ("chain/Handoff.cpp", "#include <jni.h>\n", "belongs to jni"),
        "OpenCV outside the runtime": ("core/Pose.cpp", "#include <opencv2/core.hpp>\n", "belongs to runtime"),
        "climbing link": ("records/CMakeLists.txt", "target_link_libraries(vyn_records PUBLIC vyn_chain)\n",
                          "not below it"),
    }
    good = {
        "jni/Natives.cpp": '#include "face/Service.h"\n#include "doc/Card.h"\n#include <jni.h>\n',
        "chain/Handler.cpp": '#include "records/FaceResult.h"\n#include "core/BaseCore.h"\n#include "Local.h"\n',
        "records/Config.h": '#include "core/ImageFormat.h"\n#include "imgutil/jimgutil.h"\n',
        "runtime/Net.cpp": "#include <opencv2/dnn.hpp>\n#include <xnnpack.h>\n",
        "engine.cpp": '#include "jni/Natives.h"\n',
        "face/CMakeLists.txt": "target_link_libraries(vyn_face PUBLIC vyn_chain vyn_imgutil)\n",
    }
    failed = []

    def write(root, files):
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)) or root, exist_ok=True)
            with open(os.path.join(root, rel), "a") as f:
                f.write(text)

    with tempfile.TemporaryDirectory() as root:
        write(root, good)
        faults = check(root)
        if faults:
            failed.append("a tree that keeps to the order: " + "; ".join(faults))
    for what, (rel, text, expect) in plants.items():
        with tempfile.TemporaryDirectory() as root:
            write(root, good)
            write(root, {rel: text})
            faults = check(root)
            if len(faults) != 1 or expect not in faults[0]:
                failed.append("%s: expected one fault (%s), got %s" % (what, expect, faults))
    for line in failed:
        print("self-test: " + line)
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    faults = check(argv[1])
    for line in faults:
        print(line)
    print("%d fault%s in the module layers of %s" % (len(faults), "" if len(faults) == 1 else "s", argv[1]))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
