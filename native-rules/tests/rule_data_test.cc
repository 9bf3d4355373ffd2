#include "native-rules/src/rule_data.h"

#include <gtest/gtest.h>

#include "data-source/src/embedded_data.h"

namespace stackvet::native_rules {
namespace {

std::string description(const std::string& error) {
  auto at = error.rfind(" at line ");
  return at == std::string::npos ? error : error.substr(0, at);
}

const char* kRuleTableKeys[] = {
    "api_gateway_mixing_resource_types", "ebs_iops_ignored_volume_types", "ebs_iops_property_paths",
    "iam_role_arn_property_paths", "image_id_parameter_types", "image_id_property_paths",
    "lambda_zip_required_properties", "package_property_paths", "password_property_names",
    "previous_generation_instance_pattern", "previous_generation_instance_property_paths", "resource_policy_paths",
    "secret_dynamic_reference_property_paths", "snapshot_capable_resource_types",
    "snapstart_recommendation_excluded_runtimes", "snapstart_recommendation_runtime_prefixes",
    "snapstart_runtime_prefixes", "snapstart_supported_regions", "snapstart_unsupported_runtime_prefixes",
    "snapstart_unsupported_runtimes", "update_policy_resource_types", "valid_parameter_types"};

std::string value_for(std::string_view key, int i) {
  if (key == "previous_generation_instance_pattern") return "\"p\"";
  return "[\"v" + std::to_string(i) + "\"]";
}

// A rule_tables object with every key (in the given order) but `skip`, plus `extra`.
std::string tables_object(bool reverse, std::string_view skip = "", std::string_view extra = "") {
  std::vector<std::string> members;
  for (int i = 0; i < 22; ++i) {
    std::string_view key = kRuleTableKeys[i];
    if (key == skip) continue;
    members.push_back("\"" + std::string(key) + "\":" + value_for(key, i));
  }
  if (reverse) std::reverse(members.begin(), members.end());
  if (!extra.empty()) members.emplace_back(extra);
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i];
  return out + "}";
}

std::string tables_array(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + value_for(kRuleTableKeys[i], i);
  return out + "]";
}

std::string doc(const std::string& tables) { return "{\"rule_tables\":" + tables + "}"; }

TEST(RuleTablesDocument, EmbeddedDocumentReads) {
  auto r = read_normalized_rule_tables_document(data_source::rule_tables());
  ASSERT_TRUE(r.ok()) << r.error();
  const RuleTablesRaw& t = r->rule_tables;
  EXPECT_EQ(t.valid_parameter_types.size(), 50u);
  EXPECT_EQ(t.snapstart_supported_regions.size(), 22u);
  EXPECT_EQ(t.package_property_paths.size(), 12u);
  ASSERT_EQ(t.ebs_iops_property_paths.size(), 5u);
  EXPECT_EQ(t.ebs_iops_property_paths.back(), "Resources/AWS::OpsWorks::Instance/Properties/BlockDeviceMappings/*/Ebs");
}

TEST(RuleTablesDocument, FormsAndFailures) {
  auto forward = read_normalized_rule_tables_document(doc(tables_object(false)));
  auto backward = read_normalized_rule_tables_document(doc(tables_object(true)));
  auto positional = read_normalized_rule_tables_document(doc(tables_array(22)));
  ASSERT_TRUE(forward.ok()) << forward.error();
  ASSERT_TRUE(backward.ok()) << backward.error();
  ASSERT_TRUE(positional.ok()) << positional.error();
  EXPECT_EQ(forward->rule_tables.valid_parameter_types, backward->rule_tables.valid_parameter_types);
  EXPECT_EQ(forward->rule_tables.snapstart_runtime_prefixes, positional->rule_tables.snapstart_runtime_prefixes);
  EXPECT_EQ(positional->rule_tables.previous_generation_instance_pattern, "p");

  struct Case {
    std::string text;
    std::string error;
  };
  std::string all_keys;
  for (const char* k : kRuleTableKeys) all_keys += std::string(all_keys.empty() ? "" : ", ") + "`" + k + "`";
  const Case cases[] = {
      {doc(tables_object(false, "valid_parameter_types")), "missing field `valid_parameter_types`"},
      {doc(tables_object(false, "api_gateway_mixing_resource_types")),
       "missing field `api_gateway_mixing_resource_types`"},
      {doc(tables_object(false, "", "\"extra_table\":[]")),
       "unknown field `extra_table`, expected one of " + all_keys},
      {doc(tables_object(false, "", "\"snapstart_runtime_prefixes\":[\"x\"]")),
       "duplicate field `snapstart_runtime_prefixes`"},
      {doc(tables_array(21)), "invalid length 21, expected struct RuleTablesRaw with 22 elements"},
      {doc(tables_array(22).substr(0, tables_array(22).size() - 1) + ",[]]"), "trailing characters"},
      {doc("7"), "invalid type: integer `7`, expected struct RuleTablesRaw"},
      {"{\"rule_tables\":" + tables_object(false) + ",\"other\":1}", "unknown field `other`, expected `rule_tables`"},
  };
  for (const Case& c : cases) {
    auto r = read_normalized_rule_tables_document(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(description(r.error()), c.error);
  }

  // Wrong value kinds: the pattern as a list, a list as a string, a null entry.
  std::string pattern_as_list = tables_object(false, "previous_generation_instance_pattern",
                                              "\"previous_generation_instance_pattern\":[\"a\"]");
  EXPECT_EQ(description(read_normalized_rule_tables_document(doc(pattern_as_list)).error()),
            "invalid type: sequence, expected a string");
  std::string list_as_string = tables_object(false, "valid_parameter_types", "\"valid_parameter_types\":\"String\"");
  EXPECT_EQ(description(read_normalized_rule_tables_document(doc(list_as_string)).error()),
            "invalid type: string \"String\", expected a sequence");
  std::string null_entry = tables_object(false, "valid_parameter_types", "\"valid_parameter_types\":[null]");
  EXPECT_EQ(description(read_normalized_rule_tables_document(doc(null_entry)).error()),
            "invalid type: null, expected a string");
}

TEST(RuleData, Forms) {
  const std::string five = R"({"classic_load_balancer_certificate_protocols":["HTTPS"],
    "fargate_supported_log_drivers":["awslogs"],"lambda_image_excluded_properties":["Handler"],
    "lambda_reserved_environment_keys":["_HANDLER"],"load_balancer_v2_certificate_protocols":["TLS"],
    "unrelated":{"a":1}})";
  auto r = read_rule_data(five);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->load_balancer_v2_certificate_protocols, TextList{"TLS"});

  auto positional = read_rule_data(R"([["HTTPS"],["awslogs"],["Handler"],["_HANDLER"],["TLS"]])");
  ASSERT_TRUE(positional.ok()) << positional.error();
  EXPECT_EQ(positional->fargate_supported_log_drivers, r->fargate_supported_log_drivers);

  EXPECT_EQ(description(read_rule_data(R"([["HTTPS"],["awslogs"],["Handler"],["_HANDLER"]])").error()),
            "invalid length 4, expected struct RuleData with 5 elements");
  EXPECT_EQ(description(read_rule_data(R"({"classic_load_balancer_certificate_protocols":[],
      "lambda_image_excluded_properties":[],"load_balancer_v2_certificate_protocols":[]})")
                            .error()),
            "missing field `fargate_supported_log_drivers`");
  EXPECT_EQ(description(read_rule_data(R"({"classic_load_balancer_certificate_protocols":[],
      "fargate_supported_log_drivers":[],"lambda_image_excluded_properties":[],
      "load_balancer_v2_certificate_protocols":[]})")
                            .error()),
            "missing field `lambda_reserved_environment_keys`");
  EXPECT_EQ(description(read_rule_data("7").error()), "invalid type: integer `7`, expected struct RuleData");
  // An empty list reads here; the loader decides whether it is acceptable.
  EXPECT_TRUE(read_rule_data("[[],[],[],[],[]] \n").ok());
  EXPECT_EQ(description(read_rule_data("[[],[],[],[],[]] []").error()), "trailing characters");
}

