#include "native-rules/src/rule_tables.h"

#include <gtest/gtest.h>

#include "data-source/src/embedded_data.h"
#include "re2/re2.h"

namespace stackvet::native_rules {
namespace {

TEST(LoadRuleTables, EmbeddedData) {
  auto r = load_rule_tables();
  ASSERT_TRUE(r.ok()) << r.error().display();
  const RuleTables& t = r.value();
  EXPECT_EQ(t.fargate_log_driver_suggestion, "Use 'awslogs', 'splunk', or 'awsfirelens'");
  EXPECT_EQ(t.sensitive_ports, (std::vector<std::uint16_t>{22, 3389, 3306, 5432, 1433, 6379, 27017}));
  auto known = read_known_resource_types(data_source::known_resource_types());
  EXPECT_EQ(t.known_resource_types.size(), known->known_resource_types.size());
  EXPECT_TRUE(t.known_resource_types.contains("AWS::S3::Bucket"));
  EXPECT_EQ(t.instance_type_enums.size(), 20u);
  EXPECT_TRUE(t.instance_type_enums.contains("data/aws_rds_dbinstance_db_instance_class"));
  ASSERT_NE(t.schema_metadata, nullptr);
  EXPECT_TRUE(t.schema_metadata->empty());
  ASSERT_NE(t.getatt_data, nullptr);
  EXPECT_EQ(t.stateful_resource_types.size(), 29u);
  EXPECT_EQ(t.deprecated_resource_types.size(), 1u);
  EXPECT_TRUE(t.lambda_reserved_environment_keys.contains("AWS_REGION"));
  EXPECT_EQ(t.retention_period_requirements.at("AWS::Synthetics::Canary"),
            (TextList{"SuccessRetentionPeriod", "FailureRetentionPeriod"}));
  EXPECT_EQ(t.primary_identifiers.at("AWS::ApiGateway::Method"), (TextList{"RestApiId", "ResourceId", "HttpMethod"}));

  // Paths keep the rule-tables syntax: segments from "Properties" on.
  const PropertyPathPattern& spot = t.rule_tables.ebs_iops_property_paths[2];
  EXPECT_EQ(spot.resource_type, "AWS::EC2::SpotFleet");
  const std::vector<PathSegment> expected = {{"Properties"}, {"SpotFleetRequestConfigData"}, {"LaunchSpecifications"},
                                             {},             {"BlockDeviceMappings"},         {},
                                             {"Ebs"}};
  EXPECT_EQ(spot.segments, expected);

  ASSERT_NE(t.previous_generation_instance_regex, nullptr);
  for (const char* yes : {"m1.small", "t1.micro", "db.m2.xlarge", "cache.m1.large"}) {
    EXPECT_TRUE(re2::RE2::PartialMatch(yes, *t.previous_generation_instance_regex)) << yes;
  }
  EXPECT_FALSE(re2::RE2::PartialMatch("m5.large", *t.previous_generation_instance_regex));

  // A second load is a record of its own with equal contents.
  auto again = load_rule_tables();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->known_resource_types, t.known_resource_types);
  EXPECT_NE(again->schema_metadata.get(), t.schema_metadata.get());
}

TEST(LoadRuleTables, FargateSuggestion) {
  EXPECT_EQ(check_fargate_log_drivers({"a"}).value(), "Use 'a'");
  EXPECT_EQ(check_fargate_log_drivers({"a", "b"}).value(), "Use 'a' or 'b'");
  EXPECT_EQ(check_fargate_log_drivers({"a", "b", "c", "d"}).value(), "Use 'a', 'b', 'c', or 'd'");
  EXPECT_EQ(check_fargate_log_drivers({}).error().display(), "Embedded Fargate supported log drivers must not be empty");
}

// The embedded sources with one document replaced.
struct Damage {
  std::string name;
  std::function<void(RuleTableSources&)> apply;
  std::string message;  // exact, or a prefix when it ends with "..."
};

RuleTableSources::Text text(std::string s) {
  auto held = std::make_shared<std::string>(std::move(s));
  return [held] { return std::string_view(*held); };
}

std::string rule_data_with(std::string_view field, std::string_view value) {
  std::string fields[][2] = {{"classic_load_balancer_certificate_protocols", "[\"HTTPS\"]"},
                             {"fargate_supported_log_drivers", "[\"awslogs\"]"},
                             {"lambda_image_excluded_properties", "[\"Handler\"]"},
                             {"lambda_reserved_environment_keys", "[\"_HANDLER\"]"},
                             {"load_balancer_v2_certificate_protocols", "[\"TLS\"]"}};
  std::string out = "{";
  for (auto& [k, v] : fields) {
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + (k == field ? std::string(value) : v);
  }
  return out + "}";
}

std::string embedded_rule_tables_with(std::string_view from, std::string_view to) {
  std::string doc(data_source::rule_tables());
  auto at = doc.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  doc.replace(at, from.size(), to);
  return doc;
}

TEST(LoadRuleTables, DamagedDocuments) {
  const std::vector<Damage> cases = {
      {"known types unreadable", [](auto& s) { s.known_resource_types = text("{"); },
       "Failed to parse embedded known_resource_types data: EOF while parsing an object at line 1 column 1"},
      {"known types empty", [](auto& s) { s.known_resource_types = text(R"({"known_resource_types":[]})"); },
       "Embedded known_resource_types data must not be empty"},
      {"getatt unavailable",
       [](auto& s) {
         s.getatt_data = []() -> Result<std::shared_ptr<const GetattData>, std::string> {
           return Err{std::string("Embedded getatt_attributes must not be empty")};
         };
       },
       "Embedded getatt_attributes must not be empty"},
      {"stateful unreadable", [](auto& s) { s.stateful_resource_types = text("[]"); },
       "Failed to parse embedded stateful_resource_types data: invalid length 0, expected struct "
       "StatefulResourceTypes with 1 element..."},
      {"stateful empty", [](auto& s) { s.stateful_resource_types = text(R"({"stateful_resource_types":[]})"); },
       "Embedded stateful_resource_types data must not be empty"},
      {"retention unreadable", [](auto& s) { s.retention_period_requirements = text("1"); },
       "Failed to parse embedded retention_period_requirements data: invalid type: integer `1`..."},
      {"retention empty",
       [](auto& s) { s.retention_period_requirements = text(R"({"retention_period_requirements":{}})"); },
       "Embedded retention_period_requirements data must not be empty"},
      {"identifiers unreadable", [](auto& s) { s.primary_identifiers = text("{}"); },
       "Failed to parse embedded primary_identifiers data: missing field `primary_identifiers`..."},
      {"identifiers empty", [](auto& s) { s.primary_identifiers = text(R"({"primary_identifiers":{}})"); },
       "Embedded primary_identifiers data must not be empty"},
      {"counts unreadable",
       [](auto& s) {
         s.codepipeline_action_artifact_counts = text(R"({"codepipeline_action_artifact_counts":{"a":[1,2,3]}})");
       },
       "Failed to parse embedded codepipeline_action_artifact_counts data: invalid length 3..."},
      {"counts empty",
       [](auto& s) { s.codepipeline_action_artifact_counts = text(R"({"codepipeline_action_artifact_counts":{}})"); },
       "Embedded codepipeline_action_artifact_counts data must not be empty"},
      {"deprecated unreadable", [](auto& s) { s.deprecated_resource_types = text("x"); },
       "Failed to parse embedded deprecated_resource_types data: expected value..."},
      {"deprecated empty", [](auto& s) { s.deprecated_resource_types = text(R"({"deprecated_resource_types":[]})"); },
       "Embedded deprecated_resource_types data must not be empty"},
      {"ports unreadable", [](auto& s) { s.sensitive_ports = text(R"({"sensitive_ports":[70000]})"); },
       "Failed to parse embedded sensitive_ports data: invalid value: integer `70000`, expected u16..."},
      {"ports empty", [](auto& s) { s.sensitive_ports = text(R"({"sensitive_ports":[]})"); },
       "Embedded sensitive_ports data must not be empty"},
      {"arn fields unreadable", [](auto& s) { s.secretsmanager_arn_fields = text(""); },
       "Failed to parse embedded secretsmanager_arn_fields data: EOF while parsing a value..."},
      {"arn fields empty", [](auto& s) { s.secretsmanager_arn_fields = text(R"({"secretsmanager_arn_fields":[]})"); },
       "Embedded secretsmanager_arn_fields data must not be empty"},
      {"rule data unreadable", [](auto& s) { s.rule_data = text("[]"); },
       "Failed to parse embedded rule data: invalid length 0, expected struct RuleData with 5 elements..."},
      {"no log drivers", [](auto& s) { s.rule_data = text(rule_data_with("fargate_supported_log_drivers", "[]")); },
       "Embedded Fargate supported log drivers must not be empty"},
      {"no image-excluded properties",
       [](auto& s) { s.rule_data = text(rule_data_with("lambda_image_excluded_properties", "[]")); },
       "Embedded Lambda image excluded properties must not be empty"},
      {"no reserved keys",
       [](auto& s) { s.rule_data = text(rule_data_with("lambda_reserved_environment_keys", "[]")); },
       "Embedded Lambda reserved environment keys must not be empty"},
      {"no classic protocols",
       [](auto& s) { s.rule_data = text(rule_data_with("classic_load_balancer_certificate_protocols", "[]")); },
       "Embedded classic load balancer certificate protocols must not be empty"},
      {"no v2 protocols",
       [](auto& s) { s.rule_data = text(rule_data_with("load_balancer_v2_certificate_protocols", "[]")); },
       "Embedded load balancer v2 certificate protocols must not be empty"},
      {"rule tables unreadable", [](auto& s) { s.rule_tables = text(R"({"rule_tables":{},"x":1})"); },
       "Failed to parse embedded rule tables: missing field `api_gateway_mixing_resource_types`..."},
      {"rule tables invalid",
       [](auto& s) {
         s.rule_tables = text(embedded_rule_tables_with("\"valid_parameter_types\":[", "\"valid_parameter_types\":[\"\","));
       },
       "Embedded rule tables validation failed: empty string entry in valid_parameter_types"},
      {"rule tables bad path",
       [](auto& s) {
         s.rule_tables = text(embedded_rule_tables_with("Resources/AWS::EC2::Instance/Properties/ImageId",
                                                        "Resources/AWS::EC2::Instance/properties/ImageId"));
       },
       "Embedded rule tables validation failed: invalid path in image_id_property_paths: first segment after "
       "resource type must be 'Properties': Resources/AWS::EC2::Instance/properties/ImageId"},
      {"pattern does not compile",
       [](auto& s) {
         std::string doc(data_source::rule_tables());
         auto key = doc.find("\"previous_generation_instance_pattern\":\"");
         auto start = key + std::string_view("\"previous_generation_instance_pattern\":\"").size();
         auto end = doc.find("\",", start);
         doc.replace(start, end - start, "(");
         s.rule_tables = text(doc);
       },
       "Invalid previous_generation_instance_pattern '(': missing )..."},
      {"enum unreadable",
       [](auto& s) {
         s.instance_type_enums = [] { return std::vector<InstanceTypeEnumDocument>{{"data/x_enum", "{"}}; };
       },
       "Failed to parse embedded enum data 'data/x_enum': EOF while parsing an object..."},
      {"enum not an object",
       [](auto& s) {
         s.instance_type_enums = [] { return std::vector<InstanceTypeEnumDocument>{{"data/aws_dax_cluster_nodetype_enum", "[]"}}; };
       },
       "Embedded enum data 'data/aws_dax_cluster_nodetype_enum' must be an object"},
      {"enum empty",
       [](auto& s) { s.instance_type_enums = [] { return std::vector<InstanceTypeEnumDocument>{{"data/y", " {} "}}; }; },
       "Embedded enum data 'data/y' must not be empty"},
      {"enum member empty",
       [](auto& s) {
         s.instance_type_enums = [] { return std::vector<InstanceTypeEnumDocument>{{"data/y", R"({"a":{}})"}}; };
       },
       "Embedded enum data 'data/y' must contain a nonempty data object"},
      {"enum member an array",
       [](auto& s) {
         s.instance_type_enums = [] {
           return std::vector<InstanceTypeEnumDocument>{{"data/y", R"({"a":{"us-east-1":{}},"b":[1]})"}};
         };
       },
       "Embedded enum data 'data/y' must contain a nonempty data object"},
      {"iam unreadable", [](auto& s) { s.iam_action_resource_patterns = text("{\"iam_action_resource_patterns\":{\"a\":[1]}}"); },
       "Failed to parse embedded iam_action_resource_patterns data: invalid type: integer `1`, expected a string..."},
      {"iam empty", [](auto& s) { s.iam_action_resource_patterns = text(R"({"iam_action_resource_patterns":{}})"); },
       "Embedded iam_action_resource_patterns data must not be empty"},
      {"iam empty action",
       [](auto& s) { s.iam_action_resource_patterns = text(R"({"iam_action_resource_patterns":{"":["arn:*"]}})"); },
       "Embedded IAM action name must not be empty"},
      {"iam no pattern",
       [](auto& s) {
         s.iam_action_resource_patterns = text(R"({"iam_action_resource_patterns":{"s3:a":["x"],"s3:b":[]}})");
       },
       "Embedded IAM action 's3:b' must have at least one resource pattern"},
      {"iam empty pattern",
       [](auto& s) { s.iam_action_resource_patterns = text(R"({"iam_action_resource_patterns":{"kms:x":["a",""]}})"); },
       "Embedded IAM action 'kms:x' contains an empty resource pattern"},
  };
  for (const Damage& d : cases) {
    RuleTableSources s = RuleTableSources::embedded();
    d.apply(s);
    auto r = load_rule_tables(s);
    std::string got;
    if (!r.ok()) {
      got = r.error().display();
    } else {
      // The enumerations and IAM patterns are checked on first use.
      try {
        r->instance_type_enums.get();
        r->iam_action_resource_patterns.get();
        ADD_FAILURE() << d.name << ": no fault reported";
        continue;
      } catch (const data_source::EmbeddedDataError& e) {
        got = e.what();
      }
    }
    if (d.message.ends_with("...")) {
      std::string prefix = d.message.substr(0, d.message.size() - 3);
      EXPECT_EQ(got.substr(0, prefix.size()), prefix) << d.name << ": " << got;
    } else {
      EXPECT_EQ(got, d.message) << d.name;
    }
  }
}

TEST(LoadRuleTables, LazyTablesReadOnFirstUse) {
  RuleTableSources s = RuleTableSources::embedded();
  int enum_reads = 0, iam_reads = 0;
  s.instance_type_enums = [&] {
    ++enum_reads;
    return std::vector<InstanceTypeEnumDocument>{{"data/y", "[]"}};
  };
  auto iam = s.iam_action_resource_patterns;
  s.iam_action_resource_patterns = [&] {
    ++iam_reads;
    return iam();
  };
  auto r = load_rule_tables(s);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(enum_reads, 0);
  EXPECT_EQ(iam_reads, 0);

  // A fault is read once and reported on every use.
  const RuleTables copy = r.value();
  for (int i = 0; i < 2; ++i) {
    try {
      copy.instance_type_enums.find("data/y");
      ADD_FAILURE() << "no fault";
    } catch (const data_source::EmbeddedDataError& e) {
      EXPECT_STREQ(e.what(), "Embedded enum data 'data/y' must be an object");
    }
  }
  EXPECT_EQ(enum_reads, 1);
  EXPECT_THROW(r->instance_type_enums.size(), data_source::EmbeddedDataError);  // copies share the reading
  EXPECT_EQ(enum_reads, 1);

  // Copies share one reading; replacing an entry gives the copy its own table.
  RuleTables own = r.value();
  EXPECT_TRUE(own.iam_action_resource_patterns.contains("sqs:sendmessage"));
  EXPECT_TRUE(r->iam_action_resource_patterns.contains("sqs:sendmessage"));
  EXPECT_EQ(iam_reads, 1);
  own.iam_action_resource_patterns["sqs:sendmessage"] = {"x"};
  EXPECT_EQ(own.iam_action_resource_patterns.find("sqs:sendmessage")->second, (TextList{"x"}));
  EXPECT_NE(r->iam_action_resource_patterns.find("sqs:sendmessage")->second, (TextList{"x"}));
}

TEST(LoadRuleTables, IamFaultReportedInActionOrder) {
  RuleTableSources s = RuleTableSources::embedded();
  s.iam_action_resource_patterns = text(
      R"({"iam_action_resource_patterns":{"s3:z":[],"s3:b":["a",""],"s3:a":["x"],"s3:c":[],"s3:y":[""]}})");
  auto r = load_rule_tables(s);
  ASSERT_TRUE(r.ok());
  try {
    r->iam_action_resource_patterns.get();
    ADD_FAILURE() << "no fault";
  } catch (const data_source::EmbeddedDataError& e) {
    EXPECT_STREQ(e.what(), "Embedded IAM action 's3:b' contains an empty resource pattern");
  }
}

TEST(LoadRuleTables, StepsStopAtTheFirstFailure) {
  // Empty known types: the GetAtt data is not requested.
  RuleTableSources s = RuleTableSources::embedded();
  int getatt_requests = 0;
  s.known_resource_types = text(R"({"known_resource_types":["A","A"]})");
  auto inner = s.getatt_data;
  s.getatt_data = [&] {
    ++getatt_requests;
    return inner();
  };
  EXPECT_TRUE(load_rule_tables(s).ok());  // two equal names make one entry, and pass
  EXPECT_EQ(getatt_requests, 1);
  s.known_resource_types = text(R"({"known_resource_types":[]})");
  EXPECT_FALSE(load_rule_tables(s).ok());
  EXPECT_EQ(getatt_requests, 1);

  // Image-excluded properties are checked before the certificate protocols.
  RuleTableSources t = RuleTableSources::embedded();
  t.rule_data = text(R"({"classic_load_balancer_certificate_protocols":[],"fargate_supported_log_drivers":["a"],
      "lambda_image_excluded_properties":[],"lambda_reserved_environment_keys":["k"],
      "load_balancer_v2_certificate_protocols":["p"]})");
  EXPECT_EQ(load_rule_tables(t).error().display(), "Embedded Lambda image excluded properties must not be empty");

  // A rule-tables failure leaves the enumeration and IAM steps undone.
  RuleTableSources u = RuleTableSources::embedded();
  bool enums_requested = false, iam_requested = false;
  u.rule_tables = text("{}");
  u.instance_type_enums = [&] {
    enums_requested = true;
    return std::vector<InstanceTypeEnumDocument>{};
  };
  u.iam_action_resource_patterns = [&] {
    iam_requested = true;
    return std::string_view("{}");
  };
  EXPECT_FALSE(load_rule_tables(u).ok());
  EXPECT_FALSE(enums_requested);
  EXPECT_FALSE(iam_requested);
}

}  // namespace
}  // namespace stackvet::native_rules
