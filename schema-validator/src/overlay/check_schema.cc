// Strict checks of a caller's schema document before it is compiled: every
// construct the compiled model would drop or weaken is refused.
#include <algorithm>
#include <array>

#include "fmt/format.h"
#include "schema-validator/src/overlay/overlay.h"
#include "template-model/src/values/pattern.h"

namespace stackvet::schema_validator::overlay {

namespace {

using template_model::JsonArray;
using template_model::JsonObject;
using Check = Result<std::monostate, OverlayError>;

template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view key) {
  return std::find(set.begin(), set.end(), key) != set.end();
}

// These names are accepted next to the allowed keywords in every allow-list test, and inside
// 'not', because they describe a schema and constrain nothing.
constexpr std::array<std::string_view, 8> ANNOTATION_KEYWORDS = {
    "title", "default", "examples", "$comment", "description", "insertionOrder", "relationshipRef",
    "markdownDescription"};
// Refused on the root and on every node the walk reaches, including nodes that hold a '$ref'.
constexpr std::array<std::string_view, 6> UNSUPPORTED_KEYWORDS = {
    "contains", "minContains", "maxContains", "propertyNames", "additionalItems", "unevaluatedProperties"};
// Keywords a composition branch may use. A name such as 'definitions' is not listed, so it is
// refused inside a branch.
constexpr std::array<std::string_view, 36> BRANCH_KEYWORDS = {
    "$ref", "type", "enum", "enumCaseInsensitive", "not", "const", "pattern", "format", "minimum",
    "maximum", "exclusiveMinimum", "exclusiveMaximum", "multipleOf", "minLength", "maxLength",
    "minItems", "maxItems", "uniqueItems", "minProperties", "maxProperties", "required",
    "properties", "additionalProperties", "patternProperties", "items", "allOf", "anyOf", "oneOf",
    "dependentRequired", "dependentExcluded", "requiredOr", "requiredXor", "if", "then", "else",
    "dependencies"};
constexpr std::array<std::string_view, 3> CONDITIONAL_ENTRY_KEYWORDS = {"if", "then", "else"};
constexpr std::array<std::string_view, 3> CONDITION_KEYWORDS = {"type", "required", "properties"};
// Narrower than the branch list: 'minimum', for example, is fine in a 'then' branch but refused on
// a property inside an 'allOf' condition.
constexpr std::array<std::string_view, 13> CONDITION_PROPERTY_KEYWORDS = {
    "not", "$ref", "type", "enum", "const", "pattern", "required", "minItems", "maxItems",
    "minLength", "maxLength", "minProperties", "maxProperties"};
constexpr std::array<std::string_view, 1> NOT_KEYWORDS = {"enum"};

// Member names of an object that pass neither the allow-list nor the
// annotations, joined for a message: a', 'b.
template <std::size_t N>
std::string offending_keys(const JsonObject& o, const std::array<std::string_view, N>& allowed) {
  std::string out;
  for (const auto& m : o) {
    if (in(allowed, m.key) || in(ANNOTATION_KEYWORDS, m.key)) continue;
    // The separator holds the inner quotes and the caller's message supplies the outer pair, so
    // two names print as 'a', 'b'. An empty result means that nothing offends.
    if (!out.empty()) out += "', '";
    out += m.key;
  }
  return out;
}

// The root has an empty path, so its children start without a leading dot: 'properties.Tags', then
// 'properties.Tags.items'.
std::string child_path(const std::string& parent, std::string_view piece) {
  if (parent.empty()) return std::string(piece);
  return fmt::format("{}.{}", parent, piece);
}

// Holds the checks for one node; descending into children is left to check_overlay_schema. The
// type name is only a view, so the caller's string must outlive this object, while fail() copies
// it into the error.
struct Walk {
  std::string_view type_name;

  OverlayError fail(const std::string& path, std::string message) const {
    return OverlayError::weakens_validation(std::string(type_name), path, std::move(message));
  }

  // Yields, from `next` on, the next member name that is an unsupported keyword.
  static std::optional<std::string_view> first_unsupported_keyword(const JsonObject& o, std::size_t& next) {
    while (next < o.size()) {
      // The cursor moves past the member before the test, so the next call resumes after a hit
      // instead of finding it again.
      const auto& key = o.members()[next++].key;
      if (in(UNSUPPORTED_KEYWORDS, key)) return std::string_view(key);
    }
    return std::nullopt;
  }

