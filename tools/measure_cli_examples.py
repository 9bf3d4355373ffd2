#!/usr/bin/env python3
"""Measures how many example commands of the AWS CLI's documentation the
library validates.

Reads the example commands of an installed AWS CLI (its awscli/examples
folder: one .rst file per command), turns each command line into the API
request the CLI would send (with the CLI's own argument parsing, stopped
before any request leaves the process), and validates each request with
validate_aws_cli_command of the library given. Commands whose arguments the
CLI cannot parse here (files to read, placeholders, customised commands
without an API request) are counted apart. Prints counts by operation kind
and status, and the commonest skip reasons.

Not part of the build or the tests: it needs the awscli package, which the
build never installs.

Usage: tools/measure_cli_examples.py --library build/bindings/libstackvet.so
       [--examples DIR] [--reasons N] [--json OUT]
"""

import argparse
import collections
import contextlib
import io
import json
import os
import re
import shlex
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def example_commands(examples):
    """(file, argv) of every `aws ...` command in the example files, in file
    order; continuation lines joined."""
    for service in sorted(os.listdir(examples)):
        sdir = os.path.join(examples, service)
        if not os.path.isdir(sdir):
            continue
        for name in sorted(os.listdir(sdir)):
            if not name.endswith(".rst"):
                continue
            path = os.path.join(sdir, name)
            lines = open(path, encoding="utf-8").read().splitlines()
            i = 0
            while i < len(lines):
                line = lines[i].strip()
                if not line.startswith("aws "):
                    i += 1
                    continue
                text = line
                while text.endswith("\\") and i + 1 < len(lines):
                    i += 1
                    text = text[:-1] + " " + lines[i].strip()
                i += 1
                try:
                    argv = shlex.split(text)
                except ValueError:
                    argv = None
                yield os.path.relpath(path, examples), argv


class Captured(Exception):
    pass


def cli_requests(examples):
    """(file, argv, request or None): request = (service, operation, params)."""
    for var, value in (("AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"), ("AWS_SECRET_ACCESS_KEY", "example"),
                       ("AWS_DEFAULT_REGION", "us-east-1"), ("AWS_CONFIG_FILE", os.devnull),
                       ("AWS_SHARED_CREDENTIALS_FILE", os.devnull), ("AWS_PAGER", "")):
        os.environ[var] = value
    from awscli.clidriver import create_clidriver
    got = {}

    def capture(params, model, **_):
        got["request"] = (model.service_model.service_name, model.name, params)
        raise Captured()

    folder = driver = None
    for path, argv in example_commands(examples):
        got.clear()
        # A fresh driver per service: some customised commands leave a
        # driver unable to parse later ones.
        if path.split(os.sep)[0] != folder:
            folder = path.split(os.sep)[0]
            driver = create_clidriver()
            driver.session.register("before-parameter-build", capture)
        if argv:
            with contextlib.redirect_stderr(io.StringIO()), contextlib.redirect_stdout(io.StringIO()):
                try:
                    driver.main(argv[1:])
                except (Captured, SystemExit, Exception):
                    pass
        yield path, argv, got.get("request")


def to_value(stackvet, v):
    V = stackvet.AwsCliValue
    if v is None:
        return V.NULL()
    if isinstance(v, bool):
        return V.BOOLEAN(v)
    if isinstance(v, int):
        return V.INTEGER(v) if -2 ** 63 <= v < 2 ** 63 else V.UNSIGNED_INTEGER(v)
    if isinstance(v, float):
        return V.NUMBER(v)
    if isinstance(v, str):
        return V.STRING(v)
    if isinstance(v, (bytes, bytearray)):
        return V.BYTES(bytes(v))
    if isinstance(v, (list, tuple)):
        return V.ARRAY([to_value(stackvet, x) for x in v])
    if isinstance(v, dict):
        return V.OBJECT({str(k): to_value(stackvet, x) for k, x in v.items()})
    return V.UNSUPPORTED(type(v).__name__)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--library", required=True, help="path of libstackvet.so")
    ap.add_argument("--examples", help="the AWS CLI's examples folder (default: the installed awscli's)")
    ap.add_argument("--reasons", type=int, default=15, help="how many skip reasons to print")
    ap.add_argument("--json", help="write every command's result to this file")
    args = ap.parse_args()
    os.environ["STACKVET_LIBRARY"] = os.path.abspath(args.library)
    sys.path.insert(0, os.path.join(ROOT, "python"))
    import stackvet
    examples = args.examples
    if not examples:
        import awscli
        examples = os.path.join(os.path.dirname(awscli.__file__), "examples")

    totals = collections.Counter()
    kinds = collections.Counter()
    reasons = collections.Counter()
    rows = []
    with stackvet.CelEngine() as engine:
        for path, argv, request in cli_requests(examples):
            totals["commands"] += 1
            if request is None:
                totals["not parsed"] += 1
                rows.append({"file": path, "parsed": False})
                continue
            service, operation, params = request
            result = engine.validate_aws_cli_command(stackvet.AwsCliCommandContext(
                service_name=service, operation_name=operation,
                parameters={k: to_value(stackvet, v) for k, v in params.items()}))
            kind = result.operation_kind.name
            status = result.status.name
            kinds[(kind, status)] += 1
            findings = [d.rule_id for d in result.report.diagnostics] if result.report else []
            if status == "SKIPPED" and kind in ("CLOUD_FORMATION_CREATE", "CLOUD_FORMATION_UPDATE"):
                # Parameter names and values vary; the reason's shape is what counts.
                reasons[re.sub(r"'[^']*'", "'…'", result.reason)] += 1
            rows.append({"file": path, "service": service, "operation": operation, "kind": kind,
                         "status": status, "reason": result.reason, "findings": findings})
    parsed = totals["commands"] - totals["not parsed"]
    print("%d example commands, %d parsed into API requests (%d not: files to read, placeholders, "
          "commands without a request)" % (totals["commands"], parsed, totals["not parsed"]))
    for (kind, status), n in sorted(kinds.items()):
        print("  %-24s %-9s %5d" % (kind, status, n))
    catalogued = sum(n for (k, _), n in kinds.items() if k in ("CLOUD_FORMATION_CREATE", "CLOUD_FORMATION_UPDATE"))
    validated = sum(n for (k, s), n in kinds.items()
                    if k in ("CLOUD_FORMATION_CREATE", "CLOUD_FORMATION_UPDATE") and s == "VALIDATED")
    print("create and update commands: %d, validated %d (%.0f%%); validated among all parsed: %.0f%%"
          % (catalogued, validated, 100.0 * validated / max(catalogued, 1),
             100.0 * sum(n for (_, s), n in kinds.items() if s == "VALIDATED") / max(parsed, 1)))
    print("commonest reasons for skipping a create or update command:")
    for reason, n in reasons.most_common(args.reasons):
        print("  %5d  %s" % (n, reason))
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
