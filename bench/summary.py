#!/usr/bin/env python3
"""Summary of a ./run bench session: for every benchmark program, the table
it prints after its benchmarks (the ratios against the peers measured in
the same run), cut from its console log.

    summary.py RESULTS_DIR        RESULTS_DIR holds NAME.log and NAME.json per program

A program's own table is whatever it prints after the last row of its
benchmarks (the rows are found by the names its JSON lists). A program with
no such table gets its medians listed instead.
"""
import json
import os
import re
import sys

ANSI = re.compile(r"\x1b\[[0-9;]*m")


def benchmark_names(json_path):
    try:
        with open(json_path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return [], []
    names, medians = [], []
    for b in data.get("benchmarks", []):
        names.append(b.get("name", ""))
        if b.get("aggregate_name") == "median" and not b.get("error_occurred"):
            medians.append((b.get("run_name", b.get("name", "")), b.get("real_time"), b.get("time_unit", "")))
    return [n for n in names if n], medians


def table_after_benchmarks(log_path, names):
    with open(log_path, errors="replace") as f:
        lines = [ANSI.sub("", l) for l in f.read().splitlines()]
    last = -1
    for i, line in enumerate(lines):
        if any(line.startswith(n) for n in names):
            last = i
    return [l for l in lines[last + 1:] if l.strip()] if last >= 0 else []


def machines(results, programs):
    """The processor and XNNPACK instruction set lines the programs' JSON
    contexts carry (bench/Machine.h), each distinct one once."""
    seen = []
    for name in programs:
        try:
            with open(os.path.join(results, name + ".json")) as f:
                context = json.load(f).get("context", {})
        except (OSError, ValueError):
            continue
        line = (context.get("processor"), context.get("xnnpack_isa"))
        if line[0] and line not in seen:
            seen.append(line)
    return seen


def main():
    results = sys.argv[1]
    programs = sorted(f[:-4] for f in os.listdir(results) if f.endswith(".log"))
    for processor, isa in machines(results, programs):
        print(f"processor: {processor}; XNNPACK f32 kernels: {isa}")
    print()
    for name in programs:
        names, medians = benchmark_names(os.path.join(results, name + ".json"))
        print(f"== {name}")
        if not names:
            print("   (no results: see " + os.path.join(results, name + ".log") + ")")
            continue
        table = table_after_benchmarks(os.path.join(results, name + ".log"), names)
        if table:
            print("\n".join(table))
        else:
            for run, t, unit in medians:
                print(f"{run:<60} {t:12.1f} {unit}")
        print()


if __name__ == "__main__":
    main()
