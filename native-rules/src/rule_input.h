// Reading the rule input document the way every native rule does: a member
// that is missing or of another JSON kind than expected simply gives nothing
// (or the empty text), and the check concerned passes the item over.
//
//   const JsonObject* resources = input::object_at(ctx.input, "resources");
//   for (const JsonData& ref : input::array_items(resource, "outgoingRefs"))
//     if (input::text(ref, "kind") == "Ref") ... input::text(ref, "target") ...
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"

#include "template-model/src/json/data.h"

namespace stackvet::native_rules::input {

using template_model::JsonArray;
using template_model::JsonData;
using template_model::JsonObject;

// The member of an object; null for a missing member or a non-object.
inline const JsonData* member(const JsonData& value, std::string_view key) { return value.get(key); }
inline const JsonData* member(const JsonData* value, std::string_view key) {
  return value == nullptr ? nullptr : value->get(key);
}

// The member when it is an object / an array / a string; null otherwise.
const JsonObject* object_at(const JsonData* value, std::string_view key);
inline const JsonObject* object_at(const JsonData& value, std::string_view key) { return object_at(&value, key); }
const JsonArray* array_at(const JsonData* value, std::string_view key);
inline const JsonArray* array_at(const JsonData& value, std::string_view key) { return array_at(&value, key); }
const std::string* string_at(const JsonData* value, std::string_view key);
inline const std::string* string_at(const JsonData& value, std::string_view key) { return string_at(&value, key); }

// The string member's text; the empty text when missing or not a string.
std::string_view text(const JsonData& value, std::string_view key);

// The items of an array member (none when missing or not an array).
std::span<const JsonData> array_items(const JsonData& value, std::string_view key);

// The string items of an array member, in order (other items skipped).
std::vector<std::string_view> string_items(const JsonData& value, std::string_view key);

// Number of members of an object member; 0 when missing or not an object.
std::size_t member_count(const JsonData& value, std::string_view key);

// The members of an object by key, for a rule that looks up many of them (an
// object's own lookup scans its members: once per resource, that grows with
// the square of the template). The first member of a key wins, as in the
// object's own lookup.
class MemberIndex {
 public:
  explicit MemberIndex(const JsonObject* object);
  const JsonData* find(std::string_view key) const;

 private:
  absl::flat_hash_map<std::string_view, const JsonData*> members_;
};

}  // namespace stackvet::native_rules::input
