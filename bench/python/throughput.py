#!/usr/bin/env python3
"""Throughput of a long-lived host: every template of a directory (default:
the 181 real templates of ../shared/realworld/regression/templates), PASSES
times (default 10) in one process, each template through one CelEngine and
one RegoEngine made once:

    python3 bench/python/throughput.py [--passes 10] [--dir DIR] [--runs 1] [--core N]

Each run is a fresh interpreter (pinned to one core with --core); prints per
run the calls per second over all passes (wall time), the CPU time per call
(user and system: steadier than wall time on a shared machine), the mean and
the slowest pass, the minor page faults per call and VmRSS / VmHWM at the
end, then the medians over the runs. Needs STACKVET_LIBRARY and PYTHONPATH set for the library and
package to measure. Not part of the tests.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DIR = os.path.join(HERE, "..", "..", "..", "shared", "realworld", "regression", "templates")

CHILD = r"""
import json, os, resource, sys, time
import stackvet
from stackvet import ValidateConfig

def vm():
    d = {}
    for line in open("/proc/self/status"):
        k = line.split(":")[0]
        if k in ("VmRSS", "VmHWM"):
            d[k] = int(line.split()[1]) // 1024
    return d

passes, root = int(sys.argv[1]), sys.argv[2]
paths = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs
               if f.endswith((".yaml", ".yml", ".json", ".template")))
texts = [open(p, "rb").read() for p in paths]
engines = [stackvet.CelEngine(), stackvet.RegoEngine()]
config = ValidateConfig()
calls, pass_seconds = 0, []
def usage():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_minflt, u.ru_utime + u.ru_stime

faults, cpu = usage()
start = time.perf_counter()
for _ in range(passes):
    t0 = time.perf_counter()
    for text in texts:
        for e in engines:
            try:
                e.validate_template(text, config, "t")
            except stackvet.ValidationError:
                pass
            calls += 1
    pass_seconds.append(time.perf_counter() - t0)
total = time.perf_counter() - start
faults_end, cpu_end = usage()
faults, cpu = faults_end - faults, cpu_end - cpu
print("RESULT " + json.dumps(dict(templates=len(texts), calls=calls, seconds=total, calls_per_s=calls / total,
                                  cpu_ms_per_call=cpu * 1000 / calls,
                                  mean_pass=sum(pass_seconds) / passes, slowest_pass=max(pass_seconds),
                                  faults_per_call=faults / calls, **vm())))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--passes", type=int, default=10)
    parser.add_argument("--dir", default=DEFAULT_DIR)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--core", type=int)
    args = parser.parse_args()
    results = []
    for i in range(args.runs):
        command = [sys.executable, "-c", CHILD, str(args.passes), os.path.abspath(args.dir)]
        if args.core is not None:
            command = ["taskset", "-c", str(args.core)] + command
        proc = subprocess.run(command, capture_output=True, text=True)
        lines = [line for line in proc.stdout.splitlines() if line.startswith("RESULT ")]
        if proc.returncode != 0 or not lines:
            print(f"run {i + 1}: failed (exit {proc.returncode}): {proc.stderr[-500:]}", flush=True)
            return 1
        r = json.loads(lines[0][7:])
        results.append(r)
        print(f"run {i + 1}: {r['templates']} templates, {r['calls']} calls in {r['seconds']:.1f} s: "
              f"{r['calls_per_s']:.1f} calls/s, {r['cpu_ms_per_call']:.1f} ms of CPU a call, "
              f"pass mean {r['mean_pass']:.1f} s, slowest {r['slowest_pass']:.1f} s, "
              f"{r['faults_per_call']:.0f} minor faults/call, VmRSS at end {r['VmRSS']} MiB, "
              f"VmHWM {r['VmHWM']} MiB", flush=True)
    if len(results) > 1:
        med = {k: statistics.median(r[k] for r in results)
               for k in ("calls_per_s", "cpu_ms_per_call", "faults_per_call", "VmRSS", "VmHWM")}
        print(f"median of {len(results)} runs: {med['calls_per_s']:.1f} calls/s, "
              f"{med['cpu_ms_per_call']:.1f} ms of CPU a call, {med['faults_per_call']:.0f} minor faults/call, "
              f"VmRSS at end {med['VmRSS']:.0f} MiB, "
              f"VmHWM {med['VmHWM']:.0f} MiB", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
