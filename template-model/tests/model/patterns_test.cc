// AllowedPattern texts during the model build: large Unicode classes stay
// cheap to compile, and catastrophic backtracking is bounded per template
// and reported as an exhausted budget instead of a mismatch.
#include <string>

#include "gtest/gtest.h"
#include "template-model/src/model/model.h"
#include "template-model/src/values/pattern.h"

namespace stackvet::template_model::model {
namespace {

std::shared_ptr<const SemanticModel> build(std::string_view text) {
  auto built = SemanticModel::build(text, {});
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : format_parse_error(built.error()));
  if (!built.ok()) return nullptr;
  return built->model;
}

std::string parameter(std::string_view name, std::string_view allowed, std::string_view default_value) {
  return "\"" + std::string(name) + "\": {\"Type\": \"String\", \"AllowedPattern\": \"" + std::string(allowed) +
         "\", \"Default\": \"" + std::string(default_value) + "\"}";
}

TEST(ModelBuildPatterns, LargeUnicodeClassUsesTheBacktrackingEngine) {
  const char* text =
      "Parameters:\n"
      "  Name:\n"
      "    Type: String\n"
      "    AllowedPattern: '^[\\w-]{1,1000}$'\n"
      "    Default: my-stack_1\n"
      "Resources: {}\n";
  auto m = build(text);
  ASSERT_NE(m, nullptr);
  const resolver::ParameterInfo& p = m->parameters.at("Name");
  EXPECT_EQ(p.allowed_pattern_valid, true);
  EXPECT_EQ(p.default_matches_allowed_pattern, true);
  EXPECT_TRUE(m->exhausted_budgets().empty());
  // The template's own texts were compiled without a large linear-time program.
  for (const std::string& t : {std::string("^[\\w-]{1,1000}$"), pattern::anchor("^[\\w-]{1,1000}$")}) {
    pattern::PatternRef compiled = pattern::compile(t, pattern::PatternSource::Template);
    ASSERT_NE(compiled, nullptr);
    EXPECT_EQ(compiled->kind(), pattern::CompiledPattern::Kind::Backtracking) << t;
  }
}

TEST(ModelBuildPatterns, BacktrackingStepsAreBudgetedPerTemplate) {
  // 1,000 parameters whose Default sends the backtracking engine into
  // exponential work, between a decided look-ahead match before them and two
  // parameters after them.
  const std::string slow = std::string(32, 'a') + "b";
  std::string text = "{\"Parameters\": {" + parameter("Lead", "(?=x)x+", "xx");
  for (int i = 0; i < 1000; ++i) text += ", " + parameter("P" + std::to_string(i), "^(a+)+\\\\1$", slow);
  text += ", " + parameter("TailLinear", "[a-z]+", "ABC");
  text += ", " + parameter("TailBacktracking", "(?=x)x+", "xx");
  text += "}, \"Resources\": {}}";

  auto m = build(text);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->parameters.at("Lead").default_matches_allowed_pattern, true);
  for (int i = 0; i < 1000; ++i) {
    const resolver::ParameterInfo& p = m->parameters.at("P" + std::to_string(i));
    EXPECT_EQ(p.allowed_pattern_valid, true);
    EXPECT_EQ(p.default_matches_allowed_pattern, std::nullopt) << i;
  }
  // The linear-time engine takes no steps and still answers; a later
  // backtracking match finds the budget spent.
  EXPECT_EQ(m->parameters.at("TailLinear").default_matches_allowed_pattern, false);
  EXPECT_EQ(m->parameters.at("TailBacktracking").default_matches_allowed_pattern, std::nullopt);
  EXPECT_EQ(m->exhausted_budgets(), std::vector<BudgetKind>{BudgetKind::SchemaMatchDepth});
}

TEST(ModelBuildPatterns, DecidedMatchesRecordNoBudget) {
  std::string text = "{\"Parameters\": {" + parameter("A", "^(?!aws:)[a-z:]+$", "aws:x") + ", " +
                     parameter("B", "(a)\\\\1", "aa") + "}, \"Resources\": {}}";
  auto m = build(text);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->parameters.at("A").default_matches_allowed_pattern, false);
  EXPECT_EQ(m->parameters.at("B").default_matches_allowed_pattern, true);
  EXPECT_TRUE(m->exhausted_budgets().empty());
}

}  // namespace
}  // namespace stackvet::template_model::model
