// Region-scoped enumerations: the values a property may take in one region
// (or in any known region), the branch of a conditional document that a
// value violates, and the finding messages.
//
// A document is the region-keyed object of one embedded region enum
// document, e.g. {"us-east-1": {"enum": ["t3.micro", ...]}, ...} (flat) or
// {"us-east-1": {"allOf": [{"if": ..., "then": ...}]}} (conditional);
// region_enum::document(key) finds it by its data key.
//
//   auto allowed = region_enum::allowed_for_region(doc, "us-east-1");
//   if (allowed && !allowed->contains(v)) report(region_enum::flat_message(v, "us-east-1"));
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "template-model/src/json/data.h"

namespace stackvet::template_model::region_enum {

// Texts borrowed from the document; membership only.
using AllowedSet = absl::flat_hash_set<std::string_view>;

struct EnumBranch {
  std::vector<std::pair<std::string, std::string>> conditions;  // (property, required value)
  AllowedSet allowed;
};

struct BranchViolation {
  std::vector<std::string> allowed;  // ascending byte order
  std::vector<std::pair<std::string, std::string>> conditions;
  friend bool operator==(const BranchViolation&, const BranchViolation&) = default;
};

// With a region: that region's flat "enum" texts (possibly empty), none when
// the region or a flat enum is missing. Without: the union over the known
// regions the document has; none when empty.
std::optional<AllowedSet> allowed_for_region(const JsonData& document, std::optional<std::string_view> region);

// Whether allowed_for_region's set is non-empty and holds the value, found
// by scanning the document instead of building the set; none where
// allowed_for_region gives none.
std::optional<bool> region_allows(const JsonData& document, std::optional<std::string_view> region,
                                  std::string_view value);

std::string flat_message(std::string_view value, std::optional<std::string_view> region);

// The branch that rejects the value (the largest, the later on ties), or
// none when every branch accepts it.
std::optional<BranchViolation> matching_conditional_branches(const std::vector<EnumBranch>& branches,
                                                             std::string_view value);

std::string allowed_list_message(std::string_view value, const std::vector<std::string>& allowed,
                                 std::optional<std::string_view> region);

std::string conditional_message(std::string_view value, const BranchViolation& violation,
                                std::optional<std::string_view> region);

// The region-keyed object of the embedded region enum document with this
// key ("aws_ec2_instance_instancetype_enum"), read once per process; nullptr
// for an unknown key. Throws when the embedded data is broken.
const JsonData* document(std::string_view key);

}  // namespace stackvet::template_model::region_enum