TEST(DataDocuments, SingleFieldRecords) {
  EXPECT_EQ(description(read_secretsmanager_arn_fields(
                            R"({"secretsmanager_arn_fields":["a"],"secretsmanager_arn_fields":["b"]})")
                            .error()),
            "duplicate field `secretsmanager_arn_fields`");
  EXPECT_EQ(description(read_secretsmanager_arn_fields("[]").error()),
            "invalid length 0, expected struct SecretsManagerArnFields with 1 element");

  auto iam = read_iam_action_resource_patterns(R"({"iam_action_resource_patterns":{"s3:get":["a"],"s3:get":["b","c"]}})");
  ASSERT_TRUE(iam.ok()) << iam.error();
  EXPECT_EQ(iam->iam_action_resource_patterns.at("s3:get"), (TextList{"b", "c"}));

  auto stateful = read_stateful_resource_types(R"({"stateful_resource_types":["A","A","B"]})");
  ASSERT_TRUE(stateful.ok());
  EXPECT_EQ(stateful->stateful_resource_types.size(), 2u);

  auto ports = read_sensitive_ports(R"({"sensitive_ports":[22,22,65535]})");
  ASSERT_TRUE(ports.ok()) << ports.error();
  EXPECT_EQ(ports->sensitive_ports, (std::vector<std::uint16_t>{22, 22, 65535}));
  EXPECT_EQ(description(read_sensitive_ports(R"({"sensitive_ports":[65536]})").error()),
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(description(read_sensitive_ports(R"({"sensitive_ports":[-1]})").error()),
            "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(description(read_sensitive_ports(R"({"sensitive_ports":[22.5]})").error()),
            "invalid type: floating point `22.5`, expected u16");
  EXPECT_EQ(description(read_known_resource_types(R"({"known_resource_types":null})").error()),
            "invalid type: null, expected a sequence");

  auto counts = read_codepipeline_artifact_counts(
      R"({"codepipeline_action_artifact_counts":{"AWS/Source/S3":[0,0,1,1]}})");
  ASSERT_TRUE(counts.ok()) << counts.error();
  EXPECT_EQ(counts->codepipeline_action_artifact_counts.at("AWS/Source/S3"), (ArtifactCountEntry{0, 0, 1, 1}));
  EXPECT_EQ(description(read_codepipeline_artifact_counts(R"({"codepipeline_action_artifact_counts":[]})").error()),
            "invalid type: sequence, expected a map");
}

TEST(DataDocuments, EmbeddedDocumentsRead) {
  EXPECT_TRUE(read_rule_data(data_source::rule_data()).ok());
  EXPECT_TRUE(read_secretsmanager_arn_fields(data_source::secretsmanager_arn_fields()).ok());
  EXPECT_TRUE(read_iam_action_resource_patterns(data_source::iam_action_resource_patterns()).ok());
  EXPECT_TRUE(read_known_resource_types(data_source::known_resource_types()).ok());
  EXPECT_TRUE(read_primary_identifiers(data_source::primary_identifiers()).ok());
  EXPECT_TRUE(read_deprecated_resource_types(data_source::deprecated_resource_types()).ok());
  EXPECT_TRUE(read_retention_period_requirements(data_source::retention_period_requirements()).ok());
  auto counts = read_codepipeline_artifact_counts(data_source::codepipeline_action_artifact_counts());
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->codepipeline_action_artifact_counts.at("AWS/Deploy/CloudFormation"),
            (ArtifactCountEntry{0, 10, 0, 1}));
}

