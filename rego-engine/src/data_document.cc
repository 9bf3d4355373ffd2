#include "rego-engine/src/data_document.h"

#include <algorithm>
#include <vector>

#include "data-source/src/embedded_data.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/json/writer.h"
#include "template-model/src/values/coerce.h"

namespace stackvet::rego_engine::data_document {

using schema_validator::overlay::OverlayIndexes;
using template_model::JsonArray;
using template_model::JsonData;
using template_model::JsonObject;
namespace jr = template_model::json_reader;
namespace ds = data_source;

namespace {

constexpr std::string_view kKnownResourceTypes = "data/known_resource_types";
constexpr std::string_view kGetattAttributes = "data/getatt_attributes";
constexpr std::string_view kPrimaryIdentifiers = "data/primary_identifiers";

template <typename Map>
std::vector<std::string> sorted_keys(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& [k, v] : map) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> read_string_list(jr::JsonCursor& c) {
  std::vector<std::string> out;
  c.begin_array("a sequence");
  while (c.next_element()) out.push_back(c.read_string());
  c.end_array();
  return out;
}

std::string_view element_text(const JsonData& v) {
  const std::string* s = v.if_string();
  return s ? std::string_view(*s) : std::string_view();
}

}  // namespace

const std::array<DataDocument, kDataDocumentCount>& rego_data_documents() {
  static const std::array<DataDocument, kDataDocumentCount> table = {{
      {kKnownResourceTypes, ds::known_resource_types()},
      {kPrimaryIdentifiers, ds::primary_identifiers()},
      {"data/iam_action_resource_patterns", ds::iam_action_resource_patterns()},
      {"data/stateful_resource_types", ds::stateful_resource_types()},
      {"data/aws_rds_dbinstance_dbinstanceclass_enum", ds::aws_rds_dbinstance_dbinstanceclass_enum()},
      {"data/aws_ec2_instance_instancetype_enum", ds::aws_ec2_instance_instancetype_enum()},
      {"data/aws_emr_cluster_instancetypeconfig_instancetype_enum",
       ds::aws_emr_cluster_instancetypeconfig_instancetype_enum()},
      {"data/aws_gamelift_fleet_ec2instancetype_enum", ds::aws_gamelift_fleet_ec2instancetype_enum()},
      {"data/aws_appstream_fleet_instancetype_enum", ds::aws_appstream_fleet_instancetype_enum()},
      {"data/aws_dax_cluster_nodetype_enum", ds::aws_dax_cluster_nodetype_enum()},
      {"data/aws_docdb_dbinstance_dbinstanceclass_enum", ds::aws_docdb_dbinstance_dbinstanceclass_enum()},
      {"data/aws_elasticache_cachecluster_cachenodetype_enum", ds::aws_elasticache_cachecluster_cachenodetype_enum()},
      {"data/aws_managedblockchain_node_nodeconfiguration_instancetype_enum",
       ds::aws_managedblockchain_node_nodeconfiguration_instancetype_enum()},
      {"data/aws_neptune_dbinstance_dbinstanceclass_enum", ds::aws_neptune_dbinstance_dbinstanceclass_enum()},
      {"data/aws_rds_dbcluster_dbclusterinstanceclass_enum", ds::aws_rds_dbcluster_dbclusterinstanceclass_enum()},
      {"data/aws_rds_dbinstance_db_instance_class", ds::aws_rds_dbinstance_db_instance_class()},
      {"data/aws_redshift_cluster_nodetype_enum", ds::aws_redshift_cluster_nodetype_enum()},
      {"data/aws_amazonmq_broker_instancetype_enum", ds::aws_amazonmq_broker_instancetype_enum()},
      {"data/aws_sagemaker_processing_instancetype_enum", ds::aws_sagemaker_processing_instancetype_enum()},
      {"data/aws_sagemaker_hosting_instancetype_enum", ds::aws_sagemaker_hosting_instancetype_enum()},
      {"data/aws_sagemaker_transform_instancetype_enum", ds::aws_sagemaker_transform_instancetype_enum()},
      {"data/aws_sagemaker_cluster_instancetype_enum", ds::aws_sagemaker_cluster_instancetype_enum()},
      {"data/aws_elasticsearch_domain_elasticsearchclusterconfig_instancetype_enum",
       ds::aws_elasticsearch_domain_elasticsearchclusterconfig_instancetype_enum()},
      {"data/aws_opensearchservice_domain_clusterconfig_instancetype_enum",
       ds::aws_opensearchservice_domain_clusterconfig_instancetype_enum()},
      {kGetattAttributes, ds::getatt_attributes()},
      {"data/codepipeline_action_artifact_counts", ds::codepipeline_action_artifact_counts()},
      {"data/deprecated_resource_types", ds::deprecated_resource_types()},
      {"data/retention_period_requirements", ds::retention_period_requirements()},
      {"data/sensitive_ports", ds::sensitive_ports()},
      {"data/secretsmanager_arn_fields", ds::secretsmanager_arn_fields()},
      {"data/rule_data", ds::rule_data()},
      {"data/rule_tables", ds::rule_tables()},
  }};
  return table;
}

Result<std::optional<std::string>, std::string> rebuild_known_resource_types(std::string_view embedded,
                                                                            const OverlayIndexes& overlay) {
  if (overlay.names.empty()) return std::optional<std::string>();
  auto read = jr::read_document(embedded, [](jr::JsonCursor& c) {
    if (c.peek() == jr::Token::Array) return read_string_list(c);
    std::vector<std::string> list;
    jr::FieldSet seen({"known_resource_types"});
    c.begin_object("a sequence or a map");
    while (auto key = c.next_key()) {
      if (seen.take(*key, c) == 0) {
        list = read_string_list(c);
      } else {
        c.skip_value();
      }
    }
    seen.require_all(c);
    c.end_object();
    return list;
  });
  if (!read.ok()) return Err{"Failed to parse the embedded known_resource_types data: " + read.error().to_string()};
  std::vector<std::string>& names = read.value();
  if (names.empty()) return Err{std::string("Embedded known_resource_types data must not be empty")};
  for (const std::string& type : overlay.names) {
    if (std::find(names.begin(), names.end(), type) == names.end()) names.push_back(type);
  }
  std::string out = "{\"known_resource_types\":[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    template_model::write_json_string(out, names[i]);
  }
  out += "]}";
  return std::optional<std::string>(std::move(out));
}

