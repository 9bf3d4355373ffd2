// The embedded region enum documents, each read once per process.
#include <mutex>
#include <stdexcept>

#include "data-source/src/embedded_data.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/checks/region_enum.h"

namespace stackvet::template_model::region_enum {

namespace {

struct DocumentSlot {
  std::string_view key;
  std::string_view (*text)();
  std::once_flag once;
  const JsonData* value = nullptr;  // the region-keyed object; never freed
};

DocumentSlot SLOTS[] = {
#define ROW(key) {#key, &data_source::key, {}, nullptr}
    ROW(aws_ec2_instance_instancetype_enum),
    ROW(aws_gamelift_fleet_ec2instancetype_enum),
    ROW(aws_emr_cluster_instancetypeconfig_instancetype_enum),
    ROW(aws_managedblockchain_node_nodeconfiguration_instancetype_enum),
    ROW(aws_docdb_dbinstance_dbinstanceclass_enum),
    ROW(aws_appstream_fleet_instancetype_enum),
    ROW(aws_elasticache_cachecluster_cachenodetype_enum),
    ROW(aws_dax_cluster_nodetype_enum),
    ROW(aws_neptune_dbinstance_dbinstanceclass_enum),
    ROW(aws_redshift_cluster_nodetype_enum),
    ROW(aws_amazonmq_broker_instancetype_enum),
    ROW(aws_sagemaker_processing_instancetype_enum),
    ROW(aws_elasticsearch_domain_elasticsearchclusterconfig_instancetype_enum),
    ROW(aws_opensearchservice_domain_clusterconfig_instancetype_enum),
    ROW(aws_sagemaker_hosting_instancetype_enum),
    ROW(aws_sagemaker_transform_instancetype_enum),
    ROW(aws_sagemaker_cluster_instancetype_enum),
    ROW(aws_rds_dbinstance_dbinstanceclass_enum),
    ROW(aws_rds_dbcluster_dbclusterinstanceclass_enum),
#undef ROW
};

}  // namespace

const JsonData* document(std::string_view key) {
  for (DocumentSlot& slot : SLOTS) {
    if (slot.key != key) continue;
    std::call_once(slot.once, [&] {
      auto parsed = json_reader::parse_json(slot.text());
      if (!parsed.ok()) throw std::runtime_error("embedded document " + std::string(key) + " is not valid JSON");
      const JsonData* inner = parsed->get(key);
      if (inner == nullptr || !inner->is_object())
        throw std::runtime_error("embedded document " + std::string(key) + " lacks its data key");
      slot.value = new JsonData(*inner);
    });
    return slot.value;
  }
  return nullptr;
}

}  // namespace stackvet::template_model::region_enum