TEST(InstanceTypeEnumDocuments, TwentyInFixedOrder) {
  auto entries = INSTANCE_TYPE_ENUM_DOCUMENTS.entries();
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries[0].name, "data/aws_ec2_instance_instancetype_enum");
  EXPECT_EQ(entries[11].name, "data/aws_rds_dbinstance_db_instance_class");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name.ends_with("_enum"), i != 11) << entries[i].name;
    EXPECT_FALSE(entries[i].text.empty());
  }
  EXPECT_EQ(INSTANCE_TYPE_ENUM_DOCUMENTS.entries().data(), entries.data());
}


TEST(ArtifactCountEntry, Forms) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"min_input":0,"max_input":1,"min_output":2,"max_output":3,"note":"x"})", ""},
      {"[0,1,2,3]", ""},
      {R"({"min_input":-1,"max_input":1,"min_output":2,"max_output":3})", "invalid value: integer `-1`, expected u64"},
      {R"({"min_input":1.5,"max_input":1,"min_output":2,"max_output":3})",
       "invalid type: floating point `1.5`, expected u64"},
      {"[0,1,2]", "invalid length 3, expected struct ArtifactCountEntry with 4 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct ArtifactCountEntry"},
  };
  for (const Case& c : cases) {
    auto r = template_model::json_reader::read_document(
        c.text, [](template_model::json_reader::JsonCursor& cur) { return read_artifact_count_entry(cur); });
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.text << " -> " << r.error().to_string();
      EXPECT_EQ(*r, (ArtifactCountEntry{0, 1, 2, 3}));
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().description, c.error);
    }
  }
}

}  // namespace
}  // namespace stackvet::native_rules
