#include <gtest/gtest.h>

#include "fmt/format.h"
#include "schema-validator/src/overlay/overlay.h"
#include "template-model/src/json/reader.h"

namespace stackvet::schema_validator::overlay {
namespace {

JsonData json(std::string_view text) {
  auto r = template_model::json_reader::parse_json(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : JsonData{};
}

// "" when the check passes, else "<path>|<message>".
std::string check(std::string_view text) {
  auto r = check_overlay_schema("AWS::Demo::Widget", json(text));
  if (r.ok()) return "";
  EXPECT_EQ(r.error().kind, OverlayError::Kind::WeakensValidation);
  return r.error().path + "|" + r.error().message;
}

TEST(OverlaySchemaChecks, Table) {
  struct Case {
    const char* schema;
    const char* expected;
  } cases[] = {
      {R"({})", ""},
      {R"({"title":"x","description":"y","whatever":1})", ""},
      // Order of the walk: later properties first; else before properties.
      {R"({"properties":{"A":{"minLength":-1},"B":{"maxLength":1.5}}})", "properties.B|'maxLength' must be a non-negative integer"},
      {R"({"properties":{"A":{"properties":{"X":{"type":"text"}},"else":{"type":5}}}})", "properties.A.else|'type' must be a string or a non-empty array of strings"},
      // $ref forms.
      {R"({"properties":{"A":{"$ref":"#/definitions/"}}})", ""},
      {R"({"properties":{"A":{"$ref":"#/definitions/A/properties/B"}}})", ""},
      {R"({"properties":{"A":{"$ref":"#/properties/A"}}})", "properties.A|'$ref' target '#/properties/A' is not '#/definitions/<name>'"},
      {R"({"properties":{"A":{"$ref":5}}})", "properties.A|'$ref' must be a string"},
      {R"({"properties":{"A":{"$ref":"#/definitions/X","minimum":1,"type":"string"}}})", ""},
      {R"({"properties":{"A":{"$ref":"#/definitions/X","contains":{},"propertyNames":{}}}})", "properties.A|'contains', 'propertyNames' beside a '$ref' has no representation in the compiled schema model"},
      {R"({"properties":{"A":{"contains":{},"propertyNames":{}}}})", "properties.A|'contains', 'propertyNames' has no representation in the compiled schema model and would silently weaken the overlay"},
      // items.
      {R"({"properties":{"A":{"items":[]}}})", "properties.A|'items' must be a single schema object; tuple form is not supported"},
      {R"({"properties":{"A":{"items":true}}})", "properties.A|'items' must be a single schema object; tuple form is not supported"},
      {R"({"properties":{"Tags":{"items":{"allOf":[{"maxLength":"x"}]}}}})", "properties.Tags.items.allOf[0]|'maxLength' must be a non-negative integer"},
      // type.
      {R"({"properties":{"A":{"type":[]}}})", "properties.A|'type' must be a string or a non-empty array of strings"},
      {R"({"properties":{"A":{"type":["string",1]}}})", "properties.A|'type' must be a string or an array of strings"},
      {R"({"properties":{"A":{"type":"text"}}})", "properties.A|unsupported property type 'text'"},
      {R"({"properties":{"A":{"type":["float","double"]}}})", ""},
      // numbers.
      {R"({"properties":{"A":{"multipleOf":0}}})", "properties.A|'multipleOf' must be a positive number"},
      {R"({"properties":{"A":{"multipleOf":0.5}}})", ""},
      {R"({"properties":{"A":{"minLength":1.0}}})", "properties.A|'minLength' must be a non-negative integer"},
      {R"({"properties":{"A":{"minimum":"1"}}})", "properties.A|'minimum' must be a number"},
      // not.
      {R"({"properties":{"A":{"not":{"type":"string"}}}})", "properties.A|'not' is only enforced when it contains an 'enum'; this form would silently weaken the overlay"},
      {R"({"not":{"type":"string"}})", "|'not' is only supported when it contains an enum"},
      {R"({"properties":{"A":{"$ref":"#/definitions/X","not":{"type":"string"}}}})", "properties.A|'not' is only supported when it contains an enum"},
      {R"({"properties":{"A":{"not":{"enum":[]}}}})", "properties.A|'not.enum' must contain at least one value"},
      {R"({"properties":{"A":{"not":{"enum":["a"],"description":"d"}}}})", ""},
      // pointer lists, booleans, dependencies.
      {R"({"readOnlyProperties":["/properties/"]})", "|'readOnlyProperties' entries must be JSON pointers below '/properties/'"},
      {R"({"readOnlyProperties":["/properties/A/B"]})", ""},
      {R"({"properties":{"A":{"additionalProperties":{}}}})", "properties.A|'additionalProperties' must be a boolean"},
      {R"({"dependencies":{"A":{}}})", "|'dependencies.A' is a schema-form dependency which has no representation in the compiled model"},
      {R"({"dependencies":{"A":"B"}})", "|'dependencies.A' must be an array or object"},
      {R"({"dependentRequired":{"A":[1]}})", "|'dependentRequired.A' must be an array of strings"},
      {R"({"enum":[]})", "|'enum' must contain at least one value"},
      // allOf conditional entries and composition branches.
      {R"({"allOf":[{"if":{"properties":{"A":{"const":"x"}}},"then":{"required":["B"]}}]})", ""},
      {R"({"allOf":[{"if":{"properties":{"A":{"const":"x"}}}}]})", "|'allOf[0]' must contain 'then' or 'else'"},
      {R"({"allOf":[{},{"if":{},"then":{},"required":["B"]}]})", "|'allOf[1]' contains unsupported conditional fields: 'required'"},
      {R"({"allOf":[{"if":{"minProperties":1},"then":{}}]})", "|'allOf[0].if' contains fields the conditional matcher does not enforce: 'minProperties'"},
      {R"({"anyOf":[{"if":{},"then":{}}]})", ""},
      {R"({"oneOf":[{"title":"t","foo":1}]})", "|'oneOf[0]' contains fields not supported in composition branches: 'foo'"},
      {R"({"allOf":[1]})", "|'allOf[0]' must be a JSON object"},
      // Root conditionals.
      {R"({"if":{},"then":{}})", "|standalone 'if' is not supported at the root level; place conditional logic inside an allOf array or at property level"},
      {R"({"$ref":"#/definitions/X","if":{},"then":{}})", ""},
      {R"({"properties":{"A":{"if":{},"then":{}}}})", ""},
      // Patterns.
      {R"({"properties":{"A":{"pattern":"(unclosed"}}})", "properties.A|'pattern' contains an invalid regex: (unclosed"},
      {R"({"properties":{"A":{"patternProperties":{"[":{}}}}})", "properties.A|'patternProperties' key '[' is not a valid regex"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.schema), c.expected) << c.schema;
}

CompiledSchema compiled(std::string_view text) {
  auto r = CompiledSchema::from_json(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : CompiledSchema{};
}

std::string compiled_check(std::string_view text) {
  auto r = check_compiled_schema(compiled(text));
  return r.ok() ? "" : r.error().display();
}

TEST(CompiledOverlayChecks, DefinitionChainsAndEnums) {
  const std::string prefix = "Invalid additional schema for 'AWS::Demo::Widget': ";
  EXPECT_EQ(compiled_check(R"({"type_name":"AWS::Demo::Widget","definitions":{
      "A":{"ref_name":"B"},"B":{"ref_name":"C"},"C":{"ref_name":"B"}}})"),
            prefix + "definitions reference each other in a cycle (A -> B -> C -> B)");
  EXPECT_EQ(compiled_check(R"({"type_name":"AWS::Demo::Widget","definitions":{"A":{"ref_name":"A"}}})"),
            prefix + "definitions reference each other in a cycle (A -> A)");

  auto chain = [](int hops) {
    std::string defs;
    for (int i = 0; i < hops; ++i) defs += fmt::format(R"("D{:02}":{{"ref_name":"D{:02}"}},)", i, i + 1);
    defs += fmt::format(R"("D{:02}":{{"type":"string"}})", hops);
    return fmt::format(R"({{"type_name":"AWS::Demo::Widget","definitions":{{{}}}}})", defs);
  };
  EXPECT_EQ(compiled_check(chain(63)), "");
  EXPECT_EQ(compiled_check(chain(64)),
            prefix + "the '$ref' chain starting at definition 'D00' is 64 hops long, more than the 63 that can be "
                     "resolved, so the constraints at the end of it would not be enforced");

  EXPECT_EQ(compiled_check(R"({"type_name":"AWS::Demo::Widget","properties":{
      "Z":{"enum":["a"],"enum_case_insensitive":["b"]},"B":{"enum":["a"],"enum_case_insensitive":["b"]}}})"),
            prefix + "property 'B' would carry both a case-sensitive and a case-insensitive list of allowed values");
  EXPECT_EQ(compiled_check(R"({"type_name":"AWS::Demo::Widget","one_of":[{"properties":{
      "M":{"enum":["a"],"enum_case_insensitive":["b"]}}}]})"),
            prefix + "property 'allOf.M' would carry both a case-sensitive and a case-insensitive list of allowed values");
}

TEST(CompiledOverlayChecks, UnresolvedReferences) {
  auto refs = collect_unresolved_refs(compiled(R"({"type_name":"T",
      "properties":{"Tags":{"items":{"properties":{"Key":{"ref_name":"Missing"}}}},
                    "A":{"ref_name":"A/properties/B"},
                    "Own":{"all_of":[{"ref_name":"Hidden"}]}},
      "definitions":{"A":{"type":"object"}},
      "all_of":[{"properties":{"Top":{"ref_name":"X"}}}],
      "if_then_else":[{"condition":{"any_of":[{},{"properties":{"Mode":{"ref_name":"Y"}}}]}}]})"));
  std::vector<UnresolvedRef> expected = {{"A", "A/properties/B"}, {"Tags[].Key", "Missing"}, {"allOf.Top", "X"},
                                         {"if.anyOf[1].Mode", "Y"}};
  EXPECT_EQ(refs, expected);

  // Without definitions every reference is unresolved.
  EXPECT_EQ(collect_unresolved_refs(compiled(R"({"properties":{"A":{"ref_name":"A"}}})")).size(), 1u);
}

TEST(OverlayErrors, Texts) {
  EXPECT_EQ(OverlayError::missing_type_name().display(),
            "Additional schema is missing a resource type name (no explicit type name and none in the schema)");
  EXPECT_EQ(OverlayError::weakens_validation("T", "", "m").display(),
            "Invalid additional schema for 'T': m at ''. Applying it would validate less than the schema states");
  EXPECT_EQ(OverlayError::too_deep("T", 128).display(),
            "Invalid additional schema for 'T': nested deeper than the supported limit of 128 levels");
  EXPECT_EQ(SchemaValidatorError::from_source("text").display(), "text");
  EXPECT_EQ(SchemaValidatorError::from_overlay(OverlayError::no_effect("T")).display(),
            "Failed to apply an additional schema: Invalid additional schema for 'T': the schema states no "
            "properties, definitions or constraints, so applying it would have no effect");
  EXPECT_EQ(OverlayError::unresolved_definition("T", "A", "B").display(),
            "Invalid additional schema for 'T': after every overlay was applied, 'A' still references "
            "'#/definitions/B', which no overlay defines, so nothing would constrain it");
}

}  // namespace
}  // namespace stackvet::schema_validator::overlay