Result<std::optional<std::string>, std::string> rebuild_getatt_attributes(std::string_view embedded,
                                                                         const OverlayIndexes& overlay) {
  if (overlay.getatt_attributes.empty() && overlay.getatt_attribute_types.empty()) {
    return std::optional<std::string>();
  }
  auto parsed = jr::parse_json(embedded);
  if (!parsed.ok()) return Err{"Failed to parse the embedded getatt_attributes data: " + parsed.error().to_string()};
  JsonData& doc = parsed.value();
  if (JsonData* attributes = doc.get("getatt_attributes"); attributes && attributes->is_object()) {
    for (const std::string& type : sorted_keys(overlay.getatt_attributes)) {
      JsonObject& by_type = attributes->as_object();
      JsonData* list = by_type.find(type);
      if (!list) list = &by_type.append(type, JsonArray{});
      JsonArray* items = list->if_array();
      if (!items) continue;
      for (const std::string& name : overlay.getatt_attributes.at(type)) {
        bool present = std::any_of(items->begin(), items->end(), [&](const JsonData& v) { return v == JsonData(name); });
        if (!present) items->emplace_back(name);
      }
      if (items->size() >= 2) {
        std::stable_sort(items->begin(), items->end(),
                         [](const JsonData& a, const JsonData& b) { return element_text(a) < element_text(b); });
        items->erase(std::unique(items->begin(), items->end()), items->end());
      }
    }
  }
  if (JsonData* types = doc.get("getatt_attribute_types"); types && types->is_object()) {
    for (const std::string& type : sorted_keys(overlay.getatt_attribute_types)) {
      JsonObject& by_type = types->as_object();
      JsonData* entry = by_type.find(type);
      if (!entry) entry = &by_type.append(type, JsonObject{});
      JsonObject* attributes = entry->if_object();
      if (!attributes) continue;
      const auto& overlay_types = overlay.getatt_attribute_types.at(type);
      for (const std::string& attribute : sorted_keys(overlay_types)) {
        attributes->set(attribute, overlay_types.at(attribute));
      }
    }
  }
  return std::optional<std::string>(template_model::to_json(doc));
}

