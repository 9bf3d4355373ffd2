// Applying caller-supplied schemas to a schema store: each one is checked,
// compiled, checked again and then registered as a new type or merged into
// the stored one.
#include <algorithm>

#include "fmt/format.h"
#include "schema-validator/src/overlay/merge.h"
#include "schema-validator/src/overlay/overlay.h"
#include "schema-validator/src/store/schema_compiler.h"
#include "support/src/log.h"

namespace stackvet::schema_validator::overlay {

namespace {

using data_source::additional_schema_source::has_outer_whitespace;
using data_source::additional_schema_source::trim_whitespace;
using store::ConditionSchema;
using store::IfThenElse;
using store::OrderedCompiledSchema;
using store::OrderedConditionSchema;
using store::OrderedIfThenElse;
using store::OrderedPropSchema;
using template_model::JsonObject;
using PropMap = store::FlatMaps::Map<PropSchema>;

// ------------------------------------------------------------ conversion

PropSchema catalog_prop_schema(OrderedPropSchema&& p);
// Declared ahead because properties hold conditions and conditions hold properties, so the two
// conversions call each other.
ConditionSchema catalog_condition(OrderedConditionSchema&& c);

// Converts each value recursively and moves its contents out, so the source map must not be read
// afterwards.
PropMap catalog_prop_map(store::OrderedMaps::Map<OrderedPropSchema>&& m) {
  PropMap out;
  out.reserve(m.size());
  for (auto& [k, v] : m) out.emplace(k, catalog_prop_schema(std::move(v)));
  return out;
}

NameListMap catalog_name_list_map(store::OrderedMaps::Map<std::vector<std::string>>&& m) {
  NameListMap out;
  for (auto& [k, v] : m) out.emplace(k, std::move(v));
  return out;
}

// Keeps the order of the list, so the schema at index i of the result is the one at index i of the
// source.
std::vector<PropSchema> catalog_list(std::vector<OrderedPropSchema>&& list) {
  std::vector<PropSchema> out;
  out.reserve(list.size());
  for (auto& p : list) out.push_back(catalog_prop_schema(std::move(p)));
  return out;
}

// Either branch may be absent. It then stays unset in the result, which keeps "no else" distinct
// from an else with an empty schema.
std::vector<IfThenElse> catalog_ite_list(std::vector<OrderedIfThenElse>&& list) {
  std::vector<IfThenElse> out;
  out.reserve(list.size());
  for (auto& i : list) {
    IfThenElse c;
    c.condition = catalog_condition(std::move(i.condition));
    if (i.then_schema) c.then_schema = catalog_prop_schema(std::move(*i.then_schema));
    if (i.else_schema) c.else_schema = catalog_prop_schema(std::move(*i.else_schema));
    out.push_back(std::move(c));
  }
  return out;
}

// Recurses through any_of, one_of and the negated condition. The negated one is boxed because a
// condition cannot hold itself by value.
ConditionSchema catalog_condition(OrderedConditionSchema&& c) {
  ConditionSchema out;
  out.properties = catalog_prop_map(std::move(c.properties));
  out.required = std::move(c.required);
  out.absent = std::move(c.absent);
  out.type = std::move(c.type);
  for (auto& a : c.any_of) out.any_of.push_back(catalog_condition(std::move(a)));
  for (auto& o : c.one_of) out.one_of.push_back(catalog_condition(std::move(o)));
  if (c.not_condition) out.not_condition = store::Boxed<ConditionSchema>(catalog_condition(std::move(*c.not_condition)));
  return out;
}

// Copies field by field, so a field added to the ordered form is lost without notice until it gets
// a line here. required_stated is not set by this conversion; mark_required_stated fills it in
// later from the JSON document.
PropSchema catalog_prop_schema(OrderedPropSchema&& p) {
  PropSchema out;
  out.ref_name = std::move(p.ref_name);
  out.type = std::move(p.type);
  out.enum_values = std::move(p.enum_values);
  out.enum_case_insensitive = std::move(p.enum_case_insensitive);
  out.not_enum = std::move(p.not_enum);
  out.const_value = std::move(p.const_value);
  out.pattern = std::move(p.pattern);
  out.minimum = p.minimum;
  out.maximum = p.maximum;
  out.exclusive_minimum = p.exclusive_minimum;
  out.exclusive_maximum = p.exclusive_maximum;
  out.multiple_of = p.multiple_of;
  out.min_length = p.min_length;
  out.max_length = p.max_length;
  out.min_items = p.min_items;
  out.max_items = p.max_items;
  out.unique_items = p.unique_items;
  out.min_properties = p.min_properties;
  out.max_properties = p.max_properties;
  out.format = std::move(p.format);
  out.properties = catalog_prop_map(std::move(p.properties));
  out.required = std::move(p.required);
  out.additional_properties = p.additional_properties;
  out.pattern_properties = catalog_prop_map(std::move(p.pattern_properties));
  // Boxed for the same reason as a negated condition: an array's element schema is itself a
  // PropSchema.
  if (p.items) out.items = store::Boxed<PropSchema>(catalog_prop_schema(std::move(*p.items)));
  out.all_of = catalog_list(std::move(p.all_of));
  out.any_of = catalog_list(std::move(p.any_of));
  out.one_of = catalog_list(std::move(p.one_of));
  out.if_then_else = catalog_ite_list(std::move(p.if_then_else));
  out.dependent_required = catalog_name_list_map(std::move(p.dependent_required));
  out.dependent_excluded = catalog_name_list_map(std::move(p.dependent_excluded));
  out.required_or = std::move(p.required_or);
  out.required_xor = std::move(p.required_xor);
  return out;
}

// ------------------------------------------------------------ flags

void mark_required_stated_node(const JsonData& node, PropSchema& schema) {
  // Walks the JSON and the compiled schema side by side, because the compiled list alone cannot
  // tell a missing 'required' from an empty one. Named members are handled by recursion and the
  // 'items' chain by the loop, so an array of arrays takes further turns rather than further
  // calls.
  const JsonData* json = &node;
  PropSchema* target = &schema;
  while (true) {
    // Tests for presence, not content: "required": [] sets the flag too, and merge_schema then
    // replaces the stored list with an empty one.
    if (json->get("required")) target->required_stated = true;
    for (const char* keyword : {"properties", "patternProperties"}) {
      const JsonData* members = json->get(keyword);
      if (!members || !members->is_object()) continue;
      PropMap& map = std::string_view(keyword) == "properties" ? target->properties : target->pattern_properties;
      for (const auto& m : members->as_object()) {
        auto it = map.find(m.key);
        // A member that the compiled map does not hold is skipped, since there is no schema to
        // carry its flag.
        if (it != map.end()) mark_required_stated_node(m.value, it->second);
      }
    }
    const JsonData* items = json->get("items");
    // Goes on while both sides have an element schema; otherwise the two pointers would no longer
    // describe the same node.
    if (!items || !target->items) break;
    json = items;
    target = target->items.get();
  }
}

// Covers the schemas below the root. The root's own flag is set by apply_overlay just before this
// call.
void mark_required_stated(const JsonData& document, CompiledSchema& schema) {
  for (auto [keyword, map] : {std::pair{"properties", &schema.properties}, std::pair{"definitions", &schema.definitions}}) {
    const JsonData* members = document.get(keyword);
    if (!members || !members->is_object()) continue;
    for (const auto& m : members->as_object()) {
      auto it = map->find(m.key);
      if (it != map->end()) mark_required_stated_node(m.value, it->second);
    }
  }
}

void mark_overlay_conditionals_node(PropSchema& node) {
  // A work list instead of recursion, so deep schemas do not use up the call stack. The pointers
  // stay valid because the walk sets flags and does not add or remove elements. The order of
  // visits has no effect on the result.
  std::vector<PropSchema*> work{&node};
  while (!work.empty()) {
    PropSchema* p = work.back();
    work.pop_back();
    for (auto& ite : p->if_then_else) {
      // Marks the conditional itself, then queues its branches, so a conditional nested inside a
      // then or else branch is marked as well.
      ite.from_overlay = true;
      if (ite.then_schema) work.push_back(&*ite.then_schema);
      if (ite.else_schema) work.push_back(&*ite.else_schema);
    }
    for (auto& [_, v] : p->properties) work.push_back(&v);
    for (auto& [_, v] : p->pattern_properties) work.push_back(&v);
    if (p->items) work.push_back(p->items.get());
    for (auto* list : {&p->all_of, &p->any_of, &p->one_of}) {
      for (auto& v : *list) work.push_back(&v);
    }
  }
}

// The root is a CompiledSchema and not a PropSchema, so its own conditionals and lists are handled
// here and everything below goes to the node walk.
void mark_overlay_conditionals(CompiledSchema& schema) {
  for (auto& ite : schema.if_then_else) {
    ite.from_overlay = true;
    if (ite.then_schema) mark_overlay_conditionals_node(*ite.then_schema);
    if (ite.else_schema) mark_overlay_conditionals_node(*ite.else_schema);
  }
  for (auto& [_, v] : schema.properties) mark_overlay_conditionals_node(v);
  for (auto& [_, v] : schema.definitions) mark_overlay_conditionals_node(v);
  for (auto* list : {&schema.all_of, &schema.any_of, &schema.one_of}) {
    for (auto& v : *list) mark_overlay_conditionals_node(v);
  }
}

// Descriptive fields do not count: a document with just a documentation URL, a source URL or a
// replacement strategy is reported as having no effect. A stated but empty 'required' does count,
// because it clears the stored list, so required_stated must be set before this is called.
bool states_nothing(const CompiledSchema& s) {
  return s.properties.empty() && s.definitions.empty() && s.required.empty() &&
         s.read_only_properties.empty() && s.write_only_properties.empty() &&
         s.create_only_properties.empty() && s.deprecated_properties.empty() &&
         s.conditional_create_only_properties.empty() && s.primary_identifier.empty() &&
         s.all_of.empty() && s.any_of.empty() && s.one_of.empty() && s.if_then_else.empty() &&
         s.required_or.empty() && s.required_xor.empty() && s.dependent_required.empty() &&
         s.dependent_excluded.empty() && !s.additional_properties && !s.required_stated;
}

// ------------------------------------------------------------ merge

void merge_schema(CompiledSchema& stored, CompiledSchema&& overlay) {
  // Fields follow different policies: maps are merged entry by entry, the property lists go
  // through extend_unique, and scalars and the remaining lists replace the stored value when the
  // overlay has one. The overlay is consumed on the way.
  merge_prop_map(stored.definitions, std::move(overlay.definitions));
  merge_prop_map(stored.properties, std::move(overlay.properties));
  // With [A, B] stored, an overlay that states [B] leaves [B], while one that omits the keyword
  // keeps both and adds whatever names its compiled list holds.
  if (overlay.required_stated) {
    stored.required = std::move(overlay.required);
  } else {
    extend_unique(stored.required, overlay.required);
  }
  if (overlay.additional_properties) stored.additional_properties = overlay.additional_properties;
  if (overlay.replacement_strategy) stored.replacement_strategy = std::move(overlay.replacement_strategy);
  if (overlay.documentation_url) stored.documentation_url = std::move(overlay.documentation_url);
  if (overlay.source_url) stored.source_url = std::move(overlay.source_url);
  extend_unique(stored.read_only_properties, overlay.read_only_properties);
  extend_unique(stored.write_only_properties, overlay.write_only_properties);
  extend_unique(stored.create_only_properties, overlay.create_only_properties);
  extend_unique(stored.deprecated_properties, overlay.deprecated_properties);
  extend_unique(stored.conditional_create_only_properties, overlay.conditional_create_only_properties);
  if (!overlay.primary_identifier.empty()) stored.primary_identifier = std::move(overlay.primary_identifier);
  // These two are replaced as a pair. An overlay with all_of but no conditionals therefore empties
  // the stored conditionals, and the reverse holds too. any_of and one_of below are decided
  // separately.
  if (!overlay.all_of.empty() || !overlay.if_then_else.empty()) {
    stored.all_of = std::move(overlay.all_of);
    stored.if_then_else = std::move(overlay.if_then_else);
  }
  replace_if_non_empty(stored.any_of, std::move(overlay.any_of));
  replace_if_non_empty(stored.one_of, std::move(overlay.one_of));
  merge_name_list_map(stored.dependent_required, std::move(overlay.dependent_required));
  merge_name_list_map(stored.dependent_excluded, std::move(overlay.dependent_excluded));
  if (!overlay.required_or.empty()) stored.required_or = std::move(overlay.required_or);
  if (!overlay.required_xor.empty()) stored.required_xor = std::move(overlay.required_xor);
}

// ------------------------------------------------------------ required-list scan

struct RequiredRemoval {
  // Dotted path of the schema that lost names; empty for the resource itself.
  std::string path;
  std::vector<std::string> removed;
  // Ordering by path and then by names makes the log order independent of how the maps are
  // iterated.
  friend bool operator<(const RequiredRemoval& a, const RequiredRemoval& b) {
    return std::tie(a.path, a.removed) < std::tie(b.path, b.removed);
  }
};

// For lists of strings or Texts alike.
template <class Names>
void removed_required_names(const std::string& path, const Names& stored, const Names& merged,
                            std::vector<RequiredRemoval>& out) {
  // With [A, B] stored and [B, C] merged this reports [A]; added names are ignored. Nothing is
  // recorded when no name was lost.
  std::vector<std::string> removed;
  for (const auto& name : stored) {
    if (std::find(merged.begin(), merged.end(), name) == merged.end()) removed.emplace_back(name);
  }
  if (!removed.empty()) out.push_back({path, std::move(removed)});
}

using Triple = std::tuple<std::string, const PropSchema*, const PropSchema*>;

// Pairs up properties found in both versions, since one that exists on a single side has no
// earlier list to compare. Owner "definitions" and key "Tag" give "definitions.Tag", and an empty
// owner gives the bare key. The pairs point into both maps, which must stay unchanged while the
// work list is in use.
void common_property_pairs(const std::string& owner, const PropMap& stored, const PropMap& merged,
                           std::vector<Triple>& work) {
  for (const auto& [key, s] : stored) {
    auto it = merged.find(key);
    if (it == merged.end()) continue;
    work.emplace_back(owner.empty() ? key : fmt::format("{}.{}", owner, key), &s, &it->second);
  }
}

void warn_required_removals(const CompiledSchema& before, const CompiledSchema& merged) {
  // The walk below serves the log alone, so it is skipped when warnings are off.
  if (!log::enabled(log::Level::Warn)) return;
  std::vector<RequiredRemoval> removals;
  removed_required_names("", before.required, merged.required, removals);
  std::vector<Triple> work;
  common_property_pairs("", before.properties, merged.properties, work);
  common_property_pairs("definitions", before.definitions, merged.definitions, work);
  while (!work.empty()) {
    // Moves the entry into local storage before the pop, so path, s and m stay usable after the
    // element is gone.
    auto [path, s, m] = std::move(work.back());
    work.pop_back();
    removed_required_names(path, s->required, m->required, removals);
    common_property_pairs(path, s->properties, m->properties, work);
    // The suffix keeps patterns apart from ordinary properties: pattern "^x" under "Tags" becomes
    // "Tags<patternProperties>.^x". Array elements get "[]" instead.
    common_property_pairs(fmt::format("{}<patternProperties>", path), s->pattern_properties,
                          m->pattern_properties, work);
    if (s->items && m->items) work.emplace_back(fmt::format("{}[]", path), s->items.get(), m->items.get());
  }
  std::sort(removals.begin(), removals.end());
  for (const auto& r : removals) {
    std::string names;
    for (const auto& n : r.removed) names += (names.empty() ? "" : ", ") + fmt::format("'{}'", n);
    std::string location = r.path.empty() ? "the resource" : fmt::format("'{}'", r.path);
    log::warn(kLogTarget,
              "Additional schema for '{}': the stated 'required' list removes {} from {}. An overlay that "
              "states 'required' replaces the previous list; omit the keyword to keep it.",
              merged.type_name, names, location);
  }
}

// ------------------------------------------------------------ nesting

bool nested_too_deep(const JsonData& document) {
  // Uses its own stack because this check has to cope with the very depth that would overflow a
  // recursive walk. The document itself is level 1, so in {"a": {"b": 1}} the number is at level
  // 3.
  std::vector<std::pair<const JsonData*, std::uint64_t>> stack{{&document, 1}};
  while (!stack.empty()) {
    auto [value, depth] = stack.back();
    stack.pop_back();
    // Scalars count as a level as well. A depth equal to kMaxNesting is still accepted.
    if (depth > kMaxNesting) return true;
    if (const auto* o = value->if_object()) {
      for (const auto& m : *o) stack.emplace_back(&m.value, depth + 1);
    } else if (const auto* a = value->if_array()) {
      for (const auto& e : *a) stack.emplace_back(&e, depth + 1);
    }
  }
  return false;
}

}  // namespace

// Root counterpart of catalog_prop_schema, with the same duty to list every field. It leaves
// required_stated and the from_overlay marks to apply_overlay, which must set them before the
// schema is tested or merged.
CompiledSchema catalog_schema(OrderedCompiledSchema compiled) {
  CompiledSchema out;
  out.type_name = std::move(compiled.type_name);
  out.properties = catalog_prop_map(std::move(compiled.properties));
  out.definitions = catalog_prop_map(std::move(compiled.definitions));
  out.required = std::move(compiled.required);
  out.additional_properties = compiled.additional_properties;
  out.read_only_properties = std::move(compiled.read_only_properties);
  out.write_only_properties = std::move(compiled.write_only_properties);
  out.create_only_properties = std::move(compiled.create_only_properties);
  out.deprecated_properties = std::move(compiled.deprecated_properties);
  out.conditional_create_only_properties = std::move(compiled.conditional_create_only_properties);
  out.primary_identifier = std::move(compiled.primary_identifier);
  out.replacement_strategy = std::move(compiled.replacement_strategy);
  out.documentation_url = std::move(compiled.documentation_url);
  out.source_url = std::move(compiled.source_url);
  out.all_of = catalog_list(std::move(compiled.all_of));
  out.any_of = catalog_list(std::move(compiled.any_of));
  out.one_of = catalog_list(std::move(compiled.one_of));
  out.if_then_else = catalog_ite_list(std::move(compiled.if_then_else));
  out.dependent_required = catalog_name_list_map(std::move(compiled.dependent_required));
  out.dependent_excluded = catalog_name_list_map(std::move(compiled.dependent_excluded));
  out.required_or = std::move(compiled.required_or);
  out.required_xor = std::move(compiled.required_xor);
  return out;
}

// Returns true when the type was new to the store and false when the overlay was merged into an
// existing one. Each error return comes before put_schema, so a refused document registers
// nothing.
Result<bool, OverlayError> apply_overlay(store::SchemaStore& store, std::string_view type_name,
                                         const JsonData& document) {
  // 1. Type name.
  if (trim_whitespace(type_name).empty()) return Err{OverlayError::missing_type_name()};
  const std::string name(type_name);
  // Refused rather than trimmed, because the name is used unchanged as the store key and in the
  // comparison with the declared name.
  if (has_outer_whitespace(type_name)) {
    return Err{OverlayError::weakens_validation(name, "", "type name has leading or trailing whitespace")};
  }
  // 2. Declared name.
  if (const JsonData* declared = document.get("typeName")) {
    if (!declared->is_string()) {
      return Err{OverlayError::weakens_validation(name, "typeName", "'typeName' must be a string")};
    }
    const std::string& d = declared->as_string();
    if (has_outer_whitespace(d)) {
      return Err{OverlayError::weakens_validation(name, "typeName", "type name has leading or trailing whitespace")};
    }
    // An empty declared name passes as if none were given. Any other must equal the submitted one
    // exactly, including case.
    if (!d.empty() && d != name) {
      return Err{OverlayError::weakens_validation(
          name, "typeName",
          fmt::format("the schema declares typeName '{}' but was submitted as '{}'; remove one or make them match", d, name))};
    }
  }
  // 3. Shape; 4. nesting (before anything that recurses over the document).
  if (!document.is_object()) return Err{OverlayError::not_an_object(name)};
  if (nested_too_deep(document)) return Err{OverlayError::too_deep(name, kMaxNesting)};
  // 5. Strict check.
  if (auto r = check_overlay_schema(name, document); !r.ok()) return Err{std::move(r).error()};
  // 6. Compilation.
  CompiledSchema compiled = catalog_schema(schema_validator::store::schema_compiler::compile_additional_schema(name, document));
  // 7. Flags.
  compiled.required_stated = document.get("required") != nullptr;
  // Has to follow compilation and come before states_nothing and merge_schema, as both of those
  // read required_stated.
  mark_required_stated(document, compiled);
  mark_overlay_conditionals(compiled);
  // 8. No effect.
  if (states_nothing(compiled)) return Err{OverlayError::no_effect(name)};
  // 9. Compiled check.
  if (auto r = check_compiled_schema(compiled); !r.ok()) return Err{std::move(r).error()};
  // 10. Registration.
  const CompiledSchema* stored = store.schema(name);
  if (!stored) {
    // Unresolved references are a warning at this point and not an error, because a later source
    // for the same type may still supply the definition. finish_overlays makes the final decision.
    warn_unresolved_refs(compiled);
    refresh_ref_and_getatt(store, compiled);
    store.put_schema(name, std::move(compiled));
    return true;
  }
  // Works on a copy, so a failed check below leaves the stored schema as it was, and the old
  // version is still there to compare with.
  CompiledSchema merged = *stored;
  merge_schema(merged, std::move(compiled));
  // The first check saw the overlay alone. The combination is a schema of its own and has to pass
  // as well.
  if (auto r = check_compiled_schema(merged); !r.ok()) return Err{std::move(r).error()};
  // Must run before put_schema, because stored points at the store's current schema, which that
  // call is about to replace.
  warn_required_removals(*stored, merged);
  warn_unresolved_refs(merged);
  refresh_ref_and_getatt(store, merged);
  store.put_schema(name, std::move(merged));
  return false;
}

// Meant to run once after all overlays are in. If one source refers to a definition that a second
// source for the same type adds, the pair passes here although the first drew a warning on its
// own.
Result<OverlayIndexes, OverlayError> finish_overlays(const store::SchemaStore& store,
                                                     const std::vector<std::string>& applied) {
  for (const auto& name : applied) {
    const CompiledSchema* schema = store.schema(name);
    if (!schema) continue;
    auto unresolved = collect_unresolved_refs(*schema);
    // Reports just the first unresolved reference of the first affected type, following the order
    // in which types were applied.
    if (!unresolved.empty()) {
      return Err{OverlayError::unresolved_definition(name, unresolved.front().path, unresolved.front().definition)};
    }
  }
  return OverlayIndexes::build(store, applied);
}

Result<Catalog, SchemaValidatorError> build_catalog(const std::vector<data_source::AdditionalSchemaSource>& sources) {
  std::vector<data_source::additional_schema_source::ParsedAdditionalSchema> parsed;
  parsed.reserve(sources.size());
  // Parses all sources before the store is loaded, so a malformed last source fails before any
  // overlay work is done.
  for (const auto& source : sources) {
    auto r = data_source::additional_schema_source::parse_additional_schema(source);
    if (!r.ok()) return Err{SchemaValidatorError::from_source(std::move(r).error())};
    parsed.push_back(std::move(r).value());
  }
  Catalog catalog{store::SchemaStore::load(), OverlayIndexes::empty(), 0};
  // Without sources the loaded store is returned as it is, with empty indexes and a count of 0.
  if (parsed.empty()) return catalog;
  std::vector<std::string> applied;
  for (const auto& p : parsed) {
    // Source order matters: a second source for a type merges onto the result of the first. On
    // failure the local catalog is dropped, so callers do not see a half-applied one.
    auto r = apply_overlay(catalog.store, p.type_name, p.schema);
    if (!r.ok()) return Err{SchemaValidatorError::from_overlay(std::move(r).error())};
    // Types are listed once but sources are counted individually: three sources, two of them for
    // the same type, give two names and applied_sources 3.
    if (std::find(applied.begin(), applied.end(), p.type_name) == applied.end()) applied.push_back(p.type_name);
    ++catalog.applied_sources;
  }
  auto indexes = finish_overlays(catalog.store, applied);
  if (!indexes.ok()) return Err{SchemaValidatorError::from_overlay(std::move(indexes).error())};
  // Replaces the empty indexes last, since they are built from the store as it stands after the
  // final overlay.
  catalog.indexes = std::move(indexes).value();
  return catalog;
}

}  // namespace stackvet::schema_validator::overlay
