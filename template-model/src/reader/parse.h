// The template reader's entry point: template bytes in, ParsedTemplate out.
//
//   auto parsed = parser::parse(bytes);
//   if (!parsed.ok()) report(parsed.error().display());   // "3:7: JSON parse error: ..."
//
// Text whose first byte after ASCII whitespace (space, tab, LF, FF, CR) is
// "{" is read as JSON; everything else (empty text, a byte-order mark, YAML)
// goes to the YAML reader unchanged.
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

// True when parse() would read the text as JSON.
bool is_json_text(std::string_view text);

}  // namespace stackvet::template_model::parser
