// The rule input document: key order, null versus omitted, empty maps and
// lists, markers for unresolved values, and the body size.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "template-model/src/json/writer.h"
#include "template-model/src/model/model.h"
#include "template-model/tests/resolver/growing_values.h"
#include "validation-engine/src/engine/rule_input.h"
#include "validation-engine/tests/fake_engine.h"

namespace stackvet::validation_engine::engine {
namespace {

using template_model::JsonData;

// The names come back in stored order, so comparing them with a list checks the order of the
// document's keys and not just their presence.
std::vector<std::string> keys(const JsonData& object) {
  std::vector<std::string> out;
  for (const auto& m : object.as_object()) out.push_back(m.key);
  return out;
}

// Builds the model and converts it with the default records, which give the full document. A
// failed conversion is recorded and yields a null value.
JsonData document(std::string_view text) {
  auto model = testing::build_model(text);
  EXPECT_NE(model, nullptr);
  auto doc = model_to_rule_input(*model);
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : JsonData();
}

TEST(RuleInput, TopLevelKeysAndEmptySections) {
  const std::string text = R"({"Resources": {"T": {"Type": "AWS::SNS::Topic"}}})";
  JsonData doc = document(text);
  // The comparison is exact, so adding, dropping or moving a top-level key fails here. The
  // smallest template still has all of them.
  EXPECT_EQ(keys(doc), (std::vector<std::string>{
                           "template", "parameters", "conditions", "conditionParamRefs", "conditionImplications",
                           "conditionMutexGroups", "conditionExclusions", "resourceConditionMap", "mappings",
                           "resources", "outputs", "edges", "cycles", "outputEmptyJoins", "samImplicitResources",
                           "globalsParamRefs", "isCdk", "fnIfConditions", "findInMapNames",
                           "paramsReferencedInDefinitions", "hasDynamicFindinmapName", "hasParseErrors",
                           "parsedRules", "resolutionSources", "samGeneratedTypes"}));
  // Sections with nothing in them keep their own kind: maps are written as {} and lists as []. A
  // rule can therefore iterate over them without first testing for null.
  EXPECT_EQ(*doc.get("conditions"), JsonData(template_model::JsonObject{}));
  EXPECT_EQ(*doc.get("conditionImplications"), JsonData(template_model::JsonArray{}));
  EXPECT_EQ(*doc.get("outputs"), JsonData(template_model::JsonObject{}));

  const JsonData& tmpl = *doc.get("template");
  EXPECT_EQ(keys(tmpl),
            (std::vector<std::string>{"formatVersion", "description", "transforms", "rawTopLevelKeys", "bodySize"}));
  // A template without a format version keeps the key with a null value instead of leaving it out.
  EXPECT_TRUE(tmpl.get("formatVersion")->is_null());
  // The body size is the length in bytes of the text as it was passed in, not of the parsed or
  // rewritten template.
  EXPECT_EQ(*tmpl.get("bodySize"), JsonData(static_cast<unsigned long long>(text.size())));
}

TEST(RuleInput, ResourceParameterOutputAndConditionShapes) {
  JsonData doc = document(R"({
    "Parameters": {"Env": {"Type": "String"}},
    "Conditions": {"C": {"Fn::Equals": [{"Ref": "Env"}, "prod"]}},
    "Resources": {
      "A": {"Type": "AWS::SNS::Topic", "Properties": {
              "DisplayName": {"Fn::If": ["C", "x", "y"]},
              "TopicName": {"Fn::GetAtt": ["B", "QueueName"]},
              "KmsMasterKeyId": {"Ref": "B"}}},
      "B": {"Type": "AWS::SQS::Queue"}
    },
    "Outputs": {"O": {"Value": {"Ref": "A"}}}
  })");
  const JsonData& env = *doc.get("parameters")->get("Env");
  // The parameter declares nothing but its type, yet all eleven keys are present. What was not
  // declared reads as null, except noEcho, which falls back to false.
  EXPECT_EQ(keys(env), (std::vector<std::string>{"type", "default", "allowedValues", "allowedPattern",
                                                 "allowedPatternValid", "defaultMatchesAllowedPattern", "minLength",
                                                 "maxLength", "minValue", "maxValue", "noEcho"}));
  EXPECT_EQ(*env.get("noEcho"), JsonData(false));
  EXPECT_TRUE(env.get("default")->is_null());

