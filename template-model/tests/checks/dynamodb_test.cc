#include <gtest/gtest.h>

#include "template-model/src/checks/dynamodb.h"
#include "template-model/tests/checks/fake_model.h"

namespace stackvet::template_model::dynamodb {
namespace {

using namespace checks::testing;

JsonData names(std::vector<std::string> ns) {
  JsonArray out;
  for (auto& n : ns) out.push_back(obj({{"AttributeName", n}}));
  return out;
}

TEST(DynamoDb, Mismatches) {
  using M = std::vector<AttributeMismatch>;
  struct Case {
    std::string name;
    JsonData props;
    M expected;
  } cases[] = {
      {"unused", obj({{"AttributeDefinitions", names({"a", "b"})}, {"KeySchema", names({"a"})}}), M{{{}, {"b"}}}},
      {"missing from index",
       obj({{"AttributeDefinitions", names({"a"})},
            {"KeySchema", names({"a", "c"})},
            {"GlobalSecondaryIndexes", arr({obj({{"KeySchema", names({"d"})}})})}}),
       M{{{"c", "d"}, {}}}},
      {"both", obj({{"AttributeDefinitions", names({"y"})}, {"KeySchema", names({"x"})}}), M{{{"x"}, {"y"}}}},
      {"no KeySchema",
       obj({{"AttributeDefinitions", names({"a"})}, {"LocalSecondaryIndexes", arr({obj({{"KeySchema", names({"z"})}})})}}),
       M{{{"z"}, {}}}},
      {"index without KeySchema",
       obj({{"AttributeDefinitions", names({"a", "b"})},
            {"KeySchema", names({"a", "q"})},
            {"GlobalSecondaryIndexes", arr({obj({})})}}),
       M{{{"q"}, {}}}},
      {"local indexes as object",
       obj({{"AttributeDefinitions", names({"a", "b"})}, {"KeySchema", names({"a"})}, {"LocalSecondaryIndexes", obj({})}}),
       M{}},
      {"no definitions", obj({{"KeySchema", names({"a"})}}), M{}},
      {"definition without name",
       obj({{"AttributeDefinitions", arr({obj({{"AttributeType", "S"}})})}, {"KeySchema", names({"a"})}}), M{}},
      {"nulls ignored",
       obj({{"AttributeDefinitions", arr({nullptr, obj({{"AttributeName", "a"}})})},
            {"KeySchema", arr({nullptr, obj({{"AttributeName", "a"}})})},
            {"GlobalSecondaryIndexes", arr({nullptr})}}),
       M{}},
  };
  for (Case& c : cases) {
    FakeModel m;
    m.add("T", "AWS::DynamoDB::Table", json(c.props));
    EXPECT_EQ(key_schema_scenario_analysis(m, "T").attribute_mismatches, c.expected) << c.name;
  }
  EXPECT_EQ(mismatch_message({{}, {"b"}}), "AttributeDefinitions does not match KeySchema attributes. unused definitions: [b]");
  EXPECT_EQ(mismatch_message({{"c", "d"}, {}}),
            "AttributeDefinitions does not match KeySchema attributes. missing definitions: [c, d]");
  EXPECT_EQ(mismatch_message({{"x"}, {"y"}}),
            "AttributeDefinitions does not match KeySchema attributes. missing definitions: [x]; unused definitions: [y]");
}

TEST(DynamoDb, ScenariosAndThroughput) {
  FakeModel m;
  // Both branches give the same mismatch: reported once.
  m.add("Same", "AWS::DynamoDB::Table",
        map({{"AttributeDefinitions", cond("C", json(names({"a", "b"})), json(names({"b", "a"})))},
             {"KeySchema", json(names({"a"}))},
             {"BillingMode", json("PAY_PER_REQUEST")}}));
  EXPECT_EQ(key_schema_scenario_analysis(m, "Same"),
            (DynamoDbScenarioAnalysis{{{{}, {"b"}}}, false, false}));
  m.add("Two", "AWS::DynamoDB::Table",
        map({{"AttributeDefinitions", cond("C", json(names({"a", "z"})), json(names({"a", "b"})))},
             {"KeySchema", json(names({"a"}))},
             {"BillingMode", cond("P", json("PROVISIONED"), json("PAY_PER_REQUEST"))}}));
  EXPECT_EQ(key_schema_scenario_analysis(m, "Two"),
            (DynamoDbScenarioAnalysis{{{{}, {"b"}}, {{}, {"z"}}}, true, false}));
  m.add("Default", "AWS::DynamoDB::Table", json(obj({{"ProvisionedThroughput", nullptr}})));
  EXPECT_EQ(key_schema_scenario_analysis(m, "Default"), (DynamoDbScenarioAnalysis{{}, false, true}));
  m.add("Lower", "AWS::DynamoDB::Table", json(obj({{"BillingMode", "provisioned"}})));
  EXPECT_EQ(key_schema_scenario_analysis(m, "Lower"), (DynamoDbScenarioAnalysis{}));
  m.add("Given", "AWS::DynamoDB::Table", json(obj({{"ProvisionedThroughput", obj({})}})));
  EXPECT_EQ(key_schema_scenario_analysis(m, "Given"), (DynamoDbScenarioAnalysis{}));

  // A table whose Condition is false in a scenario contributes nothing from it.
  m.add("Cond", "AWS::DynamoDB::Table",
        map({{"BillingMode", cond("IsProd", json("PROVISIONED"), json(nullptr))}}), "IsProd");
  EXPECT_EQ(key_schema_scenario_analysis(m, "Cond"), (DynamoDbScenarioAnalysis{{}, true, false}));
  m.contradictions.push_back({{"IsProd", true}});
  EXPECT_EQ(key_schema_scenario_analysis(m, "Cond"), (DynamoDbScenarioAnalysis{}));
  // Undecided counts as possible.
  m.undecided = true;
  EXPECT_EQ(key_schema_scenario_analysis(m, "Cond"), (DynamoDbScenarioAnalysis{{}, true, false}));
  EXPECT_EQ(key_schema_scenario_analysis(m, "Missing"), (DynamoDbScenarioAnalysis{}));
}

}  // namespace
}  // namespace stackvet::template_model::dynamodb