Result<std::optional<std::string>, std::string> rebuild_primary_identifiers(std::string_view embedded,
                                                                           const OverlayIndexes& overlay) {
  if (overlay.primary_identifiers.empty()) return std::optional<std::string>();
  auto parsed = jr::parse_json(embedded);
  if (!parsed.ok()) {
    return Err{"Failed to parse the embedded primary_identifiers data: " + parsed.error().to_string()};
  }
  JsonData& doc = parsed.value();
  if (JsonData* identifiers = doc.get("primary_identifiers"); identifiers && identifiers->is_object()) {
    for (const std::string& type : sorted_keys(overlay.primary_identifiers)) {
      JsonArray names;
      for (const std::string& name : overlay.primary_identifiers.at(type)) names.emplace_back(name);
      identifiers->as_object().set(type, std::move(names));
    }
  }
  return std::optional<std::string>(template_model::to_json(doc));
}

Result<std::string, std::string> assemble_documents(std::span<const DataDocument> documents,
                                                    const OverlayIndexes& overlay) {
  // The three rebuilds run in this order, so the first failing one decides the error.
  auto text_of = [&](std::string_view name) -> std::optional<std::string_view> {
    for (const DataDocument& d : documents) {
      if (d.name == name) return d.text;
    }
    return std::nullopt;
  };
  std::optional<std::string> rebuilt_known;
  std::optional<std::string> rebuilt_getatt;
  std::optional<std::string> rebuilt_identifiers;
  if (auto text = text_of(kKnownResourceTypes)) {
    auto r = rebuild_known_resource_types(*text, overlay);
    if (!r.ok()) return Err{std::move(r.error())};
    rebuilt_known = std::move(r.value());
  }
  if (auto text = text_of(kGetattAttributes)) {
    auto r = rebuild_getatt_attributes(*text, overlay);
    if (!r.ok()) return Err{std::move(r.error())};
    rebuilt_getatt = std::move(r.value());
  }
  if (auto text = text_of(kPrimaryIdentifiers)) {
    auto r = rebuild_primary_identifiers(*text, overlay);
    if (!r.ok()) return Err{std::move(r.error())};
    rebuilt_identifiers = std::move(r.value());
  }

  std::size_t total = 2;
  for (const DataDocument& d : documents) total += d.text.size() + 1;
  std::string out;
  out.reserve(total);
  out += '{';
  bool first = true;
  for (const DataDocument& d : documents) {
    std::string_view text = d.text;
    if (d.name == kKnownResourceTypes && rebuilt_known) {
      text = *rebuilt_known;
    } else if (d.name == kGetattAttributes && rebuilt_getatt) {
      text = *rebuilt_getatt;
    } else if (d.name == kPrimaryIdentifiers && rebuilt_identifiers) {
      text = *rebuilt_identifiers;
    } else if (auto bad = jr::validate_utf8(text)) {
      return Err{"Embedded JSON data '" + std::string(d.name) + "' is not valid UTF-8: " + bad->description()};
    }
    std::string_view trimmed = template_model::coerce::trim(text);
    if (trimmed.size() < 2 || trimmed.front() != '{' || trimmed.back() != '}') {
      return Err{"Embedded JSON data '" + std::string(d.name) + "' must be a top-level object"};
    }
    std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
    if (template_model::coerce::trim(inner).empty()) {
      return Err{"Embedded JSON data '" + std::string(d.name) + "' must not be empty"};
    }
    if (!first) out += ',';
    first = false;
    out.append(inner);
  }
  out += '}';
  return out;
}

Result<std::string, std::string> assemble(const OverlayIndexes& overlay) {
  return assemble_documents(rego_data_documents(), overlay);
}

}  // namespace stackvet::rego_engine::data_document
