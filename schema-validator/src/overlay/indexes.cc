// Data derived from applied caller schemas for the rule engines and for the
// store's own Ref and GetAtt tables.
#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>

#include "schema-validator/src/catalog/getatt_overrides.h"
#include "schema-validator/src/overlay/overlay.h"
#include "schema-validator/src/store/schema_compiler.h"
#include "schema-validator/src/store/schema_queries.h"

namespace stackvet::schema_validator::overlay {

namespace {

// Sorting has to come first: std::unique drops only equal neighbours, so ["b","a","b"] becomes
// ["a","b","b"] and then ["a","b"].
void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Looks at the type after the property's reference is resolved, so a property that only names a
// definition reports the definition's type. Gives nullopt when the resolved schema states no type
// or primary_type finds none in it.
std::optional<std::string> resolved_primary_type(const PropSchema& property, const CompiledSchema& schema) {
  auto resolved = store::resolve_ref(property, schema.definitions);
  if (!resolved->type) return std::nullopt;
  auto t = store::primary_type(*resolved->type);
  if (!t) return std::nullopt;
  return std::string(*t);
}

// For lists of strings or Texts alike.
template <class Names>
bool contains(const Names& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

JsonData bound_number(double d) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= kTwo63) {
    // 2^63 passes the range test above but is one more than long long can hold, so it is pinned to
    // LLONG_MAX instead of cast. -2^63 fits exactly and takes the normal cast.
    if (d >= kTwo63) return JsonData(static_cast<long long>(LLONG_MAX));
    return JsonData(static_cast<long long>(d));
  }
  return JsonData(d);
}

}  // namespace

// Walks a dotted path one segment at a time. For "Endpoint.Port" it finds Endpoint among the
// top-level properties, resolves its reference, then looks up Port in the resolved schema's
// properties and returns that schema's primary type. An empty path, an unknown segment or a last
// segment without a type gives nullopt.
std::optional<std::string> property_path_type(const CompiledSchema& schema, std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::vector<std::string> seen_refs;
  const store::PropMap* current = &schema.properties;
  // Resolved schemas along the path; a deque keeps owned ones in place while
  // the walk looks into them.
  std::deque<store::ResolvedSchema> resolved;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    auto it = current->find(absl::string_view(segment.data(), segment.size()));
    if (it == current->end()) return std::nullopt;
    const PropSchema& property = it->second;
    if (property.ref_name) {
      // A definition named a second time along the same path ends the walk without a type, so a
      // path that runs through a self-referring definition gets no type from its second visit on.
      if (contains(seen_refs, *property.ref_name)) return std::nullopt;
      seen_refs.emplace_back(*property.ref_name);
    }
    // The reference stays valid because a deque does not move its elements when it grows at the
    // end. The next round reads through `current`, which points into this element; a vector could
    // reallocate and leave it dangling.
    const PropSchema& r = *resolved.emplace_back(store::resolve_ref(property, schema.definitions));
    if (dot == std::string_view::npos) {
      if (!r.type) return std::nullopt;
      auto t = store::primary_type(*r.type);
      if (!t) return std::nullopt;
      return std::string(*t);
    }
    current = &r.properties;
    // After a trailing dot, start equals the path's length; substr then yields an empty segment,
    // which is looked up like another name.
    start = dot + 1;
  }
}

// Builds the attribute-to-type map in three steps whose order matters: top-level properties, then
// dotted read-only paths, then the catalog's overrides, which have the last word. Properties
// without a resolvable type are left out.
absl::flat_hash_map<std::string, std::string> derive_attribute_types(const CompiledSchema& schema) {
  absl::flat_hash_map<std::string, std::string> out;
  for (const auto& [name, property] : schema.properties) {
    if (auto t = resolved_primary_type(property, schema)) out.insert_or_assign(name.str(), std::move(*t));
  }
  for (const auto& entry : schema.read_only_properties) {
    // Entries without a dot name top-level properties, which the loop above has already handled.
    if (entry.find('.') == std::string::npos) continue;
    if (auto t = property_path_type(schema, entry)) out.insert_or_assign(entry.str(), std::move(*t));
  }
  const auto& overrides = catalog::getatt_return_type_overrides();
  if (auto it = overrides.find(schema.type_name); it != overrides.end()) {
    for (const auto& [attribute, type] : it->second) {
      // An override only corrects the type of an attribute found above; it does not add an
      // attribute the schema lacks.
      if (auto a = out.find(attribute); a != out.end()) a->second = type;
    }
  }
  return out;
}

