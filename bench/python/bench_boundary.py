#!/usr/bin/env python3
"""What the Python boundary adds to validate_template: the CEL engine's
validate_template on the 2,000-resource benchmark template through the
stackvet package, against the same call in C++ (bench_boundary).

    python3 bench/python/bench_boundary.py [--build build] [--runs 15]

Prints the median and minimum milliseconds of each and the boundary's share.
Run it on a quiet machine; it is not part of the tests.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def cpp_figures(build, repetitions):
    out = subprocess.run([os.path.join(build, "bench", "python", "bench_boundary"), "--benchmark_format=json",
                          f"--benchmark_repetitions={repetitions}", "--benchmark_min_time=0.5"],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            times.setdefault(b["run_name"], []).append(b["real_time"])
    return times


def python_times(template, runs):
    import stackvet
    times = []
    with stackvet.CelEngine() as engine:
        engine.validate_template(template, stackvet.ValidateConfig(), "bench.json")  # first-use tables
        for _ in range(runs):
            start = time.perf_counter()
            report = engine.validate_template(template, stackvet.ValidateConfig(), "bench.json")
            times.append((time.perf_counter() - start) * 1000.0)
    return times, len(report.diagnostics)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()
    os.environ.setdefault("STACKVET_LIBRARY", os.path.join(args.build, "bindings", "libstackvet.so"))
    sys.path.insert(0, os.path.join(ROOT, "python"))

    template = subprocess.run([os.path.join(args.build, "bench", "python", "write_bench_template"), "2000"],
                              check=True, capture_output=True).stdout
    py, findings = python_times(template, args.runs)
    cpp = cpp_figures(args.build, max(3, args.runs // 3))
    direct = cpp["BM_ValidateTemplateJson"]
    written = cpp["BM_ValidateTemplateJsonWithReportWritten"]

    def row(name, values):
        print(f"{name:<44} median {statistics.median(values):9.1f} ms   min {min(values):9.1f} ms")

    print(f"2,000-resource template, {len(template):,} bytes, {findings} findings")
    row("C++ validate_template", direct)
    row("C++ validate_template + report written", written)
    row("Python CelEngine.validate_template", py)
    share = (statistics.median(py) / statistics.median(direct) - 1.0) * 100.0
    share_min = (min(py) / min(direct) - 1.0) * 100.0
    print(f"boundary adds {share:.1f}% (medians), {share_min:.1f}% (minima); target under 10%")


if __name__ == "__main__":
    main()
