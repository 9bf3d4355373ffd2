/*
 * Turns a caller's schema text into a JSON object paired with the resource type name it will be
 * applied under. parse_additional_schema reads the text, checks its shape, then settles the name
 * from the explicit one and the document's typeName, returning the first problem as a message. The
 * white space helpers decode UTF-8 by hand, so that Unicode spaces around a name are noticed as
 * well as ASCII ones.
 */
#include "schema-validator/src/sources/additional_schema_source.h"

#include "fmt/format.h"
#include "template-model/src/json/reader.h"

namespace stackvet::data_source::additional_schema_source {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at i (the text is valid UTF-8 or the byte
// counts as itself); returns it and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 110 means two bytes, 1110 three, 11110 four. Other
  // bytes count as one, including a stray continuation byte, so the caller always moves forward.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) return {b, 1};
  if (n == 1) return {b, 1};
  // The mask keeps the lead byte's payload bits, and each following byte adds six more. For E3 80
  // 80, n is 3, the mask is 0x0F, and the value grows from 0x3 to 0xC0 to 0x3000, the ideographic
  // space.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Needs end > 0, or the subtraction wraps around. Three steps back are enough, as a UTF-8 code
  // point has at most four bytes.
  std::size_t i = end - 1;
  std::size_t steps = 0;
  while (i > 0 && steps < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++steps;
  }
  return i;
}

std::string display_name(const AdditionalSchemaSource& source) {
  if (source.type_name && !source.type_name->empty()) return *source.type_name;
  return "<unnamed>";
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    auto [c, n] = decode_at(text, begin);
    if (!is_white_space(c)) break;
    begin += n;
  }
  while (end > begin) {
    std::size_t start = previous_start(text, end);
    if (start < begin) break;
    auto [c, n] = decode_at(text, start);
    // The decoded code point must end exactly at `end`. With malformed bytes it may not, and
    // trimming stops there instead of cutting at a wrong place.
    if (start + n != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool has_outer_whitespace(std::string_view text) { return trim_whitespace(text).size() != text.size(); }

Result<ParsedAdditionalSchema, std::string> parse_additional_schema(const AdditionalSchemaSource& source) {
  const std::string name = display_name(source);
  // The reader caps nesting at 127 containers, so a deeply nested text is an
  // error here, and every value it builds is shallow enough to free safely.
  auto doc = template_model::json_reader::parse_json(source.schema);
  if (!doc.ok()) {
    return Err{fmt::format("Invalid additional schema for '{}': {}", name, doc.error().to_string())};
  }
  if (!doc->is_object()) {
    return Err{fmt::format(
        "Invalid additional schema for '{}': expected a JSON object describing a CloudFormation "
        "resource provider schema",
        name)};
  }
  // An empty explicit name is treated as not given, so the document's typeName can still supply
  // the name.
  const bool explicit_name = source.type_name && !source.type_name->empty();
  if (explicit_name && has_outer_whitespace(*source.type_name)) {
    return Err{fmt::format("Invalid additional schema for '{}': type name has leading or trailing whitespace", name)};
  }
  std::optional<std::string> declared;
  if (const auto* member = doc->get("typeName")) {
    if (!member->is_string()) {
      return Err{fmt::format("Invalid additional schema for '{}': 'typeName' must be a string", name)};
    }
    if (has_outer_whitespace(member->as_string())) {
      return Err{fmt::format("Invalid additional schema for '{}': type name has leading or trailing whitespace", name)};
    }
    // An empty typeName likewise counts as undeclared: it neither conflicts with an explicit name
    // nor settles one.
    if (!member->as_string().empty()) declared = member->as_string();
  }
  std::string settled;
  if (explicit_name) {
    // Both names may be present only if they match exactly, including case.
    if (declared && *declared != *source.type_name) {
      return Err{fmt::format(
          "Invalid additional schema for '{}': the schema declares typeName '{}'; remove one of them or make them match",
          *source.type_name, *declared)};
    }
    settled = *source.type_name;
  } else if (declared) {
    settled = *declared;
  } else {
    return Err{std::string(
        "Additional schema is missing a resource type name (no explicit type name and no typeName in the schema)")};
  }
  return ParsedAdditionalSchema{std::move(settled), std::move(doc).value()};
}

}  // namespace stackvet::data_source::additional_schema_source
