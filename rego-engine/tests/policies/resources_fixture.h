// Runs the policy library's resource rules over small templates.
//
//   PolicyCase c{"io1 without Iops", kTemplate, {"E3671|Inst|Properties...|'Iops' is ..."}};
//   expect_findings(c, {"E3671"});
//
// A finding is compared as "rule id|logical id|property path|message"; only
// findings of the rule ids named by the test are compared, sorted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rego-engine/src/engine.h"
#include "rego-engine/tests/builtins_fixture.h"
#include "support/tests/corpus_files.h"

namespace stackvet::rego_engine::testing {

inline const schema_validator::SchemaValidator& policy_validator() {
  static const auto built = [] {
    auto v = schema_validator::SchemaValidator::create({});
    if (!v.ok()) throw std::runtime_error(v.error().display());
    return std::move(v).value();
  }();
  return *built;
}

inline const RegoEngine& library_engine() {
  static const auto built = [] {
    auto e = RegoEngine::create({}, policy_validator());
    if (!e.ok()) throw std::runtime_error(e.error().display());
    return std::move(e).value();
  }();
  return *built;
}

inline std::string finding_row(const Finding& f) {
  return f.rule_id + "|" + (f.entity ? f.entity->logical_id : std::string()) + "|" + f.property_path.value_or("") +
         "|" + f.message;
}

// The findings of the given rule ids, as sorted rows; an engine error comes
// back as one row starting with "error: ".
inline std::vector<std::string> policy_findings(std::string_view template_text, const std::set<std::string>& ids,
                                                std::optional<std::string> region = std::nullopt) {
  auto model = build_model(template_text);
  if (!model) return {"error: template"};
  ValidationOptions options{};
  options.pseudo_parameter_overrides.region = std::move(region);
  auto findings = library_engine().evaluate(model, options);
  if (!findings.ok()) return {"error: " + findings.error().display()};
  std::vector<std::string> rows;
  for (const auto& f : *findings) {
    if (ids.contains(f.rule_id)) rows.push_back(finding_row(f));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

struct PolicyCase {
  std::string name;
  std::string template_text;
  std::vector<std::string> expected;  // rows, any order
  std::optional<std::string> region{};
};

inline void expect_policy_cases(const std::vector<PolicyCase>& cases, const std::set<std::string>& ids) {
  for (const auto& c : cases) {
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(policy_findings(c.template_text, ids, c.region), expected) << c.name;
  }
}

using support::testing::corpus_files;
using support::testing::read_file;

}  // namespace stackvet::rego_engine::testing
