// The built-in rule table and the small pure functions on rule identifiers.
//
//   if (const RuleDefinition* def = registry::lookup_rule("E3012")) {
//     RuleInfo info = def->to_rule_info();   // severity Error, category "Schema"
//   }
//   registry::rule_number("E3012");           // 3012
//   registry::section_for_rule("W8602");      // "Rules"
//
// Built-in identifiers are one upper-case letter (the severity) and four
// digits. Lookups are exact and case-sensitive; the severity letter is not.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "rules/src/severity.h"

namespace stackvet::rules::registry {

using severity::Severity;

// Where a rule's logic originates. Built-in rows use Schema, Keld and Engine;
// Custom and Guard mark findings of caller-supplied rules.
enum class RuleOrigin : std::uint8_t { Schema = 0, Keld = 1, Engine = 2, Custom = 3, Guard = 4 };

// Index into RULE_CATEGORY_NAMES. Outside this module a category is always
// its name text.
enum class RuleCategory : std::uint8_t {
  Schema = 0,
  Structure = 1,
  IntrinsicFunction = 2,
  BestPractice = 3,
  Resource = 4,
  Security = 5,
  Parameter = 6,
  Reference = 7,
  Deprecation = 8,
  General = 9,
};

inline constexpr std::array<std::string_view, 10> RULE_CATEGORY_NAMES = {
    "Schema",   "Structure", "Intrinsic Function", "Best Practice", "Resource",
    "Security", "Parameter", "Reference",          "Deprecation",   "General",
};

constexpr std::string_view category_name(RuleCategory c) {
  return RULE_CATEGORY_NAMES[static_cast<std::size_t>(c)];
}

struct RuleInfo;

// One row of the static rule table.
struct RuleDefinition {
  std::string_view id;
  std::string_view description;
  RuleCategory category;
  RuleOrigin origin;

  RuleInfo to_rule_info() const;
};

// Metadata describing a validation rule (exported record; field order is part
// of the wire format).
struct RuleInfo {
  std::string id;
  Severity severity = Severity::Error;
  std::optional<std::string> category;
  std::string description;
  RuleOrigin origin = RuleOrigin::Schema;

  static RuleInfo from_definition(const RuleDefinition& def) { return def.to_rule_info(); }
  friend bool operator==(const RuleInfo&, const RuleInfo&) = default;
};

// A rule's metadata without its identifier (the key of the rule metadata map).
struct RuleMetadata {
  Severity severity = Severity::Error;
  std::optional<std::string> category;
  std::string description;
  RuleOrigin origin = RuleOrigin::Schema;
  friend bool operator==(const RuleMetadata&, const RuleMetadata&) = default;
};

using RuleInfoMap = absl::flat_hash_map<std::string, RuleMetadata>;

inline constexpr std::size_t RULE_COUNT = 308;

// The static table, in its fixed order.
extern const std::array<RuleDefinition, RULE_COUNT> RULE_DEFINITIONS;

// Exact lookup in RULE_REGISTRY (built on first use, never freed); null when
// the identifier is not a built-in rule.
const RuleDefinition* lookup_rule(std::string_view id);

// A new map from every identifier to its metadata; each engine builds one.
RuleInfoMap rule_info_map();

// The number after the first letter; 4294967295 when there is none (fewer
// than two bytes, a multi-byte first character, a sign only, any non-digit,
// or a value above 4294967295). One leading "+" is accepted.
std::uint32_t rule_number(std::string_view id);
inline constexpr std::uint32_t NO_RULE_NUMBER = 4294967295u;

// First byte is the upper-case letter F (case-sensitive, unlike the severity).
bool is_fatal_rule_id(std::string_view id);

// The top-level template section a section-level rule is located at.
std::optional<std::string_view> section_for_rule(std::string_view id);

// The rule reporting a value that violates the named value format.
std::optional<std::string_view> rule_for_value_format(std::string_view format_name);

// Caller rule identifiers: non-empty, only ASCII letters, digits, "_", "." and "-".
bool is_valid_rule_id(std::string_view id);

}  // namespace stackvet::rules::registry