  const JsonData& b = *doc.get("resources")->get("B");
  // The number includes keys whose value is null, so a resource with nothing but a Type has as
  // many as this.
  EXPECT_EQ(keys(b).size(), 23u);
  for (const char* key : {"condition", "deletionPolicy", "updateReplacePolicy", "creationPolicy", "updatePolicy"})
    EXPECT_TRUE(b.get(key)->is_null()) << key;
  // A resource without Properties gets an empty object, unlike the policy keys above, which are
  // null when absent.
  EXPECT_EQ(*b.get("properties"), JsonData(template_model::JsonObject{}));

  const JsonData& props = *doc.get("resources")->get("A")->get("properties");
  const JsonData& conditional = *props.get("DisplayName");
  // An Fn::If stays undecided in the document: a marker names its condition and keeps both
  // branches, so a rule can judge each of them.
  EXPECT_EQ(keys(conditional), (std::vector<std::string>{"__conditional", "__if_true", "__if_false"}));
  EXPECT_EQ(*conditional.get("__conditional"), JsonData("C"));
  // The marker's kind tells the two references apart. For GetAtt it also carries the attribute
  // after the colon, while a Ref to a resource reads just "resource".
  EXPECT_EQ(*props.get("TopicName")->get("__kind"), JsonData("getatt:QueueName"));
  EXPECT_EQ(*props.get("KmsMasterKeyId")->get("__kind"), JsonData("resource"));

  const JsonData& out = *doc.get("outputs")->get("O");
  EXPECT_TRUE(out.get("exportName")->is_null());
  EXPECT_TRUE(out.get("description")->is_null());

  // A condition without relations is an empty object.
  const JsonData& c = *doc.get("conditions")->get("C");
  // Here get returns a null pointer because the key is absent. That differs from the outputs
  // above, where the key exists and its value is JSON null.
  EXPECT_EQ(c.get("deps"), nullptr);
  EXPECT_EQ(c.get("mutexWith"), nullptr);

