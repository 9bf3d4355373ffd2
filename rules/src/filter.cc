/*
 * Decides which rules run and which findings are reported, by testing them against an include and
 * an exclude config. skips_rule answers for a whole rule and keeps_finding for one finding. Both
 * take their patterns from compiled(), which builds them on first use in state shared by all
 * copies of a set, and pass them to the config's matchers. matches_finding first tries
 * matches_rule and only then the entity criteria, so a rule-level match needs no entity.
 */
#include "rules/src/filter.h"

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "support/src/log.h"

namespace stackvet::rules::filter {
namespace {

constexpr std::string_view kLogTarget = "rules::filter";

// Compares whole strings, case-sensitively, so "e3012" is not found in a list holding "E3012".
template <typename T>
bool contains(const std::vector<T>& list, std::string_view value) {
  return std::any_of(list.begin(), list.end(), [&](const T& v) { return v == value; });
}

bool rule_scope_matches(const std::optional<std::string>& scope, std::string_view rule_id) {
  return !scope || *scope == rule_id;
}

// The number after `prefix` in `rule_id`: an optional "+", then only digits,
// at most 4294967295.
std::optional<std::uint32_t> range_number(std::string_view rule_id, std::string_view prefix) {
  // An identifier equal to the prefix has no number: "E30" with prefix "E30" gives none. This test
  // also guarantees that `rest` is non-empty when front() is read below.
  if (rule_id.size() <= prefix.size() || !rule_id.starts_with(prefix)) return std::nullopt;
  std::string_view rest = rule_id.substr(prefix.size());
  if (rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps `value` within 32 bits before the next multiplication, so the
    // 64-bit arithmetic cannot wrap however long the identifier is.
    if (value > 4294967295u) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Both ends are inclusive. With prefix "E30" and range 10 to 19, "E3010" leaves "10" and matches,
// while "E3001" leaves "01", which is 1, and does not. A start above the end matches nothing.
bool in_range(const IdRange& r, std::string_view rule_id) {
  std::optional<std::uint32_t> n = range_number(rule_id, r.prefix);
  return n && r.start <= *n && *n <= r.end;
}

bool any_pattern_matches(const CompiledPatterns& patterns, std::string_view rule_id) {
  for (const auto& re : patterns)
    if (RE2::PartialMatch(rule_id, *re)) return true;
  return false;
}

}  // namespace

// Looks at the pattern texts, not at the compiled patterns. An include whose only pattern fails to
// compile therefore still has criteria, and since it matches nothing, keeps_finding drops every
// finding.
bool RuleFilterConfig::has_criteria() const {
  return !ids.empty() || !categories.empty() || !id_ranges.empty() || !id_patterns.empty() ||
         !resource_ids.empty() || !logical_ids.empty() || !resource_types.empty() ||
         !services.empty();
}

// `patterns` must be compiled from this config's own id_patterns, because the config holds only
// their text. An absent category never matches, whatever `categories` lists.
bool RuleFilterConfig::matches_rule(std::string_view rule_id,
                                    std::optional<std::string_view> category,
                                    const CompiledPatterns& patterns) const {
  if (contains(ids, rule_id)) return true;
  if (category && contains(categories, *category)) return true;
  for (const IdRange& r : id_ranges)
    if (in_range(r, rule_id)) return true;
  return any_pattern_matches(patterns, rule_id);
}

bool RuleFilterConfig::matches_finding(std::string_view rule_id,
                                       std::optional<std::string_view> category,
                                       std::optional<std::string_view> resource_logical_id,
                                       std::optional<std::string_view> resource_type,
                                       std::optional<std::string_view> logical_id,
                                       std::optional<EntityType> entity_type,
                                       const CompiledPatterns& patterns) const {
  if (matches_rule(rule_id, category, patterns)) return true;
  if (resource_logical_id) {
    for (const ResourceIdFilter& f : resource_ids)
      if (f.resource_id == *resource_logical_id && rule_scope_matches(f.rule_id, rule_id))
        return true;
  }
  if (logical_id) {
    // An entity type set in the filter must equal the finding's, so a finding without a type fails
    // it; a filter without one accepts any entity of that name.
    for (const LogicalIdFilter& f : logical_ids)
      if (f.logical_id == *logical_id && rule_scope_matches(f.rule_id, rule_id) &&
          (!f.entity_type || f.entity_type == entity_type))
        return true;
  }
  if (resource_type) {
    for (const ResourceTypeFilter& f : resource_types)
      if (f.resource_type == *resource_type && rule_scope_matches(f.rule_id, rule_id))
        return true;
    // The derived service is compared whole: "AWS::S3::Bucket" gives "AWS::S3" and matches that
    // filter, while "AWS::S3X::Y" gives "AWS::S3X" and does not.
    if (std::optional<std::string_view> service = service_prefix(*resource_type)) {
      for (const ServiceFilter& f : services)
        if (f.service == *service && rule_scope_matches(f.rule_id, rule_id)) return true;
    }
  }
  return false;
}

RuleFilterSet::RuleFilterSet(RuleFilterConfig include, RuleFilterConfig exclude)
    : include_(std::move(include)), exclude_(std::move(exclude)) {}

bool RuleFilterSet::is_empty() const {
  return !include_.has_criteria() && !exclude_.has_criteria();
}

const RuleFilterSet::Compiled& RuleFilterSet::compiled() const {
  // The flag lives in the shared state, so one compilation serves every copy, and threads arriving
  // meanwhile wait for it. Using this copy's configs is sound only while all sharers have equal
  // ones, so code that changes a config in place would also need a new Compiled.
  std::call_once(compiled_->once, [this] {
    std::optional<PatternFailure> include_failure;
    std::optional<PatternFailure> exclude_failure;
    // Both lists are compiled even when the first has a failure, so each bad pattern is logged and
    // the good ones still match.
    compiled_->include = compile_id_patterns(include_.id_patterns, &include_failure);
    compiled_->exclude = compile_id_patterns(exclude_.id_patterns, &exclude_failure);
    if (include_failure || exclude_failure) {
      const PatternFailure& f = include_failure ? *include_failure : *exclude_failure;
      compiled_->invalid = fmt::format("the {} filter's id pattern '{}' does not compile: {}",
                                       include_failure ? "include" : "exclude", f.pattern, f.error);
    }
  });
  return *compiled_;
}

bool RuleFilterSet::keeps_finding(std::string_view rule_id,
                                  std::optional<std::string_view> category,
                                  std::optional<std::string_view> resource_logical_id,
                                  std::optional<std::string_view> resource_type,
                                  std::optional<std::string_view> logical_id,
                                  std::optional<EntityType> entity_type) const {
  const Compiled& c = compiled();
  // An include without criteria lets everything through instead of nothing. Exclude is tested last
  // and wins when both match.
  if (include_.has_criteria() &&
      !include_.matches_finding(rule_id, category, resource_logical_id, resource_type,
                                logical_id, entity_type, c.include))
    return false;
  return !exclude_.matches_finding(rule_id, category, resource_logical_id, resource_type,
                                   logical_id, entity_type, c.exclude);
}

bool RuleFilterSet::skips_rule(std::string_view rule_id, std::optional<std::string_view> category,
                               Severity severity, bool strict, Severity floor) const {
  // Strict mode raises only Warn. With floor Error, a strict Warn rule counts as Error and passes
  // the floor, while Info is still skipped.
  Severity effective = (severity == Severity::Warn && strict) ? Severity::Error : severity;
  if (effective < floor) return true;
  const Compiled& c = compiled();
  // Entity-level exclusions only drop findings later; they never skip a rule.
  if (exclude_.matches_rule(rule_id, category, c.exclude)) return true;
  if (!include_.has_criteria()) return false;
  if (include_.matches_rule(rule_id, category, c.include)) return false;
  // An entity-level include scoped to this rule (or to every rule) may keep
  // some of its findings, so the rule has to run.
  for (const auto& f : include_.resource_ids)
    if (rule_scope_matches(f.rule_id, rule_id)) return false;
  for (const auto& f : include_.logical_ids)
    if (rule_scope_matches(f.rule_id, rule_id)) return false;
  for (const auto& f : include_.resource_types)
    if (rule_scope_matches(f.rule_id, rule_id)) return false;
  for (const auto& f : include_.services)
    if (rule_scope_matches(f.rule_id, rule_id)) return false;
  // Include has criteria, but none of them can match a finding of this rule, so running it would
  // yield nothing to report.
  return true;
}

// Compares category names only; other criteria play no part. The set collapses duplicates and
// orders the names.
std::set<std::string> RuleFilterSet::excluded_categories() const {
  std::set<std::string> out;
  for (const std::string& c : exclude_.categories)
    if (!contains(include_.categories, c)) out.insert(c);
  return out;
}

std::optional<std::string> RuleFilterSet::invalid_pattern() const { return compiled().invalid; }

std::optional<std::string_view> service_prefix(std::string_view resource_type) {
  std::size_t first = resource_type.find("::");
  if (first == std::string_view::npos) return std::nullopt;
  // For "AWS::S3::Bucket", `first` is 3, the search resumes at 5 and `second` is 7, so the result
  // is the first 7 characters. In "AWS::::Bucket" `second` is 5, which is first + 2, an empty
  // segment. The result views the argument's text and must not outlive it.
  std::size_t second = resource_type.find("::", first + 2);
  if (second == std::string_view::npos || second == first + 2) return std::nullopt;
  return resource_type.substr(0, second);
}

CompiledPatterns compile_id_patterns(const std::vector<std::string>& patterns,
                                     std::optional<PatternFailure>* first_failure) {
  CompiledPatterns out;
  RE2::Options options;
  // Stops RE2 from logging the failure itself; the warning below reports it under this module's
  // target.
  options.set_log_errors(false);
  for (const std::string& text : patterns) {
    auto re = std::make_shared<const RE2>(text, options);
    if (!re->ok()) {
      log::warn(kLogTarget, "Invalid rule-id filter pattern '{}': {}", text, re->error());
      if (first_failure != nullptr && !*first_failure) *first_failure = PatternFailure{text, re->error()};
      continue;
    }
    // Failed patterns leave no gap, so positions here need not line up with those in `patterns`.
    out.push_back(std::move(re));
  }
  return out;
}

}  // namespace stackvet::rules::filter