  // Gathers all unsupported names in member order, so that one message can name them together. The
  // quoting works as in offending_keys.
  static std::string unsupported_list(const JsonObject& o) {
    std::string out;
    std::size_t cursor = 0;
    while (auto key = first_unsupported_keyword(o, cursor)) {
      if (!out.empty()) out += "', '";
      out += *key;
    }
    return out;
  }

  Check check_unsupported_keywords(const std::string& path, const JsonObject& o) const {
    if (std::string list = unsupported_list(o); !list.empty()) {
      return Err{fail(path, fmt::format(
                                "'{}' has no representation in the compiled schema model and would silently weaken the overlay",
                                list))};
    }
    // Only the presence of 'enum' is tested here. Its shape, and any other members of 'not', are
    // checked in check_keywords.
    if (const JsonData* n = o.find("not"); n && !(n->is_object() && n->as_object().contains("enum"))) {
      return Err{fail(path, "'not' is only enforced when it contains an 'enum'; this form would silently weaken the overlay")};
    }
    return std::monostate{};
  }

  Check check_root_conditionals(bool is_root, const JsonObject& o) const {
    // Applies to the root alone. A root that carries '$ref' is exempt, and a nested node passes at
    // once.
    if (!is_root || o.contains("$ref")) return std::monostate{};
    for (std::string_view k : {"if", "then", "else"}) {
      if (o.contains(k)) {
        return Err{fail("", fmt::format(
                                "standalone '{}' is not supported at the root level; place conditional logic inside an allOf array or at property level",
                                k))};
      }
    }
    return std::monostate{};
  }

  // Every element must already be known to be an object, since as_object() is called without a
  // test. check_keywords makes sure of this before it calls here.
  Check check_composition_branches(const std::string& path, std::string_view keyword, const JsonArray& elements) const {
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const JsonObject& e = elements[i].as_object();
      // Only an 'allOf' entry with an 'if' is treated as a conditional. Under 'anyOf' or 'oneOf'
      // the same entry goes through the general branch list at the end of the loop.
      if (keyword == "allOf" && e.contains("if")) {
        // A conditional entry may hold nothing but its three keywords and annotations, so
        // 'properties' placed beside 'if' is refused, not ignored.
        if (auto bad = offending_keys(e, CONDITIONAL_ENTRY_KEYWORDS); !bad.empty()) {
          return Err{fail(path, fmt::format("'allOf[{}]' contains unsupported conditional fields: '{}'", i, bad))};
        }
        const JsonData& cond = *e.find("if");
        if (!cond.is_object()) return Err{fail(path, fmt::format("'allOf[{}].if' must be a JSON object", i))};
        // An unenforced field in a condition would change when the condition matches, and with it
        // which branch applies, so it is refused by name.
        if (auto bad = offending_keys(cond.as_object(), CONDITION_KEYWORDS); !bad.empty()) {
          return Err{fail(path, fmt::format("'allOf[{}].if' contains fields the conditional matcher does not enforce: '{}'", i, bad))};
        }
        // A 'properties' value that is not an object is skipped here. The walk later visits the
        // 'if' as a node of its own, and check_keywords refuses it there.
        if (const JsonData* props = cond.get("properties"); props && props->is_object()) {
          for (const auto& m : props->as_object()) {
            if (!m.value.is_object()) {
              return Err{fail(path, fmt::format("'allOf[{}].if.properties.{}' must be a JSON object", i, m.key))};
            }
            // For example, 'minimum' on the property Engine in the first entry is reported as
            // 'allOf[0].if.properties.Engine' with the field 'minimum'.
            if (auto bad = offending_keys(m.value.as_object(), CONDITION_PROPERTY_KEYWORDS); !bad.empty()) {
              return Err{fail(path, fmt::format(
                                        "'allOf[{}].if.properties.{}' contains fields the conditional matcher does not enforce: '{}'",
                                        i, m.key, bad))};
            }
          }
        }
        // A condition with neither branch would decide nothing, whatever its outcome.
        if (!e.contains("then") && !e.contains("else")) {
          return Err{fail(path, fmt::format("'allOf[{}]' must contain 'then' or 'else'", i))};
        }
        for (std::string_view branch : {"then", "else"}) {
          const JsonData* b = e.find(branch);
          if (!b) continue;
          if (!b->is_object()) return Err{fail(path, fmt::format("'allOf[{}].{}' must be a JSON object", i, branch))};
          // Only the branch's own member names are compared. Schemas nested deeper are checked
          // when the walk reaches them.
          if (auto bad = offending_keys(b->as_object(), BRANCH_KEYWORDS); !bad.empty()) {
            return Err{fail(path, fmt::format("'allOf[{}].{}' contains unsupported fields: '{}'", i, branch, bad))};
          }
        }
        // The entry's own keywords were tested against the narrower conditional list, so the
        // general branch list is skipped.
        continue;
      }
      if (auto bad = offending_keys(e, BRANCH_KEYWORDS); !bad.empty()) {
        return Err{fail(path, fmt::format("'{}[{}]' contains fields not supported in composition branches: '{}'",
                                          keyword, i, bad))};
      }
    }
    return std::monostate{};
  }

