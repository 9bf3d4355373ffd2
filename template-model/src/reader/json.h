// The JSON half of the template reader: JSON text -> ParsedTemplate, with a
// source span for every object member, every string item of a list and
// every container inside a list, and F0000 findings for repeated keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/src/result.h"
#include "template-model/src/reader/diagnostic.h"
#include "template-model/src/reader/ir.h"
#include "template-model/src/reader/parsed_template.h"

namespace stackvet::template_model::parser::json {

// Reads a whole JSON template. Fails only when the text is not valid UTF-8
// or not valid JSON (within the reader's nesting limit).
// Without `path_index`, the result's path index stays empty.
Result<ParsedTemplate, ParseError> read_template(std::string_view text, bool path_index = true);

// read_template with the text read by JsonCursor alone. read_template reads
// well-formed text with a faster cursor first and gives the same result;
// this is the reading it falls back to, kept callable to compare the two.
Result<ParsedTemplate, ParseError> read_template_with_cursor(std::string_view text);

// One forward scan over text that has already been read successfully: puts
// the span of every key (replacing what `spans` holds), of every string item
// and container inside a list (unless the scan already placed one there;
// unset entries count as absent) into `spans`, and appends F0000 findings in
// text order to `duplicates`. Returns true when every key is non-empty and
// written without escapes: then each key's entry sits at exactly the slash
// path the builder gives that member. With `key_text`, new keys are stored
// in that arena and borrowed by `spans` (which must then go with it).
bool span_pass(std::string_view text, ir::SpanIndex& spans, std::vector<diagnostic::ModelDiagnostic>& duplicates,
               ir::IrArena* key_text = nullptr);

}  // namespace stackvet::template_model::parser::json
