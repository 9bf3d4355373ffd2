#include <gtest/gtest.h>

#include "support/src/log.h"
#include "template-model/src/values/parameters.h"
#include "template-model/tests/values/test_support.h"

namespace stackvet::template_model::resolver {
namespace {

using value_test::template_from_json;

const char* const kPropertyList =
    "['AllowedPattern', 'AllowedValues', 'ConstraintDescription', 'Default', 'Description', 'MaxLength', "
    "'MinLength', 'MaxValue', 'MinValue', 'NoEcho', 'Type']";

std::vector<std::string> messages(const ExtractedParameters& r) {
  std::vector<std::string> out;
  for (const auto& f : r.findings) out.push_back(f.message);
  return out;
}

TEST(ValueParameters, MissingOrMalformedSectionGivesNothing) {
  log::ScopedCapture capture;
  for (const char* text : {R"({"Resources": {}})", R"({"Parameters": [1, 2]})", R"({"Parameters": null})"}) {
    auto r = extract_parameters(template_from_json(text));
    EXPECT_TRUE(r.parameters.empty()) << text;
    EXPECT_TRUE(r.findings.empty()) << text;
  }
  EXPECT_TRUE(capture.records("template_model::resolver").empty());
}

TEST(ValueParameters, NullParameterIsReportedOtherNonObjectsSkipped) {
  auto r = extract_parameters(template_from_json(R"({"Parameters": {"A": null, "B": "x", "C": [1]}})"));
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].rule_id, "E2001");
  EXPECT_EQ(r.findings[0].message, "Parameter 'A': None is not of type 'object'");
  EXPECT_EQ(r.findings[0].path, "Parameters/A");
  EXPECT_FALSE(r.findings[0].logical_id.has_value());
  EXPECT_FALSE(r.findings[0].span.is_unset());
  EXPECT_TRUE(r.parameters.empty());
}

TEST(ValueParameters, FindingsInRecordingOrder) {
  auto t = template_from_json(R"({"Parameters": {"A": {"Default": 5, "Label": "x", "NoEcho": "tRUE"}}})");
  auto r = extract_parameters(t);
  ASSERT_EQ(r.findings.size(), 3u);
  EXPECT_EQ(r.findings[0].message, "Parameter 'A': 'Type' is a required property");
  EXPECT_EQ(r.findings[0].path, "Parameters/A");
  EXPECT_EQ(r.findings[1].message, std::string("Parameter 'A': 'Label' is not one of ") + kPropertyList);
  EXPECT_EQ(r.findings[1].path, "Parameters/A/Label");
  EXPECT_EQ(r.findings[2].message, "Parameter 'A': NoEcho must be a boolean");
  EXPECT_EQ(r.findings[2].path, "Parameters/A/NoEcho");
  // Property findings carry the span of the value node.
  const ir::IrMembers& section = *t.arena.value(t.parameters).if_object();
  const ir::IrMembers& a = *t.arena.value(section[0].node).if_object();
  EXPECT_EQ(r.findings[2].span, t.arena.span(a[2].node));
  EXPECT_EQ(r.findings[0].span, t.arena.span(section[0].node));

  const ParameterInfo& info = r.parameters.at("A");
  EXPECT_EQ(info.param_type, "String");
  EXPECT_EQ(info.default_value, "5");
  EXPECT_TRUE(info.no_echo);
}

