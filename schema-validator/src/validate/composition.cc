#include "schema-validator/src/validate/composition.h"

#include <algorithm>
#include <set>
#include <utility>

#include "diagnostics/src/bounds.h"
#include "fmt/format.h"
#include "schema-validator/src/validate/branch_checks.h"
#include "schema-validator/src/validate/findings.h"
#include "schema-validator/src/validate/reference_types.h"
#include "schema-validator/src/validate/scenarios.h"

namespace stackvet::schema_validator::validate {

namespace {

using template_model::BudgetKind;

bool usable(const CheckContext& cx, std::string_view logical_id, std::string_view path, const ScenarioValue& s) {
  return s.compatible(cx) && !s.value.is_null() &&
         !value_is_indeterminate(cx, logical_id, path, s.value, s.conditions());
}

std::string combination_text(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '\'';
    out += names[i];
    out += '\'';
  }
  out += ']';
  return out;
}

JsonData names_array(const std::vector<std::string>& names) {
  JsonArray out;
  out.reserve(names.size());
  for (const auto& n : names) out.emplace_back(n);
  return out;
}

}  // namespace

BranchResult BranchResult::make(std::uint64_t index, bool matched, RequiredCombinations combinations,
                                BranchFailures failures) {
  BranchResult r;
  for (auto& c : combinations.combinations) {
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    if (!c.empty()) r.combinations.push_back(std::move(c));
  }
  std::sort(r.combinations.begin(), r.combinations.end());
  r.combinations.erase(std::unique(r.combinations.begin(), r.combinations.end()), r.combinations.end());
  r.failures = sort_dedup_failures(std::move(failures));
  r.index = index;
  r.matched = matched;
  r.truncated = combinations.truncated;
  return r;
}

void check_all_of_and_conditionals(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                                   std::string_view path, const PropSchema& schema, const Definitions& definitions,
                                   const ScenarioValues& scenarios) {
  for (const PropSchema& branch : schema.all_of) {
    for (const ScenarioValue& s : scenarios) {
      if (!usable(cx, logical_id, path, s)) continue;
      if (check_branch_value(s.value, branch, definitions, 0, "").empty()) continue;
      findings.push_back(schema_finding("F3017", "Value does not satisfy allOf constraint", cx, logical_id, path,
                                        std::nullopt, s.conditions()));
    }
  }
  if (!schema.any_of.empty()) {
    bool skipped = false;
    if (path == "Properties.KmsMasterKeyId") {
      const auto* resource = cx.model.resource(logical_id);
      skipped = resource != nullptr && resource->resource_type == "AWS::SNS::Topic";
    }
    if (!skipped) {
      for (const ScenarioValue& s : scenarios) {
        if (!usable(cx, logical_id, path, s)) continue;
        auto results = evaluate_value_branches(s.value, schema.any_of, definitions, path);
        if (std::any_of(results.begin(), results.end(), [](const BranchResult& r) { return r.matched; })) continue;
        findings.push_back(report_composition_failure("F3017", CompositionMode::AnyOf, results, cx, logical_id, path,
                                                      std::nullopt, s.value, s.conditions()));
      }
    }
  }
  if (!schema.one_of.empty()) {
    for (const ScenarioValue& s : scenarios) {
      if (!usable(cx, logical_id, path, s)) continue;
      auto results = evaluate_value_branches(s.value, schema.one_of, definitions, path);
      const auto matched = std::count_if(results.begin(), results.end(), [](const BranchResult& r) { return r.matched; });
      if (matched == 1) continue;
      findings.push_back(report_composition_failure("F3018", CompositionMode::OneOf, results, cx, logical_id, path,
                                                    std::nullopt, s.value, s.conditions()));
    }
  }
  for (const IfThenElse& entry : schema.if_then_else) {
    if (!entry.from_overlay) continue;
    for (const ScenarioValue& s : scenarios) {
      if (!usable(cx, logical_id, path, s)) continue;
      bool holds = true;
      if (const auto* object = s.value.if_object()) {
        std::vector<std::string> present;
        for (const auto& m : *object) {
          if (!m.value.is_null()) present.push_back(m.key);
        }
        holds = condition_matches(entry.condition, s.value, present, definitions, 0);
      }
      const auto& chosen = holds ? entry.then_schema : entry.else_schema;
      if (!chosen || check_branch_value(s.value, *chosen, definitions, 0, "").empty()) continue;
      findings.push_back(schema_finding("F3017", "Value does not satisfy conditional schema constraint", cx, logical_id,
                                        path, std::nullopt, s.conditions()));
    }
  }
}

