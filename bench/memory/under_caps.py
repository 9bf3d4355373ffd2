#!/usr/bin/env python3
"""Runs templates through the stackvet package under address-space caps and
checks that every call ends with a report or a clean error, never a signal:

    python3 bench/memory/under_caps.py [--caps 300,500,1000] [--repeat 5] [--jobs 4] FILE [FILE ...]

Each file runs alone, then all of them in a row in one process, with each
engine (cel, rego), under each cap (MB, `prlimit --as`), `repeat` times. A
generated template with many faulty resources (about 6 MB) joins the files
(--no-many leaves it out). Prints one line per process run: the outcome of
each call with the process's VmRSS / VmSize (MiB) before and after it; a
process that ends by a signal is reported and makes the exit status 1.
Not part of the tests. Needs STACKVET_LIBRARY and PYTHONPATH set for the
built library and package.
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

CHILD = r"""
import json, sys
import stackvet

def vm():
    d = {}
    for line in open("/proc/self/status"):
        k = line.split(":")[0]
        if k in ("VmSize", "VmRSS"):
            d[k] = int(line.split()[1]) // 1024
    return d

engine = {"cel": stackvet.CelEngine, "rego": stackvet.RegoEngine}[sys.argv[1]]()
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    before = vm()
    try:
        report = engine.validate_template(data, stackvet.ValidateConfig(), path)
        outcome = "%s %d %s" % (report.status.name, len(report.diagnostics),
                                ",".join(b.kind for b in report.metadata.budget_exhaustions or []))
        del report
    except Exception as e:
        outcome = "%s: %s" % (type(e).__name__, str(e)[:80])
    print(json.dumps({"file": path.split("/")[-1], "outcome": outcome, "before": before, "after": vm()}), flush=True)
"""


def many_faults_template(path, resources=20000):
    """Queues with unknown properties: about 6 faults each."""
    res = {}
    for i in range(resources):
        res["Queue%05d" % i] = {"Type": "AWS::SQS::Queue", "Properties": {
            "BogusOne": "value-%d" % i, "BogusTwo": i, "DelaySeconds": 99999, "MessageRetentionPeriod": 5,
            "VisibilityTimeout": 999999, "QueueName": "queue-name-for-resource-number-%d-padding-text" % i,
            "MaximumMessageSize": 10}}
    with open(path, "w") as f:
        json.dump({"AWSTemplateFormatVersion": "2010-09-09", "Resources": res}, f, indent=1)


def run(cap_mb, engine, files):
    proc = subprocess.run(["prlimit", "--as=%d" % (cap_mb * 1000 * 1000), sys.executable, "-c", CHILD, engine] + files,
                          capture_output=True, text=True)
    calls = [json.loads(line) for line in proc.stdout.splitlines() if line.startswith("{")]
    return cap_mb, engine, files, proc.returncode, calls, proc.stderr[-300:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--caps", default="300,500,1000")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--engines", default="cel,rego")
    parser.add_argument("--no-many", action="store_true")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        files = [os.path.abspath(f) for f in args.files]
        if not args.no_many:
            many = os.path.join(tmp, "many-faults.json")
            many_faults_template(many)
            files.append(many)
        groups = [[f] for f in files] + ([files] if len(files) > 1 else [])
        jobs = [(int(cap), engine, group) for cap in args.caps.split(",") for engine in args.engines.split(",")
                for group in groups for _ in range(args.repeat)]
        signals = 0
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for cap, engine, group, rc, calls, err in pool.map(lambda j: run(*j), jobs):
                names = "+".join(os.path.basename(f) for f in group) if len(group) < 3 else "%d in a row" % len(group)
                if rc < 0:
                    signals += 1
                status = "SIGNAL %d" % -rc if rc < 0 else ("exit %d" % rc if rc else "ok")
                print("%4d MB %-4s %-40s %s" % (cap, engine, names[:40], status))
                for c in calls:
                    print("      %-40s %-70s RSS %4d -> %4d  Size %4d -> %4d" % (
                        c["file"][:40], c["outcome"][:70], c["before"]["VmRSS"], c["after"]["VmRSS"],
                        c["before"]["VmSize"], c["after"]["VmSize"]))
                if rc and rc > 0:
                    print("      " + err.replace("\n", "\n      "))
        print("%d runs, %d ended by a signal" % (len(jobs), signals))
        return 1 if signals else 0


if __name__ == "__main__":
    sys.exit(main())
