// Message list texts, names, ARN parts, property path segments and
// patterns shared by the native rules (helpers.h).
#include "native-rules/src/resource_properties/helpers.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "template-model/src/checks/model_view.h"
#include "template-model/src/conditions/satisfiability.h"
#include "template-model/src/json/writer.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "template-model/src/values/format.h"

namespace stackvet::native_rules::resource_properties {

std::array<std::string, 6> split_arn(std::string_view text) {
  std::array<std::string, 6> parts = {"*", "*", "*", "*", "*", "*"};
  std::size_t count = 0;
  while (count < 5) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) break;
    parts[count++] = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  parts[count] = std::string(text);
  return parts;
}

std::string join_path_segments(std::span<const std::optional<std::string>> segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '.';
    out += segments[i] ? std::string_view(*segments[i]) : std::string_view("*");
  }
  return out;
}

std::string join_path_segments(std::span<const PathSegment> segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '.';
    out += segments[i].literal ? std::string_view(*segments[i].literal) : std::string_view("*");
  }
  return out;
}

bool path_pattern_matches(const PropertyPathPattern& pattern, std::string_view resource_type,
                          std::span<const std::string_view> pieces) {
  if (pattern.resource_type != resource_type || pattern.segments.size() != pieces.size()) return false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const PathSegment& segment = pattern.segments[i];
    if (!segment.is_wildcard() && *segment.literal != pieces[i]) return false;
  }
  return true;
}

const PropertyPathPattern* first_matching_path_pattern(std::span<const PropertyPathPattern> patterns,
                                                       std::string_view resource_type,
                                                       std::span<const std::string_view> pieces) {
  for (const PropertyPathPattern& pattern : patterns) {
    if (path_pattern_matches(pattern, resource_type, pieces)) return &pattern;
  }
  return nullptr;
}

const JsonObject* enum_document_body(const absl::flat_hash_map<std::string, JsonData>& documents,
                                     std::string_view name) {
  auto it = documents.find(absl::string_view(name.data(), name.size()));
  if (it == documents.end()) return nullptr;
  const JsonObject* document = it->second.if_object();
  if (document == nullptr || document->empty()) return nullptr;
  return document->members().front().value.if_object();
}

std::string quote_join_strs(std::span<const std::string_view> texts) {
  return template_model::format::quoted_list(std::vector<std::string_view>(texts.begin(), texts.end()));
}

std::string quote_join_strings(std::span<const std::string> texts) { return quote_join_strs(strings_as_strs(texts)); }

std::vector<std::string> display_to_string(std::span<const JsonData> items) {
  std::vector<std::string> out;
  for (const JsonData& item : items) {
    std::string text;
    if (const std::string* s = item.if_string()) {
      text = *s;
    } else if (item.is_number()) {
      text = template_model::to_json(item);
    } else {
      continue;
    }
    if (text == "traffic-port") continue;
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string_view> collect_str_refs(std::span<const std::optional<std::string>> items) {
  std::vector<std::string_view> out;
  for (const auto& item : items) {
    if (item) out.push_back(*item);
  }
  return out;
}

std::vector<std::string_view> strings_as_strs(std::span<const std::string> items) {
  return std::vector<std::string_view>(items.begin(), items.end());
}

absl::flat_hash_set<std::string_view> text_set_from(std::span<const JsonData> items) {
  absl::flat_hash_set<std::string_view> out;
  for (const JsonData& item : items) {
    if (const std::string* s = item.if_string()) out.insert(*s);
  }
  return out;
}

std::vector<std::string_view> collect_names(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t at = text.find(separator);
    if (at == std::string_view::npos) {
      out.push_back(text);
      return out;
    }
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
}

}  // namespace stackvet::native_rules::resource_properties
