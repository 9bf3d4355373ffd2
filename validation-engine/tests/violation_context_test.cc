// Violation context of engine findings, family by family.
#include <string>

#include <gtest/gtest.h>

#include "template-model/src/model/model.h"
#include "validation-engine/src/engine/violation_context.h"
#include "validation-engine/tests/fake_engine.h"

namespace stackvet::validation_engine::engine {
namespace {

using template_model::JsonArray;
using template_model::JsonData;

constexpr const char* kTemplate = R"({
  "Parameters": {"Runtime": {"Type": "String", "AllowedValues": ["python3.8", "python3.9"]}},
  "Conditions": {"Prod": {"Fn::Equals": [{"Ref": "AWS::Region"}, "us-east-1"]}},
  "Resources": {
    "Queue": {"Type": "AWS::SQS::Queue", "Condition": "Prod",
              "Properties": {"QueueName": "caf\u00e9s", "VisibilityTimeout": 30,
                             "Tags": [{"Key": "a", "Value": "1"}, {"Key": "b", "Value": "2"}, {"Key": "c", "Value": "3"}]}},
    "Task": {"Type": "AWS::ECS::TaskDefinition", "Properties": {"Cpu": "256"}},
    "Fn": {"Type": "AWS::Lambda::Function",
           "Properties": {"Runtime": {"Fn::If": ["Prod", "python3.8", "nodejs18.x"]}, "Handler": "x"}},
    "Same": {"Type": "AWS::Lambda::Function",
             "Properties": {"Runtime": {"Fn::If": ["Prod", "python3.8", "python3.8"]}}},
    "Plain": {"Type": "AWS::SNS::Topic"}
  }
})";

class ViolationContextTest : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture for each test, so the model is rebuilt every time and no
  // state passes between tests.
  std::shared_ptr<const template_model::model::SemanticModel> model = testing::build_model(kTemplate);
  std::optional<ViolationContext> context(std::string_view rule, std::optional<std::string_view> id,
                                          std::string_view path) {
    return build_violation_context(rule, id, path, *model);
  }
};

TEST_F(ViolationContextTest, NoContextWithoutResourceOrForOtherRules) {
  // Stops the test here on a null model, because context() dereferences the pointer.
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(context("E3012", std::nullopt, "Properties.QueueName"));
  // Near misses of E3012, which does give a context for this resource: one extra character here,
  // and a lower-case letter in the loop below, are enough to get none.
  EXPECT_FALSE(context("E3012x", "Queue", "Properties.QueueName"));
  EXPECT_FALSE(context("my_rule", "Queue", "Properties.QueueName"));
  for (std::string_view rule : {"F3003", "F3021", "F3014", "F3058", "e3012"})
    EXPECT_FALSE(context(rule, "Queue", "Properties.QueueName")) << rule;
}

TEST_F(ViolationContextTest, ActualValues) {
  auto value = context("E3012", "Queue", "Properties.VisibilityTimeout");
  ASSERT_TRUE(value && value->actual_value);
  EXPECT_EQ(*value->actual_value, JsonData(30u));
  EXPECT_FALSE(value->extra.has_value());

  // An empty path names no value to report, and neither does a path that the resource lacks.
  EXPECT_FALSE(context("F3012", "Queue", ""));
  EXPECT_FALSE(context("E3012", "Queue", "Properties.Missing"));

  auto ingress = context("E9002", "Queue", "Properties.Whatever");
  EXPECT_FALSE(ingress);  // no SecurityGroupIngress on the queue
}

TEST_F(ViolationContextTest, LengthsCountCharactersAndListsCountItems) {
  auto length = context("F3033", "Queue", "Properties.QueueName");
  ASSERT_TRUE(length && length->extra);
  EXPECT_EQ(length->actual_value, JsonData("caf\xc3\xa9s"));
  // The é takes two bytes in UTF-8, so the string is 6 bytes long but counts as 5 characters.
  EXPECT_EQ(length->extra->at("actual_length"), JsonData(5u));

  // A number has no length, so the value is reported without the extra map.
  auto number = context("W9006", "Queue", "Properties.VisibilityTimeout");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->actual_value, JsonData(30u));
  EXPECT_FALSE(number->extra.has_value());

  auto count = context("E3032", "Queue", "Properties.Tags");
  ASSERT_TRUE(count && count->extra);
  // For a list only the count is given; the list itself is left out.
  EXPECT_FALSE(count->actual_value.has_value());
  EXPECT_EQ(count->extra->at("actual_count"), JsonData(3u));
}