// Returns nullopt only when the schema has no primary identifier. Several identifiers, a read-only
// identifier, or one whose type cannot be found all give "string"; a single writable identifier
// gives its own type, such as "integer".
std::optional<std::string> derive_ref_return_type(const CompiledSchema& schema) {
  const auto& ids = schema.primary_identifier;
  if (ids.empty()) return std::nullopt;
  if (ids.size() > 1) return "string";
  if (contains(schema.read_only_properties, ids[0])) return "string";
  if (auto t = property_path_type(schema, ids[0])) return t;
  return "string";
}

// Replaces the type's entries instead of adding to them, so the data follows the schema as it now
// stands. The attribute names are the keys of the derived type map, which keeps the two GetAtt
// tables in step.
void refresh_ref_and_getatt(store::SchemaStore& store, const CompiledSchema& schema) {
  const std::string& type = schema.type_name;
  store.set_ref_return_type(type, derive_ref_return_type(schema));
  auto types = derive_attribute_types(schema);
  GetattData& getatt = store.mutable_getatt();
  // With no typed attributes, both entries are erased, so data from an earlier state of the type
  // does not linger.
  if (types.empty()) {
    getatt.getatt_attributes.erase(type);
    getatt.getatt_attribute_types.erase(type);
    return;
  }
  // The names are copied out before the map is moved into the store below, and sorted because a
  // hash map has no fixed order.
  std::vector<std::string> names;
  names.reserve(types.size());
  for (const auto& [name, _] : types) names.push_back(name);
  std::sort(names.begin(), names.end());
  getatt.getatt_attributes.insert_or_assign(type, std::move(names));
  getatt.getatt_attribute_types.insert_or_assign(type, std::move(types));
}

store::SchemaMetadataEntry metadata_entry(const CompiledSchema& schema) {
  store::SchemaMetadataEntry e;
  for (const auto& [name, _] : schema.properties) e.properties.emplace_back(name);
  std::sort(e.properties.begin(), e.properties.end());
  e.required = schema.required;
  e.required_or = schema.required_or;
  e.required_xor = schema.required_xor;
  for (const auto& [k, v] : schema.dependent_required) e.dependent_required.emplace(k, v);
  for (const auto& [k, v] : schema.dependent_excluded) e.dependent_excluded.emplace(k, v);
  // Facts are read from the resolved schema but stored under the property's own name, so limits
  // stated in a shared definition show up on the property that refers to it.
  for (const auto& [name, property] : schema.properties) {
    auto resolved = store::resolve_ref(property, schema.definitions);
    const PropSchema& p = *resolved;
    if (p.type) {
      if (auto t = store::primary_type(*p.type)) e.property_types.emplace(name, std::string(*t));
    }
    if (!p.enum_values.empty()) {
      e.property_enums.emplace(name, p.enum_values);
    } else if (!p.enum_case_insensitive.empty()) {
      // The case-insensitive list is used only when the exact list is empty. The entry itself does
      // not record which of the two it came from.
      e.property_enums.emplace(name, p.enum_case_insensitive);
    }
    // An explicit false counts the same as unset: alone it creates no constraints record, and
    // uniqueItems is filled in only when true.
    bool unique = p.unique_items.value_or(false);
    if (p.pattern || p.minimum || p.maximum || p.min_length || p.max_length || p.min_items ||
        p.max_items || p.format || unique) {
      store::SchemaPropertyConstraints c;
      c.minLength = p.min_length;
      c.maxLength = p.max_length;
      c.minItems = p.min_items;
      c.maxItems = p.max_items;
      c.pattern = p.pattern;
      c.format = p.format;
      if (unique) c.uniqueItems = true;
      if (p.minimum) c.minimum = bound_number(*p.minimum);
      if (p.maximum) c.maximum = bound_number(*p.maximum);
      e.property_constraints.emplace(name, std::move(c));
    }
  }
  return e;
}

