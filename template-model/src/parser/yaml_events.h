// Runs the libyaml event parser over a text and feeds every event to a
// YamlTreeBuilder, assigning anchor ids. Also checks UTF-8 up front.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "template-model/src/parser/yaml_tree_builder.h"

namespace stackvet::template_model::parser::yaml {

// The description of the first invalid UTF-8 sequence of `text`
// ("invalid utf-8 sequence of 1 bytes from index 3", "incomplete utf-8 byte
// sequence from index 7"), or nothing when the text is valid UTF-8.
std::optional<std::string> utf8_error(std::string_view text);

// Streams `text` through the event parser into `builder`. Returns the syntax
// error ("YAML parse error: {} at byte {} line {} column {}") that ended the
// stream, if any; errors recorded by the builder stay in the builder.
std::optional<YamlFatal> run_events(std::string_view text, YamlTreeBuilder& builder);

}  // namespace stackvet::template_model::parser::yaml
