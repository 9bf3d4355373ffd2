// A reader for the protobuf text format, as far as the conformance files use
// it: nested messages ({..} or <..>), strings (adjacent ones joined, C
// escapes), numbers and enum names, repeated fields, [list] values and
// bracketed [extension/type] field names. No schema: every field is kept in
// file order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace stackvet::lang::cel::testing {

struct TextMessage;

struct TextValue {
  bool is_message = false;
  bool is_string = false;           // scalar written as a quoted string
  std::string scalar;               // decoded string, or the token text
  std::shared_ptr<TextMessage> message;
};

struct TextMessage {
  std::vector<std::pair<std::string, TextValue>> fields;

  const TextValue* find(std::string_view name) const;
  std::vector<const TextValue*> all(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  // Scalar text of a field, or the fallback.
  std::string text(std::string_view name, std::string fallback = "") const;
};

// Throws std::runtime_error with a line number on malformed input.
TextMessage parse_text_message(std::string_view text);

}  // namespace stackvet::lang::cel::testing
