// RuleTables: the reference data the native rules consult, loaded from the
// embedded documents and checked before any rule runs.
//
//   auto tables = native_rules::load_rule_tables();
//   if (!tables.ok()) return tables.error();   // "Embedded sensitive_ports data must not be empty"
//   tables->known_resource_types.contains("AWS::S3::Bucket");
//   for (const PropertyPathPattern& p : tables->rule_tables.image_id_property_paths) ...
//
// Each engine loads a record of its own (nothing is cached here; only the
// expanded documents are process-wide) and then adapts four fields to the
// caller's additional schemas. Afterwards it is read-only.
//
// The two largest tables, the instance-type enumerations and the IAM action
// patterns, are read and checked on their first use (LazyTable), so that an
// engine that validates a template needing neither never reads them; a fault
// in them throws data_source::EmbeddedDataError with the message that
// load_rule_tables would otherwise return.
//
// Property path patterns follow the rule-tables path syntax: a resource type
// and the segments from "Properties" on, so joining the segments with "."
// (a wildcard written "*") gives a dotted property path such as
// "Properties.BlockDeviceMappings.*.Ebs".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "native-rules/src/lazy_table.h"
#include "native-rules/src/rule_data.h"
#include "schema-validator/src/sources/rule_tables.h"
#include "schema-validator/src/store/getatt_metadata.h"
#include "support/src/result.h"
#include "template-model/src/json/data.h"
#include "validation-engine/src/engine/types.h"

namespace re2 {
class RE2;
}

namespace stackvet::native_rules {

using data_source::PathSegment;
using data_source::PropertyPathPattern;
using data_source::ValidatedRuleTables;
using schema_validator::store::GetattData;
using schema_validator::store::SchemaMetadataTable;
using validation_engine::engine::EngineError;

struct RuleTables {
  std::vector<std::uint16_t> sensitive_ports;  // document order, repeats kept
  TextList secretsmanager_arn_fields;
  TextList fargate_supported_log_drivers;
  // "Use 'awslogs', 'splunk', or 'awsfirelens'" style fix text.
  std::string fargate_log_driver_suggestion;
  TextList lambda_image_excluded_properties;
  ValidatedRuleTables rule_tables;
  TextSet known_resource_types;
  std::shared_ptr<const GetattData> getatt_data;
  // Empty as loaded; the engine installs the schema validator's metadata.
  std::shared_ptr<const SchemaMetadataTable> schema_metadata;
  // Lower-case "service:action" -> ARN patterns of its resources.
  LazyTable<TextListMap> iam_action_resource_patterns;
  // Document name ("data/aws_ec2_instance_instancetype_enum") -> document.
  LazyTable<absl::flat_hash_map<std::string, template_model::JsonData>> instance_type_enums;
  TextSet stateful_resource_types;
  TextListMap retention_period_requirements;
  TextListMap primary_identifiers;
  // "Owner/Category/Provider" -> artifact counts.
  absl::flat_hash_map<std::string, ArtifactCountEntry> codepipeline_action_artifact_counts;
  TextSet deprecated_resource_types;
  TextSet classic_load_balancer_certificate_protocols;
  TextSet lambda_reserved_environment_keys;
  TextSet load_balancer_v2_certificate_protocols;
  // rule_tables.previous_generation_instance_pattern, compiled (Unicode-aware).
  std::shared_ptr<const re2::RE2> previous_generation_instance_regex;
};

// Where the loader takes its documents from: the embedded ones, or (in tests)
// replacements. Each document is fetched only when its step is reached.
struct RuleTableSources {
  using Text = std::function<std::string_view()>;
  Text known_resource_types;
  Text stateful_resource_types;
  Text retention_period_requirements;
  Text primary_identifiers;
  Text codepipeline_action_artifact_counts;
  Text deprecated_resource_types;
  Text sensitive_ports;
  Text secretsmanager_arn_fields;
  Text rule_data;
  Text rule_tables;
  Text iam_action_resource_patterns;
  std::function<std::vector<InstanceTypeEnumDocument>()> instance_type_enums;
  // The shared GetAtt data, or the text of its load error.
  std::function<Result<std::shared_ptr<const GetattData>, std::string>()> getatt_data;

  static RuleTableSources embedded();
};

// Reads and checks every document, in a fixed order; the first failure is
// returned (its message names the faulty data). The instance-type
// enumerations and then the IAM action patterns are read on first use.
Result<RuleTables, EngineError> load_rule_tables();
Result<RuleTables, EngineError> load_rule_tables(const RuleTableSources& sources);

// The fix text for Fargate log drivers: "Use 'a'", "Use 'a' or 'b'",
// "Use 'a', 'b', or 'c'"; an empty list is an error.
Result<std::string, EngineError> check_fargate_log_drivers(const TextList& drivers);

}  // namespace stackvet::native_rules
