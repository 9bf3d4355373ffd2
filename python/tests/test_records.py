"""Every record through the library: what the package encodes the library
reads (and writes back byte for byte), and what the library writes the
package decodes."""

import unittest

from stackvet import (AdditionalSchemaSource, AwsCliCommandContext, AwsCliCommandValidation,
                      AwsCliCommandValidationStatus, AwsCliOperationKind, AwsCliTemplateSource, AwsCliValue,
                      CompositeEngineConfig, DetailLevel, DiagnosticModel, EngineConfig, Entity, EntityType,
                      ExternalRuleSource, IdRange, InternalError, LogicalIdFilter, PerformanceMetrics, Phase,
                      PhaseMetric, PseudoParameterOverrides, RefKind, ResolvedValue, ReportStatus, ResourceIdFilter,
                      ResourceTypeFilter, RuleFilterConfig, RuleInfo, RuleOrigin, SchemaValidatorConfig,
                      ServiceFilter, Severity, SourceSpan, ValidateConfig, ValidationError, ValidationReport)
from stackvet import aws_cli as stackvet_aws_cli
from stackvet import model as m
from stackvet._wire import BYTES, TEXT, Opt, Seq, decode, encode
from stackvet.model import RESOLVED_VALUE

from support import Echo


def full_filter(tag):
    return RuleFilterConfig(
        ids=["E3012", tag], categories=["Best Practice"], id_ranges=[IdRange(prefix="W", start=3000, end=3999)],
        id_patterns=["^E30[0-9]{2}$"],
        resource_ids=[ResourceIdFilter(resource_id="Bucket"), ResourceIdFilter(rule_id="E3012", resource_id="Q")],
        logical_ids=[LogicalIdFilter(rule_id="W2001", logical_id="Env", entity_type=EntityType.PARAMETER),
                     LogicalIdFilter(logical_id="Out")],
        resource_types=[ResourceTypeFilter(resource_type="AWS::S3::Bucket")],
        services=[ServiceFilter(rule_id="E3012", service="AWS::SQS")])


SCHEMAS = SchemaValidatorConfig(additional_schemas=[
    AdditionalSchemaSource(schema='{"typeName":"A::B::C"}'), AdditionalSchemaSource(type_name="X::Y::Z", schema="{}")])


class InputRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.echo = Echo()

    def assert_echoed(self, name, record_type, value):
        data = encode(record_type, value)
        self.assertEqual(self.echo.echo(name, data), data)

    def test_every_field_is_read_as_written(self):
        self.assert_echoed("validate_config", ValidateConfig, ValidateConfig())
        self.assert_echoed("validate_config", ValidateConfig, ValidateConfig(
            include=full_filter("include"), exclude=full_filter("exclude"), detail_level=DetailLevel.STANDARD,
            severity_level=Severity.WARN, parameter_overrides={"Env": "prod", "Size": "3"},
            pseudo_parameter_overrides=PseudoParameterOverrides(
                account_id="123456789012", notification_arns="arn:a,arn:b", partition="aws-cn",
                region="cn-north-1", stack_id="stack/id", stack_name="app", url_suffix=""),
            strict=True, disable_builtin_rules=False))
        self.assert_echoed("engine_config", EngineConfig, EngineConfig())
        self.assert_echoed("engine_config", EngineConfig, EngineConfig(
            custom_rules=[ExternalRuleSource(name="rules.json", content='{"rules":[]}')],
            guard_rules=[ExternalRuleSource(name="g.guard", content="rule r { }")], schema_validator_config=SCHEMAS))
        self.assert_echoed("composite_engine_config", CompositeEngineConfig, CompositeEngineConfig(
            rego_rules=[ExternalRuleSource(name="p.rego", content="package p")],
            cel_rules=[ExternalRuleSource(name="c.json", content="[]")], schema_validator_config=SCHEMAS))
        self.assert_echoed("schema_validator_config", SchemaValidatorConfig, SCHEMAS)
        self.assert_echoed("template", BYTES, b"\xff\x00Resources: {}")
        self.assert_echoed("optional_text_argument", Opt(TEXT), "eu-west-1")
        self.assert_echoed("optional_text_argument", Opt(TEXT), None)
        self.assertEqual(self.echo.echo("text_argument", "tëmplate.yaml".encode()), "tëmplate.yaml".encode())

    def test_aws_cli_command_context(self):
        V = AwsCliValue
        context = AwsCliCommandContext(
            service_name="cloudformation", operation_name="CreateStack", service_prefix="cloudformation",
            http_method="POST", is_read_only=False, parameters={
                "n": V.NULL(), "b": V.BOOLEAN(True), "i": V.INTEGER(-(2**63)), "u": V.UNSIGNED_INTEGER(2**64 - 1),
                "f": V.NUMBER(-0.5), "s": V.STRING("ü"), "t": V.BYTES(b"\xff\xfe"),
                "a": V.ARRAY([V.ARRAY([]), V.OBJECT({})]), "o": V.OBJECT({"k": V.UNSUPPORTED("Set")}),
            })
        self.assert_echoed("aws_cli_command_context", AwsCliCommandContext, context)

    def test_validation_options_take_their_defaults(self):
        filled = decode_config(self.echo.echo("validation_options", encode(ValidateConfig, ValidateConfig())))
        self.assertEqual(filled.detail_level, DetailLevel.DETAILED)
        self.assertEqual(filled.severity_level, Severity.INFO)
        self.assertIs(filled.strict, False)
        self.assertIs(filled.disable_builtin_rules, False)
        given = ValidateConfig(detail_level=DetailLevel.STANDARD, severity_level=Severity.ERROR, strict=True,
                               parameter_overrides={"A": "1"})
        filled = decode_config(self.echo.echo("validation_options", encode(ValidateConfig, given)))
        self.assertEqual((filled.detail_level, filled.severity_level, filled.strict, filled.parameter_overrides),
                         (DetailLevel.STANDARD, Severity.ERROR, True, {"A": "1"}))

    def test_arguments_that_cannot_be_read(self):
        config = encode(ValidateConfig, ValidateConfig())
        cases = [
            ("validate_config", config + b"\x00", "config", "junk data left in buffer after lifting (count: 1)"),
            ("validate_config", config[:-1] + b"\x02", "config", "unexpected tag byte for Option"),
            ("validate_config", config[:-1] + b"\x01\x02", "config", "unexpected byte for Boolean"),
            ("validate_config", config[:64] + b"\x01\x00\x00\x00\x03" + config[65:], "config",
             "Invalid DetailLevel enum value: 3"),
            ("validate_config", config[:10], "config", "not enough bytes remaining in buffer (2 < 4)"),
            ("engine_config", b"\x80\x00\x00\x00", "config", "out of range integral type conversion attempted"),
            ("template", b"\x00\x00\x00\x05ab", "template", "not enough bytes remaining in buffer (2 < 5)"),
            ("aws_cli_command_context", b"\x00\x00\x00\x01\xff", "request",
             "invalid utf-8 sequence of 1 bytes from index 0"),
            ("aws_cli_command_context", encode(TEXT, "s") * 2 + b"\x00\x00\x00\x01" + encode(TEXT, "p")
             + b"\x00\x00\x00\x0b", "request", "Invalid AwsCliValue enum value: 11"),
            ("text_argument", b"a\xe2\x82", "file_path", "incomplete utf-8 byte sequence from index 1"),
            ("optional_text_argument", b"\x01\x00\x00\x00\x01\xc3", "region",
             "incomplete utf-8 byte sequence from index 0"),
        ]
        for name, data, argument, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(InternalError) as caught:
                    self.echo.echo(name, data)
                self.assertEqual(str(caught.exception), f"Failed to convert arg '{argument}':\n{message}")

    def test_nesting_of_aws_cli_values_is_capped(self):
        # The package refuses a value nested past the library's limit while it
        # encodes it (in linear time, far beyond the interpreter's recursion
        # limit), with the error the library gives a request nested too deep.
        V = AwsCliValue

        def nested(depth, leaf):
            value = leaf
            for i in range(depth - 1):
                value = V.ARRAY([value]) if i % 2 else V.OBJECT({"k": value})
            return AwsCliCommandContext(service_name="s", operation_name="o", parameters={"a": V.NULL(), "p": value})

        for leaf in (V.NULL(), V.ARRAY([]), V.OBJECT({})):
            with self.subTest(depth=128, leaf=leaf):
                self.assert_echoed("aws_cli_command_context", AwsCliCommandContext, nested(128, leaf))
        for depth in (129, 40000):
            with self.subTest(depth=depth):
                with self.assertRaises(ValidationError) as caught:
                    encode(AwsCliCommandContext, nested(depth, V.NULL()))
                self.assertEqual(caught.exception.msg, "parameter 'p' is nested deeper than 128 levels")
        # The package's limit is the library's: past it the library refuses too.
        codec = stackvet_aws_cli.AWS_CLI_VALUE
        codec.MAX_DEPTH = 129
        try:
            data = encode(AwsCliCommandContext, nested(129, V.NULL()))
        finally:
            del codec.MAX_DEPTH
        with self.assertRaises(InternalError) as caught:
            self.echo.echo("aws_cli_command_context", data)
        self.assertEqual(str(caught.exception),
                         "Failed to convert arg 'request':\nAwsCliValue nested deeper than 128 levels")