  // Checks the shape of each keyword's value on one node and returns the first failure. The order
  // of the groups matters: several read a value without testing its type because an earlier group
  // has already refused the wrong one. The pattern test needs the string check before it, and the
  // 'patternProperties' test needs the object check.
  Check check_keywords(const std::string& path, const JsonObject& o) const {
    auto msg = [&](std::string text) -> Check { return Err{fail(path, std::move(text))}; };
    // 1
    for (std::string_view k : {"required", "requiredOr", "requiredXor"}) {
      const JsonData* v = o.find(k);
      if (!v) continue;
      if (!v->is_array()) return msg(fmt::format("'{}' must be an array", k));
      for (const auto& e : v->as_array()) {
        if (!e.is_string()) return msg(fmt::format("'{}' must be an array of strings", k));
      }
    }
    // 2
    for (std::string_view k : {"readOnlyProperties", "writeOnlyProperties", "createOnlyProperties",
                               "deprecatedProperties", "conditionalCreateOnlyProperties", "primaryIdentifier"}) {
      const JsonData* v = o.find(k);
      if (!v) continue;
      if (!v->is_array()) return msg(fmt::format("'{}' must be an array", k));
      for (const auto& e : v->as_array()) {
        if (!e.is_string()) return msg(fmt::format("'{}' must be an array of strings", k));
      }
      // A second pass, so as_string() is reached only once every entry is known to be a string.
      for (const auto& e : v->as_array()) {
        const std::string& s = e.as_string();
        // The prefix '/properties/' is 12 characters long, so the size test refuses the bare
        // prefix: '/properties/' fails and '/properties/A' passes.
        if (s.size() <= 12 || s.rfind("/properties/", 0) != 0) {
          return msg(fmt::format("'{}' entries must be JSON pointers below '/properties/'", k));
        }
      }
    }
    // 3
    for (std::string_view k : {"enum", "enumCaseInsensitive"}) {
      const JsonData* v = o.find(k);
      if (!v) continue;
      if (!v->is_array()) return msg(fmt::format("'{}' must be an array", k));
      // The compiled check reads an empty list as no list at all, so an enum without values could
      // not be told from a missing one.
      if (v->as_array().empty()) return msg(fmt::format("'{}' must contain at least one value", k));
    }
    // 4
    if (const JsonData* v = o.find("not")) {
      if (!v->is_object()) return msg("'not' must be an object containing an enum");
      // Annotations may stand beside the enum; any other member refuses the whole 'not'.
      for (const auto& m : v->as_object()) {
        if (!in(NOT_KEYWORDS, m.key) && !in(ANNOTATION_KEYWORDS, m.key)) {
          return msg("'not' is only supported when it contains an enum");
        }
      }
      const JsonData* e = v->get("enum");
      if (!e || !e->is_array()) return msg("'not.enum' must be an array");
      if (e->as_array().empty()) return msg("'not.enum' must contain at least one value");
    }
    // 5
    for (std::string_view k : {"dependentRequired", "dependentExcluded"}) {
      const JsonData* v = o.find(k);
      if (!v) continue;
      if (!v->is_object()) return msg(fmt::format("'{}' must be an object", k));
      for (const auto& m : v->as_object()) {
        // Each member maps a property name to a list of names, so both the list and its entries
        // are checked, and the message names the member.
        if (!m.value.is_array()) return msg(fmt::format("'{}.{}' must be an array", k, m.key));
        for (const auto& e : m.value.as_array()) {
          if (!e.is_string()) return msg(fmt::format("'{}.{}' must be an array of strings", k, m.key));
        }
      }
    }
    // 6
    for (std::string_view k : {"minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum"}) {
      const JsonData* v = o.find(k);
      if (v && !v->is_number()) return msg(fmt::format("'{}' must be a number", k));
    }
    // 7
    if (const JsonData* v = o.find("multipleOf")) {
      if (!v->is_number()) return msg("'multipleOf' must be a number");
      // Written as a negated comparison so that NaN is refused along with zero and negative
      // numbers; NaN would slip past a test for 'less than or equal to zero'.
      if (!(v->number_as_double() > 0.0)) return msg("'multipleOf' must be a positive number");
    }
    // 8
    if (const JsonData* v = o.find("dependencies")) {
      if (!v->is_object()) return msg("'dependencies' must be an object");
      for (const auto& m : v->as_object()) {
        // Only the array form, a list of names, is accepted. A schema as the value gets its own
        // message, apart from the one for values that are wrong in any form.
        if (m.value.is_array()) {
          for (const auto& e : m.value.as_array()) {
            if (!e.is_string()) return msg(fmt::format("'dependencies.{}' array items must be strings", m.key));
          }
        } else if (m.value.is_object()) {
          return msg(fmt::format(
              "'dependencies.{}' is a schema-form dependency which has no representation in the compiled model", m.key));
        } else {
          return msg(fmt::format("'dependencies.{}' must be an array or object", m.key));
        }
      }
    }
    // 9
    for (std::string_view k : {"minLength", "maxLength", "minItems", "maxItems", "minProperties", "maxProperties"}) {
      const JsonData* v = o.find(k);
      // An absent keyword passes. A present one must be an unsigned integer, so -1 and 2.5 are
      // both refused.
      if (v && !v->is_uint()) return msg(fmt::format("'{}' must be a non-negative integer", k));
    }
    // 10
    for (std::string_view k : {"additionalProperties", "uniqueItems"}) {
      const JsonData* v = o.find(k);
      // 'additionalProperties' may be a schema in JSON Schema, but only true or false is accepted
      // here.
      if (v && !v->is_bool()) return msg(fmt::format("'{}' must be a boolean", k));
    }
    // 11
    for (std::string_view k : {"pattern", "format", "replacementStrategy", "documentationUrl", "sourceUrl"}) {
      const JsonData* v = o.find(k);
      // The pattern check that follows calls as_string() directly and depends on this test having
      // run.
      if (v && !v->is_string()) return msg(fmt::format("'{}' must be a string", k));
    }
    // 12
    if (const JsonData* v = o.find("pattern"); v && !template_model::pattern::is_supported(v->as_string())) {
      // The expression must be one the shared pattern code supports, which is the same test the
      // 'patternProperties' keys go through.
      return msg(fmt::format("'pattern' contains an invalid regex: {}", v->as_string()));
    }
    // 13
    for (std::string_view k : {"properties", "definitions", "patternProperties"}) {
      const JsonData* v = o.find(k);
      if (!v) continue;
      if (!v->is_object()) return msg(fmt::format("'{}' must be a JSON object", k));
      for (const auto& m : v->as_object()) {
        // JSON Schema's boolean schemas, such as true for a property, are refused here too, since
        // every member must be an object.
        if (!m.value.is_object()) return msg(fmt::format("'{}.{}' must be a JSON object", k, m.key));
      }
    }
    // 14
    if (const JsonData* v = o.find("patternProperties")) {
      // The value is known to be an object, because the previous group has returned for anything
      // else.
      for (const auto& m : v->as_object()) {
        if (!template_model::pattern::is_supported(m.key)) {
          return msg(fmt::format("'patternProperties' key '{}' is not a valid regex", m.key));
        }
      }
    }
    // 15
    if (const JsonData* v = o.find("items"); v && !v->is_object()) {
      return msg("'items' must be a single schema object; tuple form is not supported");
    }
    // 16
    for (std::string_view k : {"allOf", "anyOf", "oneOf"}) {
      const JsonData* v = o.find(k);
      if (!v) continue;
      if (!v->is_array()) return msg(fmt::format("'{}' must be an array", k));
      const auto& elements = v->as_array();
      for (std::size_t i = 0; i < elements.size(); ++i) {
        // All elements are tested before the branch check starts, since that check converts each
        // one without looking.
        if (!elements[i].is_object()) return msg(fmt::format("'{}[{}]' must be a JSON object", k, i));
      }
      if (auto r = check_composition_branches(path, k, elements); !r.ok()) return r;
    }
    return std::monostate{};
  }
};

