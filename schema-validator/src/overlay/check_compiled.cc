// Checks of a compiled caller schema: definition chains, nodes with two lists
// of allowed values, and references to definitions the schema lacks. Hash-map
// contents are sorted before anything is reported from them.
#include <algorithm>

#include "fmt/format.h"
#include "schema-validator/src/overlay/overlay.h"
#include "support/src/log.h"

namespace stackvet::schema_validator::overlay {

namespace {

using store::ConditionSchema;
using PropMap = store::FlatMaps::Map<PropSchema>;
using Work = std::vector<std::pair<std::string, const PropSchema*>>;

// Hash-map order can differ between runs, so sorting decides which definition is tried first and
// keeps the reported chain error the same each time.
std::vector<std::string> sorted_keys(const PropMap& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& [k, _] : map) keys.emplace_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Queues pointers into the map itself, so the schema must outlive the work list and stay unchanged
// while it is walked. With the prefix 'then', a member Tags gets the path 'then.Tags'; with an
// empty prefix it is plain 'Tags'.
void queue_members(const std::string& prefix, const PropMap& map, Work& work) {
  for (const auto& [k, v] : map) {
    work.emplace_back(prefix.empty() ? k : fmt::format("{}.{}", prefix, k), &v);
  }
}

void queue_condition(const std::string& prefix, const ConditionSchema& condition, Work& work, int depth) {
  queue_members(prefix, condition.properties, work);
  // Conditions nest as deep as the caller's document, which the application
  // has bounded (128 levels) before anything is compiled.
  if (depth > static_cast<int>(kMaxNesting)) return;
  // Each alternative of the condition is walked in turn, with its index in the path, as in
  // 'if.anyOf[1].Engine'.
  for (std::size_t i = 0; i < condition.any_of.size(); ++i) {
    queue_condition(fmt::format("{}.anyOf[{}]", prefix, i), condition.any_of[i], work, depth + 1);
  }
}

// The starting points shared by the enum and reference walks.
Work starting_points(const CompiledSchema& schema) {
  Work work;
  queue_members("", schema.properties, work);
  queue_members("", schema.definitions, work);
  for (const auto* list : {&schema.all_of, &schema.any_of, &schema.one_of}) {
    for (const auto& element : *list) queue_members("allOf", element.properties, work);
  }
  for (const auto& ite : schema.if_then_else) {
    queue_condition("if", ite.condition, work, 0);
    // Either branch may be absent, so both pointers are tested before use.
    if (ite.then_schema) queue_members("then", ite.then_schema->properties, work);
    if (ite.else_schema) queue_members("else", ite.else_schema->properties, work);
  }
  return work;
}

// Visits every starting point and the nodes below it (properties, pattern
// properties, items) with their compiled paths.
template <class F>
void walk_nodes(const CompiledSchema& schema, F visit) {
  Work work = starting_points(schema);
  while (!work.empty()) {
    // The pair is moved out before the pop, because the pushes below may reuse or reallocate the
    // slot it came from.
    auto [path, node] = std::move(work.back());
    work.pop_back();
    visit(path, *node);
    // Only nodes held inside this one are queued. A ref_name is not followed, so definitions that
    // refer to each other cannot keep the walk going forever.
    for (const auto& [k, v] : node->properties) work.emplace_back(fmt::format("{}.{}", path, k), &v);
    for (const auto& [k, v] : node->pattern_properties) work.emplace_back(fmt::format("{}.{}", path, k), &v);
    if (node->items) work.emplace_back(fmt::format("{}[]", path), node->items.get());
  }
}

}  // namespace

// Follows the reference chain from each definition first, then looks for nodes with two enum
// lists. The first problem found is returned.
Result<std::monostate, OverlayError> check_compiled_schema(const CompiledSchema& schema) {
  for (const std::string& start : sorted_keys(schema.definitions)) {
    std::vector<std::string> visited;
    std::string current = start;
    while (true) {
      if (std::find(visited.begin(), visited.end(), current) != visited.end()) {
        // The repeated name is added again so that the path shows the loop closing: A to B to A is
        // reported as A, B, A. Names that lead into the loop stay in the list too.
        visited.push_back(current);
        return Err{OverlayError::definition_cycle(schema.type_name, std::move(visited))};
      }
      visited.push_back(current);
      auto it = schema.definitions.find(current);
      // The chain ends at a definition without a reference, or at a name the schema lacks;
      // collect_unresolved_refs reports the latter.
      if (it == schema.definitions.end() || !it->second.ref_name) break;
      current = it->second.ref_name->str();
      // Tested only once another hop is known to exist. 64 definitions joined by 63 hops pass,
      // while a 64th hop fails. This runs before the next repeat test, so a loop of exactly 64
      // definitions is reported as too long.
      if (visited.size() == 64) return Err{OverlayError::ref_chain_too_long(schema.type_name, start, 64)};
    }
  }
  std::vector<std::string> conflicts;
  walk_nodes(schema, [&](const std::string& path, const PropSchema& node) {
    if (!node.enum_values.empty() && !node.enum_case_insensitive.empty()) conflicts.push_back(path);
  });
  if (!conflicts.empty()) {
    // The walk order follows the hash maps, so all conflicts are gathered and the smallest path is
    // the one reported.
    std::sort(conflicts.begin(), conflicts.end());
    return Err{OverlayError::conflicting_enums(schema.type_name, conflicts.front())};
  }
  return std::monostate{};
}

std::vector<UnresolvedRef> collect_unresolved_refs(const CompiledSchema& schema) {
  std::vector<UnresolvedRef> out;
  walk_nodes(schema, [&](const std::string& path, const PropSchema& node) {
    if (node.ref_name && !schema.definitions.contains(*node.ref_name)) out.push_back({path, node.ref_name->str()});
  });
  std::sort(out.begin(), out.end(), [](const UnresolvedRef& a, const UnresolvedRef& b) {
    return std::tie(a.path, a.definition) < std::tie(b.path, b.definition);
  });
  return out;
}

void warn_unresolved_refs(const CompiledSchema& schema) {
  // Leaves before the walk, which would build a path string for every node just to discard it.
  if (!log::enabled(log::Level::Warn)) return;
  for (const auto& r : collect_unresolved_refs(schema)) {
    log::warn(kLogTarget,
              "Additional schema for '{}': '{}' references '#/definitions/{}', which the schema does not "
              "define, so nothing constrains it (a later overlay may still supply the definition).",
              schema.type_name, r.path, r.definition);
  }
}

}  // namespace stackvet::schema_validator::overlay
