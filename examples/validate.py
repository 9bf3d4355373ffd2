"""Validates a CloudFormation template with the CEL engine and prints the report.

    python3 examples/validate.py [TEMPLATE] [--json]

One line per finding, most severe first:

    stack.yaml:20:7: ERROR E3012 Property 'QueueName' ...

then a summary line:

    16 findings (2 fatal, 3 errors, 4 warnings, 7 info) in 3 resources, 0.8 ms; run status OK

With --json the whole report record is printed as JSON. The exit status is 1
when the report holds a finding of severity ERROR or FATAL, 0 otherwise (2
when the template cannot be read), so a CI step fails on such a template.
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
    """The counts, then the run status, which says whether the analysis ran to
    the end (OK, ANALYSIS_INCOMPLETE) or the template could not be read
    (ERROR): it is no verdict on the template."""
    c = report.metadata.counts
    return (f"{len(report.diagnostics)} findings "
            f"({c.fatal} fatal, {c.errors} errors, {c.warnings} warnings, {c.informational} info) "
            f"in {report.metadata.resources_scanned} resources, {report.performance.validate_total.duration_ms:.1f} ms; "
            f"run status {report.status.name}")


def exit_status(report):
    """1 when a finding is an error or fatal, as linters in CI pipelines do."""
    return 1 if any(d.severity >= stackvet.Severity.ERROR for d in report.diagnostics) else 0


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
        return exit_status(report)
    # The library sorts most severe first; the sort keeps that order within a severity.
    for d in sorted(report.diagnostics, key=lambda d: -d.severity):
        print(finding_line(args.template, d))
    print(summary_line(report))
    return exit_status(report)


if __name__ == "__main__":
    sys.exit(main())
