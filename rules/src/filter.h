// Include and exclude rule filters of one validation run.
//
//   RuleFilterSet set{.include = {.ids = {"E3012"}}, .exclude = {}};
//   set.skips_rule("W3010", "Best Practice", Severity::Warn, false, Severity::Info);  // true
//   set.keeps_finding("E3012", "Schema", "Bucket", "AWS::S3::Bucket", "Bucket",
//                     EntityType::Resource);                                        // true
//
// A config matches when any one of its criteria holds. Identifier patterns
// are RE2 searches (unanchored), compiled once per set on first use; a
// pattern that does not compile is logged once and matches nothing, and
// invalid_pattern() names it, so that a run can refuse such a set before it
// starts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rules/src/entity_type.h"
#include "rules/src/severity.h"

namespace re2 {
class RE2;
}

namespace stackvet::rules::filter {

using severity::Severity;

// Identifiers that start with `prefix` and whose remaining number lies in
// [start, end].
struct IdRange {
  std::string prefix;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const IdRange&, const IdRange&) = default;
};

// A rule (or every rule, without rule_id) on one logical resource identifier.
struct ResourceIdFilter {
  std::optional<std::string> rule_id{};
  std::string resource_id;
  friend bool operator==(const ResourceIdFilter&, const ResourceIdFilter&) = default;
};

// A rule on one named template entity of any type (or only entity_type).
struct LogicalIdFilter {
  std::optional<std::string> rule_id{};
  std::string logical_id;
  std::optional<EntityType> entity_type{};
  friend bool operator==(const LogicalIdFilter&, const LogicalIdFilter&) = default;
};

// A rule on every resource of one type.
struct ResourceTypeFilter {
  std::optional<std::string> rule_id{};
  std::string resource_type;
  friend bool operator==(const ResourceTypeFilter&, const ResourceTypeFilter&) = default;
};

// A rule on every resource of one service ("AWS::S3" for "AWS::S3::Bucket").
struct ServiceFilter {
  std::optional<std::string> rule_id{};
  std::string service;
  friend bool operator==(const ServiceFilter&, const ServiceFilter&) = default;
};

using CompiledPatterns = std::vector<std::shared_ptr<const re2::RE2>>;

// Rule-matching criteria (exported record; field order is part of the wire format).
struct RuleFilterConfig {
  std::vector<std::string> ids{};
  std::vector<std::string> categories{};
  std::vector<IdRange> id_ranges{};
  std::vector<std::string> id_patterns{};
  std::vector<ResourceIdFilter> resource_ids{};
  std::vector<LogicalIdFilter> logical_ids{};
  std::vector<ResourceTypeFilter> resource_types{};
  std::vector<ServiceFilter> services{};

  bool has_criteria() const;
  // Rule-level criteria only: ids, categories, id_ranges, patterns.
  bool matches_rule(std::string_view rule_id, std::optional<std::string_view> category,
                    const CompiledPatterns& patterns) const;
  // The finding values as RuleFilterSet::keeps_finding takes them.
  bool matches_finding(std::string_view rule_id, std::optional<std::string_view> category,
                       std::optional<std::string_view> resource_logical_id,
                       std::optional<std::string_view> resource_type,
                       std::optional<std::string_view> logical_id,
                       std::optional<EntityType> entity_type,
                       const CompiledPatterns& patterns) const;

  friend bool operator==(const RuleFilterConfig&, const RuleFilterConfig&) = default;
};

// The include and exclude criteria of one run.
class RuleFilterSet {
 public:
  RuleFilterSet() = default;
  RuleFilterSet(RuleFilterConfig include, RuleFilterConfig exclude);
  // Copies share the compiled patterns. Declaring the copy operations makes
  // moves copy too, so a moved-from set stays fully usable.
  RuleFilterSet(const RuleFilterSet&) = default;
  RuleFilterSet& operator=(const RuleFilterSet&) = default;

  const RuleFilterConfig& include() const { return include_; }
  const RuleFilterConfig& exclude() const { return exclude_; }

  // Neither config has criteria; does not compile patterns.
  bool is_empty() const;
  // True to keep a finding: include (when it has criteria) matches it and
  // exclude does not. resource_logical_id is present only when the finding's
  // entity is a resource; logical_id and entity_type whenever it has an entity.
  bool keeps_finding(std::string_view rule_id, std::optional<std::string_view> category,
                     std::optional<std::string_view> resource_logical_id,
                     std::optional<std::string_view> resource_type,
                     std::optional<std::string_view> logical_id,
                     std::optional<EntityType> entity_type) const;
  // True when none of the rule's findings could be reported.
  bool skips_rule(std::string_view rule_id, std::optional<std::string_view> category,
                  Severity severity, bool strict, Severity floor) const;
  // Categories of exclude that include does not name again.
  std::set<std::string> excluded_categories() const;
  // The first identifier pattern that does not compile (those of include,
  // then those of exclude), as "the include filter's id pattern '([' does
  // not compile: missing ): (["; none when all compile.
  std::optional<std::string> invalid_pattern() const;

 private:
  // The compiled identifier patterns, filled once on the first keeps_finding
  // or skips_rule. Copies of a set share it (their configs are equal).
  struct Compiled {
    std::once_flag once;
    CompiledPatterns include;
    CompiledPatterns exclude;
    std::optional<std::string> invalid;
  };
  const Compiled& compiled() const;

  RuleFilterConfig include_;
  RuleFilterConfig exclude_;
  std::shared_ptr<Compiled> compiled_ = std::make_shared<Compiled>();
};

// "AWS::AutoScaling" for "AWS::AutoScaling::LaunchConfiguration"; none when
// the type has fewer than two "::" or an empty second segment.
std::optional<std::string_view> service_prefix(std::string_view resource_type);

// Compiles each pattern in order; one that fails is logged and left out
// (the first such pattern and the compiler's error go to `first_failure`
// when given and still empty).
struct PatternFailure {
  std::string pattern;
  std::string error;
};
CompiledPatterns compile_id_patterns(const std::vector<std::string>& patterns,
                                     std::optional<PatternFailure>* first_failure = nullptr);

}  // namespace stackvet::rules::filter