using WorkList = std::vector<std::pair<std::string, const JsonData*>>;

// Queues the direct subschemas of a node with their paths. It tolerates wrongly shaped containers,
// because the root's children are queued before the root's own keywords are checked; those checks
// then report the shape. The pointers refer into the caller's document, which must stay alive and
// unchanged during the walk.
void push_child_nodes(const std::string& parent, const JsonObject& node, WorkList& work) {
  for (std::string_view k : {"properties", "definitions", "patternProperties"}) {
    const JsonData* v = node.find(k);
    if (!v || !v->is_object()) continue;
    for (const auto& m : v->as_object()) {
      work.emplace_back(child_path(parent, fmt::format("{}.{}", k, m.key)), &m.value);
    }
  }
  if (const JsonData* items = node.find("items")) work.emplace_back(child_path(parent, "items"), items);
  for (std::string_view k : {"allOf", "anyOf", "oneOf"}) {
    const JsonData* v = node.find(k);
    if (!v || !v->is_array()) continue;
    const auto& elements = v->as_array();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      work.emplace_back(child_path(parent, fmt::format("{}[{}]", k, i)), &elements[i]);
    }
  }
  // The parts of a conditional are walked as ordinary nodes, in addition to the allow-list tests
  // made on their 'allOf' entry.
  for (std::string_view k : {"if", "then", "else"}) {
    if (const JsonData* v = node.find(k)) work.emplace_back(child_path(parent, k), v);
  }
}

}  // namespace

