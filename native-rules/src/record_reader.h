// Reading of the strict JSON records of the rule documents (the rule data
// documents, the rule tables record, the CEL engine's rule files): one record
// in object form or in its positional array form, with the shared error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "template-model/src/json/reader.h"

namespace stackvet::native_rules::record_reader {

using template_model::json_reader::JsonCursor;

struct FieldSpec {
  std::string_view name;
  // Object form: reading fails with "missing field" when it is absent.
  bool required = true;
  // Positional form: the array may end before this field.
  bool may_end_before = false;
};

struct RecordSpec {
  std::string_view name;  // "RuleDescriptor"
  std::vector<FieldSpec> fields;
  // Object form: a key that names no field fails ("unknown field") instead of
  // being skipped.
  bool reject_unknown_keys = false;

  // "struct RuleDescriptor" and "struct RuleDescriptor with 6 elements".
  std::string expectation() const;
  std::string positional_expectation() const;
};

// Reads one record at the cursor: "{...}" by field names, "[...]" by field
// positions; `read_field` reads the value of the field at the given index.
// Throws the cursor's JsonReadError on every failure.
void read_record(JsonCursor& c, const RecordSpec& spec, absl::FunctionRef<void(std::size_t field)> read_field);

// Field values.
std::string read_text(JsonCursor& c);
// A text, or null for absent.
std::optional<std::string> read_optional_text(JsonCursor& c);
// An array of strings.
std::vector<std::string> read_text_list(JsonCursor& c);
// An integer from 0 to 65535.
std::uint16_t read_port(JsonCursor& c);

// Runs a record reader over a whole document; the error is the reader's text
// followed by " at line L column C".
template <typename F>
auto read_whole(std::string_view text, F&& read) -> Result<decltype(read(std::declval<JsonCursor&>())), std::string> {
  auto r = template_model::json_reader::read_document(text, std::forward<F>(read));
  if (!r.ok()) return Err{r.error().to_string()};
  return std::move(r).value();
}

}  // namespace stackvet::native_rules::record_reader
