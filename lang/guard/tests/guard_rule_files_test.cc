// Rule files written the way published Guard rule collections write them,
// each with a table of templates and the verdicts they must get.
//
// tests/data/rule-files/NAME.guard goes with NAME_tests.yaml: a list of
// {name, input, expectations: {rules: {RULE: PASS|FAIL|SKIP}, failures: [...]}}.
// `failures`, when given, lists the failed checks of the summary in order, as
// "RULE PATH" for a value that failed a check, or "RULE PATH missing QUERY"
// for a query that stopped at PATH with QUERY left to follow.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lang/guard/src/guard.h"

namespace stackvet::lang::guard {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void flatten(const std::string& rule, const Report& r, std::vector<std::string>& out) {
  switch (r.kind) {
    case ReportKind::Rule:
    case ReportKind::Disjunction:
      for (const auto& c : r.children) flatten(rule, c, out);
      return;
    case ReportKind::Block:
    case ReportKind::Clause: {
      std::string line = rule + " " + (r.value ? r.value->path() : std::string("(no value)"));
      if (r.unresolved) line += " missing " + r.remaining_query;
      out.push_back(std::move(line));
      return;
    }
  }
}

TEST(GuardRuleFiles, VerdictsAndFailedPaths) {
  const fs::path dir = fs::path(STACKVET_SOURCE_DIR) / "lang/guard/tests/data/rule-files";
  std::vector<fs::path> rule_files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".guard") rule_files.push_back(e.path());
  }
  std::sort(rule_files.begin(), rule_files.end());
  ASSERT_FALSE(rule_files.empty());
  int checked = 0;
  for (const fs::path& rules_path : rule_files) {
    const std::string file = rules_path.filename().string();
    auto parsed = parse_rules_file(slurp(rules_path), file);
    ASSERT_TRUE(parsed.ok()) << file << ": " << parsed.error().message;
    ASSERT_TRUE(parsed.value().has_value()) << file;
    const fs::path table_path = dir / (rules_path.stem().string() + "_tests.yaml");
    auto table = load_yaml(slurp(table_path));
    ASSERT_TRUE(table.ok()) << table_path << ": " << table.error().message;
    ASSERT_EQ(table.value()->kind(), ValueKind::List) << table_path;
    for (const auto& c : table.value()->items()) {
      const std::string name = file + " [" + c->find("name")->as_string() + "]";
      ValuePtr input = c->find_ptr("input")->with_path("");
      auto run = evaluate(**parsed, input, "template.yaml");
      ASSERT_TRUE(run.ok()) << name << ": " << run.error().message;
      const Value* expectations = c->find("expectations");
      for (const auto& e : expectations->find("rules")->entries()) {
        std::string actual = "(absent)";
        for (const auto& [rule, status] : run->rule_statuses) {
          if (rule == e.key) actual = status_name(status);
        }
        EXPECT_EQ(actual, e.value->as_string()) << name << " " << e.key;
        ++checked;
      }
      auto summary = summarize(*run->record);
      ASSERT_TRUE(summary.ok()) << name;
      if (const Value* failures = expectations->find("failures")) {
        std::vector<std::string> expected, actual;
        for (const auto& f : failures->items()) expected.push_back(f->as_string());
        for (const Report& rule : summary->non_compliant) flatten(rule.name, rule, actual);
        EXPECT_EQ(actual, expected) << name;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace stackvet::lang::guard
