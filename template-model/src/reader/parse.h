// The template reader's entry point: template bytes in, ParsedTemplate out.
//
//   auto parsed = parser::parse(bytes);
//   if (!parsed.ok()) report(parsed.error().display());   // "3:7: JSON parse error: ..."
//
// Text whose first byte after ASCII whitespace (space, tab, LF, FF, CR) is
// "{" is read as JSON; everything else (empty text, a byte-order mark, YAML)
// takes the YAML path. A UTF-8 byte-order mark at the start is not content:
// the text after it is read exactly as it would be without the mark (as JSON
// when it is a JSON text), with the same lines and columns.
#pragma once

#include <string_view>

#include "support/src/result.h"
#include "template-model/src/reader/parsed_template.h"

namespace stackvet::template_model::parser {

// What a reading makes besides the arena and the span index.
struct ReadOptions {
  // The path index (slash path -> node). The semantic model does not use it:
  // its build asks for none.
  bool path_index = true;
};

Result<ParsedTemplate, ParseError> parse(std::string_view text, ReadOptions options = {});

// True when the text takes the JSON path: its first byte after ASCII
// whitespace is "{" (false for a text that starts with a byte-order mark).
bool is_json_text(std::string_view text);

}  // namespace stackvet::template_model::parser
