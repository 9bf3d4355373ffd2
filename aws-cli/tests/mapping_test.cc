#include "aws-cli/src/mapping.h"

#include <gtest/gtest.h>

#include "aws-cli/tests/test_support.h"
#include "template-model/src/json/writer.h"

namespace stackvet::validation_engine::aws_cli {
namespace {

using namespace testing;
using template_model::JsonData;

PropertyTypeSummary summary() {
  PropertyTypeSummary s;
  s.property_types = {
      {"Any", {JsonKind::Any}},
      {"Arn", {JsonKind::String}},
      {"Count", {JsonKind::Integer}},
      {"Enabled", {JsonKind::Boolean}},
      {"FunctionName", {JsonKind::String}},
      {"Name", {JsonKind::String}},
      {"Names", {JsonKind::Array}},
      {"Ratio", {JsonKind::Number}},
      {"Settings", {JsonKind::Object}},
      {"Tags", {JsonKind::Array}},
      {"tags", {JsonKind::Array}},
  };
  s.read_only_properties = {"Arn"};
  s.primary_identifier = {"FunctionName"};
  return s;
}

OperationAdapter adapter(std::vector<PropertyMapping> mappings, AdapterPhase phase = AdapterPhase::Create,
                         std::vector<std::string> ignored = {}) {
  OperationAdapter a;
  a.service = "widgets";
  a.operation = "CreateWidget";
  a.phase = phase;
  a.cfn_type = "AWS::Widgets::Widget";
  a.mappings = std::move(mappings);
  a.ignored_inputs = std::move(ignored);
  return a;
}

PropertyMapping m(std::string source, std::string target) { return PropertyMapping{std::move(source), std::move(target)}; }

// The outcome as a text: the mapped properties as JSON, "skip: reason" or "error: text".
std::string run(const AwsCliMap& params, const OperationAdapter& a, const PropertyTypeSummary& s = summary()) {
  auto r = map_request_to_properties(params, s, a);
  if (!r.ok()) return "error: " + r.error().display();
  if (auto* u = std::get_if<UnrepresentableRequest>(&r.value())) return "skip: " + u->reason;
  template_model::JsonObject o;
  for (const auto& [k, v] : std::get<MappedProperties>(r.value()).properties) o.append(k, v);
  return template_model::to_json(JsonData(std::move(o)));
}

struct Case {
  std::string name;
  AwsCliMap params;
  OperationAdapter adapter;
  std::string expected;
};

TEST(MapRequestToProperties, Outcomes) {
  const auto basic = adapter({m("name", "Name"), m("count", "Count"), m("ratio", "Ratio"), m("tags", "Tags"),
                              m("names", "Names"), m("any", "Any"), m("settings", "Settings"),
                              m("enabled", "Enabled"), m("lowerTags", "tags")},
                             AdapterPhase::Create, {"clientToken"});
  const std::string type = " on AWS::Widgets::Widget";
  const Case cases[] = {
      {"no parameters", {}, basic, "{}"},
      {"only ignored", {{"clientToken", text("t")}}, basic, "{}"},
      {"values kept in their form", {{"count", integer(3)}, {"ratio", integer(2)}, {"name", text("n")}}, basic,
       R"({"Count":3,"Name":"n","Ratio":2})"},
      {"float for an integer-only property", {{"count", number(2.0)}}, basic,
       "skip: parameter 'count' cannot be represented as property 'Count'" + type},
      {"digits are not an integer", {{"count", text("3")}}, basic,
       "skip: parameter 'count' cannot be represented as property 'Count'" + type},
      {"array of texts", {{"names", array({text("a"), integer(1)})}}, basic, R"({"Names":["a",1]})"},
      {"array holding an object", {{"names", array({object({})})}}, basic,
       "skip: parameter 'names' cannot be represented as property 'Names'" + type},
      {"non-finite element", {{"names", array({number(std::numeric_limits<double>::infinity())})}}, basic,
       "skip: parameter 'names' cannot be represented as property 'Names'" + type},
      {"null for Any", {{"any", null_value()}}, basic, "skip: parameter 'any' cannot be represented as property 'Any'" + type},
      {"bytes for Any", {{"any", bytes("x")}}, basic, "skip: parameter 'any' cannot be represented as property 'Any'" + type},
      {"unsupported for Any", {{"any", unsupported("set")}}, basic,
       "skip: parameter 'any' cannot be represented as property 'Any'" + type},
      {"object never accepted", {{"settings", object({{"a", text("b")}})}}, basic,
       "skip: parameter 'settings' cannot be represented as property 'Settings'" + type},
      {"tag map sorted by name", {{"tags", object({{"b", text("2")}, {"a", text("1")}})}}, basic,
       R"({"Tags":[{"Key":"a","Value":"1"},{"Key":"b","Value":"2"}]})"},
      {"empty tag map", {{"tags", object({})}}, basic, R"({"Tags":[]})"},
      {"tag map with a number", {{"tags", object({{"a", integer(7)}})}}, basic,
       "skip: parameter 'tags' cannot be represented as property 'Tags'" + type},
      {"tags as a list of objects", {{"tags", array({object({{"Key", text("a")}})})}}, basic,
       "skip: parameter 'tags' cannot be represented as property 'Tags'" + type},
      {"lower-case tags target", {{"lowerTags", object({{"a", text("1")}})}}, basic,
       "skip: parameter 'lowerTags' cannot be represented as property 'tags'" + type},
      {"name differs in case", {{"Name", text("n")}}, basic, "skip: parameter 'Name' has no mapping to a property" + type},
      {"upper case reported first", {{"zeta", text("1")}, {"Zeta", text("2")}}, basic,
       "skip: parameter 'Zeta' has no mapping to a property" + type},
      {"boolean", {{"enabled", boolean(true)}}, basic, R"({"Enabled":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.params, c.adapter), c.expected) << c.name;
}

TEST(MapRequestToProperties, AdapterFaults) {
  const std::string where = "adapter widgets:CreateWidget ";
  UnrepresentableDomain bad_api;
  bad_api.pattern = PatternDivergence{"(", "^x$"};
  PropertyMapping bad_mapping = m("name", "Name");
  bad_mapping.unrepresentable = bad_api;

  const Case cases[] = {
      {"duplicate source", {}, adapter({m("a", "Name"), m("a", "Count")}), "error: " + where + "has duplicate source parameter 'a'"},
      {"duplicate target", {}, adapter({m("a", "Name"), m("b", "Name")}), "error: " + where + "has duplicate target property 'Name'"},
      {"missing target", {}, adapter({m("a", "Nope")}),
       "error: " + where + "targets property 'Nope' which does not exist on AWS::Widgets::Widget"},
      {"read-only target without its parameter", {}, adapter({m("arn", "Arn")}),
       "error: " + where + "targets excluded property 'Arn' on AWS::Widgets::Widget"},
      {"identifier of an update", {}, adapter({m("FunctionName", "FunctionName")}, AdapterPhase::Update),
       "error: " + where + "targets excluded property 'FunctionName' on AWS::Widgets::Widget"},
      {"unevaluable domain wins over unmapped parameters", {{"name", text("y")}, {"other", text("z")}},
       adapter({bad_mapping}),
       "error: " + where + "mapping 'name' -> 'Name' has an unevaluable unrepresentable domain: API pattern '(' cannot be compiled"},
      // The loop stops at the first unrepresentable value: the later duplicate is never seen.
      {"stop before a later fault", {{"count", text("x")}}, adapter({m("count", "Count"), m("x", "Count")}),
       "skip: parameter 'count' cannot be represented as property 'Count' on AWS::Widgets::Widget"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.params, c.adapter), c.expected) << c.name;

  PropertyTypeSummary empty;
  EXPECT_EQ(run({}, adapter({m("a", "Name")}), empty),
            "error: " + where + "targets property 'Name' which does not exist on AWS::Widgets::Widget");
}

TEST(MapRequestToProperties, UpdateIgnoresPrimaryIdentifierParameters) {
  auto update = adapter({m("Name", "Name")}, AdapterPhase::Update);
  EXPECT_EQ(run({{"FunctionName", text("f")}, {"Name", text("n")}}, update), R"({"Name":"n"})");
  // For a create adapter the same parameter is unmapped.
  EXPECT_EQ(run({{"FunctionName", text("f")}}, adapter({m("Name", "Name")})),
            "skip: parameter 'FunctionName' has no mapping to a property on AWS::Widgets::Widget");
}

TEST(MapRequestToProperties, DivergenceNamesTheParameter) {
  PropertyMapping bounded = m("count", "Count");
  UnrepresentableDomain d;
  d.maximum = 1000.0;
  bounded.unrepresentable = d;
  EXPECT_EQ(run({{"count", integer(1001)}}, adapter({bounded})),
            "skip: parameter 'count' value 1001 is above the CloudFormation maximum 1000, a constraint the API does "
            "not enforce, so it has no representation as property 'Count' on AWS::Widgets::Widget");
  EXPECT_EQ(run({{"count", integer(1000)}}, adapter({bounded})), R"({"Count":1000})");
}

}  // namespace
}  // namespace stackvet::validation_engine::aws_cli

namespace stackvet::validation_engine::aws_cli {
namespace {

TEST(PropertyTypeSummary, FromTheSchemaValidator) {
  auto s = property_type_summary(testing::validator(), "AWS::S3::Bucket");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->property_types.at("BucketName"), std::set<JsonKind>{JsonKind::String});
  EXPECT_TRUE(s->property_types.at("Tags").contains(JsonKind::Array));
  EXPECT_TRUE(s->read_only_properties.contains("Arn"));
  EXPECT_EQ(s->primary_identifier, std::set<std::string>{"BucketName"});
  EXPECT_FALSE(property_type_summary(testing::validator(), "AWS::No::Such"));
}

}  // namespace
}  // namespace stackvet::validation_engine::aws_cli
