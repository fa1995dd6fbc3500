#!/usr/bin/env python3
"""Unpacks a dist archive into an empty folder and runs the face and the card
job of the command-line host from the unpacked files alone.

    check_dist.py ARCHIVE [--java JAVA] [--arm64-java JAVA] [--phone]
    check_dist.py --make BUILD_DIR [--java JAVA]    packs the archive first (scripts/dist.py)

--arm64-java names an arm64 JVM (scripts/arm64.sh unpacks one): both jobs
then also run on the arm64 libraries of the archive under qemu-aarch64,
with only the unpacked folder and the cross toolchain's C library to load
from. They run without the host's report (--no-report): its overlay
pictures draw text through the JVM's font stack (libfontmanager with
harfbuzz, freetype and fontconfig), a desktop tool's dependency that no
app on a device loads, that the arm64 sysroot does not carry and that the
x86_64 run already covers; the engine's own images (best frame, card) are
still written and checked.

Checks:
  - the layout: classes.jar, tools/vyndemo.jar, jni/x86_64-linux-gnu with the
    engine and the runtime, the stand-in models, licences, docs, MANIFEST.txt
    (whose sizes and SHA-256 match every file);
  - no shipped library carries a run path other than $ORIGIN (none into the
    build tree), and with the unpacked folder as the only library path every
    library that is not the platform's resolves inside it;
  - in the unpacked folder as working directory, with nothing of the build
    tree on any path: gen-frames writes both recordings, the face job
    completes (CAPTURE_DONE) and the card job captures the card, each with
    its images written.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PLATFORM = ("libc.so", "libm.so", "libdl.so", "libpthread.so", "librt.so", "ld-linux", "libgcc_s.so",
            "libstdc++.so", "linux-vdso")


def fail(msg):
    print("check_dist: " + msg, file=sys.stderr)
    sys.exit(1)


def run(cmd, cwd, env, expect_rc=0):
    r = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    if r.returncode != expect_rc:
        fail(f"{' '.join(cmd)} exited with {r.returncode}:\n{r.stdout[-3000:]}\n{r.stderr[-3000:]}")
    return r.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("archive", nargs="?")
    ap.add_argument("--make")
    ap.add_argument("--java", default="java")
    ap.add_argument("--arm64-java")
    ap.add_argument("--phone", action="store_true",
                    help="the archive of ./run dist: no OpenCV shipped, at most 2.5 MB of libraries per target")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="vyn-dist-check-") as tmp:
        archive = args.archive
        if args.make:
            out = run([sys.executable, os.path.join(ROOT, "scripts", "dist.py"), "--build", args.make,
                       "--out", os.path.join(tmp, "archive"), "--version", "check"], ROOT, dict(os.environ))
            archive = out.strip().splitlines()[-1]
        if not archive or not os.path.isfile(archive):
            fail(f"no archive {archive}")
        unpacked = os.path.join(tmp, "unpacked")
        os.makedirs(unpacked)
        if os.listdir(unpacked):
            fail("the folder to unpack into is not empty")
        with zipfile.ZipFile(archive) as z:
            z.extractall(unpacked)
        tops = os.listdir(unpacked)
        if len(tops) != 1:
            fail(f"the archive holds {tops}, not one top folder")
        top = os.path.join(unpacked, tops[0])
        check_layout(top)
        check_manifest(top)
        check_size_table(top, args.phone)
        lib = os.path.join(top, "jni", "x86_64-linux-gnu")
        check_libraries(lib)
        check_closure(lib, "")
        check_jobs(top, lib, [args.java], "")
        if args.arm64_java:
            arm = os.path.join(top, "jni", "aarch64-linux-gnu")
            if not os.path.isfile(os.path.join(arm, "libvynEngine.so")):
                fail("no arm64 libraries in the archive")
            check_closure(arm, "aarch64-linux-gnu-")
            jvm_libs = jvm_own_libraries(args.arm64_java, os.path.join(tmp, "arm64-jvm-libs"))
            qemu = ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", "-E", f"LD_LIBRARY_PATH={arm}:{jvm_libs}",
                    args.arm64_java, "-XX:TieredStopAtLevel=1", "-Xshare:off", "-Xmx256m"]
            check_jobs(top, arm, qemu, "-arm64", report=False)
        print(f"check_dist: {archive}: layout, manifest, libraries and both jobs from the unpacked files: ok")


# What the unpacked arm64 JVM itself loads from outside its own folders
# (its libzip's zlib; scripts/arm64.sh checks that list), which the kit no
# longer happens to carry now that OpenCV is not in it.
JVM_OWN_LIBRARIES = ("libz.so.1",)


def jvm_own_libraries(java, folder):
    """A folder holding links to just the arm64 JVM's own outside libraries,
    from the sysroot it was unpacked into: on the library path after the
    kit's folder, it cannot stand in for anything the kit should ship."""
    sysroot = java.split("/usr/lib/jvm/")[0]
    os.makedirs(folder)
    for name in JVM_OWN_LIBRARIES:
        for d in ("usr/lib/aarch64-linux-gnu", "lib/aarch64-linux-gnu"):
            p = os.path.join(sysroot, d, name)
            if os.path.exists(p):
                os.symlink(os.path.realpath(p), os.path.join(folder, name))
                break
        else:
            fail(f"the arm64 JVM's {name} is not in {sysroot}")
    return folder


