#include "template-model/src/reader/yaml_reader.h"

#include <string>

#include "fmt/format.h"
#include "support/src/log.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/reader/builder.h"
#include "template-model/src/reader/yaml_events.h"
#include "template-model/src/reader/yaml_source.h"
#include "template-model/src/reader/yaml_tree_builder.h"

namespace stackvet::template_model::parser::yaml {
namespace {

constexpr std::string_view kLogTarget = "template_model::parser::yaml";

bool has_suggestion(std::string_view key) { return builder::suggest_intrinsic(key).has_value(); }

ParseError error_of(const YamlFatal& f) { return ParseError{f.message, f.line, f.column}; }

std::size_t section_size(const ir::IrArena& arena, ir::NodeRef ref) {
  if (ref == ir::NULL_REF) return 0;
  const ir::IrMembers* members = arena.value(ref).if_object();
  return members == nullptr ? 0 : members->size();
}

}  // namespace

Result<ParsedTemplate, ParseError> parse_yaml(std::string_view text, bool path_index) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (auto bad = json_reader::validate_utf8(text)) {
    return Err{ParseError{fmt::format("Invalid UTF-8: {}", bad->description()), std::nullopt, std::nullopt}};
  }
  // Recorded paths go straight into the arena: the arena's nodes and both
  // indexes share one copy of each path.
  builder::IrBuilder b;
  YamlTreeBuilder tree_builder(&has_suggestion, &b.arena);
  tree_builder.view_source(text);
  if (std::optional<YamlFatal> syntax = run_events(text, tree_builder)) return Err{error_of(*syntax)};
  if (tree_builder.first_error()) return Err{error_of(*tree_builder.first_error())};
  if (const auto& second = tree_builder.second_document()) {
    return Err{ParseError{"expected a single document in the stream but found another document", second->line,
                          second->column}};
  }
  if (tree_builder.documents().empty()) return Err{ParseError{"Empty YAML document", 1, 1}};
  YamlId root = tree_builder.documents().front();
  if (tree_builder.tree().kind(root) != YamlKind::Map) {
    return Err{ParseError{"Template root must be a YAML mapping", 1, 1}};
  }

  resolve_merge_keys(tree_builder.tree());
  settle_keys(tree_builder.tree());

  b.keep_path_index = path_index;
  b.diagnostics = std::move(tree_builder.findings());
  for (const SourceSpan& span : tree_builder.merge_spans()) {
    b.diagnostics.push_back(diagnostic::ModelDiagnostic::make(
        "W1100",
        "YAML merge key '<<' is not supported by CloudFormation - use 'aws cloudformation package' to pre-process",
        span, ""));
  }
  const YamlTree& tree = tree_builder.tree();
  // The recorded positions are the span index; member paths without one
  // (inside alias expansions) are added unset as the builder meets them,
  // taking the recorded path text where there is one.
  const std::size_t member_paths = tree_builder.marks().keys_recorded();
  b.span_index = tree_builder.take_spans();
  b.span_keys_in_arena = true;
  // The root's expanded size counts the arena nodes to come (aliases
  // included, bounded by the alias limit); the recorded keys approximate
  // the member paths.
  b.arena.reserve(static_cast<std::size_t>(tree.node(root).size) + 16);
  if (path_index) b.path_index.reserve(member_paths);
  ir::NodeRef root_ref = builder::build_object(b, YamlSource(tree, root), "");
  builder::SectionRefs refs = builder::locate_sections(b, root_ref);

  log::info(kLogTarget, "YAML span assignment complete: {} entries from marker tracking", b.span_index.size());
  log::debug(kLogTarget, "YAML IR built: {} resources, {} parameters, {} mappings, {} conditions, {} outputs, {} span entries",
             section_size(b.arena, refs.resources), section_size(b.arena, refs.parameters),
             section_size(b.arena, refs.mappings), section_size(b.arena, refs.conditions),
             section_size(b.arena, refs.outputs), b.span_index.size());
  if (!b.diagnostics.empty()) {
    log::warn(kLogTarget, "{} parse diagnostics from YAML (malformed intrinsics)", b.diagnostics.size());
  }
  return builder::finish_template(std::move(refs), std::move(b));
}

}  // namespace stackvet::template_model::parser::yaml
