#!/usr/bin/env python3
"""Opens a run report in headless Chromium as a person would and checks it.

    page_check.py CHROMIUM PAGE.html SCREENSHOT.png [--min-plots N] [--min-images N]
    page_check.py CHROMIUM PAGE.html --self-test DIR

The page's own check (its script counts the pictures that decoded and the
plots, into data-* attributes of <body>) is read from the DOM Chromium
dumps after loading the file; the page fails on a script error (reported by
the page or on Chromium's console log), a picture that did not decode, a
plot without its line, or fewer plots or pictures than asked for. A
screenshot of the whole page is kept. --self-test breaks a copy of the page
(one picture's bytes, a throwing script) and passes only if both are caught.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

FLAGS = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--hide-scrollbars"]


def chromium(binary, args, timeout=120):
    profile = tempfile.mkdtemp(prefix="page-check-")
    try:
        cmd = [binary] + FLAGS + ["--user-data-dir=" + profile]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        r = subprocess.run(cmd + args, capture_output=True, text=True, timeout=timeout)
        return r.returncode, r.stdout, r.stderr
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def check(binary, page, shot, min_plots, min_images):
    faults = []
    url = "file://" + os.path.abspath(page)
    rc, dom, log = chromium(binary, ["--enable-logging=stderr", "--v=0", "--virtual-time-budget=10000",
                                     "--dump-dom", url])
    if rc != 0:
        faults.append(f"chromium --dump-dom exited with {rc}")
    body = re.search(r"<body([^>]*)>", dom)
    attrs = dict(re.findall(r'([\w-]+)="([^"]*)"', body.group(1))) if body else {}
    if "data-images-ok" not in attrs:
        faults.append("the page's check did not run (no data-images-ok on <body>)")
    else:
        images, ok, broken = int(attrs["data-images"]), int(attrs["data-images-ok"]), int(attrs["data-images-broken"])
        plots, drawn = int(attrs["data-plots"]), int(attrs["data-plots-drawn"])
        if int(attrs.get("data-script-errors", "1")) != 0:
            faults.append("script errors on the page: " + attrs.get("data-script-errors", "?"))
        if broken or ok != images:
            faults.append(f"{broken} of {ok + broken} pictures did not decode (the page lists {images})")
        if ok < min_images:
            faults.append(f"{ok} pictures, expected at least {min_images}")
        if drawn != plots or drawn < min_plots:
            faults.append(f"{drawn} plots drawn of {plots}, expected at least {min_plots}")
    for svg in re.findall(r'<svg class="plot"[^>]*data-points="(\d+)"[^>]*>(.*?)</svg>', dom, re.S):
        if int(svg[0]) > 0 and 'class="series"' not in svg[1]:
            faults.append("a plot with values has no line")
    console = [l for l in log.splitlines() if "CONSOLE" in l and re.search(r"Uncaught|Error", l)]
    faults += ["console: " + l.strip() for l in console]
    rc, _, _ = chromium(binary, ["--window-size=1400,2800", "--screenshot=" + os.path.abspath(shot), url])
    if rc != 0 or not os.path.isfile(shot) or os.path.getsize(shot) < 10000:
        faults.append(f"no screenshot written to {shot} (chromium exited with {rc})")
    return faults, attrs


def self_test(binary, folder, source):
    """A real report with one picture's bytes broken and a throwing script added must fail."""
    os.makedirs(folder, exist_ok=True)
    page = os.path.join(folder, "broken.html")
    with open(source, encoding="utf-8") as f:
        text = f.read()
    broken = re.sub(r"data:image/jpeg;base64,[A-Za-z0-9+/=]{8}", "data:image/jpeg;base64,AAAAAAAA", text, count=1)
    broken = broken.replace("</body>", "<script>undefinedFunction();</script></body>")
    if broken.count("AAAAAAAA") == 0 or "undefinedFunction" not in broken:
        print(f"{source}: no picture to break")
        return 1
    with open(page, "w", encoding="utf-8") as f:
        f.write(broken)
    faults, _ = check(binary, page, os.path.join(folder, "broken.png"), 0, 0)
    found = "\n".join(faults)
    missing = [what for what, pattern in [("the broken picture", r"did not decode"),
                                          ("the script error", r"script errors|console")]
               if not re.search(pattern, found)]
    if missing:
        print("page_check did not catch: " + ", ".join(missing) + "\n" + found)
        return 1
    print("page_check caught the broken page:\n  " + "\n  ".join(faults))
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("chromium")
    ap.add_argument("page", nargs="?")
    ap.add_argument("shot", nargs="?")
    ap.add_argument("--min-plots", type=int, default=1)
    ap.add_argument("--min-images", type=int, default=1)
    ap.add_argument("--self-test", metavar="DIR", help="break a copy of PAGE in DIR and expect the check to fail")
    a = ap.parse_args()
    if a.self_test:
        return self_test(a.chromium, a.self_test, a.page)
    if not a.page or not a.shot:
        ap.error("PAGE and SCREENSHOT are required")
    os.makedirs(os.path.dirname(os.path.abspath(a.shot)), exist_ok=True)
    faults, attrs = check(a.chromium, a.page, a.shot, a.min_plots, a.min_images)
    if faults:
        print(f"{a.page}: FAILED\n  " + "\n  ".join(faults))
        return 1
    print(f"{a.page}: renders: {attrs['data-images-ok']} pictures decoded, {attrs['data-plots-drawn']} plots,"
          f" no script errors; screenshot {a.shot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