def check_layout(top):
    want = ["classes.jar", "tools/vyndemo.jar", "tools/android-standins.jar", "MANIFEST.txt", "jni/x86_64-linux-gnu/libvynEngine.so",
            "jni/x86_64-linux-gnu/libVYNTRX.so", "models/standin/facedet_yolo.trx",
            "models/standin/CardDetection.trx", "licences/models/sources.json", "licences/libraries/INDEX.txt",
            "docs/README.md", "docs/android.md"]
    missing = [w for w in want if not os.path.isfile(os.path.join(top, w))]
    if missing:
        fail(f"missing from the archive: {', '.join(missing)}")
    with zipfile.ZipFile(os.path.join(top, "classes.jar")) as z:
        names = z.namelist()
        if any(n.startswith("android/") for n in names):
            fail("classes.jar holds android.* classes, which would clash with the device's")
        for c in ("com/vyn/identity/service/algorithm/IdentityFace.class",
                  "com/vyn/identity/base/camera/CameraFrames.class"):
            if c not in names:
                fail(f"classes.jar lacks {c}")
    index = open(os.path.join(top, "licences", "libraries", "INDEX.txt")).read()
    for so in os.listdir(os.path.join(top, "jni", "x86_64-linux-gnu")):
        if so.startswith("libopencv_") and so not in index:
            fail(f"{so} is shipped without its licence")
    for m in ("facedet_yolo", "landmark", "blink", "PFLD_landmark", "face_occ", "face_qualityscore", "CardDetection"):
        if not os.path.isfile(os.path.join(top, "models", "standin", m + ".trx")):
            fail(f"stand-in model {m}.trx missing")


def check_manifest(top):
    listed = {}
    for line in open(os.path.join(top, "MANIFEST.txt")):
        m = re.match(r"^ *(\d+)  ([0-9a-f]{64})  (.+)$", line.rstrip("\n"))
        if m:
            listed[m.group(3)] = (int(m.group(1)), m.group(2))
    present = set()
    for dirpath, _, names in os.walk(top):
        for n in names:
            rel = os.path.relpath(os.path.join(dirpath, n), top)
            if rel != "MANIFEST.txt":
                present.add(rel)
    if set(listed) != present:
        fail(f"MANIFEST.txt lists {sorted(set(listed) ^ present)} wrongly")
    for rel, (size, digest) in listed.items():
        p = os.path.join(top, rel)
        if os.path.getsize(p) != size or hashlib.sha256(open(p, "rb").read()).hexdigest() != digest:
            fail(f"MANIFEST.txt: {rel} does not match")


