// The objects split at build time hold exactly the members of the whole
// documents (the same names, each value's text as it stands in its
// document), and a lookup expands only its own chunk.
#include "data-source/src/keyed_document.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "data-source/src/embedded_data.h"
#include "template-model/src/json/reader.h"

namespace stackvet::data_source {
namespace {

namespace jr = template_model::json_reader;

// A value's text between the offsets around it (the colon before it and
// white space around it left out).
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::string_view(" \t\r\n:").find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && std::string_view(" \t\r\n").find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// The members of the object at the top of `text` (or of its member
// `member`): name -> value text as it stands (a repeated name keeps its last
// value), read with the library's cursor.
std::map<std::string, std::string> members_of(std::string_view text, std::string_view member) {
  std::map<std::string, std::string> out;
  auto object = [&](jr::JsonCursor& c) {
    c.begin_object("an object");
    while (auto key = c.next_key()) {
      const std::size_t start = c.offset();
      c.skip_value();
      out[*key] = std::string(trimmed(text.substr(start, c.offset() - start)));
    }
    c.end_object();
  };
  auto read = jr::read_document(text, [&](jr::JsonCursor& c) {
    if (member.empty()) {
      object(c);
      return 0;
    }
    c.begin_object("an object");
    while (auto key = c.next_key()) {
      if (*key == member) {
        object(c);
      } else {
        c.skip_value();
      }
    }
    c.end_object();
    return 0;
  });
  EXPECT_TRUE(read.ok());
  return out;
}

struct Split {
  const KeyedDocument& (*members)();
  std::vector<std::string_view (*)()> documents;
  std::string_view member;  // empty: each document's top-level object
};

TEST(KeyedDocument, HoldsEveryMemberOfTheWholeDocuments) {
  const Split splits[] = {
      {&compiled_schema_members, {&compiled_schemas}, ""},
      {&schema_metadata_members, {&schema_metadata}, "schema_metadata"},
      {&getatt_attribute_members, {&getatt_attributes}, "getatt_attributes"},
      {&getatt_attribute_type_members, {&getatt_attributes}, "getatt_attribute_types"},
      {&region_enum_members, {&region_enums}, ""},
      {&rego_data_members,
       {&known_resource_types, &primary_identifiers, &iam_action_resource_patterns, &stateful_resource_types,
        &aws_rds_dbinstance_dbinstanceclass_enum, &aws_ec2_instance_instancetype_enum,
        &aws_emr_cluster_instancetypeconfig_instancetype_enum, &aws_gamelift_fleet_ec2instancetype_enum,
        &aws_appstream_fleet_instancetype_enum, &aws_dax_cluster_nodetype_enum,
        &aws_docdb_dbinstance_dbinstanceclass_enum, &aws_elasticache_cachecluster_cachenodetype_enum,
        &aws_managedblockchain_node_nodeconfiguration_instancetype_enum, &aws_neptune_dbinstance_dbinstanceclass_enum,
        &aws_rds_dbcluster_dbclusterinstanceclass_enum, &aws_rds_dbinstance_db_instance_class,
        &aws_redshift_cluster_nodetype_enum, &aws_amazonmq_broker_instancetype_enum,
        &aws_sagemaker_processing_instancetype_enum, &aws_sagemaker_hosting_instancetype_enum,
        &aws_sagemaker_transform_instancetype_enum, &aws_sagemaker_cluster_instancetype_enum,
        &aws_elasticsearch_domain_elasticsearchclusterconfig_instancetype_enum,
        &aws_opensearchservice_domain_clusterconfig_instancetype_enum, &getatt_attributes,
        &codepipeline_action_artifact_counts, &deprecated_resource_types, &retention_period_requirements,
        &sensitive_ports, &secretsmanager_arn_fields, &rule_data, &rule_tables},
       ""},
  };
  for (const Split& split : splits) {
    const KeyedDocument& doc = split.members();
    std::map<std::string, std::string> whole;
    for (auto text : split.documents) {
      for (auto& [name, value] : members_of(text(), split.member)) whole[name] = std::move(value);
    }
    ASSERT_EQ(doc.size(), whole.size()) << doc.name();
    std::size_t i = 0;
    for (const auto& [name, value] : whole) {
      ASSERT_EQ(doc.name_at(i), name) << doc.name();  // sorted, as the map
      EXPECT_EQ(doc.index_of(name), i) << name;
      EXPECT_EQ(doc.value_at(i), value) << doc.name() << " " << name;
      ++i;
    }
    EXPECT_EQ(doc.find("no such member"), std::nullopt);
  }
}

TEST(KeyedDocument, LookupExpandsOnlyItsChunkOnce) {
  const KeyedDocument& schemas = compiled_schema_members();
  const std::size_t before = detail::chunk_expansions();
  auto first = schemas.find("AWS::SQS::Queue");
  ASSERT_TRUE(first.has_value());
  const std::size_t after_first = detail::chunk_expansions();
  EXPECT_LE(after_first - before, 1u);  // none when an earlier test expanded it
  EXPECT_EQ(schemas.find("AWS::SQS::Queue")->data(), first->data());
  EXPECT_EQ(detail::chunk_expansions(), after_first);
  EXPECT_EQ(schemas.find("AWS::SQS::Queuee"), std::nullopt);
  EXPECT_EQ(detail::chunk_expansions(), after_first);
}

}  // namespace
}  // namespace stackvet::data_source