TEST(ValueParameters, PropertyChecks) {
  struct Case {
    const char* properties;  // the parameter's object, Type String added
    std::vector<std::string> findings;
  } cases[] = {
      {R"("type": "x")", {std::string("Parameter 'A': 'type' is not one of ") + kPropertyList}},
      {R"("NoEcho": "yes")", {}},
      {R"("NoEcho": "TRUE")", {}},
      {R"("NoEcho": true)", {}},
      {R"("NoEcho": 1)", {"Parameter 'A': NoEcho must be a boolean"}},
      {R"("NoEcho": null)", {"Parameter 'A': NoEcho must not be null"}},
      {R"("AllowedValues": null)", {"Parameter 'A': AllowedValues must be an array"}},
      {R"("AllowedValues": "a")", {"Parameter 'A': AllowedValues must be an array"}},
      {R"("MinValue": 1.5)", {}},
      {R"("MinValue": "-3")", {}},
      {R"("MinValue": "abc")", {"Parameter 'A': MinValue must be a number"}},
      {R"("MaxValue": true)", {"Parameter 'A': MaxValue must be a number"}},
      {R"("MaxValue": null)", {"Parameter 'A': MaxValue must not be null"}},
      {R"("MinLength": "5")", {}},
      {R"("MinLength": 2.5)", {"Parameter 'A': MinLength must be an integer"}},
      {R"("MaxLength": null)", {"Parameter 'A': MaxLength must not be null"}},
      {R"("MinLength": -1)", {"Parameter 'A': MinLength must be a non-negative integer"}},
      {R"("MaxLength": "-2")", {"Parameter 'A': MaxLength must be a non-negative integer"}},
      {R"("Default": [1, 2])", {}},
      {R"("Default": {"a": 1})", {"Parameter 'A': Default must be a string"}},
      {R"("Default": {"Ref": "AWS::Region"})", {"Parameter 'A': Default must be a string"}},
      {R"("Description": null)", {"Parameter 'A': Description must not be null"}},
      {R"("ConstraintDescription": 5)", {}},
  };
  for (const auto& c : cases) {
    std::string text = std::string(R"({"Parameters": {"A": {"Type": "String", )") + c.properties + "}}}";
    auto r = extract_parameters(template_from_json(text));
    EXPECT_EQ(messages(r), c.findings) << c.properties;
    EXPECT_EQ(r.parameters.count("A"), 1u) << c.properties;
  }
}

TEST(ValueParameters, TypeChecks) {
  struct Case {
    const char* type;
    std::vector<std::string> findings;
    std::string param_type;
  } cases[] = {
      {"5", {"Parameter 'A': Type must be a string"}, "String"},
      {"null", {"Parameter 'A': Type must not be null"}, "String"},
      {R"("")", {}, ""},
      {R"("Number")", {}, "Number"},
  };
  for (const auto& c : cases) {
    auto r = extract_parameters(template_from_json(std::string(R"({"Parameters": {"A": {"Type": )") + c.type + "}}}"));
    EXPECT_EQ(messages(r), c.findings) << c.type;
    EXPECT_EQ(r.parameters.at("A").param_type, c.param_type) << c.type;
  }
}

TEST(ValueParameters, RecordFields) {
  auto r = extract_parameters(template_from_json(R"({"Parameters": {
      "Bounds": {"Type": "Number", "MinValue": 1.5, "MaxValue": "-3", "MinLength": "+5", "MaxLength": -1},
      "Lengths": {"Type": "String", "MinLength": 3, "MaxLength": "18446744073709551616"},
      "Values": {"Type": "String", "AllowedValues": ["a", 1, true, null, [1], 2.5, 1e21], "Default": [1]},
      "Empty": {"Type": "String", "AllowedValues": [], "Default": 1.0, "Description": 5},
      "Bad": {"Type": "String", "AllowedPattern": "[a-", "Default": "x"},
      "Listy": {"Type": "CommaDelimitedList", "AllowedPattern": "[a-z]", "Default": "a, b"},
      "NotListy": {"Type": "String", "AllowedPattern": "[a-z]", "Default": "a, b"},
      "Echo": {"Type": "String", "NoEcho": "yes", "Description": "d"}}})"));
  const auto& p = r.parameters;
  ASSERT_EQ(p.size(), 8u);
  EXPECT_EQ(p.at("Bounds").min_value, std::nullopt);
  EXPECT_EQ(p.at("Bounds").max_value, -3);
  EXPECT_EQ(p.at("Bounds").min_length, 5u);
  EXPECT_EQ(p.at("Bounds").max_length, std::nullopt);  // negative: reported, not wrapped
  EXPECT_EQ(p.at("Lengths").min_length, 3u);
  EXPECT_EQ(p.at("Lengths").max_length, std::nullopt);  // overflow
  EXPECT_EQ(p.at("Values").allowed_values,
            (std::vector<std::string>{"a", "1", "true", "2.5", "1000000000000000000000"}));
  EXPECT_EQ(p.at("Values").default_value, std::nullopt);
  EXPECT_EQ(p.at("Empty").allowed_values, std::vector<std::string>{});
  EXPECT_EQ(p.at("Empty").default_value, "1");
  EXPECT_EQ(p.at("Empty").description, std::nullopt);
  EXPECT_EQ(p.at("Empty").allowed_pattern_valid, std::nullopt);
  EXPECT_EQ(p.at("Bad").allowed_pattern_valid, false);
  EXPECT_EQ(p.at("Bad").default_matches_allowed_pattern, std::nullopt);
  EXPECT_EQ(p.at("Listy").allowed_pattern_valid, true);
  EXPECT_EQ(p.at("Listy").default_matches_allowed_pattern, true);
  EXPECT_EQ(p.at("NotListy").default_matches_allowed_pattern, false);
  EXPECT_FALSE(p.at("Echo").no_echo);
  EXPECT_EQ(p.at("Echo").description, "d");
}

