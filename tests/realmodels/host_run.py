"""Running the command-line host (build/java/vyndemo.jar) from a test of
the real pack: the options every such test takes, its working folder and
one run of the host.

    ap = host_run.arguments(__doc__)      --models --build --java --jar --java-env --keep
    with host_run.workdir(args) as root:  a temporary folder, or --keep's
        run = host_run.host(args, ["face", "--frames", ...], timeout=600)

--java-env NAME=VALUE reaches the JVM only (a sanitizer build preloads its
runtime there, not into the Python that runs the test).
"""
import argparse
import contextlib
import os
import subprocess
import sys
import tempfile


def arguments(doc):
    ap = argparse.ArgumentParser(description=doc.splitlines()[0], formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--models", default=os.environ.get("VYN_REAL_MODELS"), help="the real pack (VYN_REAL_MODELS)")
    ap.add_argument("--build", default=os.environ.get("VYN_BUILD", "build"), help="the built tree (VYN_BUILD)")
    ap.add_argument("--java", default="java")
    ap.add_argument("--jar", default=None, help="vyndemo.jar (default: BUILD/java/vyndemo.jar)")
    ap.add_argument("--java-env", action="append", default=[], help="NAME=VALUE for the JVM's environment")
    ap.add_argument("--keep", default=None, help="write frames and output here instead of a temporary folder")
    return ap


def missing_models(args, files):
    """The pack's files among files that are not there."""
    return [f for f in files if not os.path.isfile(os.path.join(args.models or "", f))]


@contextlib.contextmanager
def workdir(args):
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        yield args.keep
    else:
        with tempfile.TemporaryDirectory() as tmp:
            yield tmp


def host(args, argv, timeout):
    """Runs the host with argv (a command and its options), shows what it
    printed and returns the finished process."""
    jar = args.jar or os.path.join(args.build, "java", "vyndemo.jar")
    cmd = [args.java, f"-Djava.library.path={os.path.join(args.build, 'lib')}", "-jar", jar] + argv
    env = dict(os.environ)
    env.update(kv.split("=", 1) for kv in args.java_env)
    print("$ " + " ".join(cmd), flush=True)
    run = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env)
    print(run.stdout, end="")
    print(run.stderr, end="", file=sys.stderr)
    sys.stdout.flush()
    return run
