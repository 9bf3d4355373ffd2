// Resolved values as JSON.
//
// The marker form keeps everything: each part that is not concrete becomes
// an object with "__" keys:
//   Enum         {"__enum": [...]}
//   Conditional  {"__conditional": name, "__if_true": ..., "__if_false": ...}
//   Reference    {"__ref": target, "__kind": "resource" | "getatt:<attr>" | "sub:<var>" | "dependson"}
//   Dynamic      {"__dynamic": reason}
//   TypedDynamic {"__dynamic": reason, "__param_type": type}
// The plain form keeps only what is known: the true branch of every
// Conditional, unknown parts left out.
//
//   resolved_value_to_json(Fn::If C 1 2)        -> {"__conditional":"C","__if_true":1,"__if_false":2}
//   resolved_value_to_plain_json(Fn::If C 1 2)  -> 1
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "template-model/src/json/data.h"
#include "template-model/src/values/resolved_value.h"

namespace stackvet::template_model::serialization {

// One Fn::GetAtt reference that an output value is.
struct GetAttRef {
  std::string resource;
  std::string attribute;
  friend bool operator==(const GetAttRef&, const GetAttRef&) = default;
};

// The kind text of a Reference's marker object.
std::string ref_kind_text(const resolver::RefKind& kind);

JsonData resolved_value_to_json(const resolver::ResolvedValue& value);

// Nothing when no part of the value is known.
std::optional<JsonData> resolved_value_to_plain_json(const resolver::ResolvedValue& value);

// Appends the GetAtt references the value itself is, through Fn::If
// branches (true before false); Lists, Maps and Enums add nothing.
void collect_getatt_refs(const resolver::ResolvedValue& value, std::vector<GetAttRef>& out);

}  // namespace stackvet::template_model::serialization
