// The diagnostic model's JSON form: key order, null versus omitted fields,
// empty maps as objects.
#include <gtest/gtest.h>

#include "template-model/src/model/diagnostic_model.h"
#include "template-model/src/json/writer.h"

namespace stackvet::template_model::diagnostic_model {
namespace {

TEST(DiagnosticModelJson, ParameterObjects) {
  struct Case {
    const char* name;
    resolver::ParameterInfo info;
    const char* expected;
  };
  resolver::ParameterInfo min_value;
  min_value.param_type = "Number";
  min_value.min_value = -5;
  resolver::ParameterInfo full;
  full.param_type = "String";
  full.default_value = "a";
  full.allowed_values = std::vector<std::string>{"a", "b"};
  full.allowed_pattern = "[a-z]+";
  full.allowed_pattern_valid = true;
  full.default_matches_allowed_pattern = false;
  full.min_length = 1;
  full.max_length = 9;
  full.max_value = 7;
  full.no_echo = true;
  full.description = "left out";
  const Case cases[] = {
      {"min value", min_value,
       R"({"type":"Number","default":null,"allowedValues":null,"allowedPattern":null,"allowedPatternValid":null,)"
       R"("defaultMatchesAllowedPattern":null,"minLength":null,"maxLength":null,"minValue":-5,"maxValue":null,)"
       R"("noEcho":false})"},
      {"every field", full,
       R"({"type":"String","default":"a","allowedValues":["a","b"],"allowedPattern":"[a-z]+",)"
       R"("allowedPatternValid":true,"defaultMatchesAllowedPattern":false,"minLength":1,"maxLength":9,)"
       R"("minValue":null,"maxValue":7,"noEcho":true})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_json(parameter_to_json(c.info)), c.expected) << c.name;
  }
}

TEST(DiagnosticModelJson, EmptyModelHasEveryFieldInOrder) {
  DiagnosticModel m;
  EXPECT_EQ(to_json_text(m),
            R"({"template":{"formatVersion":null,"description":null,"transforms":[],"rawTopLevelKeys":[]},)"
            R"("parameters":{},"conditions":{},"conditionParamRefs":[],"conditionImplications":[],)"
            R"("conditionMutexGroups":[],"conditionExclusions":[],"resourceConditionMap":{},"mappings":{},)"
            R"("resources":{},"outputs":{},"edges":[],"cycles":[],"outputEmptyJoins":[],)"
            R"("samImplicitResources":[],"globalsParamRefs":[],"isCdk":false,"fnIfConditions":[],)"
            R"("findInMapNames":[],"paramsReferencedInDefinitions":[],"hasDynamicFindinmapName":false,)"
            R"("hasParseErrors":false,"parsedRules":[],"resolutionSources":[]})");
}

TEST(DiagnosticModelJson, OptionalFieldsOmittedOrNull) {
  DiagnosticModel m;
  m.conditions["A"] = DiagnosticCondition{"Equals(Param(Env), \"prod\")", std::nullopt, std::nullopt};
  m.conditions["B"] = DiagnosticCondition{"Condition(A)", std::vector<std::string>{"A"}, std::vector<std::string>{"C"}};
  m.edges.push_back({"R", "Properties.X", "Q", "Ref", std::nullopt, std::nullopt});
  m.edges.push_back({"R", "Properties.Y", "Q", "GetAtt", "Arn", "C,!D"});
  DiagnosticResource r;
  r.resource_type = "AWS::S3::Bucket";
  r.incoming_refs.push_back({"S", "Properties.Z", "Ref", std::nullopt});
  r.outgoing_refs.push_back({"Properties.X", "Q", "Sub", "Q.Arn", std::nullopt});
  r.conditionally_null_props.push_back({"P", "C", true});
  m.resources["R"] = r;
  DiagnosticRule rule{"R1", std::nullopt, {{JsonData(true), std::nullopt}, {JsonData(false), "why"}}};
  m.parsed_rules.push_back(rule);
  JsonData doc = to_json(m);
  const JsonObject& o = doc.as_object();
  EXPECT_EQ(to_json(*o.find("conditions")),
            R"j({"A":{"expression":"Equals(Param(Env), \"prod\")"},)j"
            R"j("B":{"expression":"Condition(A)","deps":["A"],"mutexWith":["C"]}})j");
  EXPECT_EQ(to_json(*o.find("edges")),
            R"([{"source":"R","sourcePath":"Properties.X","target":"Q","kind":"Ref"},)"
            R"({"source":"R","sourcePath":"Properties.Y","target":"Q","kind":"GetAtt","attr":"Arn",)"
            R"("conditionContext":"C,!D"}])");
  EXPECT_EQ(to_json(*o.find("parsedRules")),
            R"([{"name":"R1","condition":null,"assertions":[{"assertExpr":true},)"
            R"({"assertExpr":false,"assertDescription":"why"}]}])");
  const JsonObject& res = o.find("resources")->as_object().find("R")->as_object();
  std::vector<std::string> keys;
  for (const auto& member : res) keys.push_back(member.key);
  const std::vector<std::string> expected_keys = {
      "resourceType", "condition", "dependsOn", "deletionPolicy", "updateReplacePolicy", "creationPolicy",
      "updatePolicy", "properties", "outgoingRefs", "incomingRefs", "findInMapRefs", "simpleSubs",
      "redundantSubs", "emptyJoins", "hardcodedPartitionArns", "conditionallyNullProps", "conditionRefs",
      "forEachExpansions", "unsubstitutedVariables", "unusedSubKeys", "rawPseudoParams",
      "secretsmanagerRefPaths", "invalidRefs"};
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(to_json(*res.find("condition")), "null");
  EXPECT_EQ(to_json(*res.find("properties")), "{}");
  EXPECT_EQ(to_json(*res.find("incomingRefs")), R"([{"source":"S","sourcePath":"Properties.Z","kind":"Ref"}])");
  EXPECT_EQ(to_json(*res.find("outgoingRefs")),
            R"([{"sourcePath":"Properties.X","target":"Q","kind":"Sub","attr":"Q.Arn"}])");
  EXPECT_EQ(to_json(*res.find("conditionallyNullProps")), R"([{"path":"P","condition":"C","nullInTrue":true}])");
}

}  // namespace
}  // namespace stackvet::template_model::diagnostic_model
