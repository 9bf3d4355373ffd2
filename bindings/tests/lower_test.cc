/*
 * Checks the exact bytes that the lower and write functions produce for reports, JSON values,
 * resolved template values and model records. Expected bytes are written as hex strings with
 * quoted text, and both sides are turned into hex text before comparison, so a failure shows
 * readable bytes. Most tests build a record by hand and set few fields, which leaves the position
 * of each field visible in the output. Others build a model from a small template, or nest values
 * very deeply to show that writing does not depend on the call stack. The layouts are a contract
 * with whatever reads the buffers, so reordering fields or renumbering an enum breaks these tests.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "bindings/src/hostlink/lower.h"
#include "bindings/src/hostlink/wire_reader.h"
#include "bindings/tests/support/bytes.h"
#include "bindings/tests/support/samples.h"
#include "template-model/src/json/value.h"
#include "template-model/src/model/queries.h"

namespace stackvet::bindings::hostlink {
namespace {

using namespace testing;
using namespace diagnostics::diagnostic;
using diagnostics::output::Diagnostic;
using diagnostics::output::ValidationReport;
using template_model::JsonArray;
using template_model::JsonData;
using template_model::JsonObject;
using namespace template_model::resolver;

// Runs one write function on a fresh writer and returns its output as hex text, which lets record
// parts be checked that have no lower function used here.
template <typename F>
std::string written(F&& write) {
  WireWriter w;
  write(w);
  return hex_of(take(w.release()));
}

std::string json_bytes(const JsonData& v) {
  return written([&](WireWriter& w) { write_json_value(w, v); });
}

// ---- report records ----

const char* const kEmptyMetadataAndTimings =
    "00000000 00000000 00000000 00000000"        // rules_evaluated, keld, schema versions, resources_scanned
    " 00000000 00000000 00000000 00000000 00000000"  // counts
    " 00000000 00 00000002 00"                       // suppressed, strict, severity_level Info, no budgets
    " 0000000000000000 0000000000000000 0000000000000000 0000000000000000"
    " 0000000000000000 0000000000000000 0000000000000000";

// The path comes first, then status 1 of a default report, then the version, with a length in
// front of both texts. The final four zero bytes are the count of diagnostics, which follow the
// metadata and timings.
TEST(LowerReport, EmptyReportEndsWithZeroDiagnosticsAfterTheTimings) {
  ValidationReport r;
  r.file_path = "f";
  r.version = "1.12.0";
  EXPECT_EQ(hex_of(take(lower_validation_report(r))),
            hex_of(cat({hex("00000001 'f' 00000001 00000006 '1.12.0'"), hex(kEmptyMetadataAndTimings),
                        hex("00000000")})));
}

// Required fields have no tag: rule id, severity 3 for Warn, message, and source 2 for Keld. Every
// optional field still costs one byte when absent, so the fourteen zeros also pin how many
// optional fields the record has.
TEST(LowerReport, MinimalDiagnosticIsTwoTextsTwoIndexesAndFourteenAbsentTags) {
  Diagnostic d;
  d.rule_id = "W1";
  d.severity = Severity::Warn;
  d.message = "m";
  d.source = RuleOrigin::Keld;
  EXPECT_EQ(written([&](WireWriter& w) { write_diagnostic(w, d); }),
            hex_of(hex("00000002 'W1' 00000003 00000001 'm' 00000002 00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
}

// An empty message is a bare zero length, as the field is required. The related resources are
// present but empty, so they are tag 01 and a zero count, five bytes where an absent list would be
// the single byte 00. The four positions each have their own tag and different values, so any swap
// among them shows.
TEST(LowerReport, PresentFieldsAndEnumerationIndexes) {
  Diagnostic d;
  d.rule_id = "E";
  d.severity = Severity::Fatal;
  d.message = "";
  d.source = RuleOrigin::Guard;
  d.entity = Entity{"P", EntityType::Description, std::nullopt};
  d.start_line = 1;
  d.start_column = 2;
  d.end_line = 3;
  d.end_column = 4;
  d.related_resources = std::vector<RelatedResource>{};
  d.condition_scenario = ConditionScenario{{"IsProd", false}};
  d.phase = Phase::Lint;
  EXPECT_EQ(written([&](WireWriter& w) { write_diagnostic(w, d); }),
            hex_of(hex("00000001 'E' 00000005 00000000 00000005"
                       " 01 00000001 'P' 0000000a 00"          // entity
                       " 00 00 00"                               // property_path, suggested_fix, category
                       " 01 00000001 01 00000002 01 00000003 01 00000004"
                       " 01 00000000"                            // related_resources: present and empty
                       " 01 00000001 00000006 'IsProd' 00"       // one condition, false
                       " 00 00 01 00000003 00")));               // Phase Lint
}

TEST(LowerReport, StatusAndBudgetRecords) {
  ValidationReport r;
  r.status = ReportStatus::AnalysisIncomplete;
  r.metadata.budget_exhaustions = std::vector<BudgetExhaustionRecord>{{"k", "d", 512, true}};
  std::string bytes = hex_of(take(lower_validation_report(r)));
  // The path was left empty, so the report opens with a zero length, and the next four bytes are
  // the status, 2 for AnalysisIncomplete.
  EXPECT_EQ(bytes.substr(0, hex_of(hex("00000000 00000002")).size()), hex_of(hex("00000000 00000002")));
  // The pattern starts with the severity level, 2 for Info, so the budget list is found right
  // behind it: tag 01, one record, two texts, the limit 512 as the eight-byte 0x200, and a final
  // true. Hex text has a space between bytes, so a match cannot begin in the middle of a byte.
  EXPECT_NE(bytes.find(hex_of(hex("00000002 01 00000001 00000001 'k' 00000001 'd' 0000000000000200 01"))),
            std::string::npos);
}

TEST(LowerJson, ValuesOfEveryKind) {
  struct Case {
    const char* name;
    JsonData value;
    const char* bytes;
  };
  // An unsigned number that fits a signed 64-bit integer is written as kind 3. The largest
  // unsigned value does not fit and becomes kind 4, a double, rounded to 2 to the power 64, whose
  // bytes are 43f0000000000000. Text lengths count bytes and not characters: é is one character
  // but has length 2.
  const Case cases[] = {
      {"null", nullptr, "00000001"},
      {"false", false, "00000002 00"},
      {"minus one", -1, "00000003 ffffffffffffffff"},
      {"largest Int", 9223372036854775807ull, "00000003 7fffffffffffffff"},
      {"u64 max becomes the nearest Float", 18446744073709551615ull, "00000004 43f0000000000000"},
      {"float", 0.5, "00000004 3fe0000000000000"},
      {"text", "é", "00000005 00000002 c3a9"},
      {"empty array", JsonArray{}, "00000006 00000000"},
      {"empty object", JsonObject{}, "00000007 00000000"},
      {"nested", JsonArray{JsonData(JsonArray{JsonData(true)})}, "00000006 00000001 00000006 00000001 00000002 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_bytes(c.value), hex_of(hex(c.bytes))) << c.name;
}

// A repeated key stays where it first stood and takes the value given last. Here b is given 1 and
// later 3, so the output has b with 3 and then a with 2, and the count in front is 2, not 3.
TEST(LowerJson, ObjectKeysKeepOrderAndARepeatedKeyIsWrittenOnce) {
  JsonObject o;
  o.append("b", 1);
  o.append("a", 2);
  o.append("b", 3);
  EXPECT_EQ(json_bytes(o),
            hex_of(hex("00000007 00000002 00000001 'b' 00000003 0000000000000003 00000001 'a' 00000003 0000000000000002")));
  // Large objects take the hashed path to find repeats.
  JsonObject big;
  for (int i = 0; i < 20; ++i) big.append("k" + std::to_string(i), i);
  big.append("k3", "last");
  JsonObject expected;
  // The expected object has k3 at its first place, index 3, but with the later value. Both objects
  // are compared as bytes, so order and count are checked too.
  for (int i = 0; i < 20; ++i) expected.append("k" + std::to_string(i), i == 3 ? JsonData("last") : JsonData(i));
  EXPECT_EQ(json_bytes(big), json_bytes(expected));
}

TEST(LowerJson, DeepNestingIsWrittenWithoutRecursion) {
  JsonData v = nullptr;
  for (int i = 0; i < 200000; ++i) {
    JsonArray wrapper;
    // Moving keeps each level cheap; a copy would duplicate the whole nest built so far at each of
    // the 200000 steps.
    wrapper.push_back(std::move(v));
    v = std::move(wrapper);
  }
  WireWriter w;
  write_json_value(w, v);
  // Each array takes eight bytes, kind 6 and a count of one, and the innermost null takes four,
  // which makes 1600004 bytes in all.
  EXPECT_EQ(w.size(), 200000u * 8 + 4);
  // Tear the value down iteratively as well.
  while (v.is_array() && !v.as_array().empty()) {
    // The child is moved out to a separate variable before v is overwritten, because it lives
    // inside the array that v holds, and assigning over v gives that array up.
    JsonData inner = std::move(v.as_array()[0]);
    v = std::move(inner);
  }
}

// The error is written as index 1, then the message as a length and its bytes; 78 is the letter x.
TEST(LowerError, ValidationErrorBytes) {
  EXPECT_EQ(hex_of(take(lower_validation_error({"x"}))), hex_of(hex("00000001 00000001 78")));
}

// ---- model records ----

TEST(LowerResolvedValue, VariantLayouts) {
  struct Case {
    const char* name;
    ResolvedValue value;
    const char* bytes;
  };
  // Used as the true branch of the Conditional row. Its bytes are kind 2, a count of two, and two
  // concrete values, each of them kind 1 followed by a JSON value with a kind of its own.
  List two;
  two.items = {ResolvedValue::concrete("a"), ResolvedValue::concrete(1)};
  // A reference is kind 6, the target's name, then the kind of reference. Ref (1) and DependsOn
  // (4) end there, while GetAtt (2) and Sub (3) are followed by one more text. In the Conditional
  // row nothing marks where the first branch ends, so a reader must finish reading it to find the
  // second.
  const Case cases[] = {
      {"GetAtt", ResolvedValue::reference("Role", RefKind::get_att("Arn")),
       "00000006 00000004 'Role' 00000002 00000003 'Arn'"},
      {"DependsOn", ResolvedValue::reference("Q", RefKind::depends_on()), "00000006 00000001 'Q' 00000004"},
      {"Ref", ResolvedValue::reference("Q", RefKind::ref()), "00000006 00000001 'Q' 00000001"},
      {"Sub", ResolvedValue::reference("E", RefKind::sub("E")), "00000006 00000001 'E' 00000003 00000001 'E'"},
      {"Conditional: the true branch complete first",
       ResolvedValue::conditional("C", two, ResolvedValue::dynamic("r")),
       "00000005 00000001 'C' 00000002 00000002 00000001 00000005 00000001 'a' 00000001 00000003 0000000000000001"
       " 00000007 00000001 'r'"},
      {"TypedDynamic", ResolvedValue::typed_dynamic("r", "Number"), "00000008 00000001 'r' 00000006 'Number'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(written([&](WireWriter& w) { write_resolved_value(w, c.value); }), hex_of(hex(c.bytes))) << c.name;
}

// Entry z goes in before a and is also written before it, so a map value is not sorted. Entry a
// holds an Enum, kind 4, which is a count followed by its variants.
TEST(LowerResolvedValue, MapEntriesKeepTheirOrderAndEnumsListTheirVariants) {
  Map m;
  m.entries.emplace_back("z", ResolvedValue::concrete(nullptr));
  m.entries.emplace_back("a", ResolvedValue(Enum{{ResolvedValue::dynamic("d")}}));
  EXPECT_EQ(written([&](WireWriter& w) { write_resolved_value(w, ResolvedValue(std::move(m))); }),
            hex_of(hex("00000003 00000002 00000001 'z' 00000001 00000001 00000001 'a' 00000004 00000001 00000007 00000001 'd'")));
}

TEST(LowerResolvedValue, DeepNestingIsWrittenWithoutRecursion) {
  ResolvedValue v = ResolvedValue::dynamic("x");
  for (int i = 0; i < 2000; ++i) v = ResolvedValue::conditional("C", std::move(v), ResolvedValue::dynamic("y"));
  WireWriter w;
  write_resolved_value(w, v);
  // A lower bound is enough here: the head of each Conditional alone is nine bytes, four for the
  // kind, four for the length and one for C, and the dynamic value in its other branch adds more.
  EXPECT_GT(w.size(), 2000u * 9);
}

// The policies are not encoded alike: deletion_policy is a resolved value, so kind 1 comes before
// its JSON text, while update_policy is plain JSON and starts directly with its object kind 7.
// Properties are put in as Z and then A and come out with A first.
TEST(LowerModelRecords, ResolvedResourceLayout) {
  template_model::model::ResolvedResource r;
  r.logical_id = "B";
  r.resource_type = "T";
  r.condition = "C";
  r.depends_on = {"A"};
  r.deletion_policy = ResolvedValue::concrete("R");
  r.update_policy = JsonObject{};
  r.properties.emplace("Z", ResolvedValue::dynamic("r"));
  r.properties.emplace("A", ResolvedValue::reference("X", RefKind::ref()));
  // Each call to make must give the same diagnostics object as the call before, since the expected
  // bytes hold the entries of all four lists. The lists left untouched appear as zero counts in
  // between and at the end.
  r.diagnostics.make().find_in_map_refs = {"M"};
  r.diagnostics.make().simple_subs = {{"p", "v"}};
  r.diagnostics.make().conditionally_null_props = {{"p", "C", true}};
  r.diagnostics.make().foreach_expansions = {{"p", "i", "c"}};
  EXPECT_EQ(written([&](WireWriter& w) { write_resolved_resource(w, r); }),
            hex_of(hex("00000001 'B' 00000001 'T' 01 00000001 'C' 00000001 00000001 'A'"
                       " 01 00000001 00000005 00000001 'R'"   // deletion_policy
                       " 00 01 00000007 00000000 00 00"        // update_replace, update, creation, metadata
                       " 00000002 00000001 'A' 00000006 00000001 'X' 00000001 00000001 'Z' 00000007 00000001 'r'"
                       " 00"                                    // properties_dynamic
                       " 00000001 00000001 'M' 00000001 00000001 'p' 00000001 'v' 00000000 00000000 00000000 00000000"
                       " 00000001 00000001 'p' 00000001 'C' 01 00000001 00000001 'p' 00000001 'i' 00000001 'c'"
                       " 00000000 00000000 00000000 00000000 00000000")));
}

// Lengths and numeric limits take eight bytes, and a negative one is in two's complement, so -5
// ends in fb. The flag no_echo is a bare 01 without a tag, as it is not optional.
TEST(LowerModelRecords, ParameterAndOutputLayouts) {
  ParameterInfo p;
  p.param_type = "Number";
  p.default_value = "1";
  p.allowed_values = std::vector<std::string>{"1", "2"};
  p.min_length = 1;
  p.min_value = -5;
  p.description = "d";
  p.no_echo = true;
  EXPECT_EQ(written([&](WireWriter& w) { write_parameter_info(w, p); }),
            hex_of(hex("00000006 'Number' 01 00000001 '1' 01 00000002 00000001 '1' 00000001 '2' 00"
                       " 01 0000000000000001 00 01 fffffffffffffffb 00 01 00000001 'd' 01 00 00")));
  // The value comes first without a tag, and the other three parts are tagged. The last one shows
  // that a Sub reference writes its target X and its own text v separately.
  template_model::model::ResolvedOutput o{ResolvedValue::concrete(1), std::nullopt, "C",
                                          ResolvedValue::reference("X", RefKind::sub("v"))};
  EXPECT_EQ(written([&](WireWriter& w) { write_resolved_output(w, o); }),
            hex_of(hex("00000001 00000003 0000000000000001 00 01 00000001 'C' 01 00000006 00000001 'X' 00000003 00000001 'v'")));
}

// An empty collection is only its zero count. An optional span is 17 bytes when present, one tag
// and four numbers of four bytes. A text result is the bare text with no length in front, so the
// buffer's own length is the only thing that says where it ends, and an empty text gives length 0.
// Texts inside a list do carry their lengths.
TEST(LowerModelRecords, SmallResults) {
  EXPECT_EQ(hex_of(take(lower_resources({}))), "00 00 00 00");
  EXPECT_EQ(hex_of(take(lower_parameters({}))), "00 00 00 00");
  EXPECT_EQ(hex_of(take(lower_outputs({}))), "00 00 00 00");
  EXPECT_EQ(hex_of(take(lower_optional_text(std::nullopt))), "00");
  EXPECT_EQ(hex_of(take(lower_optional_span(std::nullopt))), "00");
  ByteVector span = take(lower_optional_span(template_model::SourceSpan{1, 2, 3, 4}));
  EXPECT_EQ(span.size(), 17u);
  EXPECT_EQ(hex_of(span), hex_of(hex("01 00000001 00000002 00000003 00000004")));
  EXPECT_EQ(hex_of(take(lower_text_list({"a", ""}))), hex_of(hex("00000002 00000001 'a' 00000000")));
  EXPECT_EQ(hex_of(take(lower_text_result("cel"))), hex_of(hex("'cel'")));
  ByteBuffer empty = lower_text_result("");
  EXPECT_EQ(empty.length, 0u);
  take(empty);
}

// A missing category leaves one 00 between the severity, 2 for Info, and the description. The
// record ends with the source, 4 for Custom.
TEST(LowerModelRecords, RuleInfoWithoutCategory) {
  std::vector<rules::registry::RuleInfo> rules = {{"R", Severity::Info, std::nullopt, "d", RuleOrigin::Custom}};
  EXPECT_EQ(hex_of(take(lower_rule_infos(rules))),
            hex_of(hex("00000001 00000001 'R' 00000002 00 00000001 'd' 00000004")));
}

// The reason text has length 00000013, which is 19 bytes. The template is written with tag 01 and
// length 00000012, which is 18: sixteen characters of JSON plus ff and 00. Those two bytes are not
// valid text, so their survival shows that the template is passed on as raw bytes. Only both ends
// of the validated record are compared.
TEST(LowerModelRecords, SkippedAndValidatedCommands) {
  EXPECT_EQ(hex_of(take(lower_aws_cli_validation(sample_skipped_command()))),
            hex_of(hex("00000001 00000002 00 00000000 00000013 'read-only operation' 00 00")));
  ByteVector validated = take(lower_aws_cli_validation(sample_validated_command()));
  // The template bytes come last, exactly as given.
  ByteVector tail = hex("01 00000012 '{\"Resources\":{}}' ff 00");
  ASSERT_GT(validated.size(), tail.size());
  EXPECT_EQ(hex_of(ByteVector(validated.end() - static_cast<long>(tail.size()), validated.end())), hex_of(tail));
  EXPECT_EQ(hex_of(ByteVector(validated.begin(), validated.begin() + 9)), hex_of(hex("00000002 00000001 01")));
}

// No diagnostics, so a zero count, followed directly by the metric as an eight-byte double with no
// tag; 3ff8000000000000 is 1.5.
TEST(LowerModelRecords, SchemaValidationResultEndsWithItsMetric) {
  PySchemaValidationResult result{{}, {1.5}};
  EXPECT_EQ(hex_of(take(lower_schema_validation_result(result))), hex_of(hex("00000000 3ff8000000000000")));
}

// ---- a model built from a template ----

std::shared_ptr<const template_model::model::SemanticModel> build(std::string_view text) {
  auto built = template_model::model::SemanticModel::build(text, {});
  // EXPECT_TRUE is used because the ASSERT macros return without a value and so do not compile in
  // a function that returns one.
  EXPECT_TRUE(built.ok());
  return built->model;
}

// The template names Zeta first, but Alpha is written first. Each read moves the reader forward,
// so the checks must stay in this order: the count, the map key, then the resource's own logical
// id, which repeats the key, and its type.
TEST(LowerModel, ResourcesOfATemplateComeOutInKeyOrder) {
  auto m = build(R"({"Resources":{"Zeta":{"Type":"AWS::SNS::Topic"},"Alpha":{"Type":"AWS::S3::Bucket",
                 "Properties":{"BucketName":{"Ref":"AWS::StackName"},"Tags":[{"Key":"k","Value":"v"}]}}}})");
  ByteVector bytes = take(lower_resources(m->resources));
  WireReader r(bytes);
  EXPECT_EQ(r.count(), 2u);
  EXPECT_EQ(r.text(), "Alpha");
  EXPECT_EQ(r.text(), "Alpha");
  EXPECT_EQ(r.text(), "AWS::S3::Bucket");
}

// ---- diagnostic model ----

TEST(LowerDiagnosticModel, BoolsSitBetweenTheListsAndAbsentDiffersFromEmpty) {
  template_model::diagnostic_model::DiagnosticModel m;
  // Two absent parts and one present but empty list come out as 00 00 01 00000000, so a reader can
  // tell a missing list from one without entries.
  m.conditions["C"] = {std::nullopt, std::nullopt, std::vector<std::string>{}};
  m.is_cdk = true;
  // The flag has_parse_errors, written right after this one, stays false, so the pair reads 01 00
  // and a swap of the two would be seen.
  m.has_dynamic_findinmap_name = true;
  EXPECT_EQ(hex_of(take(lower_diagnostic_model(m))),
            hex_of(hex("00 00 00000000 00000000"                                    // template
                       " 00000000"                                                  // parameters
                       " 00000001 00000001 'C' 00 00 01 00000000"                   // conditions
                       " 00000000 00000000 00000000 00000000 00000000"              // param refs .. resource_condition_map
                       " 00000007 00000000"                                         // mappings {}
                       " 00000000 00000000 00000000 00000000"                       // resources, outputs, edges, cycles
                       " 00000000 00000000 00000000 01"                             // .. globals_param_refs, is_cdk
                       " 00000000 00000000 00000000 01 00"                          // .. has_dynamic, has_parse_errors
                       " 00000000 00000000")));                                     // parsed_rules, resolution_sources
}

TEST(LowerDiagnosticModel, ResourceReferencesAndRules) {
  using namespace template_model::diagnostic_model;
  DiagnosticModel m;
  DiagnosticResource r;
  r.resource_type = "T";
  // Each policy gets its own letter, which fixes their order in the output: D, U, C, P. All four
  // are JSON texts, so each is tag 01, kind 5, a length and the letter.
  r.deletion_policy = JsonData("D");
  r.update_replace_policy = JsonData("U");
  r.creation_policy = JsonData("C");
  r.update_policy = JsonData("P");
  r.outgoing_refs = {{"p", "B", "Ref", std::nullopt, std::nullopt}};
  m.resources["R"] = r;
  // The edge uses the same path p and target B as the reference above. In the output a length of
  // ffffffff, or -1, stands for the first shared text and fffffffe, or -2, for the second. These
  // numbers depend on what was written earlier, so they hold only while the resources come before
  // the edges and no other shared text is written ahead of them.
  m.edges = {{"R", "p", "B", "GetAtt", "Arn", std::nullopt}};
  m.parsed_rules = {{"Rule", std::nullopt, {{JsonData(true), "must hold"}}}};
  ByteVector bytes = take(lower_diagnostic_model(m));
  std::string text = hex_of(bytes);
  // The four policies in the order DeletionPolicy, UpdateReplacePolicy, CreationPolicy, UpdatePolicy,
  // then no properties and the Ref with its two absent tags.
  EXPECT_NE(text.find(hex_of(hex("00000001 'R' 00000001 'T' 00 00000000"
                                 " 01 00000005 00000001 'D' 01 00000005 00000001 'U'"
                                 " 01 00000005 00000001 'C' 01 00000005 00000001 'P'"
                                 " 00000000 00000001 00000001 'p' 00000001 'B' 00000003 'Ref' 00 00 00000000"))),
            std::string::npos);
  // The edge's texts are shared texts: its path and target name the Ref's (the first and second shared texts
  // written); its attr is a plain text.
  EXPECT_NE(text.find(hex_of(hex("00000001 00000001 'R' ffffffff fffffffe 00000006 'GetAtt' 01 00000003 'Arn' 00"))),
            std::string::npos);
  // A rule without RuleCondition: its name, tag 00, then the assertion: expression before description.
  EXPECT_NE(text.find(hex_of(hex("00000001 00000004 'Rule' 00 00000001 00000002 01 01 00000009 'must hold' 00000000"))),
            std::string::npos);
}

// Written as it goes, the model is the same bytes as written whole.
TEST(LowerDiagnosticModel, PartsAreTheBytesOfTheWholeModel) {
  // A and B depend on each other, one through a list and the other through a plain string, and
  // further references come from GetAtt, from a Ref inside an If and from a Sub in an output. This
  // gives the reference records several forms to get right.
  auto m = build(R"({"Conditions":{"C":{"Fn::Equals":["a","b"]}},"Resources":{
      "A":{"Type":"AWS::SNS::Topic","DependsOn":["B"]},
      "B":{"Type":"AWS::SQS::Queue","DependsOn":"A","Properties":{"QueueName":{"Fn::GetAtt":["A","TopicName"]},
           "DelaySeconds":{"Fn::If":["C",{"Ref":"A"},1]}}}},
      "Outputs":{"O":{"Value":{"Fn::Sub":"${B.Arn}"}}}})");
  const template_model::model::ModelQueries& queries = m->queries();
  // The parts keep a pointer to the queries, so the queries must stay alive until the parts have
  // been lowered.
  const DiagnosticModelParts parts{queries.diagnostic_model_without_reference_records(), &queries};
  // These two checks give the comparison below its meaning: the parts hold no edges while the
  // whole model has some, so equal bytes show that the edges were supplied during writing.
  EXPECT_TRUE(parts.model.edges.empty());
  EXPECT_FALSE(queries.to_diagnostic_model().edges.empty());
  EXPECT_EQ(hex_of(take(lower_diagnostic_model_parts(parts))),
            hex_of(take(lower_diagnostic_model(queries.to_diagnostic_model()))));
}

}  // namespace
}  // namespace stackvet::bindings::hostlink
