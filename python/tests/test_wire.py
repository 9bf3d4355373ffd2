"""The package's own encoders and decoders, byte by byte (no library needed)."""

import math
import unittest

from stackvet import (AdditionalSchemaSource, AwsCliCommandContext, AwsCliValue, BudgetExhaustionRecord, DetailLevel,
                      Diagnostic, EngineConfig, Entity, EntityType, ExternalRuleSource, IdRange, LogicalIdFilter,
                      PerformanceMetrics, Phase, PhaseMetric, PseudoParameterOverrides, RefKind, RelatedResource,
                      ReportMetadata, ReportStatus, ResolvedValue, ResourceRef, RuleFilterConfig, RuleInfo, RuleOrigin,
                      SchemaValidatorConfig, Severity, SourceSpan, Summary, ValidateConfig, ValidationReport,
                      ViolationContext)
from stackvet import InternalError, StackvetError
from stackvet._wire import JSON, SHARED_TEXT, Seq, WireError, WireReader, codec_of, decode, encode
from stackvet.diagnostic_model import IncomingRef
from stackvet.objects import _read, _read_text
from stackvet.model import RESOLVED_VALUE, MapEntry

from support import hexbytes

NO_CRITERIA = bytes(32)


class EncodeInputRecords(unittest.TestCase):
    def test_default_validate_config_is_every_field_empty_or_absent(self):
        self.assertEqual(encode(ValidateConfig, ValidateConfig()),
                         NO_CRITERIA + NO_CRITERIA + hexbytes("00 00 00000000 00 00 00 00 00 00 00 00 00"))

    def test_present_fields(self):
        config = ValidateConfig(detail_level=DetailLevel.STANDARD, severity_level=Severity.FATAL,
                                parameter_overrides={"B": "2", "A": "1"},
                                pseudo_parameter_overrides=PseudoParameterOverrides(region="eu-west-1"),
                                strict=False, disable_builtin_rules=True)
        self.assertEqual(
            encode(ValidateConfig, config),
            NO_CRITERIA + NO_CRITERIA + hexbytes(
                "01 00000001 01 00000005"
                " 00000002 00000001 'A' 00000001 '1' 00000001 'B' 00000001 '2'"  # map keys in order
                " 00 00 00 01 00000009 'eu-west-1' 00 00 00"
                " 01 00 01 01"))

    def test_filter_records(self):
        f = RuleFilterConfig(id_ranges=[IdRange(prefix="E", start=100, end=10)],
                             logical_ids=[LogicalIdFilter(logical_id="B", entity_type=EntityType.DESCRIPTION)])
        self.assertEqual(encode(RuleFilterConfig, f),
                         hexbytes("00000000 00000000 00000001 00000001 'E' 00000064 0000000a 00000000 00000000"
                                  " 00000001 00 00000001 'B' 01 0000000a 00000000 00000000"))

    def test_engine_config(self):
        config = EngineConfig(guard_rules=[ExternalRuleSource(name="g", content="rule")],
                              schema_validator_config=SchemaValidatorConfig(
                                  additional_schemas=[AdditionalSchemaSource(schema="{}")]))
        self.assertEqual(encode(EngineConfig, config),
                         hexbytes("00000000 00000001 00000001 'g' 00000004 'rule' 01 00000001 00 00000002 '{}'"))

    def test_aws_cli_values(self):
        context = AwsCliCommandContext(service_name="s3", operation_name="Put", parameters={
            "b": AwsCliValue.BYTES(b"\xff"),
            "a": AwsCliValue.ARRAY([AwsCliValue.NULL(), AwsCliValue.UNSIGNED_INTEGER(2**64 - 1)]),
        }, is_read_only=True)
        self.assertEqual(encode(AwsCliCommandContext, context),
                         hexbytes("00000002 's3' 00000003 'Put' 00000002"
                                  " 00000001 'a' 00000008 00000002 00000001 00000004 ffffffffffffffff"
                                  " 00000001 'b' 00000007 00000001 ff"
                                  " 00 00 01 01"))

    def test_wrong_types_are_refused_with_the_field(self):
        cases = [
            (ValidateConfig(severity_level=7), ValueError),
            (ValidateConfig(strict=1), TypeError),
            (ValidateConfig(parameter_overrides={"A": 1}), TypeError),
            (RuleFilterConfig(ids="E3012"), TypeError),
            (RuleFilterConfig(id_ranges=[IdRange(prefix="E", start=-1, end=0)]), TypeError),
        ]
        for value, error in cases:
            with self.subTest(value=value), self.assertRaises(error):
                encode(type(value), value)


