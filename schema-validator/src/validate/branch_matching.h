// The quiet matcher of composition branches: whether a plain JSON value
// satisfies a branch schema and, when not, why, in a wording family of its
// own ("{} has type '{}', expected type '{}'", "{} exceeds maximum {}" ...).
// It never reports a finding and never reads the model.
//
//   auto failures = check_branch_value(value, branch, defs, 0, "Properties.Config");
//   if (failures.empty()) ...   // the value satisfies the branch
//
// Nesting is bounded: a call deeper than kMatchDepthLimit checks nothing
// and notes schemaMatchDepth (the value counts as matching); so does a call
// once the thread's matching allowance is spent (findings.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "schema-validator/src/validate/context.h"

namespace stackvet::schema_validator::validate {

// The deepest level still checked.
inline constexpr std::uint64_t kMatchDepthLimit = 16;

struct BranchFailure {
  std::string message;
  std::string path;

  static BranchFailure from_texts(std::string_view message, std::string_view path) {
    return BranchFailure{std::string(message), std::string(path)};
  }
  static BranchFailure with_message(std::string&& message, std::string_view path) {
    return BranchFailure{std::move(message), std::string(path)};
  }
  friend bool operator==(const BranchFailure&, const BranchFailure&) = default;
  friend auto operator<=>(const BranchFailure&, const BranchFailure&) = default;
};
using BranchFailures = std::vector<BranchFailure>;

// Sorted by message, then path, without adjacent duplicates.
BranchFailures check_branch_value(const JsonData& value, const PropSchema& branch, const Definitions& definitions,
                                  std::uint64_t depth, std::string_view base_path);
bool branch_value_matches(const JsonData& value, const PropSchema& branch, const Definitions& definitions,
                          std::uint64_t depth);
// The "if" part of a conditional against an object value.
bool condition_matches(const ConditionSchema& condition, const JsonData& value, const std::vector<std::string>& present,
                       const Definitions& definitions, std::uint64_t depth);
BranchFailures sort_dedup_failures(BranchFailures failures);

// "boolean", "integer", "number", "string", "array", "object" or "null".
std::string_view json_type_name(const JsonData& value);

}  // namespace stackvet::schema_validator::validate
