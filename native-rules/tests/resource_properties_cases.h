// Table cases of the resource property checks: a YAML template, the rules a
// case looks at, and the findings of those rules in the order the slot
// function reports them.
//
//   run_cases({"E3044"}, {{"fargate daemon", kTemplate, {{"E3044", "Svc", "Properties.SchedulingStrategy", "..."}}}});
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native-rules/src/resource_properties/resource_properties.h"
#include "native-rules/tests/fixture.h"

namespace stackvet::native_rules::resource_properties::testing {

using native_rules::testing::build;
using native_rules::testing::Built;
using native_rules::testing::Row;
using native_rules::testing::Rows;

struct Case {
  std::string name;
  std::string yaml;
  Rows expected;
  std::optional<std::string> region = std::nullopt;
};

inline Rows only(const std::vector<Finding>& findings, const std::set<std::string>& rules) {
  Rows out;
  for (const Finding& f : findings)
    if (rules.contains(f.rule_id)) out.push_back(native_rules::testing::row(f));
  return out;
}

// The findings of the listed rules for one template.
inline std::vector<Finding> findings_of(const std::string& yaml, const std::set<std::string>& rules,
                                        std::optional<std::string> region = std::nullopt,
                                        const native_rules::RuleTables* tables = nullptr) {
  Built b = build(yaml, std::move(region));
  if (tables != nullptr) b.tables = tables;
  std::vector<Finding> out;
  for (Finding& f : check_resource_properties(b.context()))
    if (rules.contains(f.rule_id)) out.push_back(std::move(f));
  return out;
}

inline void run_cases(const std::set<std::string>& rules, const std::vector<Case>& cases,
                      const native_rules::RuleTables* tables = nullptr) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(only(findings_of(c.yaml, rules, c.region, tables), rules), c.expected);
  }
}

}  // namespace stackvet::native_rules::resource_properties::testing