std::vector<BranchResult> evaluate_object_branches(const CheckContext& cx, std::string_view logical_id,
                                                   std::string_view resource_type, const std::vector<std::string>& keys,
                                                   std::span<const PropSchema> branches, const Definitions& definitions,
                                                   std::string_view object_path, const ConditionScenario& scenario) {
  std::vector<BranchResult> results;
  results.reserve(branches.size());
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const PropSchema& branch = branches[i];
    BranchFailures failures;
    bool matched = true;
    if (std::optional<ConditionScenario> merged = merge_condition_scenario(scenario)) {
      std::vector<std::string> present;
      Findings private_findings;
      {
        ScenarioScope scope = ScenarioScope::exactly(*merged);
        for (const std::string& key : keys) {
          if (property_present_under(cx, logical_id, object_path, key, *merged)) present.push_back(key);
        }
        check_branch_object(cx, private_findings, logical_id, resource_type, present, branch, definitions, object_path,
                            0);
      }
      matched = private_findings.empty();
      for (Finding& f : private_findings) {
        failures.push_back(BranchFailure::with_message(std::move(f.message),
                                                       f.property_path ? *f.property_path : std::string(object_path)));
      }
    }
    results.push_back(BranchResult::make(i + 1, matched,
                                         required_property_combinations(branch, definitions, resource_type),
                                         std::move(failures)));
  }
  return results;
}

std::vector<BranchResult> evaluate_value_branches(const JsonData& value, std::span<const PropSchema> branches,
                                                  const Definitions& definitions, std::string_view path) {
  std::vector<BranchResult> results;
  results.reserve(branches.size());
  for (std::size_t i = 0; i < branches.size(); ++i) {
    BranchFailures failures = check_branch_value(value, branches[i], definitions, 0, path);
    const bool matched = failures.empty();
    results.push_back(BranchResult::make(i + 1, matched,
                                         required_property_combinations(branches[i], definitions, std::nullopt),
                                         std::move(failures)));
  }
  return results;
}

