// The embedded documents behind the rule tables, read into typed records,
// and the list of instance-type enumeration documents.
//
//   auto data = native_rules::read_rule_data(data_source::rule_data());
//   if (!data.ok()) return data.error();   // "missing field `...` at line 1 column 80"
//
// Every record reads in object form (keys that name no field are skipped,
// except in NormalizedRuleTablesDocument and RuleTablesRaw, which refuse
// them) or in its positional array form, and every field is required. Only
// white space may follow the record. A map keeps the last value of a
// repeated key; a set holds a repeated entry once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "schema-validator/src/sources/rule_tables.h"
#include "support/src/result.h"
#include "template-model/src/json/reader.h"

namespace stackvet::native_rules {

using data_source::RuleTablesRaw;
using TextList = std::vector<std::string>;
using TextSet = absl::flat_hash_set<std::string>;
using TextListMap = absl::flat_hash_map<std::string, TextList>;

struct NormalizedRuleTablesDocument {
  RuleTablesRaw rule_tables;
};

struct RuleData {
  TextList classic_load_balancer_certificate_protocols;
  TextList fargate_supported_log_drivers;
  TextList lambda_image_excluded_properties;
  TextList lambda_reserved_environment_keys;
  TextList load_balancer_v2_certificate_protocols;
};

struct SecretsManagerArnFields {
  TextList secretsmanager_arn_fields;
};
struct IamActionResourcePatterns {
  TextListMap iam_action_resource_patterns;
};
struct SensitivePorts {
  std::vector<std::uint16_t> sensitive_ports;
};
struct KnownResourceTypes {
  TextList known_resource_types;
};
struct PrimaryIdentifiers {
  TextListMap primary_identifiers;
};
struct StatefulResourceTypes {
  TextSet stateful_resource_types;
};
struct DeprecatedResourceTypes {
  TextList deprecated_resource_types;
};
struct RetentionPeriodRequirements {
  TextListMap retention_period_requirements;
};

// Artifact counts of one CodePipeline action type.
struct ArtifactCountEntry {
  std::uint64_t min_input = 0;
  std::uint64_t max_input = 0;
  std::uint64_t min_output = 0;
  std::uint64_t max_output = 0;
  friend bool operator==(const ArtifactCountEntry&, const ArtifactCountEntry&) = default;
};

struct CodepipelineArtifactCounts {
  absl::flat_hash_map<std::string, ArtifactCountEntry> codepipeline_action_artifact_counts;
};

// Whole documents; an error is the reader's text with its line and column.
Result<NormalizedRuleTablesDocument, std::string> read_normalized_rule_tables_document(std::string_view text);
Result<RuleData, std::string> read_rule_data(std::string_view text);
Result<SecretsManagerArnFields, std::string> read_secretsmanager_arn_fields(std::string_view text);
Result<IamActionResourcePatterns, std::string> read_iam_action_resource_patterns(std::string_view text);
Result<SensitivePorts, std::string> read_sensitive_ports(std::string_view text);
Result<KnownResourceTypes, std::string> read_known_resource_types(std::string_view text);
Result<PrimaryIdentifiers, std::string> read_primary_identifiers(std::string_view text);
Result<StatefulResourceTypes, std::string> read_stateful_resource_types(std::string_view text);
Result<DeprecatedResourceTypes, std::string> read_deprecated_resource_types(std::string_view text);
Result<RetentionPeriodRequirements, std::string> read_retention_period_requirements(std::string_view text);
Result<CodepipelineArtifactCounts, std::string> read_codepipeline_artifact_counts(std::string_view text);

// One artifact-count record at the cursor, in either form (throws the
// cursor's JsonReadError).
ArtifactCountEntry read_artifact_count_entry(template_model::json_reader::JsonCursor& c);

// The rule_tables record at the cursor: its 22 keys (all required, no other
// key allowed) or a 22-element array.
RuleTablesRaw read_rule_tables_raw(template_model::json_reader::JsonCursor& c);

// One instance-type enumeration document: its name ("data/aws_..._enum") and
// its expanded JSON text (process-wide, never freed).
struct InstanceTypeEnumDocument {
  std::string_view name;
  std::string_view text;
};

// The twenty instance-type enumeration documents in their fixed order. The
// first call expands every one of them, once per process.
class InstanceTypeEnumDocumentList {
 public:
  std::span<const InstanceTypeEnumDocument> entries() const;
};
extern const InstanceTypeEnumDocumentList INSTANCE_TYPE_ENUM_DOCUMENTS;

}  // namespace stackvet::native_rules
