#include "native-rules/src/record_reader.h"

#include "fmt/format.h"

namespace stackvet::native_rules::record_reader {

using template_model::json_reader::Token;

std::string RecordSpec::expectation() const { return fmt::format("struct {}", name); }

std::string RecordSpec::positional_expectation() const {
  return fmt::format("struct {} with {} element{}", name, fields.size(), fields.size() == 1 ? "" : "s");
}

namespace {

std::vector<std::string_view> field_names(const RecordSpec& spec) {
  std::vector<std::string_view> names;
  names.reserve(spec.fields.size());
  for (const FieldSpec& f : spec.fields) names.push_back(f.name);
  return names;
}

void read_object_form(JsonCursor& c, const RecordSpec& spec, absl::FunctionRef<void(std::size_t)> read_field) {
  c.begin_object(spec.expectation());
  std::vector<bool> seen(spec.fields.size(), false);
  while (auto key = c.next_key()) {
    std::size_t index = spec.fields.size();
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].name == *key) {
        index = i;
        break;
      }
    }
    if (index == spec.fields.size()) {
      if (spec.reject_unknown_keys) c.fail_unknown_field(*key, field_names(spec));
      c.skip_value();
      continue;
    }
    if (seen[index]) c.fail_duplicate_field(spec.fields[index].name);
    seen[index] = true;
    read_field(index);
  }
  c.end_object();
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (!seen[i] && spec.fields[i].required) c.fail_missing_field(spec.fields[i].name);
  }
}

void read_positional_form(JsonCursor& c, const RecordSpec& spec, absl::FunctionRef<void(std::size_t)> read_field) {
  c.begin_array(spec.positional_expectation());
  bool ended = false;
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (!ended && c.next_element()) {
      read_field(i);
      continue;
    }
    ended = true;
    if (!spec.fields[i].may_end_before) c.fail_invalid_length(i, spec.positional_expectation());
  }
  c.end_array();
}

}  // namespace

void read_record(JsonCursor& c, const RecordSpec& spec, absl::FunctionRef<void(std::size_t field)> read_field) {
  switch (c.peek()) {
    case Token::Object: read_object_form(c, spec, read_field); return;
    case Token::Array: read_positional_form(c, spec, read_field); return;
    default: c.fail_invalid_type(spec.expectation());
  }
}

std::string read_text(JsonCursor& c) { return c.read_string("a string"); }

std::optional<std::string> read_optional_text(JsonCursor& c) {
  if (c.peek() == Token::Null) {
    c.read_null();
    return std::nullopt;
  }
  return c.read_string("a string");
}

std::vector<std::string> read_text_list(JsonCursor& c) {
  std::vector<std::string> out;
  c.begin_array("a sequence");
  while (c.next_element()) out.push_back(c.read_string("a string"));
  c.end_array();
  return out;
}

std::uint16_t read_port(JsonCursor& c) {
  std::uint64_t v = c.read_u64("u16");
  if (v > 65535) c.fail(fmt::format("invalid value: integer `{}`, expected u16", v));
  return static_cast<std::uint16_t>(v);
}

}  // namespace stackvet::native_rules::record_reader