TEST(ValueParameters, DebugSummary) {
  log::ScopedCapture capture;
  extract_parameters(template_from_json(
      R"({"Parameters": {"A": {"Type": "String", "Default": "x"}, "B": {"Type": "String", "AllowedValues": ["y"]}, "C": {"Type": "String"}}})"));
  auto records = capture.records("template_model::resolver");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Debug);
  EXPECT_EQ(records[0].message, "Extracted 3 parameters (1 with AllowedValues, 1 with Default)");
}

TEST(ValueParameters, MissingParameterNodeUsesSentinel) {
  parser::ParsedTemplate t;
  t.parameters = t.arena.push(ir::IrValue::object({{"A", 99}}), "Parameters");
  auto r = extract_parameters(t);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].message, "Parameter 'A': None is not of type 'object'");
  EXPECT_TRUE(r.findings[0].span.is_unset());
}

TEST(ValueParameters, TypedParameterValue) {
  struct Case {
    const char* text;
    const char* type;
    JsonData expected;
  } cases[] = {
      {"a, b ,c", "List<String>", JsonArray{"a", "b", "c"}},
      {"a,,b", "CommaDelimitedList", JsonArray{"a", "", "b"}},
      {"", "List<Number>", JsonArray{""}},
      {"a,b", "MyList<String>", "a,b"},
      {"7", "Number", std::uint64_t{7}},
      {"-7", "Number", std::int64_t{-7}},
      {"+7", "Number", std::uint64_t{7}},
      {"1e3", "Number", 1000.0},
      {"1.5", "Number", 1.5},
      {"inf", "Number", "inf"},
      {"NaN", "Number", "NaN"},
      {"abc", "Number", "abc"},
      {" 7", "Number", " 7"},
      {"99999999999999999999", "Number", 1e20},
      {"7", "String", "7"},
      {"7", "number", "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(typed_parameter_value(c.text, c.type), c.expected) << c.text << " " << c.type;
}

TEST(ValueParameters, AllowedValueVariantsStayStrings) {
  auto v = allowed_value_variants({"1", "b"});
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], ResolvedValue::concrete(JsonData("1")));
  EXPECT_EQ(v[1], ResolvedValue::concrete(JsonData("b")));
}

TEST(ValueParameters, IrTypeCompatible) {
  using ir::IrValue;
  struct Case {
    IrValue value;
    const char* type;
    bool expected;
  } cases[] = {
      {IrValue::integer(1), "integer", true},   {IrValue::integer(1), "number", true},
      {IrValue::integer(1), "boolean", false},  {IrValue::number(1.0), "integer", false},
      {IrValue::number(1.5), "number", true},   {IrValue::boolean(true), "boolean", true},
      {IrValue::boolean(true), "integer", false}, {IrValue::string("yes"), "boolean", true},
      {IrValue::string("12"), "integer", true}, {IrValue::string("x"), "integer", false},
      {IrValue::null(), "boolean", false},      {IrValue::array({}), "number", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ir_type_compatible(c.value, c.type), c.expected) << c.type;
}

}  // namespace
}  // namespace stackvet::template_model::resolver
