// Rules section entries and condition definition checks.
#include <gtest/gtest.h>

#include "template-model/src/reader/authored_template.h"
#include "template-model/src/json/writer.h"
#include "template-model/tests/reader/test_util.h"

namespace stackvet::template_model {
namespace {

using reader_test::read_json;

struct Rules {
  parser::ParsedTemplate t;
  std::vector<ir::TemplateRuleEntry> entries;
};

Rules read_rules(const std::string& rules_json) {
  Rules r{read_json("{\"Rules\": " + rules_json + "}"), {}};
  JsonData authored = authored_template::node_to_value(r.t.arena, r.t.rules);
  ir::RuleIndex index;
  std::vector<JsonMember> members;
  if (const JsonObject* o = authored.if_object()) members = o->members();
  if (const auto* nodes = r.t.arena.value(r.t.rules).if_object())
    for (const auto& m : *nodes) index.emplace(m.key, m.node);
  r.entries = ir::read_rules_section(members, index, r.t.arena);
  return r;
}

TEST(RulesSection, EntriesAndAssertions) {
  Rules r = read_rules(R"({"S": "x",
      "R1": {"Assertions": [{"Assert": {"Fn::Equals": [1, 1]}}, "x", {"AssertDescription": 5}]},
      "R2": {"RuleCondition": null, "Assertions": {"Assert": true}},
      "R3": {"RuleCondition": {"Fn::Equals": [{"Ref": "Env"}, "prod"]},
             "Assertions": [{"Assert": {"Fn::Contains": [["a"], "a"]}, "AssertDescription": "d"}]}})");
  ASSERT_EQ(r.entries.size(), 3u);
  const auto& r1 = r.entries[0];
  EXPECT_EQ(r1.name, "R1");
  EXPECT_FALSE(r1.condition.has_value());
  EXPECT_EQ(r1.condition_node, ir::NULL_REF);
  ASSERT_EQ(r1.assertions.size(), 2u);
  EXPECT_EQ(to_json(r1.assertions[0].assert_expr), R"({"Fn::Equals":[1,1]})");
  EXPECT_EQ(r.t.arena.node(r1.assertions[0].assert_node).path, "Rules/R1/Assertions/0/Assert");
  EXPECT_TRUE(r1.assertions[1].assert_expr.is_null());
  EXPECT_FALSE(r1.assertions[1].assert_description.has_value());
  EXPECT_EQ(r1.assertions[1].assert_node, ir::NULL_REF);

  const auto& r2 = r.entries[1];
  ASSERT_TRUE(r2.condition.has_value());
  EXPECT_TRUE(r2.condition->is_null());
  EXPECT_TRUE(r.t.arena.value(r2.condition_node).is_null());
  EXPECT_TRUE(r2.assertions.empty());

  const auto& r3 = r.entries[2];
  EXPECT_EQ(r3.assertions.at(0).assert_description, "d");
  EXPECT_EQ(r.t.arena.value(r3.condition_node).if_intrinsic()->kind(), ir::Intrinsic::Kind::Equals);
}

TEST(ConditionDefinitions, ShapeFindings) {
  struct Case {
    std::string value;
    std::string message;  // empty: no finding
  };
  const Case cases[] = {
      {R"("true")", "Condition 'C' must be one of ['Fn::And', 'Fn::Equals', 'Fn::Not', 'Fn::Or'], got a string"},
      {R"({"A": 1, "B": 2})", "Condition 'C' must be a single condition function, but declares 2: ['A', 'B']"},
      {"true", ""},
      {R"({"Fn::Equals": [1, 1]})", ""},
      {R"({"Condition": "Other"})", ""},
      {R"({"Fn::And": [1]})", ""},
      {R"({"Fn::If": ["X", true, false]})",
       "Condition 'C' must be one of ['Fn::And', 'Fn::Equals', 'Fn::Not', 'Fn::Or'], got an intrinsic function"},
      {R"({})", "Condition 'C' must be one of ['Fn::And', 'Fn::Equals', 'Fn::Not', 'Fn::Or'], got an object"},
      {R"({"Fn::Bogus": 1})", "Condition 'C' must be one of ['Fn::And', 'Fn::Equals', 'Fn::Not', 'Fn::Or'], got 'Fn::Bogus'"},
      {"null", "Condition 'C' must be one of ['Fn::And', 'Fn::Equals', 'Fn::Not', 'Fn::Or'], got null"},
      {"[1]", "Condition 'C' must be one of ['Fn::And', 'Fn::Equals', 'Fn::Not', 'Fn::Or'], got a list"},
  };
  for (const Case& c : cases) {
    auto t = read_json("{\"Conditions\": {\"C\": " + c.value + "}}");
    auto found = ir::check_condition_definitions(*t.arena.value(t.conditions).if_object(), t.arena, t.span_index);
    if (c.message.empty()) {
      EXPECT_TRUE(found.empty()) << c.value;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.value;
    EXPECT_EQ(found[0].rule_id, "E8001");
    EXPECT_EQ(found[0].message, c.message);
    EXPECT_EQ(found[0].path, "Conditions/C");
    EXPECT_EQ(reader_test::span_text(found[0].span), "1:17-1:19");
  }
  auto skipped = read_json(R"({"Conditions": {"Is-Prod": "x", "": 1}})");
  EXPECT_TRUE(
      ir::check_condition_definitions(*skipped.arena.value(skipped.conditions).if_object(), skipped.arena, skipped.span_index)
          .empty());
}

TEST(ConditionDefinitions, StringNodes) {
  auto t = read_json(R"({"L": ["a", 1, "b", {"Ref": "X"}]})");
  auto nodes = *t.arena.value(t.arena.value(t.root).member("L")->node).if_array();
  nodes.push_back(ir::NULL_REF);
  EXPECT_EQ(ir::next_string_node(nodes, t.arena), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace stackvet::template_model
