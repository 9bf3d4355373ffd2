"""What a Python user pays in a fresh process: import the package, build a
CEL engine (built-in rules; the Rego engine with its policy library when the
argument is "rego") and validate a template of one resource through the
public API, then print the number of findings. bench_cold_start runs this
script in a fresh interpreter again and again."""

import sys

import stackvet

TEMPLATE = b"""AWSTemplateFormatVersion: '2010-09-09'
Resources:
  Bucket:
    Type: AWS::S3::Bucket
    Properties:
      BucketName: my-bucket
      VersioningConfiguration:
        Status: Enabled
"""

if sys.argv[1:] == ["rego"]:
    engine = stackvet.RegoEngine(stackvet.EngineConfig())
else:
    engine = stackvet.CelEngine(stackvet.EngineConfig())
report = engine.validate_template(TEMPLATE, stackvet.ValidateConfig(), "t.yaml")
print(f"{len(report.diagnostics)} findings")