# What an app may take per target in native libraries (stripped bytes), and
# in libraries and the real model pack together.
PHONE_LIBRARY_BYTES = 2_500_000
PHONE_KIT_BYTES = 6_500_000


def check_size_table(top, phone):
    """The MANIFEST's size table names, per target, every shipped library and
    every model of the real pack with its size on disk, and its totals add up.
    For the phone build no OpenCV is shipped, the libraries stay within
    PHONE_LIBRARY_BYTES and, with the real pack, the whole kit within
    PHONE_KIT_BYTES."""
    tables, target = {}, None
    for line in open(os.path.join(top, "MANIFEST.txt")):
        line = line.rstrip("\n")
        m = re.match(r"^jni/(\S+):$", line)
        if m:
            target = m.group(1)
            tables[target] = {"library": {}, "model": {}, "sums": {}}
            continue
        if target is None:
            continue
        m = re.match(r"^  (library|model) +\S+ +(\S+) +(\d+)$", line)
        if m:
            tables[target][m.group(1)][m.group(2)] = int(m.group(3))
            continue
        m = re.match(r"^  (libraries|models|total) +(\d+)$", line)
        if m:
            tables[target]["sums"][m.group(1)] = int(m.group(2))
            continue
        if not line:
            target = None
    targets = sorted(os.listdir(os.path.join(top, "jni")))
    if sorted(tables) != targets:
        fail(f"MANIFEST.txt has size tables for {sorted(tables)}, the archive ships {targets}")
    real = os.path.join(top, "models", "real")
    models = sorted(f"models/real/{f}" for f in os.listdir(real)) if os.path.isdir(real) else []
    for t, table in tables.items():
        shipped = sorted(f"jni/{t}/{so}" for so in os.listdir(os.path.join(top, "jni", t)))
        if sorted(table["library"]) != shipped:
            fail(f"MANIFEST.txt: the {t} table lists {sorted(table['library'])}, the archive ships {shipped}")
        if sorted(table["model"]) != models:
            fail(f"MANIFEST.txt: the {t} table lists the models {sorted(table['model'])}, not {models}")
        for part in ("library", "model"):
            for rel, size in table[part].items():
                if os.path.getsize(os.path.join(top, rel)) != size:
                    fail(f"MANIFEST.txt: {rel} is {os.path.getsize(os.path.join(top, rel))} bytes, not {size}")
        sums = table["sums"]
        want = {"libraries": sum(table["library"].values()), "models": sum(table["model"].values())}
        want["total"] = want["libraries"] + want["models"]
        if sums != want:
            fail(f"MANIFEST.txt: the {t} totals read {sums}, the sizes add up to {want}")
        if phone:
            opencv = [rel for rel in table["library"] if os.path.basename(rel).startswith("libopencv_")]
            if opencv:
                fail(f"the {t} libraries include OpenCV: {', '.join(opencv)}")
            if sums["libraries"] > PHONE_LIBRARY_BYTES:
                fail(f"the {t} libraries take {sums['libraries']} bytes, more than {PHONE_LIBRARY_BYTES}")
            if models and sums["total"] > PHONE_KIT_BYTES:
                fail(f"the {t} kit takes {sums['total']} bytes (libraries and models), more than {PHONE_KIT_BYTES}")