def decode_config(data):
    """A ValidateConfig as the library wrote it back (tests only: the package never reads one)."""
    return decode(ValidateConfig, data)


class OutputRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.echo = Echo()

    def test_report_with_every_field(self):
        report = decode(ValidationReport, self.echo.sample(1))
        self.assertEqual(report.file_path, "templates/app.yaml")
        self.assertEqual(report.status, ReportStatus.ANALYSIS_INCOMPLETE)
        self.assertEqual(report.metadata.counts.informational, 4)
        self.assertEqual(report.metadata.severity_level, Severity.DEBUG)
        self.assertTrue(report.metadata.strict)
        self.assertEqual(report.metadata.budget_exhaustions[0].limit, 512)
        self.assertEqual(report.performance, PerformanceMetrics(*(PhaseMetric(t) for t in
                                                                  (0.5, 1.25, 2.0, 3.5, 4.0, 0.125, 11.375))))
        full, minimal = report.diagnostics
        self.assertEqual((full.severity, full.source, full.phase), (Severity.WARN, RuleOrigin.KELD, Phase.LINT))
        self.assertEqual(full.entity, Entity("Bucket", EntityType.RESOURCE, "AWS::S3::Bucket"))
        self.assertEqual((full.start_line, full.start_column, full.end_line, full.end_column), (4, 7, 4, 19))
        self.assertEqual(full.related_resources[0].location, SourceSpan(9, 3, 12, 1))
        self.assertIsNone(full.related_resources[1].resource)
        self.assertEqual(full.condition_scenario, {"IsProd": False, "UseBucket": True})
        self.assertEqual(full.context.actual_value, {
            "null": None, "true": True, "negative": -1, "big": 18446744073709551615.0, "float": 1.5,
            "text": "héllo", "list": [1, "two", []], "empty": {}})
        self.assertIsInstance(full.context.actual_value["big"], float)
        self.assertEqual(full.context.extra, {"allowed": ["a"], "limit": 3})
        self.assertEqual((minimal.rule_id, minimal.source, minimal.entity, minimal.context),
                         ("I3011", RuleOrigin.GUARD, None, None))

    def test_rule_infos_and_schema_validation_result(self):
        rules = decode(Seq(RuleInfo._wire), self.echo.sample(2))
        self.assertEqual(rules, [RuleInfo("E3012", Severity.ERROR, "Schema", "Checks property types", RuleOrigin.SCHEMA),
                                 RuleInfo("custom.rule-1", Severity.FATAL, None, "A caller rule", RuleOrigin.CUSTOM)])
        result = decode(m.PySchemaValidationResult, self.echo.sample(3))
        self.assertEqual(result.metric, PhaseMetric(2.75))
        self.assertEqual(result.diagnostics[0].rule_id, "E3012")

    def test_aws_cli_results(self):
        validated = decode(AwsCliCommandValidation, self.echo.sample(4))
        self.assertEqual(validated.operation_kind, AwsCliOperationKind.CLOUD_FORMATION_CREATE)
        self.assertEqual(validated.status, AwsCliCommandValidationStatus.VALIDATED)
        self.assertEqual(validated.template_source, AwsCliTemplateSource.TEMPLATE_BODY)
        self.assertEqual(validated.template, b'{"Resources":{}}\xff\x00')
        self.assertEqual(validated.report.file_path, "templates/app.yaml")
        skipped = decode(AwsCliCommandValidation, self.echo.sample(5))
        self.assertEqual(skipped, AwsCliCommandValidation(AwsCliOperationKind.READ_ONLY,
                                                          AwsCliCommandValidationStatus.SKIPPED, None, [],
                                                          "read-only operation", None, None))

    def test_resolved_values(self):
        RV = ResolvedValue
        value = decode(RESOLVED_VALUE, self.echo.sample(6))
        self.assertEqual(value.condition, "IsProd")
        self.assertEqual(value.if_false, RV.ENUM_VALUE([RV.CONCRETE("dev"), RV.CONCRETE("prod")]))
        items = value.if_true.items
        self.assertEqual(items[1:5], [RV.REFERENCE("Bucket", RefKind.REF()), RV.REFERENCE("Role", RefKind.GET_ATT("Arn")),
                                      RV.REFERENCE("Env", RefKind.SUB("Env")),
                                      RV.REFERENCE("Queue", RefKind.DEPENDS_ON())])
        self.assertEqual(items[5], RV.MAP([m.MapEntry("b", RV.DYNAMIC("unknown until deployment")),
                                           m.MapEntry("a", RV.TYPED_DYNAMIC("parameter without default", "Number"))]))

    def test_validation_error_is_raised(self):
        with self.assertRaises(ValidationError) as caught:
            self.echo.sample(7)
        self.assertEqual(caught.exception.msg, "x")


