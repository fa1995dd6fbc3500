#!/usr/bin/env python3
"""models/fetch.py without the registry: a stand-in npm on PATH serves a
tarball made here, and fetch.py runs as a copy beside pin files of its own.

- Side by side: eight processes fetch the same package into an empty cache
  at once (the stand-in npm writes its tarball slowly, in pieces, as a
  download does). Every one succeeds, prints the same folder, and every
  extracted file holds its bytes; npm ran once.
- A cached tarball whose bytes differ from the pin: one line naming both
  digests, exit 1, the tarball deleted.
- A registry that cannot be reached: one line naming the package and npm's
  last line, exit 1, no tarball left behind. An npm that says nothing: the
  line gives its exit status.
- A name pinned in both pin files is refused in one line.
"""
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FETCH = os.path.join(HERE, "..", "..", "models", "fetch.py")
FAILURES = []

# The stand-in npm: `npm pack NAME@VERSION --silent --pack-destination DIR`
# copies $FAKE_TARBALL to DIR in pieces, or fails as $FAKE_NPM says.
FAKE_NPM = r'''#!/usr/bin/env python3
import os, sys, time
mode = os.environ.get("FAKE_NPM", "ok")
with open(os.environ["FAKE_NPM_LOG"], "a") as log:
    log.write(" ".join(sys.argv[1:]) + "\n")
if mode == "offline":
    sys.stderr.write("npm ERR! code EAI_AGAIN\nnpm ERR! request to the registry failed, reason: getaddrinfo EAI_AGAIN\n")
    sys.exit(1)
if mode == "mute":
    sys.exit(7)
dest = sys.argv[sys.argv.index("--pack-destination") + 1]
data = open(os.environ["FAKE_TARBALL"], "rb").read()
with open(os.path.join(dest, "fake-pkg-1.0.0.tgz"), "wb") as f:
    for i in range(0, len(data), 4096):
        f.write(data[i:i + 4096])
        f.flush()
        time.sleep(0.002)
'''


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def make_tarball(path):
    """A tarball of three files, large enough that writing it takes a while."""
    contents = {"package/LICENSE": b"licence text\n",
                "package/data/a.bin": os.urandom(300_000),
                "package/data/b.bin": os.urandom(200_000)}
    with tarfile.open(path, "w:gz") as tar:
        for name, data in contents.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return contents


def pins(folder, digest, files, test_name="other"):
    entry = {"npm": "fake-pkg", "version": "1.0.0", "sha256": digest, "licence": "test", "files": files}
    with open(os.path.join(folder, "sources.json"), "w") as f:
        json.dump({"packages": {"fake": entry}}, f)
    with open(os.path.join(folder, "test_sources.json"), "w") as f:
        json.dump({"packages": {test_name: dict(entry, npm="other-pkg")}}, f)


def run_fetch(work, env, cache, name="fake"):
    return subprocess.Popen([sys.executable, os.path.join(work, "fetch.py"), name, "--cache", cache],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)


def main():
    work = tempfile.mkdtemp(prefix="fetch-test-")
    try:
        shutil.copyfile(FETCH, os.path.join(work, "fetch.py"))
        bindir = os.path.join(work, "bin")
        os.makedirs(bindir)
        npm = os.path.join(bindir, "npm")
        with open(npm, "w") as f:
            f.write(FAKE_NPM)
        os.chmod(npm, 0o755)
        tgz = os.path.join(work, "served.tgz")
        contents = make_tarball(tgz)
        digest = hashlib.sha256(open(tgz, "rb").read()).hexdigest()
        pins(work, digest, sorted(contents))
        log = os.path.join(work, "npm.log")
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"], FAKE_TARBALL=tgz,
                   FAKE_NPM_LOG=log, FAKE_NPM="ok")

        # Eight at once into an empty cache.
        cache = os.path.join(work, "cache")
        procs = [run_fetch(work, env, cache) for _ in range(8)]
        results = [(p.wait(), p.stdout.read().strip(), p.stderr.read().strip()) for p in procs]
        codes = [r[0] for r in results]
        check(codes == [0] * 8, f"eight fetches side by side all succeed (exit codes {codes}; "
                                f"errors {[r[2] for r in results if r[2]]})")
        folders = {r[1] for r in results}
        check(len(folders) == 1, f"they print one folder ({sorted(folders)})")
        folder = folders.pop()
        intact = all(open(os.path.join(folder, n), "rb").read() == data for n, data in contents.items()
                     if os.path.exists(os.path.join(folder, n)))
        present = all(os.path.exists(os.path.join(folder, n)) for n in contents)
        check(present and intact, "every extracted file is there and holds its bytes")
        calls = open(log).read().splitlines()
        check(len(calls) == 1, f"npm ran once ({len(calls)} calls)")

        # A cached tarball with other bytes.
        bad_cache = os.path.join(work, "bad")
        os.makedirs(os.path.join(bad_cache, "npm"))
        bad = os.path.join(bad_cache, "npm", "fake-pkg-1.0.0.tgz")
        with open(bad, "wb") as f:
            f.write(b"not the pinned tarball")
        bad_digest = hashlib.sha256(b"not the pinned tarball").hexdigest()
        p = run_fetch(work, env, bad_cache)
        code, err = p.wait(), p.stderr.read().strip()
        check(code == 1 and len(err.splitlines()) == 1 and bad_digest in err and digest in err,
              f"a corrupt tarball: one line naming both digests, exit 1 (exit {code}: {err!r})")
        check(not os.path.exists(bad), "the corrupt tarball is deleted")

        # No registry; an npm that says nothing.
        for mode, want in (("offline", "EAI_AGAIN"), ("mute", "status 7")):
            off_cache = os.path.join(work, "cache-" + mode)
            p = run_fetch(work, dict(env, FAKE_NPM=mode), off_cache)
            code, err = p.wait(), p.stderr.read().strip()
            check(code == 1 and len(err.splitlines()) == 1 and "fake-pkg@1.0.0" in err and want in err,
                  f"npm {mode}: one line naming the package and '{want}', exit 1 (exit {code}: {err!r})")
            left = os.listdir(os.path.join(off_cache, "npm"))
            check(not [n for n in left if n.endswith(".tgz")], f"npm {mode}: no tarball left ({left})")

        # A name in both pin files.
        pins(work, digest, sorted(contents), test_name="fake")
        p = run_fetch(work, env, cache)
        code, err = p.wait(), p.stderr.read().strip()
        check(code == 1 and len(err.splitlines()) == 1 and "pinned in both" in err,
              f"a name pinned twice is refused in one line (exit {code}: {err!r})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print(f"{len(FAILURES)} check(s) failed")
        sys.exit(1)
    print("all fetch checks passed")


if __name__ == "__main__":
    main()
