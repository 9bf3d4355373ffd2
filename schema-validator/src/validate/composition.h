// allOf, anyOf, oneOf and caller-supplied if/then/else of one property
// value, the trial of anyOf / oneOf branches against a value or an object
// under a condition scenario, and the one finding that explains a failed
// anyOf or oneOf (matched branches, required-property combinations, branch
// failures, and an `extra` object for the violation context).
//
//   auto results = evaluate_object_branches(cx, "Fn", type, keys, branches, defs, "Properties", scenario);
//   findings.push_back(report_composition_failure("F3017", CompositionMode::AnyOf, results, cx, "Fn",
//                                                 "Properties", type, std::nullopt, scenario));
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "schema-validator/src/validate/branch_matching.h"
#include "schema-validator/src/validate/context.h"
#include "schema-validator/src/validate/required_groups.h"

namespace stackvet::schema_validator::validate {

struct BranchResult {
  // Sorted names, empty ones dropped; the list sorted without duplicates.
  std::vector<std::vector<std::string>> combinations;
  BranchFailures failures;
  std::uint64_t index = 0;  // from 1, in schema order
  bool matched = false;
  bool truncated = false;

  static BranchResult make(std::uint64_t index, bool matched, RequiredCombinations combinations,
                           BranchFailures failures);
};

enum class CompositionMode { AnyOf, OneOf };

void check_all_of_and_conditionals(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                                   std::string_view path, const PropSchema& schema, const Definitions& definitions,
                                   const ScenarioValues& scenarios);

std::vector<BranchResult> evaluate_object_branches(const CheckContext& cx, std::string_view logical_id,
                                                   std::string_view resource_type, const std::vector<std::string>& keys,
                                                   std::span<const PropSchema> branches, const Definitions& definitions,
                                                   std::string_view object_path, const ConditionScenario& scenario);

std::vector<BranchResult> evaluate_value_branches(const JsonData& value, std::span<const PropSchema> branches,
                                                  const Definitions& definitions, std::string_view path);

Finding report_composition_failure(std::string_view rule_id, CompositionMode mode,
                                   const std::vector<BranchResult>& results, const CheckContext& cx,
                                   std::string_view logical_id, std::string_view path,
                                   std::optional<std::string_view> resource_type, std::optional<JsonData> value,
                                   std::optional<ConditionScenario> scenario);

// Each failure's message, preceded by "at '{path}': " when its path is
// neither empty nor `path`; joined by ", ".
std::string summarize_branch_failures(const BranchFailures& failures, std::string_view path);

// {"branch": n, "reasons": [{"message", "propertyPath"}...]} per unmatched result.
std::vector<JsonData> branch_failure_details(const std::vector<BranchResult>& results);

}  // namespace stackvet::schema_validator::validate
