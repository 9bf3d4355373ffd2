#!/usr/bin/env python3
"""Time and peak memory of validate_template through the stackvet package on
a large template, in a fresh interpreter per run (the counterpart of
bench/pipeline/template_peak, with the report projected, written, crossed
and decoded into the package's records):

    python3 bench/python/template_peak.py [--build build-bench] cel|rego MIB [MIB ...]

The template is the one template_peak writes: resources without properties
(topics) up to MIB mebibytes of JSON. Prints, per size, the resources, the
call's wall time, the findings, and the peak resident memory the call added
over the interpreter before it, also as a multiple of the template's size.
Not part of the tests.
"""

import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

CHILD = r"""
import resource, sys, time
import stackvet
engine_name, size = sys.argv[1], float(sys.argv[2])
limit = int(size * 1024 * 1024)
parts, n, length = [], 0, 0
head, tail = '{"AWSTemplateFormatVersion": "2010-09-09",\n"Resources": {\n', '\n}}\n'
length = len(head) + len(tail)
while True:
    item = ('%s"R%07d": {"Type": "AWS::SNS::Topic"}' % (",\n" if n else "", n))
    if length + len(item) + 4 > limit:
        break
    parts.append(item)
    length += len(item)
    n += 1
text = (head + "".join(parts) + tail).encode()
del parts
Engine = stackvet.CelEngine if engine_name == "cel" else stackvet.RegoEngine
with Engine() as engine:
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    report = engine.validate_template(text, stackvet.ValidateConfig(), "big.json")
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    added = (after - before) * 1024
    print("%s %.2f MiB, %d resources: %.1f s, %d findings, status %s; peak RSS %.0f MiB, added by the call "
          "%.0f MiB (%.0fx the text)" % (engine_name, len(text) / 1048576, n, wall, len(report.diagnostics),
                                          report.status.name, after / 1024, added / 1048576, added / len(text)))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("engine", choices=["cel", "rego"])
    parser.add_argument("sizes", nargs="+")
    args = parser.parse_args()
    env = dict(os.environ)
    env.setdefault("STACKVET_LIBRARY", os.path.join(args.build, "bindings", "libstackvet.so"))
    env["PYTHONPATH"] = os.path.join(ROOT, "python") + os.pathsep + env.get("PYTHONPATH", "")
    for size in args.sizes:
        subprocess.run([sys.executable, "-c", CHILD, args.engine, size], check=False, env=env)


if __name__ == "__main__":
    main()
