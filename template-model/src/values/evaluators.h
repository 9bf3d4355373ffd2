// Evaluators of the value functions over resolved values: Fn::Join,
// Fn::Split, Fn::Base64, Fn::Length, Fn::Select, Fn::Cidr and Fn::GetAZs,
// plus the element steps the resolver uses for Fn::Join, Fn::Equals and
// Fn::FindInMap.
//
// Each evaluator computes what the template fixes. An argument that holds
// choices is lifted: an Enum gives an Enum of the operation per variant, a
// Conditional a Conditional of the operation per branch. Whatever cannot be
// known before deployment becomes Dynamic with a fixed reason:
//
//   eval_join("-", Concrete ["a","b"])              -> Concrete "a-b"
//   eval_join("-", Conditional(C, ["a"], ["b"]))   -> Conditional(C, "a", "b")
//   eval_base64(Reference Bucket)                   -> Dynamic "Base64 with unresolvable argument"
//
// Nothing here fails, logs or records findings. The evaluators that build
// texts or lists take the resolution's BuildAllowance (none: unbounded): a
// result it refuses is Dynamic kValueTooLarge, counted before it is built.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "template-model/src/reader/ir.h"
#include "template-model/src/json/data.h"
#include "template-model/src/resolver/pseudo_parameters.h"
#include "template-model/src/values/resolved_value.h"
#include "template-model/src/values/value_bytes.h"

namespace stackvet::template_model::resolver {

// Combinations an Enum element of Fn::Join may produce before the result is cut short.
inline constexpr std::size_t kJoinEnumCombinationLimit = 4096;
inline constexpr std::string_view kDefaultRegion = "us-east-1";

// Joins a concrete array of strings; anything else concrete is
// "Join with non-string elements"; List, Map and placeholders are
// "Join with unresolvable arguments".
ResolvedValue eval_join(std::string_view delimiter, const ResolvedValue& list, BuildAllowance* allowance = nullptr);

struct JoinListResult {
  ResolvedValue value;
  // Set when an Enum element's combinations were cut at
  // kJoinEnumCombinationLimit; the caller records the enumExpansion budget.
  bool truncated = false;
};
// Fn::Join over a list holding Enum elements: one text per combination of
// the Enums' string variants (first element varies slowest). One combination
// gives a Concrete string, several an Enum. Non-string concrete elements
// contribute an empty part.
JoinListResult eval_join_list(std::string_view delimiter, const std::vector<ResolvedValue>& elements,
                              BuildAllowance* allowance = nullptr);

// One text per element for a partly unresolved Fn::Join: a string, "" for
// other concrete values, "{ref:<target>}" for a Reference, "{dynamic}" else.
std::vector<std::string> join_parts(const std::vector<ResolvedValue>& elements);

// The string members of a concrete array, in order.
std::vector<std::string> string_items(const JsonArray& items);

// Splits a concrete string; "Split with non-string argument" for another
// concrete value, "Split with unresolvable argument" for placeholders.
ResolvedValue eval_split(std::string_view delimiter, const ResolvedValue& source, BuildAllowance* allowance = nullptr);
// Every piece between delimiters, empty ones included; the empty delimiter
// gives "", each character, "".
std::vector<ResolvedValue> split_text(std::string_view text, std::string_view delimiter);
// The size of the Concrete array Fn::Split makes of a text.
std::uint64_t split_bytes(std::string_view text, std::string_view delimiter);

// Standard base64 (with padding) of a concrete string's UTF-8 bytes.
ResolvedValue eval_base64(const ResolvedValue& value, BuildAllowance* allowance = nullptr);

// The member count of a concrete array or object.
ResolvedValue eval_length(const ResolvedValue& value);

// The member of a concrete array or the item of a List at an index that is a
// concrete unsigned integer; "Select index out of bounds" otherwise.
ResolvedValue eval_select(const ResolvedValue& index, const ResolvedValue& list);

// cidr::subnets over concrete arguments (count and bits as unsigned integers
// or unsigned decimal texts, anything else 0); "Cidr calculation failed"
// when the block is rejected, "Cidr runtime value" for placeholders.
ResolvedValue eval_cidr(const ResolvedValue& block, const ResolvedValue& count, const ResolvedValue& cidr_bits,
                        BuildAllowance* allowance = nullptr);

// The most the Concrete array of `count` Fn::Cidr blocks can hold, known
// before the blocks are made.
std::uint64_t cidr_bytes(std::uint64_t count);

// Concrete strings, in order.
std::vector<ResolvedValue> strings_to_values(const std::vector<std::string>& texts);

// Availability zones of a known region, in order. A concrete region that is
// not a non-empty string means the region override, else us-east-1.
ResolvedValue eval_get_azs(const ResolvedValue& region, const model::PseudoParameterOverrides& overrides,
                           BuildAllowance* allowance = nullptr);

// One row per known region (exactly the names of aws::KNOWN_REGIONS, in the
// same order): its name and the letters of its zones.
struct RegionAvailabilityZones {
  std::string_view region;
  std::string_view zone_letters;
};
extern const std::array<RegionAvailabilityZones, 46> REGION_AVAILABILITY_ZONES;
// The zone names of a region ("us-west-1" -> us-west-1a, us-west-1c), or
// nothing for a region outside the table.
std::optional<std::vector<std::string>> availability_zones(std::string_view region);

// Fn::Equals of each variant against a concrete operand: a Concrete boolean
// per concrete variant, Dynamic "condition expression" otherwise.
std::vector<ResolvedValue> equals_variants(const std::vector<ResolvedValue>& variants, const JsonData& other);

// The results in order, with each Enum replaced by its variants (one level).
std::vector<ResolvedValue> flatten_alternatives(const std::vector<ResolvedValue>& results);

// The text of each concrete variant (a string's text, "" for other concrete
// values); non-concrete variants are left out.
std::vector<std::string> concrete_variant_texts(const std::vector<ResolvedValue>& variants);

// Fn::FindInMap whose map name resolved to an Enum: one result per variant.
// A non-concrete variant gives Dynamic "non-concrete enum map name"; a
// concrete one names the map (its string, else ""), is noted under the
// resource being resolved, and is looked up with eval_find_in_map.
//
// The resolver core provides, for its resolver type R (found by
// argument-dependent lookup, so R must live in this namespace):
//   R::current_resource        optional logical id of the resource being resolved
//   R::find_in_map_refs        map logical id -> list of map names (operator[])
//   eval_find_in_map(R&, std::string_view map_name, const ResolvedValue& top_key,
//                    const ResolvedValue& second_key, bool has_default, ir::NodeRef default_value)
template <typename R>
std::vector<ResolvedValue> find_in_map_over_names(const std::vector<ResolvedValue>& variants, R& resolver,
                                                  const ResolvedValue& top_key, const ResolvedValue& second_key,
                                                  bool has_default, ir::NodeRef default_value) {
  std::vector<ResolvedValue> out;
  out.reserve(variants.size());
  for (const ResolvedValue& variant : variants) {
    const Concrete* c = variant.if_concrete();
    if (c == nullptr) {
      out.push_back(ResolvedValue::dynamic("non-concrete enum map name"));
      continue;
    }
    const std::string* s = c->value.if_string();
    std::string map_name = s ? *s : std::string();
    if (resolver.current_resource) resolver.find_in_map_refs[*resolver.current_resource].push_back(map_name);
    out.push_back(eval_find_in_map(resolver, map_name, top_key, second_key, has_default, default_value));
  }
  return out;
}

}  // namespace stackvet::template_model::resolver