TEST_F(ViolationContextTest, PropertyNamesAndLifecycles) {
  // The property name is the last dotted segment, so Properties.Tags.0.Key gives Key, and a path
  // without dots is used whole.
  EXPECT_EQ(context("F3002", "Queue", "Properties.Tags.0.Key")->property, std::optional<std::string>("Key"));
  EXPECT_EQ(context("E3002", "Queue", "Bare")->property, std::optional<std::string>("Bare"));
  EXPECT_FALSE(context("F3020", "Queue", ""));

  // Queue has no such property, yet the lifecycle is still set: it follows from the rule id and
  // needs no value at the path.
  auto w9009 = context("W9009", "Queue", "Properties.Anything");
  ASSERT_TRUE(w9009);
  EXPECT_EQ(w9009->lifecycle, std::optional<std::string>("deprecated"));
  EXPECT_FALSE(w9009->actual_value || w9009->property || w9009->extra);
  EXPECT_EQ(context("I9001", "Queue", "")->lifecycle, std::optional<std::string>("create-only"));
  EXPECT_EQ(context("W9054", "Queue", "")->lifecycle, std::optional<std::string>("write-only"));
}

TEST_F(ViolationContextTest, AgreedValuesAcrossScenarios) {
  // Runtime is python3.8 when Prod holds and nodejs18.x otherwise. With no single value to report,
  // actual_value stays empty while the lifecycle remains.
  auto differing = context("W2531", "Fn", "Properties.Runtime");
  ASSERT_TRUE(differing);
  EXPECT_FALSE(differing->actual_value.has_value());
  EXPECT_EQ(differing->lifecycle, std::optional<std::string>("deprecated"));

  // Both branches of the Fn::If give python3.8, so the value holds whichever way Prod goes.
  auto agreed = context("E2533", "Same", "Properties.Runtime");
  ASSERT_TRUE(agreed);
  EXPECT_EQ(agreed->actual_value, JsonData("python3.8"));
  EXPECT_EQ(agreed->lifecycle, std::optional<std::string>("end-of-life"));

  EXPECT_EQ(context("W9011", "Same", "Properties.Runtime")->actual_value, JsonData("python3.8"));
  // W9011 has no lifecycle to fall back on here, so differing values leave no context at all,
  // unlike W2531 above.
  EXPECT_FALSE(context("W9011", "Fn", "Properties.Runtime"));
  // The first feasible scenario serves the plain readers.
  EXPECT_EQ(first_scenario_value(*model, "Fn", "Properties.Runtime"), JsonData("python3.8"));
}

TEST_F(ViolationContextTest, ExtraValuesFromFixedProperties) {
  auto cpu = context("E3047", "Task", "Properties.Cpu");
  ASSERT_TRUE(cpu && cpu->extra);
  // Cpu is the one property Task sets, and the map gets no entry for anything absent.
  EXPECT_EQ(cpu->extra->size(), 1u);
  EXPECT_EQ(cpu->extra->at("cpu"), JsonData("256"));

  // The path is empty, so these values are found through properties tied to the rule, not through
  // the path.
  EXPECT_EQ(context("E3505", "Queue", "")->extra->at("visibility_timeout"), JsonData(30u));
  EXPECT_EQ(context("E3501", "Queue", "")->extra->at("queue_name"), JsonData("caf\xc3\xa9s"));
  EXPECT_FALSE(context("E3060", "Queue", ""));
  EXPECT_FALSE(context("E3044", "Queue", ""));

  // Plain has no Properties block; its type alone is enough, whereas the undeclared Ghost has no
  // type to give.
  EXPECT_EQ(context("F3006", "Plain", "")->extra->at("resource_type"), JsonData("AWS::SNS::Topic"));
  EXPECT_FALSE(context("F3006", "Ghost", ""));
  EXPECT_EQ(context("W2502", "Queue", "")->extra->at("source_condition"), JsonData("Prod"));
  // Plain declares no Condition, so there is no condition name to report.
  EXPECT_FALSE(context("W2503", "Plain", ""));
}

}  // namespace
}  // namespace stackvet::validation_engine::engine
