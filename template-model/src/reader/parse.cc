/*
 * Chooses between the JSON and YAML readers by the first non-blank byte of the text, then logs the
 * outcome. A text that starts with a byte-order mark fails that first check and is checked again
 * past the mark on the YAML path. Either reader's result, failure included, goes back to the
 * caller unchanged.
 */
#include "template-model/src/reader/parse.h"

#include <fmt/format.h>

#include "support/src/log.h"
#include "template-model/src/reader/json.h"
#include "template-model/src/reader/yaml_reader.h"

namespace stackvet::template_model::parser {

namespace {

constexpr std::string_view kLogTarget = "template_model::parser";

// At most `limit` bytes, cut back to a UTF-8 character boundary.
std::string_view cut_at_char_boundary(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  // s is longer than limit here, so s[end] can be read. Continuation bytes have the form 10xxxxxx:
  // with limit 60 and a three-byte character at offsets 58 to 60, end steps back to 58 and the
  // whole character is dropped.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string optional_text(const std::optional<std::string>& s) {
  return s ? fmt::format("Some(\"{}\")", *s) : std::string("None");
}

// The YAML path. A byte-order mark (as editors write at the start of a file)
// is not content: the text after it is read as it would be without the mark.
Result<ParsedTemplate, ParseError> read_yaml_path(std::string_view text, bool path_index, bool& json) {
  if (text.starts_with(yaml::kByteOrderMark) && is_json_text(text.substr(yaml::kByteOrderMark.size()))) {
    json = true;
    return json::read_template(text.substr(yaml::kByteOrderMark.size()), path_index);
  }
  return yaml::parse_yaml(text, path_index);
}

}  // namespace

bool is_json_text(std::string_view text) {
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    return c == '{';
  }
  return false;
}

Result<ParsedTemplate, ParseError> parse(std::string_view text, ReadOptions options) {
  bool json = is_json_text(text);
  // read_yaml_path takes json by reference and sets it when JSON follows a byte-order mark, so the
  // log line below names the format that was read.
  Result<ParsedTemplate, ParseError> result =
      json ? json::read_template(text, options.path_index) : read_yaml_path(text, options.path_index, json);
  if (!result.ok()) {
    log::error(kLogTarget, "Parse failed on {} byte input: {}", text.size(), result.error().display());
    return result;
  }
  const ParsedTemplate& t = result.value();
  log::info(kLogTarget, "Parsed {} template ({} bytes): {} arena nodes, {} global index paths, {} diagnostics",
            json ? "JSON" : "YAML", text.size(), t.arena.size(), t.path_index.size(), t.diagnostics.size());
  // The strings below serve only the debug line, so they are not built at other levels.
  if (log::enabled(log::Level::Debug)) {
    std::string transforms = "[";
    for (std::size_t i = 0; i < t.transforms.size(); ++i)
      transforms += fmt::format("{}\"{}\"", i ? ", " : "", t.transforms[i]);
    transforms += ']';
    std::optional<std::string> description;
    if (t.description) description = std::string(cut_at_char_boundary(*t.description, 60));
    log::debug(kLogTarget, "Template sections: format={} transforms={} description={}",
               optional_text(t.format_version), transforms, optional_text(description));
  }
  return result;
}

}  // namespace stackvet::template_model::parser
