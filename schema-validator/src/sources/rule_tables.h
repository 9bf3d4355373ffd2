// The check of the rule-tables record the CEL engine's native rules consult:
// no empty table, no empty or repeated entry, a pattern present, and every
// property path well formed (parsed into PropertyPathPattern values). The
// namespace is rule_table_check because data_source::rule_tables() is the
// accessor of the embedded document itself.
//
//   auto tables = rule_table_check::validate_rule_tables(std::move(raw));
//   if (!tables.ok()) return fmt::format("Embedded rule tables validation failed: {}", tables.error());
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/src/result.h"

namespace stackvet::data_source {

// Carries the rule tables from plain strings to parsed form, with a failure reported as an error
// text in a Result. RuleTablesRaw and ValidatedRuleTables hold the same tables under the same
// field names; the path tables change from strings to PropertyPathPattern, while the other lists
// and the pattern keep their type. A new table therefore needs a field in both structs. The caller
// hands a raw record to validate_rule_tables and gets back either a whole validated record or the
// error.
struct RuleTablesRaw {
  std::vector<std::string> api_gateway_mixing_resource_types;
  std::vector<std::string> ebs_iops_ignored_volume_types;
  std::vector<std::string> ebs_iops_property_paths;
  std::vector<std::string> iam_role_arn_property_paths;
  std::vector<std::string> image_id_parameter_types;
  std::vector<std::string> image_id_property_paths;
  std::vector<std::string> lambda_zip_required_properties;
  std::vector<std::string> package_property_paths;
  std::vector<std::string> password_property_names;
  // A plain string, not an optional, so a missing pattern has no state of its own apart from the
  // empty string.
  std::string previous_generation_instance_pattern;
  std::vector<std::string> previous_generation_instance_property_paths;
  // Parsed like the property path tables, although its name lacks "property".
  std::vector<std::string> resource_policy_paths;
  std::vector<std::string> secret_dynamic_reference_property_paths;
  std::vector<std::string> snapshot_capable_resource_types;
  std::vector<std::string> snapstart_recommendation_excluded_runtimes;
  std::vector<std::string> snapstart_recommendation_runtime_prefixes;
  std::vector<std::string> snapstart_runtime_prefixes;
  std::vector<std::string> snapstart_supported_regions;
  std::vector<std::string> snapstart_unsupported_runtime_prefixes;
  std::vector<std::string> snapstart_unsupported_runtimes;
  std::vector<std::string> update_policy_resource_types;
  std::vector<std::string> valid_parameter_types;
};

// One path segment: a literal name, or the wildcard "*".
struct PathSegment {
  // Test is_wildcard() before reading the text: dereferencing an empty optional is undefined
  // behaviour.
  std::optional<std::string> literal;  // none: the wildcard
  bool is_wildcard() const { return !literal.has_value(); }
  // Compares structure and does not match: two wildcards are equal, but a wildcard and the literal
  // "Name" are not.
  friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

struct PropertyPathPattern {
  std::string resource_type;
  std::vector<PathSegment> segments;  // the first is always "Properties"
  // Equal only with the same type and the same segments in the same order, so {Properties,
  // wildcard} differs from {Properties, Name}.
  friend bool operator==(const PropertyPathPattern&, const PropertyPathPattern&) = default;
};

struct ValidatedRuleTables {
  std::vector<std::string> api_gateway_mixing_resource_types;
  std::vector<std::string> ebs_iops_ignored_volume_types;
  std::vector<PropertyPathPattern> ebs_iops_property_paths;
  std::vector<PropertyPathPattern> iam_role_arn_property_paths;
  std::vector<std::string> image_id_parameter_types;
  std::vector<PropertyPathPattern> image_id_property_paths;
  std::vector<std::string> lambda_zip_required_properties;
  std::vector<PropertyPathPattern> package_property_paths;
  std::vector<std::string> password_property_names;
  std::string previous_generation_instance_pattern;
  std::vector<PropertyPathPattern> previous_generation_instance_property_paths;
  std::vector<PropertyPathPattern> resource_policy_paths;
  std::vector<PropertyPathPattern> secret_dynamic_reference_property_paths;
  std::vector<std::string> snapshot_capable_resource_types;
  std::vector<std::string> snapstart_recommendation_excluded_runtimes;
  std::vector<std::string> snapstart_recommendation_runtime_prefixes;
  std::vector<std::string> snapstart_runtime_prefixes;
  std::vector<std::string> snapstart_supported_regions;
  std::vector<std::string> snapstart_unsupported_runtime_prefixes;
  std::vector<std::string> snapstart_unsupported_runtimes;
  std::vector<std::string> update_policy_resource_types;
  std::vector<std::string> valid_parameter_types;
};

namespace rule_table_check {

using Check = Result<std::monostate, std::string>;

// Takes the record by value, so a caller that is done with it can move it in; one that still needs
// it passes a copy.
Result<ValidatedRuleTables, std::string> validate_rule_tables(RuleTablesRaw raw);
// Success carries no data (std::monostate), and the list is only read, so the caller goes on using
// its own.
Check check_text_list(const std::vector<std::string>& list, std::string_view name);
Result<std::vector<PropertyPathPattern>, std::string> check_property_paths(const std::vector<std::string>& list,
                                                                          std::string_view name);
// The pattern holds its own strings, so it stays valid after the text behind `path` is gone.
Result<PropertyPathPattern, std::string> parse_property_path(std::string_view path);
// Works on parsed patterns, so the list has to be parsed before this check can run.
Check check_ebs_iops_path(const std::vector<PropertyPathPattern>& paths);

}  // namespace rule_table_check
}  // namespace stackvet::data_source
