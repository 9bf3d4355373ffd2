// Instance types, node types and DB instance classes against the values the
// run's region offers (without a region: the values some region offers),
// read from the embedded instance-type enumeration documents. A document
// without a region table for the region constrains nothing.
#include <algorithm>

#include <fmt/format.h>

#include "absl/container/flat_hash_set.h"
#include "native-rules/src/ordered.h"
#include "native-rules/src/resource_properties/checks.h"
#include "native-rules/src/resource_properties/helpers.h"
#include "native-rules/src/text.h"
#include "template-model/src/checks/region_enum.h"
#include "template-model/src/values/aws.h"

namespace stackvet::native_rules::resource_properties {

namespace region_enum = template_model::region_enum;

std::vector<std::string> string_leaves(const ResolvedValue& value) {
  std::vector<std::string> out;
  std::vector<const ResolvedValue*> stack{&value};
  while (!stack.empty()) {
    const ResolvedValue* v = stack.back();
    stack.pop_back();
    if (const auto* c = v->if_concrete()) {
      if (const std::string* s = c->value.if_string()) out.push_back(*s);
    } else if (const auto* l = v->if_list()) {
      for (std::size_t i = l->items.size(); i-- > 0;) stack.push_back(&l->items[i]);
    } else if (const auto* e = v->if_enum()) {
      for (std::size_t i = e->variants.size(); i-- > 0;) stack.push_back(&e->variants[i]);
    } else if (const auto* c2 = v->if_conditional()) {
      stack.push_back(c2->if_false.get());
      stack.push_back(c2->if_true.get());
    }
  }
  return out;
}

namespace {

// The applicable branches of one region entry's "allOf" for a resource:
// every required property (other than the class property) has the branch's
// const value on the resource.
std::vector<region_enum::EnumBranch> applicable_branches(const JsonData& region_entry, const SemanticModel& model,
                                                         std::string_view logical_id, std::string_view class_property,
                                                         bool engine_ignores_case) {
  std::vector<region_enum::EnumBranch> out;
  const JsonData* all_of = region_entry.is_object() ? region_entry.get("allOf") : nullptr;
  if (all_of == nullptr || !all_of->is_array()) return out;
  // Property texts of the resource, read once each.
  std::vector<std::pair<std::string, std::optional<std::string>>> texts;
  auto text_of = [&](const std::string& name) -> std::optional<std::string> {
    for (const auto& [n, t] : texts)
      if (n == name) return t;
    texts.emplace_back(name, property_string(model, logical_id, "Properties." + name));
    return texts.back().second;
  };
  for (const JsonData& branch : all_of->as_array()) {
    const JsonData* condition = branch.is_object() ? branch.get("if") : nullptr;
    const JsonData* required = condition && condition->is_object() ? condition->get("required") : nullptr;
    const JsonData* properties = condition && condition->is_object() ? condition->get("properties") : nullptr;
    if (required == nullptr || !required->is_array() || properties == nullptr || !properties->is_object()) continue;
    region_enum::EnumBranch entry;
    bool applies = true;
    for (const JsonData& item : required->as_array()) {
      const std::string* name = item.if_string();
      if (name == nullptr || *name == class_property) continue;
      const JsonData* spec = properties->get(*name);
      const JsonData* constant = spec && spec->is_object() ? spec->get("const") : nullptr;
      const std::optional<std::string> actual = text_of(*name);
      if (constant == nullptr || !constant->is_string() || !actual) {
        applies = false;
        break;
      }
      const bool equal = engine_ignores_case && *name == "Engine" ? ascii_lower(*actual) == ascii_lower(constant->as_string())
                                                                  : *actual == constant->as_string();
      if (!equal) {
        applies = false;
        break;
      }
      entry.conditions.emplace_back(*name, constant->as_string());
    }
    if (!applies) continue;
    const JsonData* then = branch.get("then");
    const JsonData* then_properties = then && then->is_object() ? then->get("properties") : nullptr;
    const JsonData* class_spec = then_properties && then_properties->is_object() ? then_properties->get(class_property) : nullptr;
    const JsonData* allowed = class_spec && class_spec->is_object() ? class_spec->get("enum") : nullptr;
    if (allowed == nullptr || !allowed->is_array()) continue;
    for (const JsonData& a : allowed->as_array())
      if (const std::string* s = a.if_string()) entry.allowed.insert(*s);
    std::sort(entry.conditions.begin(), entry.conditions.end());
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::vector<region_enum::EnumBranch> valid_db_instance_classes(const JsonData& region_entry, const SemanticModel& model,
                                                               std::string_view logical_id) {
  return applicable_branches(region_entry, model, logical_id, "DBInstanceClass", true);
}

std::vector<region_enum::EnumBranch> valid_db_cluster_instance_classes(const JsonData& region_entry,
                                                                       const SemanticModel& model,
                                                                       std::string_view logical_id) {
  return applicable_branches(region_entry, model, logical_id, "DBClusterInstanceClass", false);
}

namespace detail {

namespace {

struct FlatRule {
  std::string_view rule_id;
  std::string_view resource_type;
  std::string_view path;
  std::string_view document;
};

constexpr std::string_view kProcessing = "data/aws_sagemaker_processing_instancetype_enum";
constexpr std::string_view kProcessingPath = "Properties.JobResources.ClusterConfig.InstanceType";

constexpr FlatRule INSTANCE_TYPE_ENUM_RULES[] = {
    {"E3628", "AWS::EC2::Instance", "Properties.InstanceType", "data/aws_ec2_instance_instancetype_enum"},
    {"E3641", "AWS::GameLift::Fleet", "Properties.EC2InstanceType", "data/aws_gamelift_fleet_ec2instancetype_enum"},
    {"E3675", "AWS::EMR::InstanceTypeConfig", "Properties.InstanceType",
     "data/aws_emr_cluster_instancetypeconfig_instancetype_enum"},
    {"E3617", "AWS::ManagedBlockchain::Node", "Properties.NodeConfiguration.InstanceType",
     "data/aws_managedblockchain_node_nodeconfiguration_instancetype_enum"},
    {"E3620", "AWS::DocDB::DBInstance", "Properties.DBInstanceClass", "data/aws_docdb_dbinstance_dbinstanceclass_enum"},
    {"E3621", "AWS::AppStream::Fleet", "Properties.InstanceType", "data/aws_appstream_fleet_instancetype_enum"},
    {"E3647", "AWS::ElastiCache::CacheCluster", "Properties.CacheNodeType",
     "data/aws_elasticache_cachecluster_cachenodetype_enum"},
    {"E3672", "AWS::DAX::Cluster", "Properties.NodeType", "data/aws_dax_cluster_nodetype_enum"},
    {"E3635", "AWS::Neptune::DBInstance", "Properties.DBInstanceClass", "data/aws_neptune_dbinstance_dbinstanceclass_enum"},
    {"E3667", "AWS::Redshift::Cluster", "Properties.NodeType", "data/aws_redshift_cluster_nodetype_enum"},
    {"E3640", "AWS::SageMaker::DataQualityJobDefinition", kProcessingPath, kProcessing},
    {"E3640", "AWS::SageMaker::ModelBiasJobDefinition", kProcessingPath, kProcessing},
    {"E3640", "AWS::SageMaker::ModelExplainabilityJobDefinition", kProcessingPath, kProcessing},
    {"E3640", "AWS::SageMaker::ModelQualityJobDefinition", kProcessingPath, kProcessing},
    {"E3640", "AWS::SageMaker::MonitoringSchedule",
     "Properties.MonitoringScheduleConfig.MonitoringJobDefinition.MonitoringResources.ClusterConfig.InstanceType",
     kProcessing},
    {"E3652", "AWS::Elasticsearch::Domain", "Properties.ElasticsearchClusterConfig.InstanceType",
     "data/aws_elasticsearch_domain_elasticsearchclusterconfig_instancetype_enum"},
    {"E3653", "AWS::OpenSearchService::Domain", "Properties.ClusterConfig.InstanceType",
     "data/aws_opensearchservice_domain_clusterconfig_instancetype_enum"},
};

constexpr FlatRule kBrokerRule = {"E3670", "AWS::AmazonMQ::Broker", "Properties.HostInstanceType",
                                  "data/aws_amazonmq_broker_instancetype_enum"};
constexpr FlatRule kInstanceFleetRule = {"E3675", "AWS::EMR::InstanceFleetConfig", "Properties.InstanceType",
                                         "data/aws_emr_cluster_instancetypeconfig_instancetype_enum"};

struct ListRule {
  std::string_view rule_id;
  std::string_view resource_type;
  std::string_view lookup_path;
  std::string_view reported_path;
  std::string_view document;
};

constexpr ListRule INSTANCE_TYPE_ENUM_LIST_RULES[] = {
    {"E3642", "AWS::SageMaker::InferenceExperiment",
     "Properties.ModelVariants.{}.InfrastructureConfig.RealTimeInferenceConfig.InstanceType",
     "Properties.ModelVariants.InfrastructureConfig.RealTimeInferenceConfig.InstanceType",
     "data/aws_sagemaker_hosting_instancetype_enum"},
    {"E3643", "AWS::SageMaker::ModelPackage",
     "Properties.ValidationSpecification.ValidationProfiles.{}.TransformJobDefinition.TransformResources.InstanceType",
     "Properties.ValidationSpecification.ValidationProfiles.TransformJobDefinition.TransformResources.InstanceType",
     "data/aws_sagemaker_transform_instancetype_enum"},
    {"E3644", "AWS::SageMaker::Cluster", "Properties.InstanceGroups.{}.InstanceType", "Properties.InstanceGroups.InstanceType",
     "data/aws_sagemaker_cluster_instancetype_enum"},
    {"E3644", "AWS::SageMaker::Cluster", "Properties.RestrictedInstanceGroups.{}.InstanceType",
     "Properties.RestrictedInstanceGroups.InstanceType", "data/aws_sagemaker_cluster_instancetype_enum"},
};

// The region table of a document (the value of its one top-level member).
const JsonData* region_table(const Frame& f, std::string_view document) {
  if (enum_document_body(f.tables.instance_type_enums, document) == nullptr) return nullptr;
  return &f.tables.instance_type_enums.find(hash_key(document))->second.as_object().members().front().value;
}

std::optional<std::string_view> run_region(const Frame& f) {
  if (!f.region) return std::nullopt;
  return std::string_view(*f.region);
}

// Whether the run's region (any region without one) offers the value;
// nothing when the document or the region's list is missing. Scans the
// document: most templates name a handful of values, and the union over all
// regions holds thousands.
std::optional<bool> offered(const Frame& f, const JsonData* table, std::string_view value) {
  if (table == nullptr) return std::nullopt;
  return region_enum::region_allows(*table, run_region(f), value);
}

void check_flat_rule(const Frame& f, const FlatRule& rule) {
  std::span<const std::string> ids = f.of_type(rule.resource_type);
  if (ids.empty()) return;
  const JsonData* table = region_table(f, rule.document);
  for (const std::string& id : ids) {
    std::optional<std::string> value = property_string(f.model, id, rule.path);
    if (!value) continue;
    const std::optional<bool> ok = offered(f, table, *value);
    if (!ok) return;
    if (*ok) continue;
    f.add(rule.rule_id, region_enum::flat_message(*value, run_region(f)), id, rule.path);
  }
}

using BranchFn = std::vector<region_enum::EnumBranch> (*)(const JsonData&, const SemanticModel&, std::string_view);

void check_conditional_rule(const Frame& f, std::string_view rule_id, std::string_view resource_type,
                            std::string_view document, std::string_view path, BranchFn branches_of) {
  std::span<const std::string> ids = f.of_type(resource_type);
  if (ids.empty()) return;  // the document is read only when a resource may need it
  const JsonData* table = region_table(f, document);
  if (table == nullptr) return;
  for (const std::string& id : ids) {
    std::optional<std::string> value = property_string(f.model, id, path);
    if (!value) continue;
    if (f.region) {
      const JsonData* entry = table->get(*f.region);
      if (entry == nullptr) continue;
      if (auto failing = region_enum::matching_conditional_branches(branches_of(*entry, f.model, id), *value))
        f.add(rule_id, region_enum::conditional_message(*value, *failing, *f.region), id, path);
      continue;
    }
    std::optional<region_enum::BranchViolation> best;
    bool valid_somewhere = false;
    for (std::string_view region : template_model::aws::KNOWN_REGIONS) {
      const JsonData* entry = table->get(region);
      if (entry == nullptr) continue;
      const std::vector<region_enum::EnumBranch> branches = branches_of(*entry, f.model, id);
      if (branches.empty()) continue;
      std::optional<region_enum::BranchViolation> failing = region_enum::matching_conditional_branches(branches, *value);
      if (!failing) {
        valid_somewhere = true;
        break;
      }
      if (!best || failing->allowed.size() > best->allowed.size()) best = std::move(failing);
    }
    if (valid_somewhere || !best) continue;
    f.add(rule_id, region_enum::conditional_message(*value, *best, std::nullopt), id, path);
  }
}

}  // namespace

void check_instance_types(const Frame& f) {
  for (const FlatRule& rule : INSTANCE_TYPE_ENUM_RULES) check_flat_rule(f, rule);
}

void check_list_instance_types(const Frame& f) {
  for (const ListRule& rule : INSTANCE_TYPE_ENUM_LIST_RULES) {
    std::span<const std::string> ids = f.of_type(rule.resource_type);
    if (ids.empty()) continue;
    const JsonData* table = region_table(f, rule.document);
    if (table == nullptr) continue;
    for (const std::string& id : ids) {
      std::optional<ResolvedValue> value = f.queries.property_value(id, rule.lookup_path);
      if (!value) {
        if (const ResolvedValue* top = f.model.resource_property(id, rule.lookup_path)) value = *top;
      }
      if (!value) continue;
      absl::flat_hash_set<std::string> reported;
      for (const std::string& text : string_leaves(*value)) {
        const std::optional<bool> ok = offered(f, table, text);
        if (!ok) break;
        if (*ok || !reported.insert(text).second) continue;
        f.add(rule.rule_id, region_enum::flat_message(text, run_region(f)), id, rule.reported_path);
      }
    }
  }
}

void check_db_instance_classes(const Frame& f) {
  check_conditional_rule(f, "E3025", "AWS::RDS::DBInstance", "data/aws_rds_dbinstance_dbinstanceclass_enum",
                         "Properties.DBInstanceClass", valid_db_instance_classes);
}

void check_db_cluster_instance_classes(const Frame& f) {
  check_conditional_rule(f, "E3694", "AWS::RDS::DBCluster", "data/aws_rds_dbcluster_dbclusterinstanceclass_enum",
                         "Properties.DBClusterInstanceClass", valid_db_cluster_instance_classes);
}

void check_broker_instance_types(const Frame& f) { check_flat_rule(f, kBrokerRule); }

void check_instance_fleet_types(const Frame& f) { check_flat_rule(f, kInstanceFleetRule); }

}  // namespace detail
}  // namespace stackvet::native_rules::resource_properties
