// Lint over every module of the policy library: it parses; it declares the
// package of its folder; each violation rule is a partial-set rule whose head
// is one finding constructor with a literal rule id and the severity text of
// the id's first letter, and whose body starts by gating on that same id; the
// ids a module reports are those of the module table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "absl/strings/str_join.h"
#include "lang/rego/src/parser.h"
#include "rego-engine/src/policies.h"

namespace stackvet::rego_engine::testing {
namespace {

namespace ast = lang::rego::detail;
using policies::BUILT_IN_POLICIES;
using policies::POLICY_MODULE_RULES;

const std::map<std::string_view, std::size_t> kConstructorArity = {
    {"make_diag", 4}, {"make_diag_at", 5}, {"make_diag_at_source", 6}, {"make_diag_full", 7}, {"make_diag_related", 6},
};

const std::map<char, std::string_view> kSeverityText = {{'E', "ERROR"}, {'F', "FATAL"}, {'I', "INFO"}, {'W', "WARN"}};

const std::string* literal_text(const ast::Term* term) {
  if (!term || term->kind != ast::TermKind::Scalar || !term->value.is_string()) return nullptr;
  return &term->value.str();
}

// The package a module at this path declares: its folder's name, except the
// module resources' checks kept among the structure modules.
std::string expected_package(std::string_view path) {
  if (path == "structure\\modules.rego") return "resources";
  return std::string(path.substr(0, path.find('\\')));
}

std::set<std::string> table_ids(std::string_view path) {
  for (const auto& entry : POLICY_MODULE_RULES) {
    if (entry.path != path) continue;
    std::set<std::string> ids;
    std::string_view rest = entry.rule_ids;
    while (!rest.empty()) {
      std::size_t comma = std::min(rest.find(','), rest.size());
      ids.emplace(rest.substr(0, comma));
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    return ids;
  }
  ADD_FAILURE() << path << " is not in the module table";
  return {};
}

// Checks one violation rule and returns the rule id it reports (empty when
// the rule is malformed).
std::string check_violation_rule(std::string_view path, const ast::RuleDef& rule) {
  std::string where = std::string(path) + ":" + std::to_string(rule.loc.line);
  if (rule.kind != ast::RuleKind::PartialSet || !rule.key || rule.key->kind != ast::TermKind::Call) {
    ADD_FAILURE() << where << ": a violation rule must be `violation contains <constructor>(...) if {...}`";
    return "";
  }
  const ast::Term& call = *rule.key;
  auto arity = kConstructorArity.find(call.name);
  if (arity == kConstructorArity.end()) {
    ADD_FAILURE() << where << ": '" << call.name << "' is not a finding constructor";
    return "";
  }
  EXPECT_EQ(call.items.size(), arity->second) << where;
  const std::string* id = call.items.size() > 1 ? literal_text(call.items[0].get()) : nullptr;
  const std::string* severity = call.items.size() > 1 ? literal_text(call.items[1].get()) : nullptr;
  if (!id || id->empty() || !severity) {
    ADD_FAILURE() << where << ": the rule id and the severity must be literal texts";
    return "";
  }
  auto letter = kSeverityText.find((*id)[0]);
  if (letter == kSeverityText.end()) {
    ADD_FAILURE() << where << ": rule id '" << *id << "' has no severity letter";
  } else {
    EXPECT_EQ(*severity, letter->second) << where << ": severity of " << *id;
  }
  const ast::Expr* first = rule.body.exprs.empty() ? nullptr : rule.body.exprs.front().get();
  bool gated = first && first->kind == ast::ExprKind::Term && first->a && first->a->kind == ast::TermKind::Call &&
               first->a->name == "cfn_rule_active" && first->a->items.size() == 1 &&
               literal_text(first->a->items[0].get()) && *literal_text(first->a->items[0].get()) == *id;
  EXPECT_TRUE(gated) << where << ": the body must start with cfn_rule_active(\"" << *id << "\")";
  EXPECT_TRUE(rule.elses.empty()) << where;
  return *id;
}

TEST(PolicyLibraryLint, EveryModuleFollowsTheModuleForm) {
  ASSERT_FALSE(BUILT_IN_POLICIES.empty());
  std::set<std::string_view> seen;
  for (const auto& module : BUILT_IN_POLICIES) {
    SCOPED_TRACE(std::string(module.path));
    EXPECT_TRUE(seen.insert(module.path).second) << "module listed twice";
    auto parsed = ast::parse_module(module.path, module.source);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const ast::Module& m = *parsed.value();
    EXPECT_EQ(absl::StrJoin(m.package, "."), expected_package(module.path));
    // The parser keeps no record of the language-version import.
    bool imports_v1 = module.source.find("\nimport rego.v1\n") != std::string_view::npos;
    EXPECT_TRUE(imports_v1) << "missing `import rego.v1`";

    std::set<std::string> ids;
    for (const auto& rule : m.rules) {
      if (rule->name != std::vector<std::string>{"violation"}) continue;
      std::string id = check_violation_rule(module.path, *rule);
      if (!id.empty()) ids.insert(id);
    }
    EXPECT_EQ(ids, table_ids(module.path)) << "rule ids reported against the module table";
  }
}

// A rule id belongs to one package only.
TEST(PolicyLibraryLint, NoRuleIdIsReportedByTwoPackages) {
  std::map<std::string, std::string> package_of;
  for (const auto& module : BUILT_IN_POLICIES) {
    auto parsed = ast::parse_module(module.path, module.source);
    if (!parsed.ok()) continue;  // reported by the test above
    std::string package = absl::StrJoin(parsed.value()->package, ".");
    for (const auto& rule : parsed.value()->rules) {
      if (rule->name != std::vector<std::string>{"violation"} || !rule->key || rule->key->items.empty()) continue;
      const std::string* id = literal_text(rule->key->items[0].get());
      if (!id) continue;
      auto [at, inserted] = package_of.emplace(*id, package);
      EXPECT_EQ(at->second, package) << *id << " in " << module.path;
    }
  }
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
