// The finding constructors: a RuleOutput object per violation, located with
// the same model query (property_span) that the rule output reader uses to
// check it.
#include "rego-engine/src/builtins/families.h"

namespace stackvet::rego_engine::builtins {

using template_model::JsonArray;
using template_model::JsonObject;
using template_model::SourceSpan;

namespace {

// A violation record built as the interpreter's object: the members that a
// JSON record of the same content reads back as (texts as strings, span
// coordinates as integers, an empty optional text as null), ordered by key
// when it is made.
class Record {
 public:
  // `text` is a string value (an argument of the constructor, shared as it is).
  void text(std::string_view key, const Value& text) { add(key, text); }
  void text_or_null(std::string_view key, const Value& text) { add(key, text.str().empty() ? Value::null() : text); }
  void number(std::string_view key, std::uint32_t n) { add(key, Value::integer(n)); }
  void add(std::string_view key, Value value) { entries_.emplace_back(record_key(key), std::move(value)); }
  Value done() { return Value::object(std::move(entries_)); }

 private:
  lang::rego::ObjectEntries entries_;
};

// The members every constructor writes, from string values.
Record base_output(const Value& rule_id, const Value& severity, const Value& resource, const Value& path,
                   const Value& message) {
  Record o;
  o.text("rule_id", rule_id);
  o.text("severity", severity);
  o.text("message", message);
  o.text("resource_id", resource);
  o.text("resource_path", path);
  return o;
}

// The span's coordinates, only when a position was recorded.
void add_span(Record& o, const SourceSpan& span) {
  if (span.is_unset()) return;
  o.number("start_line", span.start_line);
  o.number("start_column", span.start_column);
  o.number("end_line", span.end_line);
  o.number("end_column", span.end_column);
}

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

// Whether the first `n` arguments are strings (the constructors' texts).
bool strings(const Args& args, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!args[i].is_string()) return false;
  }
  return true;
}

}  // namespace

namespace family {

BuiltinResult make_diag(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  if (!strings(args, 4)) return Err{std::string("not a string")};
  Record o = base_output(args[0], args[1], args[2], Value::string(std::string()), args[3]);
  if (!args[2].str().empty()) add_span(o, run->queries().property_span(args[2].str(), ""));
  return o.done();
}

BuiltinResult make_diag_at(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  if (!strings(args, 5)) return Err{std::string("not a string")};
  Record o = base_output(args[0], args[1], args[2], args[3], args[4]);
  add_span(o, run->queries().property_span(args[2].str(), args[3].str()));
  return o.done();
}

BuiltinResult make_diag_at_source(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  if (!strings(args, 6)) return Err{std::string("not a string")};
  Record o = base_output(args[0], args[1], args[2], args[3], args[5]);
  o.text("source_path", args[4]);
  add_span(o, run->queries().property_span(args[2].str(), args[4].str()));
  return o.done();
}

BuiltinResult make_diag_full(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  if (!strings(args, 7)) return Err{std::string("not a string")};
  Record o = base_output(args[0], args[1], args[2], args[3], args[4]);
  o.text_or_null("suggested_fix", args[5]);
  o.text_or_null("documentation_url", args[6]);
  add_span(o, run->queries().property_span(args[2].str(), args[3].str()));
  return o.done();
}

BuiltinResult make_diag_related(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  if (!strings(args, 5)) return Err{std::string("not a string")};
  SV_TRY_JSON(related, args[5]);
  Record o = base_output(args[0], args[1], args[2], args[3], args[4]);
  o.add("related_locations", json_to_rego_value(JsonData(related_locations(related, *run))));
  add_span(o, run->queries().property_span(args[2].str(), args[3].str()));
  return o.done();
}

BuiltinResult make_diag_conditional(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  if (!strings(args, 5)) return Err{std::string("not a string")};
  SV_TRY_JSON(scenario, args[5]);
  Record o = base_output(args[0], args[1], args[2], args[3], args[4]);
  o.add("condition_scenario", json_to_rego_value(scenario));
  add_span(o, run->queries().property_span(args[2].str(), args[3].str()));
  return o.done();
}

}  // namespace family
}  // namespace stackvet::rego_engine::builtins