Finding report_composition_failure(std::string_view rule_id, CompositionMode mode,
                                   const std::vector<BranchResult>& results, const CheckContext& cx,
                                   std::string_view logical_id, std::string_view path,
                                   std::optional<std::string_view> resource_type, std::optional<JsonData> value,
                                   std::optional<ConditionScenario> scenario) {
  const std::size_t n = results.size();
  std::vector<std::uint64_t> matching;
  for (const BranchResult& r : results) {
    if (r.matched) matching.push_back(r.index);
  }
  const std::size_t k = matching.size();
  const std::string for_text = resource_type ? fmt::format(" for {}", *resource_type) : std::string();
  std::string message;
  if (mode == CompositionMode::OneOf && k > 0) {
    message = fmt::format(
        "Value is valid under more than one of the {} oneOf schemas{} ({} branches matched; exactly one is required). "
        "Matching branches: {}.",
        n, for_text, k, join_numbers(matching));
  } else if (mode == CompositionMode::OneOf) {
    message = fmt::format(
        "Value is not valid under any of the {} oneOf schemas{} (0 branches matched; exactly one is required).", n,
        for_text);
  } else {
    message = fmt::format(
        "Value is not valid under any of the {} anyOf schemas{} (0 branches matched; at least one is required).", n,
        for_text);
  }

  std::vector<std::vector<std::string>> combined;
  std::set<std::vector<std::string>> seen;
  bool curtailed = false;
  for (const BranchResult& r : results) {
    curtailed = curtailed || r.truncated;
    for (const auto& c : r.combinations) {
      if (seen.contains(c)) continue;
      if (seen.size() == kRequiredCombinationLimit) {
        curtailed = true;
        break;
      }
      seen.insert(c);
    }
  }
  combined.assign(seen.begin(), seen.end());
  if (!combined.empty()) {
    message += " Required property combinations: ";
    for (std::size_t i = 0; i < combined.size(); ++i) {
      if (i > 0) message += " or ";
      message += combination_text(combined[i]);
    }
    message += '.';
  }
  if (curtailed) {
    cx.queries.record_budget_exhaustion(BudgetKind::RequiredPropertyCombinations);
    message += fmt::format(" Additional required-property combinations were omitted after the deterministic limit of {}.",
                           kRequiredCombinationLimit);
  }
  if (k == 0) {
    message += " Branch failures: ";
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (i > 0) message += "; ";
      message += fmt::format("branch {}: {}", results[i].index, summarize_branch_failures(results[i].failures, path));
    }
    message += '.';
  }

  std::map<std::string, JsonData> extra;
  extra.emplace("compositionKind", mode == CompositionMode::AnyOf ? "anyOf" : "oneOf");
  extra.emplace("matchOutcome", k == 0 ? "zeroMatches" : "multipleMatches");
  extra.emplace("branchCount", JsonData(static_cast<std::uint64_t>(n)));
  extra.emplace("matchCount", JsonData(static_cast<std::uint64_t>(k)));
  if (!combined.empty()) {
    JsonArray list;
    for (const auto& c : combined) list.push_back(names_array(c));
    extra.emplace("validPropertyCombinations", std::move(list));
  }
  if (curtailed) {
    extra.emplace("validPropertyCombinationsCurtailed", true);
    extra.emplace("validPropertyCombinationsLimit", JsonData(static_cast<std::uint64_t>(kRequiredCombinationLimit)));
  }
  if (k > 0) {
    JsonArray numbers;
    for (std::uint64_t i : matching) numbers.emplace_back(i);
    extra.emplace("matchingBranches", std::move(numbers));
  }
  std::vector<JsonData> details = branch_failure_details(results);
  if (!details.empty()) extra.emplace("branchFailures", JsonArray(std::move(details)));

  Finding finding = schema_finding(rule_id, std::move(message), cx, logical_id, path, std::nullopt, std::move(scenario));
  diagnostics::diagnostic::ViolationContext context;
  context.expected_constraint = mode == CompositionMode::OneOf ? "exactly one oneOf branch" : "at least one anyOf branch";
  context.actual_value = std::move(value);
  context.extra = std::move(extra);
  diagnostics::diagnostic::bound_violation_context(context);
  finding.context = std::move(context);
  return finding;
}

std::string summarize_branch_failures(const BranchFailures& failures, std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) out += ", ";
    const BranchFailure& f = failures[i];
    if (f.path.empty() || f.path == path) {
      out += f.message;
    } else {
      out += fmt::format("at '{}': {}", f.path, f.message);
    }
  }
  return out;
}

std::vector<JsonData> branch_failure_details(const std::vector<BranchResult>& results) {
  std::vector<JsonData> out;
  for (const BranchResult& r : results) {
    if (r.matched) continue;
    JsonArray reasons;
    for (const BranchFailure& f : r.failures) {
      JsonObject reason;
      reason.append("message", f.message);
      reason.append("propertyPath", f.path);
      reasons.emplace_back(std::move(reason));
    }
    JsonObject detail;
    detail.append("branch", JsonData(r.index));
    detail.append("reasons", std::move(reasons));
    out.emplace_back(std::move(detail));
  }
  return out;
}

}  // namespace stackvet::schema_validator::validate
