#include "rego-engine/src/record_reader.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "diagnostics/src/builder.h"
#include "rego-engine/src/builtins/convert.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "template-model/src/values/path.h"
#include "validation-engine/src/engine/model_lookups.h"
#include "validation-engine/src/engine/rule_output.h"

namespace stackvet::rego_engine {

using diagnostics::builder::DiagnosticBuilder;
using diagnostics::diagnostic::Entity;
using diagnostics::diagnostic::Finding;
using lang::rego::Value;
using template_model::SourceSpan;
using template_model::model::SemanticModel;

namespace {

// The members read, by position in kMemberNames.
enum class Member : std::uint8_t {
  RuleId,
  Message,
  RelatedLocations,
  ConditionScenario,
  StartLine,
  StartColumn,
  EndLine,
  EndColumn,
  ResourceId,
  ResourcePath,
  SourcePath,
  SuggestedFix,
  DocumentationUrl,
};
constexpr std::string_view kMemberNames[] = {
    "rule_id",    "message",     "related_locations", "condition_scenario", "start_line",    "start_column",
    "end_line",   "end_column",  "resource_id",       "resource_path",      "source_path",   "suggested_fix",
    "documentation_url"};
constexpr std::size_t kMemberCount = std::size(kMemberNames);

// The member keys as the finding constructors make them (sharing their
// text, so a key at its usual position is found by one comparison), and per
// thread the position each was last found at: the records of one package
// mostly have the same members.
const Value& member_key(Member m) {
  static const std::array<Value, kMemberCount> keys = [] {
    std::array<Value, kMemberCount> out;
    for (std::size_t i = 0; i < kMemberCount; ++i) out[i] = builtins::record_key(kMemberNames[i]);
    return out;
  }();
  return keys[static_cast<std::size_t>(m)];
}

const Value* member(const Value& record, Member m) {
  thread_local std::array<std::uint32_t, kMemberCount> hints{};
  return record.get(member_key(m), hints[static_cast<std::size_t>(m)]);
}

// A text whose first character is printable ASCII other than a space is not
// blank; anything else is left to the JSON reader's Unicode test.
bool plainly_not_blank(const std::string& text) {
  return !text.empty() && static_cast<unsigned char>(text[0]) > 0x20 && static_cast<unsigned char>(text[0]) < 0x7f;
}

// A member read as the JSON reader's non_empty_string.
const std::string* non_empty_string(const Value& record, Member name) {
  const Value* v = member(record, name);
  if (v == nullptr || !v->is_string() || v->str().empty()) return nullptr;
  return &v->str();
}

// A span coordinate: true with nothing when absent or null, true with the
// value when an integer in [0, 2^32), false otherwise (an error there).
bool coordinate(const Value& record, Member name, std::optional<std::uint32_t>& out) {
  const Value* v = member(record, name);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_int() || v->int_value() < 0 || v->int_value() >= (std::int64_t{1} << 32)) return false;
  out = static_cast<std::uint32_t>(v->int_value());
  return true;
}

}  // namespace

bool read_builtin_record(const Value& record, const SemanticModel& model, std::vector<Finding>& findings) {
  if (!record.is_object()) return false;
  // A name that is not a string has a JSON text of its own, which could
  // repeat another member's name there.
  for (const auto& [key, value] : record.entries()) {
    if (!key.is_string()) return false;
  }
  const Value* rule_value = member(record, Member::RuleId);
  if (rule_value == nullptr || !rule_value->is_string() || !plainly_not_blank(rule_value->str())) return false;
  const std::string& rule_id = rule_value->str();
  const Value* message_value = member(record, Member::Message);
  if (message_value == nullptr || !message_value->is_string() || !plainly_not_blank(message_value->str()))
    return false;
  const std::string& message = message_value->str();

  if (const Value* v = member(record, Member::RelatedLocations); v != nullptr && (v->is_array() || v->is_set()))
    return false;
  if (const Value* v = member(record, Member::ConditionScenario); v != nullptr && v->is_object()) return false;

  std::optional<std::uint32_t> coords[4];
  constexpr Member kCoordinates[4] = {Member::StartLine, Member::StartColumn, Member::EndLine, Member::EndColumn};
  for (int i = 0; i < 4; ++i) {
    if (!coordinate(record, kCoordinates[i], coords[i])) return false;
  }
  const auto& [start_line, start_column, end_line, end_column] = coords;
  if (start_line ? (!start_column || end_line.has_value() != end_column.has_value())
                 : (start_column || end_line || end_column))
    return false;

  std::optional<Entity> entity;
  if (const std::string* id = non_empty_string(record, Member::ResourceId))
    entity = validation_engine::engine::resource_entity(model, *id);
  const std::string* property_path = non_empty_string(record, Member::ResourcePath);

  const std::string* source_path = nullptr;
  if (const Value* sp = member(record, Member::SourcePath); sp != nullptr && !sp->is_null()) {
    if (!sp->is_string() || sp->str().empty() || !entity || property_path == nullptr) return false;
    source_path = &sp->str();
    std::optional<std::string> stripped = template_model::path::strip_if_branches(*source_path);
    if (!stripped || *stripped != *property_path) return false;
  }

  // The model-derived span, as the JSON reader finds it.
  const SourceSpan span =
      validation_engine::engine::record_span(model, rule_id, entity, source_path, property_path);
  if (start_line) {
    if (span.is_unset()) return false;
    const bool has_end = end_line.has_value();
    if (*start_line != span.start_line || *start_column != span.start_column ||
        (has_end && (*end_line != span.end_line || *end_column != span.end_column)))
      return false;
  }

  DiagnosticBuilder b(rule_id, message);
  if (const Value* v = member(record, Member::SuggestedFix); v != nullptr && v->is_string()) b.suggested_fix = v->str();
  if (!span.is_unset()) b.span = span;
  Finding f = std::move(b).build();
  f.entity = std::move(entity);
  if (property_path != nullptr) f.property_path = *property_path;
  if (const Value* v = member(record, Member::DocumentationUrl); v != nullptr && v->is_string())
    f.documentation_url = v->str();
  findings.push_back(std::move(f));
  return true;
}

}  // namespace stackvet::rego_engine
