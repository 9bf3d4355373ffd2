// Runs the built-in policy library over small templates and compares the
// findings of chosen rules as (rule id, property path, message).
//
//   EXPECT_EQ(policy_findings(kTemplate, {"F0005"}),
//             (Findings{{"F0005", "resources", "'resources' is not a valid top-level template section"}}));
//
// The engine is built once per test binary. A template that does not read,
// or an evaluation that fails, is a test failure (and gives no findings);
// evaluation_error() returns the error text instead.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "gtest/gtest.h"
#include "lang/rego/src/interpreter.h"
#include "rego-engine/src/builtins/registry.h"
#include "rego-engine/src/engine.h"
#include "rego-engine/src/eval_context.h"
#include "rego-engine/src/policies.h"
#include "template-model/src/model/model.h"

namespace stackvet::rego_engine::testing {

struct PolicyFinding {
  std::string rule_id;
  std::string path;  // the finding's property path; empty when it has none
  std::string message;

  friend bool operator==(const PolicyFinding&, const PolicyFinding&) = default;
  friend auto operator<=>(const PolicyFinding& a, const PolicyFinding& b) {
    return std::tie(a.rule_id, a.path, a.message) <=> std::tie(b.rule_id, b.path, b.message);
  }
  friend void PrintTo(const PolicyFinding& f, std::ostream* os) {
    *os << "{" << f.rule_id << ", \"" << f.path << "\", \"" << f.message << "\"}";
  }
};

using Findings = std::vector<PolicyFinding>;

// Joins texts and integers into one text (for building templates).
template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  auto append = [&out](const auto& part) {
    if constexpr (std::is_integral_v<std::decay_t<decltype(part)>>) out += std::to_string(part);
    else out += std::string_view(part);
  };
  (append(parts), ...);
  return out;
}

// The options of one run.
struct PolicyRun {
  std::optional<std::string> region{};        // the region pseudo-parameter override
  std::vector<std::string> excluded_ids{};    // rule ids the run's filters skip
};

inline const schema_validator::SchemaValidator& policy_validator() {
  static const auto built = [] {
    auto v = schema_validator::SchemaValidator::create({});
    if (!v.ok()) throw std::runtime_error(v.error().display());
    return std::move(v).value();
  }();
  return *built;
}

inline const RegoEngine& policy_engine() {
  static const std::shared_ptr<const RegoEngine> engine = [] {
    auto built = RegoEngine::create(EngineConfig{}, policy_validator());
    if (!built.ok()) throw std::runtime_error(built.error().display());
    return built.value();
  }();
  return *engine;
}

// Every finding of the library over the template with its resource id, or
// the evaluation's error text.
struct PolicyOutcome {
  std::vector<validation_engine::engine::Finding> findings;
  std::string error;
};

inline PolicyOutcome run_policies(std::string_view template_text, const PolicyRun& run = {}) {
  template_model::model::ModelBuildOptions build_options;
  build_options.pseudo_parameter_overrides.region = run.region;
  auto built = template_model::model::SemanticModel::build(template_text, build_options);
  if (!built.ok()) return {{}, "template does not read: " + template_model::model::format_parse_error(built.error())};
  ValidationOptions options;
  options.pseudo_parameter_overrides.region = run.region;
  if (!run.excluded_ids.empty()) options.filters = rules::filter::RuleFilterSet({}, {.ids = run.excluded_ids});
  auto findings = policy_engine().evaluate(built->model, options);
  if (!findings.ok()) return {{}, findings.error().display()};
  return {std::move(findings).value(), ""};
}

// The findings of the given rule ids (all rules when none is given), sorted.
inline Findings policy_findings(std::string_view template_text, std::initializer_list<std::string_view> rule_ids = {},
                                const PolicyRun& run = {}) {
  PolicyOutcome outcome = run_policies(template_text, run);
  EXPECT_EQ(outcome.error, "") << template_text;
  Findings out;
  for (const auto& f : outcome.findings) {
    if (rule_ids.size() != 0 && std::find(rule_ids.begin(), rule_ids.end(), f.rule_id) == rule_ids.end()) continue;
    out.push_back({f.rule_id, f.property_path.value_or(""), f.message});
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The logical ids of the resources the given rule's findings name, sorted.
inline std::vector<std::string> finding_resources(std::string_view template_text, std::string_view rule_id,
                                                  const PolicyRun& run = {}) {
  PolicyOutcome outcome = run_policies(template_text, run);
  EXPECT_EQ(outcome.error, "") << template_text;
  std::vector<std::string> out;
  for (const auto& f : outcome.findings) {
    if (f.rule_id == rule_id) out.push_back(f.entity ? f.entity->logical_id : "");
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The error text of an evaluation that fails; empty when it succeeds.
inline std::string evaluation_error(std::string_view template_text, const PolicyRun& run = {}) {
  return run_policies(template_text, run).error;
}

// One row of a table test: a template and the findings expected of the
// listed rules.
struct PolicyCase {
  std::string name;
  std::string template_text;
  Findings expected;
};

inline void expect_cases(const std::vector<PolicyCase>& cases, std::initializer_list<std::string_view> rule_ids,
                         const PolicyRun& run = {}) {
  for (const auto& c : cases) {
    Findings expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(policy_findings(c.template_text, rule_ids, run), expected) << c.name;
  }
}

// The findings of one package's violation set over a rule input document
// written by hand (for input shapes the semantic model does not produce),
// with every builtin registered and an empty data document. Findings are
// read from the output records: rule id, resource_path, message.
inline Findings crafted_input_findings(std::string_view package, std::string_view input_json,
                                       std::initializer_list<std::string_view> rule_ids = {}) {
  lang::rego::Interpreter rego;
  auto registered = builtins::register_builtins(rego, {});
  EXPECT_TRUE(registered.ok()) << (registered.ok() ? "" : registered.error());
  std::vector<std::pair<std::string, std::string>> modules;
  for (const auto& m : policies::BUILT_IN_POLICIES) modules.emplace_back(std::string(m.path), std::string(m.source));
  auto added = rego.add_modules(modules);
  EXPECT_TRUE(added.ok()) << (added.ok() ? "" : added.error());
  auto model = template_model::model::SemanticModel::build("Resources: {}\n", {});
  EXPECT_TRUE(model.ok());
  if (!model.ok()) return {};
  lang::rego::Interpreter run = rego.clone();
  auto input = run.set_input_json(input_json);
  EXPECT_TRUE(input.ok()) << (input.ok() ? "" : input.error());
  eval_context::ScopedContext scope({.region = std::nullopt, .model = model->model, .skipped_rules = nullptr, .checks = nullptr});
  auto set = run.eval_rule(cat("data.", package, ".violation"));
  EXPECT_TRUE(set.ok()) << (set.ok() ? "" : set.error());
  Findings out;
  if (!set.ok()) return out;
  for (const lang::rego::Value& f : set->items()) {
    auto text = [&f](std::string_view key) {
      const lang::rego::Value* v = f.get(key);
      return v && v->is_string() ? v->str() : std::string();
    };
    std::string id = text("rule_id");
    if (rule_ids.size() != 0 && std::find(rule_ids.begin(), rule_ids.end(), id) == rule_ids.end()) continue;
    out.push_back({id, text("resource_path"), text("message")});
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace stackvet::rego_engine::testing