TEMPLATE = b"""
AWSTemplateFormatVersion: "2010-09-09"
Description: A bucket and a queue
Transform: [AWS::Serverless-2016-10-31]
Parameters:
  Env:
    Type: String
    AllowedValues: [dev, prod]
    Default: dev
    NoEcho: true
Conditions:
  IsProd: !Equals [!Ref Env, prod]
  IsDev: !Not [!Condition IsProd]
Resources:
  Bucket:
    Type: AWS::S3::Bucket
    DeletionPolicy: Retain
    Properties:
      BucketName: !If [IsProd, !Sub "${AWS::StackName}-data", !Ref AWS::NoValue]
  Queue:
    Type: AWS::SQS::Queue
    DependsOn: Bucket
    Properties:
      QueueName: !GetAtt Bucket.Arn
Outputs:
  BucketName:
    Value: !Ref Bucket
    Export:
      Name: !Sub "${AWS::StackName}-bucket"
"""


class ModelRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.echo = Echo()

    def test_resources_parameters_outputs(self):
        resources = decode(m.RESOURCES, self.echo.model(TEMPLATE, 1))
        self.assertEqual(sorted(resources), ["Bucket", "Queue"])
        bucket, queue = resources["Bucket"], resources["Queue"]
        self.assertEqual(bucket.resource_type, "AWS::S3::Bucket")
        self.assertEqual(bucket.deletion_policy, ResolvedValue.CONCRETE("Retain"))
        self.assertIsInstance(bucket.properties["BucketName"], ResolvedValue.CONDITIONAL)
        self.assertEqual(queue.depends_on, ["Bucket"])
        self.assertEqual(queue.properties["QueueName"], ResolvedValue.REFERENCE("Bucket", RefKind.GET_ATT("Arn")))
        parameters = decode(m.PARAMETERS, self.echo.model(TEMPLATE, 2))
        env = parameters["Env"]
        self.assertEqual((env.param_type, env.default, env.allowed_values, env.no_echo),
                         ("String", "dev", ["dev", "prod"], True))
        outputs = decode(m.OUTPUTS, self.echo.model(TEMPLATE, 3))
        self.assertEqual(outputs["BucketName"].value, ResolvedValue.REFERENCE("Bucket", RefKind.REF()))
        self.assertIsNotNone(outputs["BucketName"].export_name)

    def test_small_results(self):
        self.assertEqual(decode(Seq(TEXT), self.echo.model(TEMPLATE, 4)), ["IsDev", "IsProd"])
        self.assertEqual(decode(Seq(TEXT), self.echo.model(TEMPLATE, 5)), ["AWS::Serverless-2016-10-31"])
        self.assertEqual(decode(Opt(TEXT), self.echo.model(TEMPLATE, 6)), "A bucket and a queue")
        self.assertEqual(decode(Opt(TEXT), self.echo.model(TEMPLATE, 7)), "2010-09-09")
        self.assertEqual(self.echo.model(b"Resources: {}", 6), b"\x00")
        span = self.echo.model(TEMPLATE, 8, "Resources/Bucket")
        self.assertEqual(len(span), 17)
        self.assertEqual(decode(Opt(SourceSpan._wire), span).start_line, 15)  # the line of "Bucket:"
        self.assertEqual(self.echo.model(TEMPLATE, 8, "Resources/Bucket/"), b"\x00")
        self.assertEqual(self.echo.model(TEMPLATE, 8, "resources/bucket"), b"\x00")
        self.assertEqual(self.echo.model(b"Resources: {}", 1), bytes(4))

    def test_diagnostic_model(self):
        model = decode(DiagnosticModel, self.echo.model(TEMPLATE, 9))
        self.assertEqual(model.template.description, "A bucket and a queue")
        self.assertEqual(sorted(model.resources), ["Bucket", "Queue"])
        self.assertEqual(model.parameters["Env"]["type"], "String")
        self.assertEqual(sorted(model.conditions), ["IsDev", "IsProd"])
        kinds = {(e.source, e.target, e.kind, e.attr) for e in model.edges}
        self.assertIn(("Queue", "Bucket", "GetAtt", "Arn"), kinds)
        self.assertFalse(model.has_parse_errors)

    def test_unreadable_template_is_a_validation_error_with_its_position(self):
        with self.assertRaises(ValidationError) as caught:
            self.echo.model(b"Resources:\n  A: [\n", 1)
        self.assertRegex(caught.exception.msg, r"^\d+:\d+: ")


if __name__ == "__main__":
    unittest.main()
