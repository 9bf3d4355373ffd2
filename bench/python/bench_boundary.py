#!/usr/bin/env python3
"""What the Python boundary adds to validate_template: the CEL engine's
validate_template on the 2,000-resource benchmark template through the
stackvet package, against the same call in C++ (bench_boundary).

    python3 bench/python/bench_boundary.py [--build build] [--runs 15]

Prints the median and minimum milliseconds of each, and the boundary's share
measured two ways: Python's time against the C++ benchmark's (separate runs,
so sensitive to load), and within each Python call, the call's wall time
against the validation run's own validate_total from the report (paired, so
robust to load): everything outside the run is what the boundary adds
(reading the arguments, projecting and writing the report, ctypes, decoding).
Not part of the tests.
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
            times.setdefault(b["run_name"].split("/")[0], []).append(b["real_time"])
    return times


def python_times(template, runs):
    import stackvet
    times, shares = [], []
    with stackvet.CelEngine() as engine:
        engine.validate_template(template, stackvet.ValidateConfig(), "bench.json")  # first-use tables
        for _ in range(runs):
            start = time.perf_counter()
            report = engine.validate_template(template, stackvet.ValidateConfig(), "bench.json")
            wall = (time.perf_counter() - start) * 1000.0
            times.append(wall)
            inside = report.performance.validate_total.duration_ms
            shares.append((wall - inside) / inside * 100.0)
        # The same call with the report's bytes left undecoded: what the entry
        # point and ctypes add, without the package's decoding.
        from stackvet import _wire, objects
        config = _wire.encode(stackvet.ValidateConfig, stackvet.ValidateConfig())
        raw_shares, decode_ms = [], []
        for _ in range(runs):
            start = time.perf_counter()
            data = engine._buffer_method("validate_template", objects._bytes_arg(template), config, b"bench.json")
            wall = (time.perf_counter() - start) * 1000.0
            start = time.perf_counter()
            report = _wire.decode(stackvet.ValidationReport, data)
            decode_ms.append((time.perf_counter() - start) * 1000.0)
            inside = report.performance.validate_total.duration_ms
            raw_shares.append((wall - inside) / inside * 100.0)
    return times, shares, raw_shares, decode_ms, len(report.diagnostics), len(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()
    os.environ.setdefault("STACKVET_LIBRARY", os.path.join(args.build, "bindings", "libstackvet.so"))
    sys.path.insert(0, os.path.join(ROOT, "python"))

    template = subprocess.run([os.path.join(args.build, "bench", "python", "write_bench_template"), "2000"],
                              check=True, capture_output=True).stdout
    py, shares, raw_shares, decode_ms, findings, report_bytes = python_times(template, args.runs)
    cpp = cpp_figures(args.build, max(3, args.runs // 3))
    direct = cpp["BM_ValidateTemplateJson"]
    written = cpp["BM_ValidateTemplateJsonWithReportWritten"]

    def row(name, values):
        print(f"{name:<44} median {statistics.median(values):9.1f} ms   min {min(values):9.1f} ms")

    print(f"2,000-resource template, {len(template):,} bytes, {findings} findings, report {report_bytes:,} bytes")
    row("C++ validate_template", direct)
    row("C++ validate_template + report written", written)
    row("Python CelEngine.validate_template", py)
    share = (statistics.median(py) / statistics.median(direct) - 1.0) * 100.0
    share_min = (min(py) / min(direct) - 1.0) * 100.0
    print(f"Python against C++: {share:.1f}% (medians), {share_min:.1f}% (minima)")
    print(f"boundary within each Python call: median {statistics.median(shares):.1f}%, "
          f"min {min(shares):.1f}%, max {max(shares):.1f}% of the validation run; target under 10%")
    print(f"  of which the call without decoding: median {statistics.median(raw_shares):.1f}%, "
          f"min {min(raw_shares):.1f}%; decoding the report in Python: median {statistics.median(decode_ms):.1f} ms")


if __name__ == "__main__":
    main()
