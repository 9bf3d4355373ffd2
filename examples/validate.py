"""Validates a CloudFormation template with the CEL engine and prints the report.

    python3 examples/validate.py [TEMPLATE] [--json]

One line per finding, most severe first:

    stack.yaml:20:7: ERROR E3012 Property 'QueueName' ...

then a summary line. With --json the whole report record is printed as JSON.
"""

import argparse
import base64
import dataclasses
import enum
import json
import os
import sys

import stackvet

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample-template.yaml")


def as_json(value):
    """The report's records as plain JSON values (enumerations by name)."""
    if dataclasses.is_dataclass(value):
        return {f.name: as_json(getattr(value, f.name)) for f in dataclasses.fields(value)}
    if isinstance(value, enum.Enum):
        return value.name
    if isinstance(value, dict):
        return {k: as_json(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [as_json(v) for v in value]
    if isinstance(value, bytes):
        return base64.b64encode(value).decode("ascii")
    return value


def finding_line(path, d):
    where = f"{path}:{d.start_line}:{d.start_column}" if d.start_line is not None else path
    return f"{where}: {d.severity.name} {d.rule_id} {d.message}"


def summary_line(report):
    c = report.metadata.counts
    return (f"{report.status.name}: {len(report.diagnostics)} findings "
            f"({c.fatal} fatal, {c.errors} errors, {c.warnings} warnings, {c.informational} info) "
            f"in {report.metadata.resources_scanned} resources, {report.performance.validate_total.duration_ms:.1f} ms")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Validate a CloudFormation template with the CEL engine.")
    parser.add_argument("template", nargs="?", default=SAMPLE, help="template file (default: the sample template)")
    parser.add_argument("--json", action="store_true", help="print the report record as JSON")
    args = parser.parse_args(argv)
    try:
        with open(args.template, "rb") as f:
            template = f.read()
    except OSError as e:
        print(f"cannot read {args.template}: {e.strerror}", file=sys.stderr)
        return 2

    with stackvet.CelEngine() as engine:
        report = engine.validate_template(template, stackvet.ValidateConfig(), args.template)

    if args.json:
        print(json.dumps(as_json(report), indent=2))
        return 0
    # The library sorts most severe first; the sort keeps that order within a severity.
    for d in sorted(report.diagnostics, key=lambda d: -d.severity):
        print(finding_line(args.template, d))
    print(summary_line(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
