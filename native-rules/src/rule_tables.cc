#include "native-rules/src/rule_tables.h"

#include <algorithm>
#include <optional>

#include "data-source/src/embedded_data.h"
#include "fmt/format.h"
#include "re2/re2.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/values/pattern.h"

namespace stackvet::native_rules {

namespace {

EngineError fail(std::string text) { return EngineError::message(std::move(text)); }

TextSet to_set(const TextList& list) {
  TextSet out;
  for (const std::string& s : list) out.insert(s);
  return out;
}

// A reading failure becomes the step's parse message.
template <typename T>
Result<T, EngineError> parsed(Result<T, std::string> r, std::string_view parse_message) {
  if (!r.ok()) return Err{fail(fmt::format(fmt::runtime(parse_message), r.error()))};
  return std::move(r).value();
}

using InstanceTypeEnums = absl::flat_hash_map<std::string, template_model::JsonData>;

// The instance-type enumeration documents, each a non-empty object of
// non-empty objects; the first faulty document in list order is reported.
Result<InstanceTypeEnums, std::string> read_instance_type_enums(const std::vector<InstanceTypeEnumDocument>& docs) {
  InstanceTypeEnums out;
  for (const InstanceTypeEnumDocument& doc : docs) {
    auto value = template_model::json_reader::parse_json(doc.text);
    if (!value.ok()) {
      return Err{fmt::format("Failed to parse embedded enum data '{}': {}", doc.name, value.error().to_string())};
    }
    const template_model::JsonObject* object = value->if_object();
    if (object == nullptr) return Err{fmt::format("Embedded enum data '{}' must be an object", doc.name)};
    if (object->empty()) return Err{fmt::format("Embedded enum data '{}' must not be empty", doc.name)};
    for (const auto& member : *object) {
      const template_model::JsonObject* data = member.value.if_object();
      if (data == nullptr || data->empty()) {
        return Err{fmt::format("Embedded enum data '{}' must contain a nonempty data object", doc.name)};
      }
    }
    out.insert_or_assign(std::string(doc.name), std::move(value).value());
  }
  return out;
}

// The fault of one IAM action entry, if any.
std::optional<std::string> iam_entry_fault(const std::string& action, const TextList& patterns) {
  if (action.empty()) return std::string("Embedded IAM action name must not be empty");
  if (patterns.empty()) return fmt::format("Embedded IAM action '{}' must have at least one resource pattern", action);
  for (const std::string& p : patterns) {
    if (p.empty()) return fmt::format("Embedded IAM action '{}' contains an empty resource pattern", action);
  }
  return std::nullopt;
}

// The IAM action patterns. Of several faulty entries the one first in
// action-name order is reported, so that the message does not depend on
// hashing (the entries are compared only when one is faulty).
Result<TextListMap, std::string> read_iam_patterns(std::string_view text) {
  auto r = read_iam_action_resource_patterns(text);
  if (!r.ok()) return Err{fmt::format("Failed to parse embedded iam_action_resource_patterns data: {}", r.error())};
  TextListMap& patterns = r->iam_action_resource_patterns;
  if (patterns.empty()) return Err{std::string("Embedded iam_action_resource_patterns data must not be empty")};
  const std::string* first_faulty = nullptr;
  std::string fault;
  for (const auto& [action, list] : patterns) {
    if (first_faulty != nullptr && !(action < *first_faulty)) continue;
    if (auto f = iam_entry_fault(action, list)) {
      first_faulty = &action;
      fault = std::move(*f);
    }
  }
  if (first_faulty != nullptr) return Err{std::move(fault)};
  return std::move(patterns);
}

}  // namespace

RuleTableSources RuleTableSources::embedded() {
  RuleTableSources s;
  s.known_resource_types = data_source::known_resource_types;
  s.stateful_resource_types = data_source::stateful_resource_types;
  s.retention_period_requirements = data_source::retention_period_requirements;
  s.primary_identifiers = data_source::primary_identifiers;
  s.codepipeline_action_artifact_counts = data_source::codepipeline_action_artifact_counts;
  s.deprecated_resource_types = data_source::deprecated_resource_types;
  s.sensitive_ports = data_source::sensitive_ports;
  s.secretsmanager_arn_fields = data_source::secretsmanager_arn_fields;
  s.rule_data = data_source::rule_data;
  s.rule_tables = data_source::rule_tables;
  s.iam_action_resource_patterns = data_source::iam_action_resource_patterns;
  s.instance_type_enums = [] {
    auto entries = INSTANCE_TYPE_ENUM_DOCUMENTS.entries();
    return std::vector<InstanceTypeEnumDocument>(entries.begin(), entries.end());
  };
  s.getatt_data = []() -> Result<std::shared_ptr<const GetattData>, std::string> {
    auto r = schema_validator::store::getatt_data();
    if (!r.ok()) return Err{r.error().display()};
    return std::move(r).value();
  };
  return s;
}

Result<std::string, EngineError> check_fargate_log_drivers(const TextList& drivers) {
  switch (drivers.size()) {
    case 0: return Err{fail("Embedded Fargate supported log drivers must not be empty")};
    case 1: return fmt::format("Use '{}'", drivers[0]);
    case 2: return fmt::format("Use '{}' or '{}'", drivers[0], drivers[1]);
    default: {
      std::string head;
      for (std::size_t i = 0; i + 1 < drivers.size(); ++i) {
        if (i > 0) head += "', '";
        head += drivers[i];
      }
      return fmt::format("Use '{}', or '{}'", head, drivers.back());
    }
  }
}

Result<RuleTables, EngineError> load_rule_tables() { return load_rule_tables(RuleTableSources::embedded()); }

Result<RuleTables, EngineError> load_rule_tables(const RuleTableSources& src) {
  RuleTables t;

  // 1. Known resource types.
  {
    auto r = parsed(read_known_resource_types(src.known_resource_types()),
                    "Failed to parse embedded known_resource_types data: {}");
    if (!r.ok()) return Err{std::move(r).error()};
    t.known_resource_types = to_set(r->known_resource_types);
    if (t.known_resource_types.empty()) return Err{fail("Embedded known_resource_types data must not be empty")};
  }
  // 2. GetAtt data, shared with the schema catalog.
  {
    auto r = src.getatt_data();
    if (!r.ok()) return Err{fail(std::move(r).error())};
    t.getatt_data = std::move(r).value();
  }
  // 3. Stateful resource types.
  {
    auto r = parsed(read_stateful_resource_types(src.stateful_resource_types()),
                    "Failed to parse embedded stateful_resource_types data: {}");
    if (!r.ok()) return Err{std::move(r).error()};
    t.stateful_resource_types = std::move(r->stateful_resource_types);
    if (t.stateful_resource_types.empty()) return Err{fail("Embedded stateful_resource_types data must not be empty")};
  }
  // 4. Retention period requirements.
  {
    auto r = parsed(read_retention_period_requirements(src.retention_period_requirements()),
                    "Failed to parse embedded retention_period_requirements data: {}");
    if (!r.ok()) return Err{std::move(r).error()};
    t.retention_period_requirements = std::move(r->retention_period_requirements);
    if (t.retention_period_requirements.empty()) {
      return Err{fail("Embedded retention_period_requirements data must not be empty")};
    }
  }
  // 5. Primary identifiers.
  {
    auto r = parsed(read_primary_identifiers(src.primary_identifiers()),
                    "Failed to parse embedded primary_identifiers data: {}");
    if (!r.ok()) return Err{std::move(r).error()};
    t.primary_identifiers = std::move(r->primary_identifiers);
    if (t.primary_identifiers.empty()) return Err{fail("Embedded primary_identifiers data must not be empty")};
  }
  // 6. CodePipeline artifact counts.
  {
    auto r = parsed(read_codepipeline_artifact_counts(src.codepipeline_action_artifact_counts()),
                    "Failed to parse embedded codepipeline_action_artifact_counts data: {}");
    if (!r.ok()) return Err{std::move(r).error()};
    t.codepipeline_action_artifact_counts = std::move(r->codepipeline_action_artifact_counts);
    if (t.codepipeline_action_artifact_counts.empty()) {
      return Err{fail("Embedded codepipeline_action_artifact_counts data must not be empty")};
    }
  }
  // 7. Deprecated resource types.
  {
    auto r = parsed(read_deprecated_resource_types(src.deprecated_resource_types()),
                    "Failed to parse embedded deprecated_resource_types data: {}");
    if (!r.ok()) return Err{std::move(r).error()};
    t.deprecated_resource_types = to_set(r->deprecated_resource_types);
    if (t.deprecated_resource_types.empty()) {
      return Err{fail("Embedded deprecated_resource_types data must not be empty")};
    }
  }
  // 8. Sensitive ports (repeats kept).
  {
    auto r = parsed(read_sensitive_ports(src.sensitive_ports()), "Failed to parse embedded sensitive_ports data: {}");
    if (!r.ok()) return Err{std::move(r).error()};
    t.sensitive_ports = std::move(r->sensitive_ports);
    if (t.sensitive_ports.empty()) return Err{fail("Embedded sensitive_ports data must not be empty")};
  }
  // 9. Secrets Manager ARN fields.
  {
    auto r = parsed(read_secretsmanager_arn_fields(src.secretsmanager_arn_fields()),
                    "Failed to parse embedded secretsmanager_arn_fields data: {}");
    if (!r.ok()) return Err{std::move(r).error()};
    t.secretsmanager_arn_fields = std::move(r->secretsmanager_arn_fields);
    if (t.secretsmanager_arn_fields.empty()) {
      return Err{fail("Embedded secretsmanager_arn_fields data must not be empty")};
    }
  }
  // 10. Rule data, checked in a fixed order.
  {
    auto r = parsed(read_rule_data(src.rule_data()), "Failed to parse embedded rule data: {}");
    if (!r.ok()) return Err{std::move(r).error()};
    RuleData& d = r.value();
    t.classic_load_balancer_certificate_protocols = to_set(d.classic_load_balancer_certificate_protocols);
    auto suggestion = check_fargate_log_drivers(d.fargate_supported_log_drivers);
    if (!suggestion.ok()) return Err{std::move(suggestion).error()};
    t.fargate_log_driver_suggestion = std::move(suggestion).value();
    t.fargate_supported_log_drivers = std::move(d.fargate_supported_log_drivers);
    t.lambda_image_excluded_properties = std::move(d.lambda_image_excluded_properties);
    if (t.lambda_image_excluded_properties.empty()) {
      return Err{fail("Embedded Lambda image excluded properties must not be empty")};
    }
    t.lambda_reserved_environment_keys = to_set(d.lambda_reserved_environment_keys);
    if (t.lambda_reserved_environment_keys.empty()) {
      return Err{fail("Embedded Lambda reserved environment keys must not be empty")};
    }
    t.load_balancer_v2_certificate_protocols = to_set(d.load_balancer_v2_certificate_protocols);
    if (t.classic_load_balancer_certificate_protocols.empty()) {
      return Err{fail("Embedded classic load balancer certificate protocols must not be empty")};
    }
    if (t.load_balancer_v2_certificate_protocols.empty()) {
      return Err{fail("Embedded load balancer v2 certificate protocols must not be empty")};
    }
  }
  // 11. The rule tables record, its check, and its pattern.
  {
    auto r = parsed(read_normalized_rule_tables_document(src.rule_tables()), "Failed to parse embedded rule tables: {}");
    if (!r.ok()) return Err{std::move(r).error()};
    auto checked = data_source::rule_table_check::validate_rule_tables(std::move(r->rule_tables));
    if (!checked.ok()) return Err{fail(fmt::format("Embedded rule tables validation failed: {}", checked.error()))};
    t.rule_tables = std::move(checked).value();
    const std::string& pattern = t.rule_tables.previous_generation_instance_pattern;
    auto compiled = template_model::pattern::compile_standard(pattern);
    if (!compiled.regex) {
      return Err{fail(fmt::format("Invalid previous_generation_instance_pattern '{}': {}", pattern, compiled.error))};
    }
    t.previous_generation_instance_regex = std::move(compiled.regex);
  }
  // 12-13. Instance-type enumerations and IAM action patterns, on first use.
  t.instance_type_enums =
      LazyTable<InstanceTypeEnums>([load = src.instance_type_enums] { return read_instance_type_enums(load()); });
  t.iam_action_resource_patterns =
      LazyTable<TextListMap>([load = src.iam_action_resource_patterns] { return read_iam_patterns(load()); });
  // 14. Schema metadata starts empty.
  t.schema_metadata = std::make_shared<const SchemaMetadataTable>();
  return t;
}

}  // namespace stackvet::native_rules
