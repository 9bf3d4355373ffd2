// The finding constructors: a RuleOutput object per violation, located with
// the same model query (property_span) that the rule output reader uses to
// check it.
#include "rego-engine/src/builtins/families.h"

namespace stackvet::rego_engine::builtins {

using template_model::JsonArray;
using template_model::JsonObject;
using template_model::SourceSpan;

namespace {

// The members every constructor writes; the span's coordinates only when a
// position was recorded.
JsonObject base_output(std::string_view rule_id, std::string_view severity, std::string_view resource,
                       std::string_view path, std::string_view message) {
  JsonObject o;
  o.append("rule_id", rule_id);
  o.append("severity", severity);
  o.append("message", message);
  o.append("resource_id", resource);
  o.append("resource_path", path);
  return o;
}

void add_span(JsonObject& o, const SourceSpan& span) {
  if (span.is_unset()) return;
  o.append("start_line", static_cast<unsigned long long>(span.start_line));
  o.append("start_column", static_cast<unsigned long long>(span.start_column));
  o.append("end_line", static_cast<unsigned long long>(span.end_line));
  o.append("end_column", static_cast<unsigned long long>(span.end_column));
}

JsonData text_or_null(std::string_view text) { return text.empty() ? JsonData(nullptr) : JsonData(text); }

// One related location per element that names a resource.
JsonArray related_locations(const JsonData& related, const Run& run) {
  JsonArray out;
  const JsonArray* elements = related.if_array();
  if (!elements) return out;
  for (const JsonData& element : *elements) {
    const std::string* resource = element.get("resource") ? element.get("resource")->if_string() : nullptr;
    if (!element.is_object() || !resource) continue;
    const JsonData* path = element.get("path");
    const JsonData* message = element.get("message");
    std::string_view path_text = path && path->is_string() ? std::string_view(path->as_string()) : "";
    std::string_view message_text = message && message->is_string() ? std::string_view(message->as_string()) : "";
    SourceSpan span = run.queries().property_span(*resource, path_text);
    const auto* target = run.m().resource(*resource);
    JsonObject location;
    location.append("start_line", static_cast<unsigned long long>(span.start_line));
    location.append("start_column", static_cast<unsigned long long>(span.start_column));
    location.append("end_line", static_cast<unsigned long long>(span.end_line));
    location.append("end_column", static_cast<unsigned long long>(span.end_column));
    location.append("message", message_text);
    location.append("resource_id", *resource);
    location.append("resource_type", target ? std::string_view(target->resource_type) : std::string_view());
    out.push_back(std::move(location));
  }
  return out;
}

}  // namespace

namespace family {

BuiltinResult make_diag(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(rule_id, args[0]);
  SV_TRY_STRING(severity, args[1]);
  SV_TRY_STRING(resource, args[2]);
  SV_TRY_STRING(message, args[3]);
  JsonObject o = base_output(rule_id, severity, resource, "", message);
  if (!resource.empty()) add_span(o, run->queries().property_span(resource, ""));
  return json_result(o);
}

BuiltinResult make_diag_at(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(rule_id, args[0]);
  SV_TRY_STRING(severity, args[1]);
  SV_TRY_STRING(resource, args[2]);
  SV_TRY_STRING(path, args[3]);
  SV_TRY_STRING(message, args[4]);
  JsonObject o = base_output(rule_id, severity, resource, path, message);
  add_span(o, run->queries().property_span(resource, path));
  return json_result(o);
}

BuiltinResult make_diag_at_source(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(rule_id, args[0]);
  SV_TRY_STRING(severity, args[1]);
  SV_TRY_STRING(resource, args[2]);
  SV_TRY_STRING(path, args[3]);
  SV_TRY_STRING(source_path, args[4]);
  SV_TRY_STRING(message, args[5]);
  JsonObject o = base_output(rule_id, severity, resource, path, message);
  o.append("source_path", source_path);
  add_span(o, run->queries().property_span(resource, source_path));
  return json_result(o);
}

BuiltinResult make_diag_full(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(rule_id, args[0]);
  SV_TRY_STRING(severity, args[1]);
  SV_TRY_STRING(resource, args[2]);
  SV_TRY_STRING(path, args[3]);
  SV_TRY_STRING(message, args[4]);
  SV_TRY_STRING(suggested_fix, args[5]);
  SV_TRY_STRING(documentation_url, args[6]);
  JsonObject o = base_output(rule_id, severity, resource, path, message);
  o.append("suggested_fix", text_or_null(suggested_fix));
  o.append("documentation_url", text_or_null(documentation_url));
  add_span(o, run->queries().property_span(resource, path));
  return json_result(o);
}

BuiltinResult make_diag_related(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(rule_id, args[0]);
  SV_TRY_STRING(severity, args[1]);
  SV_TRY_STRING(resource, args[2]);
  SV_TRY_STRING(path, args[3]);
  SV_TRY_STRING(message, args[4]);
  SV_TRY_JSON(related, args[5]);
  JsonObject o = base_output(rule_id, severity, resource, path, message);
  o.append("related_locations", related_locations(related, *run));
  add_span(o, run->queries().property_span(resource, path));
  return json_result(o);
}

BuiltinResult make_diag_conditional(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(rule_id, args[0]);
  SV_TRY_STRING(severity, args[1]);
  SV_TRY_STRING(resource, args[2]);
  SV_TRY_STRING(path, args[3]);
  SV_TRY_STRING(message, args[4]);
  SV_TRY_JSON(scenario, args[5]);
  JsonObject o = base_output(rule_id, severity, resource, path, message);
  o.append("condition_scenario", scenario);
  add_span(o, run->queries().property_span(resource, path));
  return json_result(o);
}

}  // namespace family
}  // namespace stackvet::rego_engine::builtins
