// What the template reader produces: ParsedTemplate (node arena, section
// references, span and path indexes, findings) or ParseError when the text
// cannot be read at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "template-model/src/reader/diagnostic.h"
#include "template-model/src/reader/ir.h"

namespace stackvet::template_model::parser {

// The reader's fatal error. Problems inside a readable template are findings
// in ParsedTemplate::diagnostics, never a ParseError.
struct ParseError {
  std::string message;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;

  // "{line}:{column}: {message}" when both are known, else the message.
  std::string display() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

struct ParsedTemplate {
  ir::IrArena arena;
  ir::NodeRef root = ir::NULL_REF;
  // Values of the top-level keys, NULL_REF when absent; not checked for shape.
  ir::NodeRef parameters = ir::NULL_REF;
  ir::NodeRef mappings = ir::NULL_REF;
  ir::NodeRef conditions = ir::NULL_REF;
  ir::NodeRef resources = ir::NULL_REF;
  ir::NodeRef outputs = ir::NULL_REF;
  ir::NodeRef rules = ir::NULL_REF;
  ir::NodeRef metadata = ir::NULL_REF;
  ir::NodeRef globals = ir::NULL_REF;
  // Keys of both indexes may be views into the arena's text: keep the
  // indexes with the arena (copies of either own their text).
  ir::SpanIndex span_index;
  ir::PathIndex path_index;
  std::optional<std::string> format_version;
  std::vector<std::string> transforms;
  std::optional<std::string> description;
  // Root keys as written, in source order.
  std::vector<std::string> top_level_keys;
  std::vector<diagnostic::ModelDiagnostic> diagnostics;
};

}  // namespace stackvet::template_model::parser
