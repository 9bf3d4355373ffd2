#include "schema-validator/src/validate/violation_context.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "diagnostics/src/bounds.h"
#include "schema-validator/src/validate/findings.h"
#include "schema-validator/src/validate/scalar_checks.h"
#include "schema-validator/src/validate/scenarios.h"
#include "schema-validator/src/validate/value_check.h"

namespace stackvet::schema_validator::validate {

namespace {

using diagnostics::diagnostic::ViolationContext;

ViolationContext& context_of(Finding& f) {
  if (!f.context) f.context.emplace();
  return *f.context;
}

void put_extra(Finding& f, std::string key, JsonData value) {
  ViolationContext& c = context_of(f);
  if (!c.extra) c.extra.emplace();
  (*c.extra)[std::move(key)] = std::move(value);
}

JsonData bound_value(double d) { return std::isfinite(d) ? JsonData(d) : JsonData(); }

// The schema declared at the finding's path: the top-level properties first,
// then those of the oneOf, anyOf and allOf branches and of the conditional
// branches.
std::optional<PropSchema> property_schema(const CompiledSchema& schema, std::string_view path) {
  if (auto found = lookup_property_schema(path, schema.properties, schema.definitions)) return found;
  for (const auto* list : {&schema.one_of, &schema.any_of, &schema.all_of}) {
    for (const PropSchema& branch : *list) {
      if (auto found = lookup_property_schema(path, branch.properties, schema.definitions)) return found;
    }
  }
  for (const IfThenElse& entry : schema.if_then_else) {
    if (entry.then_schema) {
      if (auto found = lookup_property_schema(path, entry.then_schema->properties, schema.definitions)) return found;
    }
    if (entry.else_schema) {
      if (auto found = lookup_property_schema(path, entry.else_schema->properties, schema.definitions)) return found;
    }
  }
  return std::nullopt;
}

void attach(Finding& f, const CheckContext& cx, std::string_view logical_id, const CompiledSchema& schema) {
  if (!f.documentation_url) {
    if (schema.documentation_url) {
      f.documentation_url = *schema.documentation_url;
    } else if (schema.source_url) {
      f.documentation_url = *schema.source_url;
    }
  }
  const std::string full_path = f.property_path.value_or("");
  if (auto origin = describe_value_origin(cx, logical_id, full_path)) {
    ViolationContext& c = context_of(f);
    if (!c.resolution_source) c.resolution_source = std::move(*origin);
  }
  std::string_view path = full_path;
  if (path.starts_with("Properties.")) path.remove_prefix(11);
  const std::string_view rule = f.rule_id;

  if (rule == "F3002") {
    JsonArray names;
    for (const auto& [name, property] : schema.properties) names.emplace_back(name.str());
    std::sort(names.begin(), names.end(), [](const JsonData& a, const JsonData& b) { return a.as_string() < b.as_string(); });
    put_extra(f, "allowed_properties", std::move(names));
    return;
  }
  if (rule == "W9009") {
    context_of(f).lifecycle = "deprecated";
    return;
  }
  if (rule == "W9054") {
    context_of(f).lifecycle = "write-only";
    return;
  }
  if (rule == "I9001") {
    ViolationContext& c = context_of(f);
    if (contains_name(schema.create_only_properties, path)) {
      c.lifecycle = "create-only";
    } else if (contains_name(schema.conditional_create_only_properties, path)) {
      c.lifecycle = "conditional-create-only";
    } else {
      c.lifecycle.reset();
    }
    if (schema.replacement_strategy) put_extra(f, "replacement_strategy", *schema.replacement_strategy);
    return;
  }
  if (rule != "F3012" && rule != "F3030" && rule != "W3030" && rule != "F3031" && rule != "F3034" && rule != "F3033" &&
      rule != "F3032") {
    return;
  }
  const std::optional<PropSchema> found = property_schema(schema, path);
  if (!found) return;
  const PropSchema& p = *found;
  if (rule == "F3012") {
    if (p.type) context_of(f).expected_constraint = std::string(store::primary_type(*p.type).value_or("unknown"));
  } else if (rule == "F3030" || rule == "W3030") {
    const auto& values = !p.enum_values.empty() ? p.enum_values.vector() : p.enum_case_insensitive.vector();
    if (!values.empty()) put_extra(f, "allowed_values", JsonArray(values.begin(), values.end()));
  } else if (rule == "F3031") {
    if (p.pattern) {
      context_of(f).expected_constraint = p.pattern->str();
    } else if (p.format) {
      context_of(f).expected_constraint = p.format->str();
    }
  } else if (rule == "F3034") {
    context_of(f);
    if (p.minimum) put_extra(f, "minimum", bound_value(*p.minimum));
    if (p.maximum) put_extra(f, "maximum", bound_value(*p.maximum));
    if (p.exclusive_minimum) put_extra(f, "exclusive_minimum", bound_value(*p.exclusive_minimum));
    if (p.exclusive_maximum) put_extra(f, "exclusive_maximum", bound_value(*p.exclusive_maximum));
  } else if (rule == "F3033") {
    context_of(f);
    if (p.min_length) put_extra(f, "min_length", JsonData(*p.min_length));
    if (p.max_length) put_extra(f, "max_length", JsonData(*p.max_length));
  } else if (rule == "F3032") {
    context_of(f);
    if (p.min_items) put_extra(f, "min_items", JsonData(*p.min_items));
    if (p.max_items) put_extra(f, "max_items", JsonData(*p.max_items));
  }
}

}  // namespace

void violation_context_for_findings(Findings& findings, const store::SchemaStore& store,
                                    const std::shared_ptr<const SemanticModel>& model) {
  const template_model::model::ModelQueries& queries = model->queries();
  CheckContext cx(store, *model, queries, std::nullopt);
  violation_context_for_findings(findings, cx);
}

void violation_context_for_findings(Findings& findings, const CheckContext& cx) {
  clear_condition_scenario();
  for (Finding& f : findings) {
    if (f.phase != diagnostics::phase::Phase::Schema) continue;
    auto logical_id = f.resource_logical_id();
    if (!logical_id) continue;
    const auto* resource = cx.model.resource(*logical_id);
    if (resource == nullptr) continue;
    const CompiledSchema* schema = cx.store.schema(resource->resource_type);
    if (schema == nullptr) continue;
    const std::string id(*logical_id);
    attach(f, cx, id, *schema);
    if (f.context) diagnostics::diagnostic::bound_violation_context(*f.context);
  }
  flush_pending_budgets(cx);
}

}  // namespace stackvet::schema_validator::validate
