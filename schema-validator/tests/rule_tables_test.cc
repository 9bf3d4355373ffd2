#include <gtest/gtest.h>

#include "data-source/src/embedded_data.h"
#include "schema-validator/src/sources/rule_tables.h"
#include "template-model/src/json/reader.h"

namespace stackvet::data_source::rule_table_check {
namespace {

std::vector<std::string> texts(const template_model::JsonData* v) {
  std::vector<std::string> out;
  if (v && v->is_array()) {
    for (const auto& e : v->as_array()) out.push_back(e.as_string());
  }
  return out;
}

RuleTablesRaw embedded_raw() {
  auto doc = template_model::json_reader::parse_json(data_source::rule_tables());
  EXPECT_TRUE(doc.ok());
  const auto* t = doc->get("rule_tables");
  RuleTablesRaw r;
  r.api_gateway_mixing_resource_types = texts(t->get("api_gateway_mixing_resource_types"));
  r.ebs_iops_ignored_volume_types = texts(t->get("ebs_iops_ignored_volume_types"));
  r.ebs_iops_property_paths = texts(t->get("ebs_iops_property_paths"));
  r.iam_role_arn_property_paths = texts(t->get("iam_role_arn_property_paths"));
  r.image_id_parameter_types = texts(t->get("image_id_parameter_types"));
  r.image_id_property_paths = texts(t->get("image_id_property_paths"));
  r.lambda_zip_required_properties = texts(t->get("lambda_zip_required_properties"));
  r.package_property_paths = texts(t->get("package_property_paths"));
  r.password_property_names = texts(t->get("password_property_names"));
  r.previous_generation_instance_pattern = t->get("previous_generation_instance_pattern")->as_string();
  r.previous_generation_instance_property_paths = texts(t->get("previous_generation_instance_property_paths"));
  r.resource_policy_paths = texts(t->get("resource_policy_paths"));
  r.secret_dynamic_reference_property_paths = texts(t->get("secret_dynamic_reference_property_paths"));
  r.snapshot_capable_resource_types = texts(t->get("snapshot_capable_resource_types"));
  r.snapstart_recommendation_excluded_runtimes = texts(t->get("snapstart_recommendation_excluded_runtimes"));
  r.snapstart_recommendation_runtime_prefixes = texts(t->get("snapstart_recommendation_runtime_prefixes"));
  r.snapstart_runtime_prefixes = texts(t->get("snapstart_runtime_prefixes"));
  r.snapstart_supported_regions = texts(t->get("snapstart_supported_regions"));
  r.snapstart_unsupported_runtime_prefixes = texts(t->get("snapstart_unsupported_runtime_prefixes"));
  r.snapstart_unsupported_runtimes = texts(t->get("snapstart_unsupported_runtimes"));
  r.update_policy_resource_types = texts(t->get("update_policy_resource_types"));
  r.valid_parameter_types = texts(t->get("valid_parameter_types"));
  return r;
}

std::string problem(RuleTablesRaw raw) {
  auto r = validate_rule_tables(std::move(raw));
  return r.ok() ? "" : r.error();
}

TEST(RuleTables, EmbeddedDocumentPasses) {
  auto r = validate_rule_tables(embedded_raw());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_FALSE(r->ebs_iops_property_paths.empty());
  const auto& first = r->ebs_iops_property_paths[0];
  EXPECT_EQ(first.segments.front().literal, "Properties");
}

TEST(RuleTables, OrderOfChecks) {
  {
    auto raw = embedded_raw();
    raw.valid_parameter_types.clear();
    raw.previous_generation_instance_pattern.clear();
    raw.iam_role_arn_property_paths[0] = "Bad";
    EXPECT_EQ(problem(std::move(raw)), "valid_parameter_types must not be empty");
  }
  {
    auto raw = embedded_raw();
    raw.previous_generation_instance_pattern.clear();
    EXPECT_EQ(problem(std::move(raw)), "previous_generation_instance_pattern must not be empty");
  }
  {
    auto raw = embedded_raw();
    raw.image_id_property_paths.push_back("");
    EXPECT_EQ(problem(std::move(raw)), "empty string entry in image_id_property_paths");
  }
  {
    auto raw = embedded_raw();
    raw.image_id_property_paths.push_back(raw.image_id_property_paths[0]);
    EXPECT_EQ(problem(std::move(raw)), "duplicate entry in image_id_property_paths: " + raw.image_id_property_paths[0]);
  }
  {
    auto raw = embedded_raw();
    raw.resource_policy_paths.push_back("Resources/AWS::S3::Bucket/Properties/");
    EXPECT_EQ(problem(std::move(raw)),
              "invalid path in resource_policy_paths: empty literal segment in path: Resources/AWS::S3::Bucket/Properties/");
  }
}

TEST(RuleTables, PathSyntax) {
  struct Case {
    const char* path;
    const char* expected;  // "" when it parses
  } cases[] = {
      {"Resources/AWS::EC2::Instance/Properties/ImageId", ""},
      {"Resources", "path too short, expected at least Resources/<type>/Properties/<segment>: Resources"},
      {"ResourcesX/AWS::A::B/Properties/X", "path must start with 'Resources/': ResourcesX/AWS::A::B/Properties/X"},
      {"Resources//Properties/X", "empty resource type in path: Resources//Properties/X"},
      {"Resources/Custom::A/Properties/X", "resource type must start with 'AWS::': Resources/Custom::A/Properties/X"},
      {"Resources/AWS::/Properties/X", ""},
      {"Resources/AWS::A::B/properties/X", "first segment after resource type must be 'Properties': Resources/AWS::A::B/properties/X"},
      {"Resources/AWS::A::B/Properties//X", "empty literal segment in path: Resources/AWS::A::B/Properties//X"},
  };
  for (const auto& c : cases) {
    auto r = parse_property_path(c.path);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.expected) << c.path;
  }
  auto p = parse_property_path("Resources/AWS::EC2::Instance/Properties/BlockDeviceMappings/*/Ebs");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->resource_type, "AWS::EC2::Instance");
  ASSERT_EQ(p->segments.size(), 4u);
  EXPECT_TRUE(p->segments[2].is_wildcard());
}