// Reads the schemas back from the store, so the schemas must be applied before this runs. A type
// applied twice is indexed once, from its stored state.
OverlayIndexes OverlayIndexes::build(const store::SchemaStore& store, const std::vector<std::string>& applied) {
  if (applied.empty()) return empty();
  OverlayIndexes out;
  out.names = applied;
  sort_unique(out.names);
  for (const auto& name : out.names) {
    const CompiledSchema* schema = store.schema(name);
    // A name without a stored schema stays in `names` but gets no entry in the maps.
    if (!schema) continue;
    // The attribute list here holds the read-only properties, whereas refresh_ref_and_getatt lists
    // every typed attribute. The copy is sorted so that the stored schema keeps its order.
    std::vector<std::string> read_only = schema->read_only_properties;
    sort_unique(read_only);
    if (!read_only.empty()) out.getatt_attributes.emplace(name, std::move(read_only));
    if (auto types = derive_attribute_types(*schema); !types.empty()) {
      out.getatt_attribute_types.emplace(name, std::move(types));
    }
    // A fallback identifier for the type takes precedence over the one the schema declares.
    if (auto fallback = schema_validator::store::schema_compiler::fallback_primary_identifier(schema->type_name)) {
      out.primary_identifiers.emplace(name, std::move(*fallback));
    } else {
      const auto& ids = schema->primary_identifier;
      // The declared identifier is used only as a whole: one read-only or dotted part, as in
      // ["Name", "Info.Id"], leaves the type without an entry.
      bool usable = !ids.empty() && std::none_of(ids.begin(), ids.end(), [&](const store::Text& id) {
        return contains(schema->read_only_properties, id) || id.find('.') != std::string::npos;
      });
      if (usable) out.primary_identifiers.emplace(name, ids.strings());
    }
    out.schema_metadata.emplace(name, metadata_entry(*schema));
  }
  return out;
}

// Lays the overlay's GetAtt data over the built-in data. Without overlay entries the shared base
// is returned uncopied; otherwise a copy is changed, so other holders of the base see no
// difference. A load failure of the base is passed on.
Result<std::shared_ptr<const GetattData>, store::GetattLoadError> OverlayIndexes::merged_getatt_data() const {
  auto base = store::getatt_data();
  if (!base.ok()) return Err{std::move(base).error()};
  if (getatt_attributes.empty() && getatt_attribute_types.empty()) return std::move(base).value();
  auto copy = std::make_shared<GetattData>(*base.value());
  for (const auto& [type, list] : getatt_attributes) {
    auto& target = copy->getatt_attributes[type];
    // Attribute names are united with the built-in ones, and sort_unique removes names present in
    // both. In the type map below, the overlay's type wins for an attribute both sides know.
    target.insert(target.end(), list.begin(), list.end());
    sort_unique(target);
  }
  for (const auto& [type, map] : getatt_attribute_types) {
    auto& target = copy->getatt_attribute_types[type];
    for (const auto& [attribute, json_type] : map) target.insert_or_assign(attribute, json_type);
  }
  return std::shared_ptr<const GetattData>(std::move(copy));
}

Result<std::shared_ptr<const store::SchemaMetadataTable>, store::SchemaMetadataLoadError>
OverlayIndexes::merged_schema_metadata() const {
  auto base = store::schema_metadata();
  if (!base.ok()) return Err{std::move(base).error()};
  // Aliasing handle: the table inside the process-wide document, kept alive by it.
  std::shared_ptr<const store::SchemaMetadataTable> shared(base.value(), &base.value()->schema_metadata);
  if (schema_metadata.empty()) return shared;
  // The overlay's entries on top of the built-in records, which stay shared.
  auto copy = std::make_shared<store::SchemaMetadataTable>(*shared);
  // An overlay entry replaces the built-in record of its type whole; the two are not merged field
  // by field.
  for (const auto& [type, entry] : schema_metadata) copy->insert_or_assign(type, entry);
  return std::shared_ptr<const store::SchemaMetadataTable>(std::move(copy));
}

}  // namespace stackvet::schema_validator::overlay