// Checks the root, then works through nested nodes from an explicit stack, so a deep document does
// not use up the call stack. The first failure ends the walk. The last child queued is visited
// first, so of several faults the one reported need not be the first in the document. A root that
// is not an object queues nothing and passes.
Result<std::monostate, OverlayError> check_overlay_schema(std::string_view type_name, const JsonData& schema) {
  Walk walk{type_name};
  WorkList work;
  if (const JsonObject* root = schema.if_object()) {
    push_child_nodes("", *root, work);
    if (auto r = walk.check_keywords("", *root); !r.ok()) return r;
    if (auto r = walk.check_unsupported_keywords("", *root); !r.ok()) return r;
    if (auto r = walk.check_root_conditionals(true, *root); !r.ok()) return r;
  }
  while (!work.empty()) {
    // Moved out before the pop, since the path is still needed for messages and for naming the
    // children.
    auto [path, value] = std::move(work.back());
    work.pop_back();
    const JsonObject* node = value->if_object();
    if (!node) continue;
    if (const JsonData* ref = node->find("$ref")) {
      if (!ref->is_string()) return Err{walk.fail(path, "'$ref' must be a string")};
      // rfind with position 0 matches only at the start, so this is a prefix test. Whether the
      // named definition exists is not decided here but by collect_unresolved_refs, on the
      // compiled schema.
      if (ref->as_string().rfind("#/definitions/", 0) != 0) {
        return Err{walk.fail(path, fmt::format("'$ref' target '{}' is not '#/definitions/<name>'", ref->as_string()))};
      }
      // The same keywords are refused as on other nodes, but the message points out the '$ref'
      // beside them.
      if (std::string list = Walk::unsupported_list(*node); !list.empty()) {
        return Err{walk.fail(path, fmt::format("'{}' beside a '$ref' has no representation in the compiled schema model", list))};
      }
    }
    if (const JsonData* items = node->find("items"); items && !items->is_object()) {
      return Err{walk.fail(path, "'items' must be a single schema object; tuple form is not supported")};
    }
    // A node with '$ref' has had its keyword list tested above. Its 'not', if present, is still
    // checked in check_keywords.
    if (!node->contains("$ref")) {
      if (auto r = walk.check_unsupported_keywords(path, *node); !r.ok()) return r;
    }
    if (const JsonData* type = node->find("type")) {
      // A single name and a list of names are brought into one form, so the allowed set is
      // compared in one place. The pointers refer to strings in the document.
      std::vector<const std::string*> names;
      if (type->is_string()) {
        names.push_back(&type->as_string());
      } else if (type->is_array() && !type->as_array().empty()) {
        for (const auto& e : type->as_array()) {
          if (!e.is_string()) return Err{walk.fail(path, "'type' must be a string or an array of strings")};
          names.push_back(&e.as_string());
        }
      } else {
        return Err{walk.fail(path, "'type' must be a string or a non-empty array of strings")};
      }
      // JSON Schema's seven type names plus 'float' and 'double'.
      static constexpr std::array<std::string_view, 9> kTypes = {
          "null", "boolean", "integer", "number", "float", "double", "string", "array", "object"};
      for (const std::string* n : names) {
        if (!in(kTypes, *n)) return Err{walk.fail(path, fmt::format("unsupported property type '{}'", *n))};
      }
    }
    if (auto r = walk.check_keywords(path, *node); !r.ok()) return r;
    // With false this passes at once, so conditionals below the root are accepted and their parts
    // are queued next.
    if (auto r = walk.check_root_conditionals(false, *node); !r.ok()) return r;
    // Children are queued only after the node has passed all its checks.
    push_child_nodes(path, *node, work);
  }
  return std::monostate{};
}

}  // namespace stackvet::schema_validator::overlay