  for (const JsonData& edge : doc.get("edges")->as_array()) {
    // Edges leave out the keys that do not apply. No reference in this template stands inside an
    // Fn::If branch, so none of its edges has a condition context, and the attribute appears on
    // GetAtt edges but not on Ref edges.
    EXPECT_EQ(edge.get("conditionContext"), nullptr);
    if (*edge.get("kind") == JsonData("Ref")) {
      EXPECT_EQ(edge.get("attr"), nullptr);
    }
    if (*edge.get("kind") == JsonData("GetAtt")) {
      EXPECT_NE(edge.get("attr"), nullptr);
    }
  }
}

TEST(RuleInput, NonFiniteNumbersBecomeNull) {
  // YAML can write infinity but JSON has no number for it, so null takes its place. In B the
  // second item becomes null and is not dropped, which keeps the list length and the index of each
  // item.
  JsonData doc = document("Resources:\n  T:\n    Type: AWS::SNS::Topic\n    Properties:\n      A: .inf\n      B: [1.5, -.inf]\n");
  const JsonData& props = *doc.get("resources")->get("T")->get("properties");
  EXPECT_TRUE(props.get("A")->is_null()) << template_model::to_json(props);
  EXPECT_EQ(props.get("B")->as_array()[0], JsonData(1.5));
  EXPECT_TRUE(props.get("B")->as_array()[1].is_null());
}

// What rules judge beyond the diagnostic view: outputs without Value, Refs
// to the stack name inside Fn::ImportValue, negative Fn::Select indexes.
TEST(RuleInput, CarriesWhatTheDiagnosticViewLeavesOut) {
  JsonData doc = document(
      "Resources:\n  T:\n    Type: AWS::SNS::Topic\n    Properties:\n"
      "      TopicName: !ImportValue {Ref: AWS::StackName}\n"
      "      DisplayName: !Join ['-', [!Select [-2, [a, b]], !Select [1, [a, b]], !Ref AWS::StackName]]\n"
      "Outputs:\n  NoValue: {Description: d}\n  NotAnObject: 5\n  Plain: {Value: x}\n"
      "  Imported: {Value: !ImportValue {Ref: AWS::StackName}}\n");
  const JsonData& outputs = *doc.get("outputs");
  // An output that lacks Value and an output that is not even an object both keep their entry,
  // with a null value, so a rule can still report them by name.
  EXPECT_TRUE(outputs.get("NoValue")->get("value")->is_null());
  EXPECT_TRUE(outputs.get("NotAnObject")->get("value")->is_null());
  EXPECT_EQ(*outputs.get("Plain")->get("value"), JsonData("x"));

  std::vector<std::string> refs;
  for (const JsonData& ref : doc.get("resources")->get("T")->get("outgoingRefs")->as_array())
    refs.push_back(template_model::to_json(ref));
  // The path counts from 0: Join.1.0 is the first item of the Join's second argument. The Select
  // with index -2 is listed and the one with index 1 is not, and neither is the stack name used
  // directly in the Join.
  EXPECT_EQ(refs, (std::vector<std::string>{
                      R"({"sourcePath":"Properties.TopicName.Fn::ImportValue","target":"AWS::StackName","kind":"Ref"})",
                      R"({"sourcePath":"Properties.DisplayName.Fn::Join.1.0","target":"","kind":"Select","index":-2})"}));

  std::vector<std::string> edges;
  for (const JsonData& edge : doc.get("edges")->as_array())
    if (*edge.get("target") == JsonData("AWS::StackName")) edges.push_back(template_model::to_json(edge));
  // Edges from an output have a source with the __output__ prefix and a path written with slashes,
  // whereas a resource uses its own name and a dotted path.
  EXPECT_EQ(edges, (std::vector<std::string>{
                       R"({"source":"T","sourcePath":"Properties.TopicName.Fn::ImportValue",)"
                       R"("target":"AWS::StackName","kind":"Ref"})",
                       R"({"source":"__output__Imported","sourcePath":"Outputs/Imported/Value.Fn::ImportValue",)"
                       R"("target":"AWS::StackName","kind":"Ref"})"}));
}

// The document for the built-in rules leaves out each resource's incoming
// references, the DependsOn entries among the references and the resolution
// sources, and counts the JSON values they would have made; everything else
// is the whole document's.
TEST(RuleInput, BuiltInRulesRecordsLeaveOutIncomingAndDependsOn) {
  // B refers to A three times, through DependsOn, GetAtt and a Ref inside Fn::If, so the kinds
  // that stay and the kind that goes occur side by side. The Select over GetAZs gives the document
  // a resolution source to leave out.
  auto model = testing::build_model(
      "Conditions:\n  C: !Equals [a, b]\n"
      "Resources:\n  A:\n    Type: AWS::SNS::Topic\n    Properties:\n"
      "      DisplayName: !Select [0, !GetAZs '']\n"
      "  B:\n    Type: AWS::SQS::Queue\n    DependsOn: [A]\n    Properties:\n"
      "      QueueName: !GetAtt A.TopicName\n"
      "      DelaySeconds: !If [C, !Ref A, 1]\n");
  ASSERT_NE(model, nullptr);
  auto whole = model_to_rule_input(*model);
  // Starts at a value that does not match the expected sum, so a call that never sets the count
  // would be noticed.
  std::size_t left_out = 99;
  auto lean = model_to_rule_input(*model, RuleInputRecords::BuiltInRules, &left_out);
  ASSERT_TRUE(whole.ok() && lean.ok());

  const auto kinds = [](const JsonData& list) {
    std::vector<std::string> out;
    for (const JsonData& record : list.as_array()) out.push_back(record.get("kind")->as_string());
    return out;
  };
  const JsonData& whole_b = *whole->get("resources")->get("B");
  const JsonData& lean_b = *lean->get("resources")->get("B");
  EXPECT_EQ(kinds(*whole_b.get("outgoingRefs")), (std::vector<std::string>{"GetAtt", "Ref", "DependsOn"}));
  EXPECT_EQ(kinds(*lean_b.get("outgoingRefs")), (std::vector<std::string>{"GetAtt", "Ref"}));
  EXPECT_EQ(kinds(*whole->get("resources")->get("A")->get("incomingRefs")).size(), 3u);
  EXPECT_EQ(*lean->get("resources")->get("A")->get("incomingRefs"), JsonData(template_model::JsonArray{}));
  EXPECT_EQ(kinds(*lean->get("edges")), (std::vector<std::string>{"GetAtt", "Ref"}));
  // The resource's own dependsOn list stays in both documents, so the dependency can still be read
  // there.
  EXPECT_EQ(*lean_b.get("dependsOn"), *whole_b.get("dependsOn"));
  const std::size_t sources = whole->get("resolutionSources")->as_array().size();
  // Without at least one source in the full document, the empty list expected next would prove
  // nothing.
  EXPECT_GE(sources, 1u);
  EXPECT_EQ(*lean->get("resolutionSources"), JsonData(template_model::JsonArray{}));

  // Left out: B's DependsOn in outgoingRefs (4 values) and edges (5); A's
  // three incoming references (4 each, 5 for the GetAtt's attr); the
  // resolution sources (4 each).
  EXPECT_EQ(left_out, 4u + 5u + 4u + 5u + 4u + 4u * sources);
  // Counts all JSON values, containers included and keys not: {"a": [1]} counts as 3, the object,
  // the list and the number. An explicit stack replaces recursion, and the order of visiting does
  // not matter for a total.
  const auto values = [](const JsonData& root) {
    std::size_t count = 0;
    std::vector<const JsonData*> stack{&root};
    while (!stack.empty()) {
      const JsonData* v = stack.back();
      stack.pop_back();
      ++count;
      if (v->is_array()) for (const JsonData& item : v->as_array()) stack.push_back(&item);
      if (v->is_object()) for (const auto& m : v->as_object()) stack.push_back(&m.value);
    }
    return count;
  };
  // Checks the reported number against an independent count of both documents. A record dropped
  // without being counted, or counted but still written, breaks the equation.
  EXPECT_EQ(values(*lean) + left_out, values(*whole));
}

// The types of what the serverless transform generates, by name in byte
// order, beside the names; a name of no one type is listed only as a name.
TEST(RuleInput, TypesOfServerlessGeneratedNames) {
  // The event is named Role on purpose. The schedule's generated name then becomes FnRole, which
  // is also the name of the function's generated execution role, so that one name stands for two
  // types.
  JsonData doc = document(
      "Transform: AWS::Serverless-2016-10-31\nResources:\n"
      "  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n"
      "      FunctionUrlConfig: {AuthType: AWS_IAM}\n      Events: {Role: {Type: Schedule}}\n"
      "      AutoPublishAlias: live\n");
  EXPECT_EQ(template_model::to_json(*doc.get("samGeneratedTypes")),
            R"({"Fn.Alias":"AWS::Lambda::Alias","Fn.Version":"AWS::Lambda::Version",)"
            R"("FnAliaslive":"AWS::Lambda::Alias","FnRolePermission":"AWS::Lambda::Permission",)"
            R"("FnUrl":"AWS::Lambda::Url"})");
  std::vector<std::string> names;
  for (const JsonData& name : doc.get("samImplicitResources")->as_array()) names.push_back(name.as_string());
  // The list of names is sorted here because this test makes no claim about its order. The types
  // above are compared as written, so their order does matter.
  std::sort(names.begin(), names.end());
  // FnRole is in this list but has no entry among the types above, since no single type would be
  // right for it.
  EXPECT_EQ(names, (std::vector<std::string>{"Fn.Alias", "Fn.Version", "FnAliaslive", "FnRole", "FnRolePermission",
                                              "FnUrl"}));
  // Without the serverless transform the key is still there and holds an empty object.
  EXPECT_EQ(template_model::to_json(*document("Resources: {T: {Type: AWS::SNS::Topic}}").get("samGeneratedTypes")),
            "{}");
}

// A value that resolution gave up past its size bound reaches the rules as
// an unresolved marker, not as the text it would have grown into.
TEST(RuleInput, ValuesPastTheBuildBoundStayMarkers) {
  using template_model::growing_values::Growth;
  // Each shape is paired with a nesting depth of its own, and the depth is streamed into the
  // checks to show which shape failed.
  const std::pair<Growth, int> shapes[] = {{Growth::SubTwice, 40}, {Growth::Base64, 80}, {Growth::ToJsonString, 60}};
  for (const auto& [growth, depth] : shapes) {
    JsonData doc = document(template_model::growing_values::nested_template(growth, depth));
    const JsonData* value = doc.get("resources")->get("Topic")->get("properties")->get("DisplayName");
    ASSERT_NE(value, nullptr) << depth;
    EXPECT_NE(value->get("__dynamic"), nullptr) << depth;
    // The whole document has to stay below 64 shifted left by 10, which is 65536 bytes, so a grown
    // value cannot hide anywhere else in it either.
    EXPECT_LT(template_model::to_json(doc).size(), std::size_t{64} << 10) << depth;
  }
}

TEST(RuleInput, AssertionWithoutDescription) {
  JsonData doc = document(R"({"Rules": {"R": {"Assertions": [{"Assert": {"Fn::Equals": ["a", "a"]}}]}},
                              "Resources": {"T": {"Type": "AWS::SNS::Topic"}}})");
  // The two absences are treated differently: a rule without a condition has the key with null,
  // while an assertion without a description has no such key at all.
  const JsonData& rule = doc.get("parsedRules")->as_array().at(0);
  EXPECT_TRUE(rule.get("condition")->is_null());
  EXPECT_EQ(keys(rule.get("assertions")->as_array().at(0)), std::vector<std::string>{"assertExpr"});
}

}  // namespace
}  // namespace stackvet::validation_engine::engine