def check_libraries(lib):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LD_LIBRARY_PATH": lib}
    for so in sorted(os.listdir(lib)):
        p = os.path.join(lib, so)
        dyn = subprocess.run(["readelf", "-d", p], capture_output=True, text=True, check=True).stdout
        for m in re.finditer(r"\((?:RUNPATH|RPATH)\).*\[(.*)\]", dyn):
            if m.group(1) != "$ORIGIN":
                fail(f"{so} has the run path {m.group(1)}")
        if ".debug_info" in subprocess.run(["readelf", "-S", p], capture_output=True, text=True).stdout:
            fail(f"{so} is not stripped")
        out = subprocess.run(["ldd", p], capture_output=True, text=True, env=env).stdout
        for line in out.splitlines():
            m = re.match(r"\s*(\S+) => (\S+)", line)
            if not m:
                continue
            name, where = m.groups()
            if where == "not":
                fail(f"{so}: {name} not found")
            if not name.startswith(PLATFORM) and os.path.dirname(os.path.realpath(where)) != os.path.realpath(lib):
                fail(f"{so}: {name} resolves to {where}, outside the unpacked folder")


def check_closure(lib, tool):
    """Every NEEDED entry of every shipped library is shipped beside it or is the platform's."""
    present = set(os.listdir(lib))
    for so in sorted(present):
        out = subprocess.run([tool + "readelf", "-d", os.path.join(lib, so)], capture_output=True, text=True,
                             check=True).stdout
        for need in re.findall(r"\(NEEDED\).*\[(.*)\]", out):
            if need not in present and not need.startswith(PLATFORM):
                fail(f"{lib}: {so} needs {need}, which is neither shipped nor the platform's")


def check_jobs(top, lib, java, tag, report=True):
    # Nothing of the build tree: the working directory is the unpacked folder,
    # the library path is its jni folder, the class path its two jars.
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LD_LIBRARY_PATH": lib, "HOME": top}
    host = java + ["-Djava.library.path=" + lib, "-cp",
                   "tools/vyndemo.jar:classes.jar:tools/android-standins.jar", "com.vyn.identity.demo.Main"]
    if not os.path.isdir(os.path.join(top, "frames")):
        run(host + ["gen-frames", "face", "--out", "frames/face"], top, env)
        run(host + ["gen-frames", "doc", "--out", "frames/doc"], top, env)
    quiet = [] if report else ["--no-report"]
    face = run(host + ["face", "--models", "models/standin", "--frames", "frames/face", "--quality-check",
                       "--rotation", "270", "--out", f"out/face{tag}"] + quiet, top, env)
    if "outcome: CAPTURE_DONE" not in face:
        fail(f"the face job{tag} did not complete:\n" + face[-2000:])
    doc = run(host + ["doc", "--models", "models/standin", "--frames", "frames/doc", "--rotation", "90",
                      "--out", f"out/doc{tag}"] + quiet, top, env)
    if "card captured" not in doc:
        fail(f"the card job{tag} did not capture the card:\n" + doc[-2000:])
    # The real pack in the kit's form (float16 weights, shared.weights):
    # every face model and the card model load and run from the archive.
    if os.path.isfile(os.path.join(top, "models", "real", "facedet_yolo.trx")):
        few = os.path.join(top, "frames", "real")
        if not os.path.isdir(few):
            os.makedirs(few)
            for f in sorted(os.listdir(os.path.join(top, "frames", "face")))[:4]:
                shutil.copyfile(os.path.join(top, "frames", "face", f), os.path.join(few, f))
        # The painted frames show no real face: the run cannot complete
        # (status 3), but every frame must be analysed.
        real = run(host + ["face", "--models", "models/real", "--frames", "frames/real", "--rotation", "270",
                           "--out", f"out/face-real{tag}", "--no-report"], top, env, expect_rc=3)
        if "summary: 4 of 4 frames fed" not in real:
            fail(f"the face job{tag} on the real pack did not analyse its frames:\n" + real[-2000:])
    for f in (f"out/face{tag}/best-frame.png", f"out/doc{tag}/card.png"):
        if not os.path.isfile(os.path.join(top, f)) or os.path.getsize(os.path.join(top, f)) == 0:
            fail(f"{f} was not written")


if __name__ == "__main__":
    main()