class DecodeOutputRecords(unittest.TestCase):
    def test_minimal_diagnostic(self):
        data = hexbytes("00000002 'W1' 00000003 00000001 'm' 00000002") + bytes(14)
        self.assertEqual(decode(Diagnostic, data),
                         Diagnostic(rule_id="W1", severity=Severity.WARN, message="m", source=RuleOrigin.KELD))

    def test_rule_info_without_category(self):
        data = hexbytes("00000001 'R' 00000002 00 00000001 'd' 00000004")
        self.assertEqual(decode(RuleInfo, data), RuleInfo("R", Severity.INFO, None, "d", RuleOrigin.CUSTOM))

    def test_reader_errors(self):
        cases = [
            ("00000001 'R' 00000006 00 00000001 'd' 00000004", "Invalid Severity enum value: 6"),
            ("00000001 'R' 00000002 02", "unexpected tag byte for Option"),
            ("00000001 'R' 00000002 00 00000005 'd'", "not enough bytes remaining in buffer (1 < 5)"),
            ("00000001 'R' 00000002 00 80000000", "out of range integral type conversion attempted"),
            ("00000001 'R' 00000002 00 00000001 'd' 00000004 00", "junk data left in buffer after lifting (count: 1)"),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(WireError) as caught:
                    decode(RuleInfo, hexbytes(data))
                self.assertEqual(str(caught.exception), message)
                self.assertIsInstance(caught.exception, StackvetError)
                # A result of the library that cannot be read is the library's fault.
                with self.assertRaises(InternalError) as caught:
                    _read(RuleInfo, hexbytes(data))
                self.assertEqual(str(caught.exception), f"unreadable result from the library: {message}")
        with self.assertRaises(InternalError) as caught:
            _read(RuleInfo, hexbytes("00000001 ff 00000002 00 00000001 'd' 00000004"))
        self.assertEqual(str(caught.exception), "unreadable result from the library: invalid utf-8 at index 0")
        with self.assertRaises(InternalError):
            _read_text(b"\xff")

    def test_json_values(self):
        cases = [
            ("00000001", None),
            ("00000002 01", True),
            ("00000003 ffffffffffffffff", -1),
            ("00000004 43f0000000000000", 18446744073709551616.0),
            ("00000005 00000002 c3a9", "é"),
            ("00000006 00000000", []),
            ("00000007 00000000", {}),
            ("00000007 00000002 00000001 'b' 00000006 00000001 00000001 00000001 'a' 00000002 00",
             {"b": [None], "a": False}),
        ]
        for data, value in cases:
            with self.subTest(value=value):
                decoded = decode(JSON, hexbytes(data))
                self.assertEqual(decoded, value)
                self.assertIs(type(decoded), type(value))
                self.assertEqual(encode(JSON, value), hexbytes(data))

    def test_deep_values_are_read_without_recursion(self):
        depth = 100_000
        data = hexbytes("00000006 00000001") * depth + hexbytes("00000001")
        value = decode(JSON, data)
        for _ in range(depth):
            self.assertEqual(len(value), 1)
            value = value[0]
        self.assertIsNone(value)
        rv = ResolvedValue.DYNAMIC("x")
        for _ in range(5000):
            rv = ResolvedValue.CONDITIONAL("C", rv, ResolvedValue.ENUM_VALUE([]))
        data = encode(RESOLVED_VALUE, rv)
        self.assertEqual(encode(RESOLVED_VALUE, decode(RESOLVED_VALUE, data)), data)

    def test_resolved_value_variants(self):
        RV = ResolvedValue
        cases = [
            ("00000006 00000004 'Role' 00000002 00000003 'Arn'", RV.REFERENCE("Role", RefKind.GET_ATT("Arn"))),
            ("00000006 00000001 'Q' 00000004", RV.REFERENCE("Q", RefKind.DEPENDS_ON())),
            ("00000005 00000001 'C' 00000002 00000002 00000001 00000005 00000001 'a' 00000001 00000003"
             " 0000000000000001 00000007 00000001 'r'",
             RV.CONDITIONAL("C", RV.LIST_VALUE([RV.CONCRETE("a"), RV.CONCRETE(1)]), RV.DYNAMIC("r"))),
            ("00000003 00000002 00000001 'z' 00000001 00000001 00000001 'a' 00000008 00000001 'r' 00000006 'Number'",
             RV.MAP([MapEntry("z", RV.CONCRETE(None)), MapEntry("a", RV.TYPED_DYNAMIC("r", "Number"))])),
        ]
        for data, value in cases:
            with self.subTest(value=value):
                self.assertEqual(decode(RESOLVED_VALUE, hexbytes(data)), value)
                self.assertEqual(encode(RESOLVED_VALUE, value), hexbytes(data))
        with self.assertRaises(WireError) as caught:
            decode(RESOLVED_VALUE, hexbytes("00000009"))
        self.assertEqual(str(caught.exception), "Invalid ResolvedValue enum value: 9")

    def test_variant_repr_names_the_enumeration(self):
        self.assertEqual(repr(RefKind.SUB("v")), "RefKind.SUB(var='v')")
        self.assertTrue(math.isnan(decode(JSON, hexbytes("00000004 7ff8000000000000"))))


def _full_report():
    """A report with every optional part of a diagnostic present once."""
    full = Diagnostic(
        rule_id="E3012", severity=Severity.ERROR, message="Property \u00e9 is wrong", source=RuleOrigin.SCHEMA,
        entity=Entity("Bucket", EntityType.RESOURCE, "AWS::S3::Bucket"), property_path="/Properties/Name",
        suggested_fix="fix", category="schema", start_line=3, start_column=5, end_line=3, end_column=4294967295,
        related_resources=[RelatedResource(ResourceRef("Role", None), SourceSpan(1, 2, 3, 4), "target"),
                           RelatedResource(None, None, "")],
        condition_scenario={"IsProd": True, "IsDev": False}, documentation_url="https://example.com/E3012",
        rule_description="d", phase=Phase.SCHEMA,
        context=ViolationContext(actual_value={"a": [1, -2.5, None, True, "x"], "": {}}, expected_constraint="c",
                                 property="Name", lifecycle=None, resolution_source="r", extra={"k": [[]]}))
    minimal = Diagnostic(rule_id="W1", severity=Severity.WARN, message="m", source=RuleOrigin.KELD)
    metadata = ReportMetadata(3, "1.0", "2.0", 2, Summary(0, 1, 1, 0, 0), 4, True, Severity.INFO,
                              [BudgetExhaustionRecord("steps", "too many", 2**64 - 1, True)])
    timings = PerformanceMetrics(*(PhaseMetric(float(i) / 8) for i in range(7)))
    return ValidationReport("t.yaml", ReportStatus.ANALYSIS_INCOMPLETE, "v", metadata, timings, [full, minimal])


def _outcome(read, data):
    try:
        return "value", read(data)
    except WireError as e:
        return "error", str(e)


def _read_step_by_step(data):
    r = WireReader(data)
    value = codec_of(ValidationReport).read(r)
    r.finish()
    return value


class DecodeWholeReports(unittest.TestCase):
    def test_full_report_round_trips(self):
        report = _full_report()
        for compiled in (False, True):
            with self.subTest(compiled=compiled):
                decoded = decode(ValidationReport, encode(ValidationReport, report), compiled)
                self.assertEqual(decoded, report)
                self.assertIs(decoded.diagnostics[0].severity, Severity.ERROR)
                self.assertIs(decoded.diagnostics[0].condition_scenario["IsProd"], True)
                self.assertIs(type(decoded.diagnostics[0].context.actual_value["a"][1]), float)
                self.assertEqual(decode(ValidationReport, bytearray(encode(ValidationReport, report)), compiled),
                                 report)

    def test_texts_repeated_in_one_report_are_one_object(self):
        report = _full_report()
        report.diagnostics = [report.diagnostics[0]] * 3
        decoded = decode(ValidationReport, encode(ValidationReport, report), True)
        self.assertEqual(decoded, report)
        first, *rest = decoded.diagnostics
        for other in rest:
            for name in ("rule_id", "message", "property_path", "documentation_url"):
                self.assertIs(getattr(other, name), getattr(first, name), name)
            self.assertIs(other.entity.logical_id, first.entity.logical_id)

    def test_damaged_reports_read_as_the_step_by_step_reader_reads_them(self):
        # Every truncation, and every byte replaced by values that are out of
        # range for tags, enumerations, counts or UTF-8: the generated reader
        # gives the same value or the same error.
        data = encode(ValidationReport, _full_report())
        cases = [data[:n] for n in range(len(data))] + [data + b"\0"]
        for i in range(len(data)):
            for b in (0x00, 0x02, 0x7F, 0x80, 0xFF):
                cases.append(data[:i] + bytes([b]) + data[i + 1:])
        for case in cases:
            expected = _outcome(_read_step_by_step, case)
            self.assertEqual(_outcome(lambda d: decode(ValidationReport, d, True), case), expected, case.hex())


class DecodeSharedTexts(unittest.TestCase):
    """Texts the library writes once and then names by their number."""

    REFS = Seq(codec_of(IncomingRef))
    # Two references: the second names the first's path (-2, the second text numbered) for its path and kind.
    DATA = hexbytes("00000002 00000001 'A' 00000009 'DependsOn' 00000009 'DependsOn' 00"
                    " 00000001 'B' fffffffe fffffffe 01 00000003 'Arn'")

    def read_both(self, codec, data):
        def step_by_step(d):
            r = WireReader(d)
            value = codec.read(r)
            r.finish()
            return value
        return _outcome(step_by_step, data), _outcome(lambda d: decode(codec, d, True), data)

    def test_named_texts_are_the_texts_written_before(self):
        # "DependsOn" is written twice whole: a text is numbered each time it is written whole.
        expected = ("value", [IncomingRef("A", "DependsOn", "DependsOn", None),
                              IncomingRef("B", "DependsOn", "DependsOn", "Arn")])
        self.assertEqual(self.read_both(self.REFS, self.DATA), (expected, expected))
        names = hexbytes("00000003 00000001 'x' ffffffff 00000001 'y'")
        expected = ("value", ["x", "x", "y"])
        self.assertEqual(self.read_both(Seq(SHARED_TEXT), names), (expected, expected))

    def test_a_number_not_written_before_is_an_error_either_way(self):
        for data in (hexbytes("00000001 ffffffff"), hexbytes("00000002 00000001 'x' fffffffe"),
                     hexbytes("00000001 80000000")):
            step, compiled = self.read_both(Seq(SHARED_TEXT), data)
            self.assertEqual(step[0], "error", data.hex())
            self.assertEqual(compiled, step, data.hex())

    def test_written_here_whole(self):
        self.assertEqual(encode(Seq(SHARED_TEXT), ["x", "x"]), hexbytes("00000002 00000001 'x' 00000001 'x'"))


if __name__ == "__main__":
    unittest.main()
