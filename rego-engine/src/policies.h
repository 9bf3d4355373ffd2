// The built-in policy library: the Rego modules of the five core packages,
// carried as text and added to the engine's interpreter in one batch.
//
// The modules are the .rego files under rego-engine/ (structure/,
// intrinsics/, references/, best_practices/, resources/), embedded at build
// time; a module's path is its file path with backslashes between the parts
// ("resources\ec2\ebs_iops.rego"), and the table is ordered by that path.
#pragma once

#include <array>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace stackvet::rego_engine::policies {

struct PolicyModule {
  std::string_view path;
  std::string_view source;
};

// The modules present in this build, by module path.
extern const std::span<const PolicyModule> BUILT_IN_POLICIES;

struct PolicyModuleRules {
  std::string_view path;
  std::string_view rule_ids;  // comma-separated; empty for helper modules
};

inline constexpr std::size_t kPolicyModuleCount = 120;

// Every module of the complete library with the rule ids its violation
// rules report.
extern const std::array<PolicyModuleRules, kPolicyModuleCount> POLICY_MODULE_RULES;

// The rule ids that only modules missing from this build would report: the
// engine does not list rules it cannot run.
std::set<std::string, std::less<>> rules_of_missing_modules();

}  // namespace stackvet::rego_engine::policies
