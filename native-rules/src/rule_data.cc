/*
 * Turns embedded JSON documents into the typed records of the header and collects the
 * instance-type enumeration texts. The whole-document readers run a callback through read_whole,
 * which hands it a cursor and gives back either the finished record or an error text. Inside,
 * read_record matches object keys or array positions against a RecordSpec and calls back with the
 * field's index, and the callback must then read that field's value from the cursor. So the order
 * of names in a spec is part of the format and has to agree with whatever the index selects. The
 * enumeration list works apart from this: it parses nothing, and expands its documents on first
 * use.
 */
#include "native-rules/src/rule_data.h"

#include <mutex>

#include "native-rules/src/record_reader.h"
#include "data-source/src/embedded_data.h"

namespace stackvet::native_rules {

using record_reader::read_port;
using record_reader::read_record;
using record_reader::read_text_list;
using record_reader::read_whole;
using record_reader::RecordSpec;
using template_model::json_reader::JsonCursor;

namespace {

// Reads an object whose values are arrays of strings. A repeated key replaces the earlier list
// instead of extending it: {"a": ["x"], "a": ["y"]} leaves a -> ["y"]. The std::move in the loop
// is only a cast, so the key is still intact while read_text_list advances the cursor.
TextListMap read_text_list_map(JsonCursor& c) {
  TextListMap out;
  c.begin_object("a map");
  while (auto key = c.next_key()) out.insert_or_assign(std::move(*key), read_text_list(c));
  c.end_object();
  return out;
}

// Collapses duplicates and drops the document's order: ["a", "b", "a"] gives a set of two. Use
// read_text_list instead where order matters.
TextSet read_text_set(JsonCursor& c) {
  TextSet out;
  c.begin_array("a sequence");
  while (c.next_element()) out.insert(c.read_string("a string"));
  c.end_array();
  return out;
}

// A record of one field: {"<name>": value} or [value].
template <typename Record, typename ReadValue>
Result<Record, std::string> read_single_field_document(std::string_view text, std::string_view record_name,
                                                      std::string_view field, ReadValue read_value) {
  // The index passed by read_record is ignored because the spec has a single field, so it can only
  // be 0. read_value has to consume exactly that field's value, leaving the cursor where
  // read_record expects to go on.
  return read_whole(text, [&](JsonCursor& c) {
    Record record;
    RecordSpec spec{record_name, {{field}}};
    read_record(c, spec, [&](std::size_t) { read_value(c, record); });
    return record;
  });
}

// Ties a key of the rule_tables record to the member it fills, so that the spec and the reader are
// both driven by one table and cannot disagree on the order.
struct RuleTablesField {
  std::string_view name;
  // A pointer to member, applied to a concrete RuleTablesRaw only while reading. Null sends the
  // reader down the single-string branch, which writes to one fixed member, so a second string
  // field would need more than another null row.
  std::vector<std::string> RuleTablesRaw::*list;  // null for the pattern
};

// The 22 keys in declaration order.
const std::vector<RuleTablesField>& rule_tables_fields() {
  // The row order is also the element order of the positional array form, so moving a row changes
  // which array element fills which member. For example previous_generation_instance_pattern is at
  // index 9, so the tenth element must be a string while the other 21 are lists. A new row makes
  // its key required in every document.
  static const std::vector<RuleTablesField> fields = {
      {"api_gateway_mixing_resource_types", &RuleTablesRaw::api_gateway_mixing_resource_types},
      {"ebs_iops_ignored_volume_types", &RuleTablesRaw::ebs_iops_ignored_volume_types},
      {"ebs_iops_property_paths", &RuleTablesRaw::ebs_iops_property_paths},
      {"iam_role_arn_property_paths", &RuleTablesRaw::iam_role_arn_property_paths},
      {"image_id_parameter_types", &RuleTablesRaw::image_id_parameter_types},
      {"image_id_property_paths", &RuleTablesRaw::image_id_property_paths},
      {"lambda_zip_required_properties", &RuleTablesRaw::lambda_zip_required_properties},
      {"package_property_paths", &RuleTablesRaw::package_property_paths},
      {"password_property_names", &RuleTablesRaw::password_property_names},
      {"previous_generation_instance_pattern", nullptr},
      {"previous_generation_instance_property_paths", &RuleTablesRaw::previous_generation_instance_property_paths},
      {"resource_policy_paths", &RuleTablesRaw::resource_policy_paths},
      {"secret_dynamic_reference_property_paths", &RuleTablesRaw::secret_dynamic_reference_property_paths},
      {"snapshot_capable_resource_types", &RuleTablesRaw::snapshot_capable_resource_types},
      {"snapstart_recommendation_excluded_runtimes", &RuleTablesRaw::snapstart_recommendation_excluded_runtimes},
      {"snapstart_recommendation_runtime_prefixes", &RuleTablesRaw::snapstart_recommendation_runtime_prefixes},
      {"snapstart_runtime_prefixes", &RuleTablesRaw::snapstart_runtime_prefixes},
      {"snapstart_supported_regions", &RuleTablesRaw::snapstart_supported_regions},
      {"snapstart_unsupported_runtime_prefixes", &RuleTablesRaw::snapstart_unsupported_runtime_prefixes},
      {"snapstart_unsupported_runtimes", &RuleTablesRaw::snapstart_unsupported_runtimes},
      {"update_policy_resource_types", &RuleTablesRaw::update_policy_resource_types},
      {"valid_parameter_types", &RuleTablesRaw::valid_parameter_types},
  };
  return fields;
}

const RecordSpec& rule_tables_raw_spec() {
  // Built once from the field table, row by row, which is what makes index i in the read_record
  // callback mean the same field as fields[i].
  static const RecordSpec spec = [] {
    RecordSpec s{"RuleTablesRaw", {}, /*reject_unknown_keys=*/true};
    for (const RuleTablesField& f : rule_tables_fields()) s.fields.push_back({f.name});
    return s;
  }();
  return spec;
}

}  // namespace

// Reads at the cursor and does not check what follows, since the record is nested in a larger
// document. Errors are thrown by the cursor and become a Result only in an enclosing read_whole.
RuleTablesRaw read_rule_tables_raw(JsonCursor& c) {
  RuleTablesRaw raw;
  const auto& fields = rule_tables_fields();
  read_record(c, rule_tables_raw_spec(), [&](std::size_t i) {
    // Both branches consume one value: a plain string for the pattern, an array of strings for the
    // rest.
    if (fields[i].list == nullptr) raw.previous_generation_instance_pattern = c.read_string("a string");
    else raw.*(fields[i].list) = read_text_list(c);
  });
  return raw;
}

// Strict at both levels: an extra key beside "rule_tables" is refused just like an unknown key
// inside it. The nested record may be in object or array form independently of the outer one.
Result<NormalizedRuleTablesDocument, std::string> read_normalized_rule_tables_document(std::string_view text) {
  return read_whole(text, [](JsonCursor& c) {
    NormalizedRuleTablesDocument doc;
    RecordSpec spec{"NormalizedRuleTablesDocument", {{"rule_tables"}}, /*reject_unknown_keys=*/true};
    read_record(c, spec, [&](std::size_t) { doc.rule_tables = read_rule_tables_raw(c); });
    return doc;
  });
}

Result<RuleData, std::string> read_rule_data(std::string_view text) {
  return read_whole(text, [](JsonCursor& c) {
    RuleData d;
    // Unknown keys are skipped here, as reject_unknown_keys is not set. The names must stay in the
    // same order as the pointers in lists below, because the index from read_record picks the
    // destination.
    RecordSpec spec{"RuleData",
                    {{"classic_load_balancer_certificate_protocols"},
                     {"fargate_supported_log_drivers"},
                     {"lambda_image_excluded_properties"},
                     {"lambda_reserved_environment_keys"},
                     {"load_balancer_v2_certificate_protocols"}}};
    // Points into the local d, so the array is good only until d is returned. Index 1, for
    // instance, sends fargate_supported_log_drivers to its own list.
    TextList* lists[] = {&d.classic_load_balancer_certificate_protocols, &d.fargate_supported_log_drivers,
                         &d.lambda_image_excluded_properties, &d.lambda_reserved_environment_keys,
                         &d.load_balancer_v2_certificate_protocols};
    read_record(c, spec, [&](std::size_t i) { *lists[i] = read_text_list(c); });
    return d;
  });
}

Result<SecretsManagerArnFields, std::string> read_secretsmanager_arn_fields(std::string_view text) {
  return read_single_field_document<SecretsManagerArnFields>(
      text, "SecretsManagerArnFields", "secretsmanager_arn_fields",
      [](JsonCursor& c, SecretsManagerArnFields& r) { r.secretsmanager_arn_fields = read_text_list(c); });
}

Result<IamActionResourcePatterns, std::string> read_iam_action_resource_patterns(std::string_view text) {
  return read_single_field_document<IamActionResourcePatterns>(
      text, "IamActionResourcePatterns", "iam_action_resource_patterns",
      [](JsonCursor& c, IamActionResourcePatterns& r) { r.iam_action_resource_patterns = read_text_list_map(c); });
}

Result<SensitivePorts, std::string> read_sensitive_ports(std::string_view text) {
  return read_single_field_document<SensitivePorts>(text, "SensitivePorts", "sensitive_ports",
                                                    [](JsonCursor& c, SensitivePorts& r) {
                                                      // Makes the callback replace the list, as the plain
                                                      // assignments in the sibling readers do, although
                                                      // push_back by itself would append.
                                                      r.sensitive_ports.clear();
                                                      c.begin_array("a sequence");
                                                      while (c.next_element()) r.sensitive_ports.push_back(read_port(c));
                                                      c.end_array();
                                                    });
}

Result<KnownResourceTypes, std::string> read_known_resource_types(std::string_view text) {
  return read_single_field_document<KnownResourceTypes>(
      text, "KnownResourceTypes", "known_resource_types",
      [](JsonCursor& c, KnownResourceTypes& r) { r.known_resource_types = read_text_list(c); });
}

Result<PrimaryIdentifiers, std::string> read_primary_identifiers(std::string_view text) {
  return read_single_field_document<PrimaryIdentifiers>(
      text, "PrimaryIdentifiers", "primary_identifiers",
      [](JsonCursor& c, PrimaryIdentifiers& r) { r.primary_identifiers = read_text_list_map(c); });
}

// The one document here that is read into a set, so its entries have no order and a repeated type
// counts once.
Result<StatefulResourceTypes, std::string> read_stateful_resource_types(std::string_view text) {
  return read_single_field_document<StatefulResourceTypes>(
      text, "StatefulResourceTypes", "stateful_resource_types",
      [](JsonCursor& c, StatefulResourceTypes& r) { r.stateful_resource_types = read_text_set(c); });
}

Result<DeprecatedResourceTypes, std::string> read_deprecated_resource_types(std::string_view text) {
  return read_single_field_document<DeprecatedResourceTypes>(
      text, "DeprecatedResourceTypes", "deprecated_resource_types",
      [](JsonCursor& c, DeprecatedResourceTypes& r) { r.deprecated_resource_types = read_text_list(c); });
}

// The order of names inside each list is kept, while the map itself has no order. That matters to
// a consumer such as check_retention_periods, which reports only the first missing name of a list.
Result<RetentionPeriodRequirements, std::string> read_retention_period_requirements(std::string_view text) {
  return read_single_field_document<RetentionPeriodRequirements>(
      text, "RetentionPeriodRequirements", "retention_period_requirements",
      [](JsonCursor& c, RetentionPeriodRequirements& r) { r.retention_period_requirements = read_text_list_map(c); });
}

// Accepts both forms: [0, 1, 1, 5] and an object with the four names give min_input 0, max_input
// 1, min_output 1 and max_output 5. The numbers are stored as read, without comparing a minimum
// with its maximum.
ArtifactCountEntry read_artifact_count_entry(JsonCursor& c) {
  static const RecordSpec spec{"ArtifactCountEntry", {{"min_input"}, {"max_input"}, {"min_output"}, {"max_output"}}};
  ArtifactCountEntry e;
  read_record(c, spec, [&](std::size_t field) {
    // Read before the switch because all four fields have the same type. The case numbers are
    // positions in spec, so reordering the names there means renumbering the cases.
    std::uint64_t v = c.read_u64("u64");
    switch (field) {
      case 0: e.min_input = v; break;
      case 1: e.max_input = v; break;
      case 2: e.min_output = v; break;
      case 3: e.max_output = v; break;
    }
  });
  return e;
}

Result<CodepipelineArtifactCounts, std::string> read_codepipeline_artifact_counts(std::string_view text) {
  return read_single_field_document<CodepipelineArtifactCounts>(
      text, "CodepipelineArtifactCounts", "codepipeline_action_artifact_counts",
      [](JsonCursor& c, CodepipelineArtifactCounts& r) {
        r.codepipeline_action_artifact_counts.clear();
        c.begin_object("a map");
        while (auto key = c.next_key()) {
          // The value is a record, not a list, so read_text_list_map cannot be used. A repeated
          // key keeps its last entry whole; the counts of two entries are never merged.
          r.codepipeline_action_artifact_counts.insert_or_assign(std::move(*key), read_artifact_count_entry(c));
        }
        c.end_object();
      });
}

// ---------------------------------------------------------------------------
// Instance-type enumeration documents

namespace {

struct EnumDocumentRow {
  std::string_view name;
  // A function instead of the text itself, so the table can be constexpr and no document is
  // expanded until entries() calls it.
  std::string_view (*text)();
};

// The row order is the order callers see from entries(). A new document needs only a row here,
// since the size is taken from the array.
constexpr EnumDocumentRow kEnumDocuments[] = {
    {"data/aws_ec2_instance_instancetype_enum", data_source::aws_ec2_instance_instancetype_enum},
    {"data/aws_emr_cluster_instancetypeconfig_instancetype_enum",
     data_source::aws_emr_cluster_instancetypeconfig_instancetype_enum},
    {"data/aws_gamelift_fleet_ec2instancetype_enum", data_source::aws_gamelift_fleet_ec2instancetype_enum},
    {"data/aws_rds_dbinstance_dbinstanceclass_enum", data_source::aws_rds_dbinstance_dbinstanceclass_enum},
    {"data/aws_appstream_fleet_instancetype_enum", data_source::aws_appstream_fleet_instancetype_enum},
    {"data/aws_dax_cluster_nodetype_enum", data_source::aws_dax_cluster_nodetype_enum},
    {"data/aws_docdb_dbinstance_dbinstanceclass_enum", data_source::aws_docdb_dbinstance_dbinstanceclass_enum},
    {"data/aws_elasticache_cachecluster_cachenodetype_enum",
     data_source::aws_elasticache_cachecluster_cachenodetype_enum},
    {"data/aws_managedblockchain_node_nodeconfiguration_instancetype_enum",
     data_source::aws_managedblockchain_node_nodeconfiguration_instancetype_enum},
    {"data/aws_neptune_dbinstance_dbinstanceclass_enum", data_source::aws_neptune_dbinstance_dbinstanceclass_enum},
    {"data/aws_rds_dbcluster_dbclusterinstanceclass_enum", data_source::aws_rds_dbcluster_dbclusterinstanceclass_enum},
    {"data/aws_rds_dbinstance_db_instance_class", data_source::aws_rds_dbinstance_db_instance_class},
    {"data/aws_redshift_cluster_nodetype_enum", data_source::aws_redshift_cluster_nodetype_enum},
    {"data/aws_amazonmq_broker_instancetype_enum", data_source::aws_amazonmq_broker_instancetype_enum},
    {"data/aws_sagemaker_processing_instancetype_enum", data_source::aws_sagemaker_processing_instancetype_enum},
    {"data/aws_sagemaker_hosting_instancetype_enum", data_source::aws_sagemaker_hosting_instancetype_enum},
    {"data/aws_sagemaker_transform_instancetype_enum", data_source::aws_sagemaker_transform_instancetype_enum},
    {"data/aws_sagemaker_cluster_instancetype_enum", data_source::aws_sagemaker_cluster_instancetype_enum},
    {"data/aws_elasticsearch_domain_elasticsearchclusterconfig_instancetype_enum",
     data_source::aws_elasticsearch_domain_elasticsearchclusterconfig_instancetype_enum},
    {"data/aws_opensearchservice_domain_clusterconfig_instancetype_enum",
     data_source::aws_opensearchservice_domain_clusterconfig_instancetype_enum},
};

}  // namespace

// Has external linkage because the header declares it extern; a const object at namespace scope
// would otherwise be local to this file. It holds no data, so it can be used at any point of
// static initialisation.
const InstanceTypeEnumDocumentList INSTANCE_TYPE_ENUM_DOCUMENTS;

std::span<const InstanceTypeEnumDocument> InstanceTypeEnumDocumentList::entries() const {
  // Built once; a document that fails to expand throws here, and the next
  // call tries again (the document service remembers its own failure).
  static const std::vector<InstanceTypeEnumDocument>* list = [] {
    // Allocated on the heap and never deleted, so spans handed out earlier stay valid even while
    // other static objects are destroyed at exit.
    auto* out = new std::vector<InstanceTypeEnumDocument>();
    out->reserve(std::size(kEnumDocuments));
    // row.text() does the expansion, so the first caller pays for all the documents, even if it
    // wants just one. Concurrent first callers wait until the static is initialised.
    for (const EnumDocumentRow& row : kEnumDocuments) out->push_back({row.name, row.text()});
    return out;
  }();
  return *list;
}

}  // namespace stackvet::native_rules
