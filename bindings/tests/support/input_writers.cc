#include "bindings/tests/support/input_writers.h"

#include "bindings/src/hostlink/lower.h"

namespace stackvet::bindings::hostlink::testing {

using namespace validation_engine;

namespace {

template <typename T, typename F>
void write_list(WireWriter& w, const std::vector<T>& items, F&& write_item) {
  w.count(items.size());
  for (const T& item : items) write_item(item);
}

template <typename E>
void write_enum(WireWriter& w, E value) {
  w.variant(static_cast<std::uint32_t>(value));
}

void write_rule_sources(WireWriter& w, const std::vector<engine::ExternalRuleSource>& sources) {
  write_list(w, sources, [&](const engine::ExternalRuleSource& s) {
    w.text(s.name);
    w.text(s.content);
  });
}

void write_optional_schema_config(WireWriter& w, const std::optional<schema_validator::SchemaValidatorConfig>& c) {
  w.optional(c, [&](const schema_validator::SchemaValidatorConfig& x) { write_schema_validator_config(w, x); });
}

void write_aws_cli_map(WireWriter& w, const aws_cli::AwsCliMap& map) {
  w.count(map.size());
  for (const auto& [key, value] : map) {
    w.text(key);
    write_aws_cli_value(w, value);
  }
}

}  // namespace

void write_rule_filter_config(WireWriter& w, const rules::filter::RuleFilterConfig& c) {
  using namespace rules::filter;
  write_text_list(w, c.ids);
  write_text_list(w, c.categories);
  write_list(w, c.id_ranges, [&](const IdRange& r) {
    w.text(r.prefix);
    w.u32(r.start);
    w.u32(r.end);
  });
  write_text_list(w, c.id_patterns);
  write_list(w, c.resource_ids, [&](const ResourceIdFilter& f) {
    write_optional_text(w, f.rule_id);
    w.text(f.resource_id);
  });
  write_list(w, c.logical_ids, [&](const LogicalIdFilter& f) {
    write_optional_text(w, f.rule_id);
    w.text(f.logical_id);
    w.optional(f.entity_type, [&](rules::EntityType t) { write_enum(w, t); });
  });
  write_list(w, c.resource_types, [&](const ResourceTypeFilter& f) {
    write_optional_text(w, f.rule_id);
    w.text(f.resource_type);
  });
  write_list(w, c.services, [&](const ServiceFilter& f) {
    write_optional_text(w, f.rule_id);
    w.text(f.service);
  });
}

void write_validate_config(WireWriter& w, const ValidateConfig& c) {
  write_rule_filter_config(w, c.include);
  write_rule_filter_config(w, c.exclude);
  w.optional(c.detail_level, [&](auto v) { write_enum(w, v); });
  w.optional(c.severity_level, [&](auto v) { write_enum(w, v); });
  w.count(c.parameter_overrides.size());
  for (const auto& [key, value] : c.parameter_overrides) {
    w.text(key);
    w.text(value);
  }
  const auto& p = c.pseudo_parameter_overrides;
  for (const auto* field : {&p.account_id, &p.notification_arns, &p.partition, &p.region, &p.stack_id,
                            &p.stack_name, &p.url_suffix})
    write_optional_text(w, *field);
  w.optional(c.strict, [&](bool b) { w.boolean(b); });
  w.optional(c.disable_builtin_rules, [&](bool b) { w.boolean(b); });
}

void write_engine_config(WireWriter& w, const engine::EngineConfig& c) {
  write_rule_sources(w, c.custom_rules);
  write_rule_sources(w, c.guard_rules);
  write_optional_schema_config(w, c.schema_validator_config);
}

void write_composite_engine_config(WireWriter& w, const engine::CompositeEngineConfig& c) {
  write_rule_sources(w, c.rego_rules);
  write_rule_sources(w, c.cel_rules);
  write_rule_sources(w, c.guard_rules);
  write_optional_schema_config(w, c.schema_validator_config);
}

void write_schema_validator_config(WireWriter& w, const schema_validator::SchemaValidatorConfig& c) {
  write_list(w, c.additional_schemas, [&](const data_source::AdditionalSchemaSource& s) {
    write_optional_text(w, s.type_name);
    w.text(s.schema);
  });
}

void write_aws_cli_value(WireWriter& w, const aws_cli::AwsCliValue& v) {
  using namespace aws_cli;
  w.variant(static_cast<std::uint32_t>(v.value.index()));
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, bool>) w.boolean(x);
        else if constexpr (std::is_same_v<X, std::int64_t>) w.i64(x);
        else if constexpr (std::is_same_v<X, std::uint64_t>) w.u64(x);
        else if constexpr (std::is_same_v<X, double>) w.f64(x);
        else if constexpr (std::is_same_v<X, std::string>) w.text(x);
        else if constexpr (std::is_same_v<X, AwsCliBytes>) w.bytes(x.bytes);
        else if constexpr (std::is_same_v<X, AwsCliArray>) write_list(w, x.items, [&](const AwsCliValue& i) { write_aws_cli_value(w, i); });
        else if constexpr (std::is_same_v<X, AwsCliObject>) write_aws_cli_map(w, x.entries);
        else if constexpr (std::is_same_v<X, AwsCliUnsupported>) w.text(x.type_name);
      },
      v.value);
}

void write_aws_cli_command_context(WireWriter& w, const aws_cli::AwsCliCommandContext& c) {
  w.text(c.service_name);
  w.text(c.operation_name);
  write_aws_cli_map(w, c.parameters);
  write_optional_text(w, c.service_prefix);
  write_optional_text(w, c.http_method);
  w.optional(c.is_read_only, [&](bool b) { w.boolean(b); });
}

std::vector<std::uint8_t> bytes_of(const WireWriter& w) { return {w.data(), w.data() + w.size()}; }

}  // namespace stackvet::bindings::hostlink::testing
