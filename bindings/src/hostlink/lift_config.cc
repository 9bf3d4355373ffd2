#include "bindings/src/hostlink/lift.h"

#include "bindings/src/hostlink/lift_internal.h"

namespace stackvet::bindings::hostlink {

using detail::lift_whole;
using detail::read_optional_text;
using rules::EntityType;
using rules::filter::RuleFilterConfig;
using rules::severity::Severity;
using validation_engine::engine::CompositeEngineConfig;
using validation_engine::engine::EngineConfig;
using validation_engine::engine::ExternalRuleSource;
using DetailLevel = diagnostics::detail_level::DetailLevel;

namespace {

DetailLevel read_detail_level(WireReader& r) { return static_cast<DetailLevel>(r.variant("DetailLevel", 2)); }
Severity read_severity(WireReader& r) { return static_cast<Severity>(r.variant("Severity", 5)); }
EntityType read_entity_type(WireReader& r) { return static_cast<EntityType>(r.variant("EntityType", 10)); }

template_model::model::PseudoParameterOverrides read_pseudo_parameter_overrides(WireReader& r) {
  template_model::model::PseudoParameterOverrides p;
  p.account_id = read_optional_text(r);
  p.notification_arns = read_optional_text(r);
  p.partition = read_optional_text(r);
  p.region = read_optional_text(r);
  p.stack_id = read_optional_text(r);
  p.stack_name = read_optional_text(r);
  p.url_suffix = read_optional_text(r);
  return p;
}

std::map<std::string, std::string> read_text_map(WireReader& r) {
  std::map<std::string, std::string> map;
  std::size_t n = r.count();
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    std::string key = r.text();
    std::string value = r.text();
    if (r.ok()) map.insert_or_assign(std::move(key), std::move(value));
  }
  return map;
}

ValidateConfig read_validate_config(WireReader& r) {
  ValidateConfig c;
  c.include = lift_rule_filter_config(r);
  c.exclude = lift_rule_filter_config(r);
  c.detail_level = r.optional([&] { return read_detail_level(r); });
  c.severity_level = r.optional([&] { return read_severity(r); });
  c.parameter_overrides = read_text_map(r);
  c.pseudo_parameter_overrides = read_pseudo_parameter_overrides(r);
  c.strict = r.optional([&] { return r.boolean(); });
  c.disable_builtin_rules = r.optional([&] { return r.boolean(); });
  return c;
}

std::optional<schema_validator::SchemaValidatorConfig> read_optional_schema_config(WireReader& r) {
  return r.optional([&] { return lift_schema_validator_config(r); });
}

}  // namespace

std::vector<std::string> lift_text_list(WireReader& r) {
  return r.list([&] { return r.text(); });
}

RuleFilterConfig lift_rule_filter_config(WireReader& r) {
  using namespace rules::filter;
  RuleFilterConfig c;
  c.ids = lift_text_list(r);
  c.categories = lift_text_list(r);
  c.id_ranges = r.list([&] {
    IdRange range;
    range.prefix = r.text();
    range.start = r.u32();
    range.end = r.u32();
    return range;
  });
  c.id_patterns = lift_text_list(r);
  c.resource_ids = r.list([&] {
    ResourceIdFilter f;
    f.rule_id = read_optional_text(r);
    f.resource_id = r.text();
    return f;
  });
  c.logical_ids = r.list([&] {
    LogicalIdFilter f;
    f.rule_id = read_optional_text(r);
    f.logical_id = r.text();
    f.entity_type = r.optional([&] { return read_entity_type(r); });
    return f;
  });
  c.resource_types = r.list([&] {
    ResourceTypeFilter f;
    f.rule_id = read_optional_text(r);
    f.resource_type = r.text();
    return f;
  });
  c.services = r.list([&] {
    ServiceFilter f;
    f.rule_id = read_optional_text(r);
    f.service = r.text();
    return f;
  });
  return c;
}

std::vector<ExternalRuleSource> lift_rule_sources(WireReader& r) {
  return r.list([&] {
    ExternalRuleSource s;
    s.name = r.text();
    s.content = r.text();
    return s;
  });
}

schema_validator::SchemaValidatorConfig lift_schema_validator_config(WireReader& r) {
  schema_validator::SchemaValidatorConfig c;
  c.additional_schemas = r.list([&] {
    data_source::AdditionalSchemaSource s;
    s.type_name = read_optional_text(r);
    s.schema = r.text();
    return s;
  });
  return c;
}

Result<ValidateConfig, LiftError> lift_validate_config(Bytes bytes) { return lift_whole(bytes, read_validate_config); }

Result<EngineConfig, LiftError> lift_engine_config(Bytes bytes) {
  return lift_whole(bytes, [](WireReader& r) {
    EngineConfig c;
    c.custom_rules = lift_rule_sources(r);
    c.guard_rules = lift_rule_sources(r);
    c.schema_validator_config = read_optional_schema_config(r);
    return c;
  });
}

Result<CompositeEngineConfig, LiftError> lift_composite_engine_config(Bytes bytes) {
  return lift_whole(bytes, [](WireReader& r) {
    CompositeEngineConfig c;
    c.rego_rules = lift_rule_sources(r);
    c.cel_rules = lift_rule_sources(r);
    c.guard_rules = lift_rule_sources(r);
    c.schema_validator_config = read_optional_schema_config(r);
    return c;
  });
}

Result<schema_validator::SchemaValidatorConfig, LiftError> lift_schema_validator_config(Bytes bytes) {
  return lift_whole(bytes, [](WireReader& r) { return lift_schema_validator_config(r); });
}

Result<std::string, LiftError> lift_bytes(Bytes bytes) {
  return lift_whole(bytes, [](WireReader& r) { return r.bytes(); });
}

Result<std::string, LiftError> lift_text_argument(Bytes bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto bad = check_utf8(text)) return Err{LiftError{std::move(*bad)}};
  return std::string(text);
}

Result<std::optional<std::string>, LiftError> lift_optional_text_argument(Bytes bytes) {
  return lift_whole(bytes, read_optional_text);
}

validation_engine::engine::ValidationOptions to_validation_options(const ValidateConfig& config) {
  validation_engine::engine::ValidationOptions options;
  options.filters = rules::filter::RuleFilterSet(config.include, config.exclude);
  options.pseudo_parameter_overrides = config.pseudo_parameter_overrides;
  options.parameter_overrides = config.parameter_overrides;
  options.detail_level = config.detail_level.value_or(DetailLevel::Detailed);
  options.severity_level = config.severity_level.value_or(Severity::Info);
  options.strict = config.strict.value_or(false);
  options.disable_builtin_rules = config.disable_builtin_rules.value_or(false);
  return options;
}

}  // namespace stackvet::bindings::hostlink
