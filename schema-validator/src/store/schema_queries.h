// Looking through references and asking what a property schema states.
//
//   ResolvedSchema r = resolve_ref(prop, schema.definitions);
//   if (auto t = r->type) ...            // constraints of the definition and of
//                                        // every referring schema, merged
//
// resolve_ref follows at most 64 references and never fails; it copies only
// when a schema along the chain states something besides its reference.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "schema-validator/src/store/compiled_schema.h"

namespace stackvet::schema_validator::store {

using PropMap = FlatMaps::Map<PropSchema>;

// A schema of the catalog borrowed in place, or one merged from a reference
// chain and owned by the result.
class ResolvedSchema {
 public:
  static ResolvedSchema borrowed(const PropSchema& schema) {
    ResolvedSchema r;
    r.borrowed_ = &schema;
    return r;
  }
  static ResolvedSchema owned(PropSchema schema) {
    ResolvedSchema r;
    r.owned_ = std::move(schema);
    return r;
  }

  const PropSchema& get() const { return owned_ ? *owned_ : *borrowed_; }
  const PropSchema& operator*() const { return get(); }
  const PropSchema* operator->() const { return &get(); }
  bool is_owned() const { return owned_.has_value(); }

 private:
  ResolvedSchema() = default;
  const PropSchema* borrowed_ = nullptr;
  std::optional<PropSchema> owned_;
};

inline constexpr int kMaxRefLookups = 64;

ResolvedSchema resolve_ref(const PropSchema& schema, const PropMap& definitions);

// Whether the schema constrains anything at all (its reference included).
bool has_constraints(const PropSchema& schema);
// The same without looking at ref_name; a stated unique_items counts either way.
bool has_constraints_besides_ref(const PropSchema& schema);

// The first type name that is not "null"; a single name as it stands.
std::optional<std::string_view> primary_type(const PropType& type);

// Whether a JSON value is of the named JSON type; an unknown name matches all.
bool json_type_matches(const JsonData& value, std::string_view type_name);

// Deep copy of a list of conditionals (the records copy deeply by value).
std::vector<IfThenElse> clone_if_then_else_list(const std::vector<IfThenElse>& list);

}  // namespace stackvet::schema_validator::store
