#include "diagnostics/src/bounds.h"

#include <algorithm>

#include <fmt/format.h>

#include "template-model/src/json/writer.h"

namespace stackvet::diagnostics::diagnostic {

namespace {

using template_model::JsonData;

// The start of the text, at a UTF-8 character boundary, and the marker: at
// most `max_bytes` in all. A new string, so a long text's memory is freed.
std::string with_marker(std::string_view text, std::size_t max_bytes, const std::string& marker) {
  std::size_t end = max_bytes > marker.size() ? max_bytes - marker.size() : 0;
  if (end > text.size()) end = text.size();
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out;
  out.reserve(end + marker.size());
  out.append(text.substr(0, end));
  out += marker;
  return out;
}

void cut_with_marker(std::string& text, std::size_t max_bytes, const std::string& marker) {
  text = with_marker(text, max_bytes, marker);
}

// The value cut to its bounds; about the bytes of its compact form afterwards.
std::size_t bound_value(JsonData& value) {
  if (value.is_string()) {
    if (value.as_string().size() <= kMaxContextTextBytes) return value.as_string().size() + 2;
    std::string text = value.as_string();
    cut_text(text, kMaxContextTextBytes);
    value = JsonData(std::move(text));
    return value.as_string().size() + 2;
  }
  if (!value.is_array() && !value.is_object()) return 24;
  std::string compact;
  if (template_model::write_json(compact, value, kMaxContextValueBytes + 1) &&
      compact.size() <= kMaxContextValueBytes) {
    return compact.size();
  }
  // Past the bound: the beginning of its compact form stands for it.
  cut_with_marker(compact, kMaxContextTextBytes,
                  fmt::format("...[truncated from more than {} bytes]", kMaxContextValueBytes));
  value = JsonData(std::move(compact));
  return value.as_string().size() + 2;
}

std::size_t bound_text(std::optional<std::string>& text) {
  if (!text) return 0;
  cut_text(*text, kMaxContextTextBytes);
  return text->size();
}

}  // namespace

void cut_text(std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return;
  cut_with_marker(text, max_bytes, fmt::format("...[truncated from {} bytes]", text.size()));
}

std::string cut_join(std::initializer_list<std::string_view> pieces, std::size_t max_bytes) {
  std::size_t whole = 0;
  for (std::string_view piece : pieces) whole += piece.size();
  std::string out;
  // Enough of the pieces for the kept part (the marker is shorter than 64
  // bytes), then the cut.
  const std::size_t wanted = whole <= max_bytes ? whole : std::min(whole, max_bytes + 64);
  out.reserve(wanted);
  for (std::string_view piece : pieces) {
    if (out.size() >= wanted) break;
    out.append(piece.substr(0, wanted - out.size()));
  }
  if (whole <= max_bytes) return out;
  return with_marker(out, max_bytes, fmt::format("...[truncated from {} bytes]", whole));
}

std::size_t bound_violation_context(ViolationContext& context) {
  std::size_t bytes = 0;
  if (context.actual_value) bytes += bound_value(*context.actual_value);
  bytes += bound_text(context.expected_constraint);
  bytes += bound_text(context.property);
  bytes += bound_text(context.lifecycle);
  bytes += bound_text(context.resolution_source);
  if (context.extra) {
    for (auto& [key, value] : *context.extra) bytes += key.size() + bound_value(value);
  }
  return bytes;
}

}  // namespace stackvet::diagnostics::diagnostic