TEST(RuleTables, EbsPaths) {
  auto check = [](const char* path) {
    auto p = parse_property_path(path);
    EXPECT_TRUE(p.ok()) << path;
    auto r = check_ebs_iops_path({p.value()});
    return r.ok() ? std::string() : r.error();
  };
  EXPECT_EQ(check("Resources/AWS::EC2::Instance/Properties/BlockDeviceMappings/*/Ebs"), "");
  EXPECT_EQ(check("Resources/AWS::EC2::Instance/Properties/BlockDeviceMappings/Ebs"),
            "ebs_iops_property_paths entry must have exactly 1 or 2 wildcards, found 0 in: "
            "Resources/AWS::EC2::Instance/Properties/BlockDeviceMappings/Ebs");
  EXPECT_EQ(check("Resources/AWS::A::B/Properties/*/*/*/Ebs"),
            "ebs_iops_property_paths entry must have exactly 1 or 2 wildcards, found 3 in: Resources/AWS::A::B/Properties/*/*/*/Ebs");
  EXPECT_EQ(check("Resources/AWS::A::B/Properties/*/Other"),
            "ebs_iops_property_paths entry must end in */Ebs: Resources/AWS::A::B/Properties/*/Other");
  EXPECT_EQ(check("Resources/AWS::A::B/Properties/*/X/Ebs"),
            "ebs_iops_property_paths entry must end in */Ebs: Resources/AWS::A::B/Properties/*/X/Ebs");
}

}  // namespace
}  // namespace stackvet::data_source::rule_table_check
