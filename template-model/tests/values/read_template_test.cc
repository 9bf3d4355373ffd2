// The Parameters and Mappings readers on templates read by the template
// reader, JSON and YAML alike.
#include <gtest/gtest.h>

#include "template-model/src/values/mappings.h"
#include "template-model/src/values/parameters.h"
#include "template-model/src/reader/parse.h"

namespace stackvet::template_model::resolver {
namespace {

const char* const kYaml = R"(AWSTemplateFormatVersion: "2010-09-09"
Parameters:
  Env:
    Type: String
    AllowedValues: [dev, prod]
    Default: !Ref AWS::Region
  Size:
    Type: Number
    MinValue: 1
    MaxValue: "10"
Mappings:
  RegionMap:
    us-east-1:
      AMI: ami-1
      Ports: [80, 443]
    broken: 5
Resources: {}
)";

TEST(ValueReadTemplate, YamlParametersAndMappings) {
  auto parsed = parser::parse(kYaml);
  ASSERT_TRUE(parsed.ok()) << parsed.error().display();
  auto params = extract_parameters(*parsed);
  ASSERT_EQ(params.findings.size(), 1u);
  EXPECT_EQ(params.findings[0].message, "Parameter 'Env': Default must be a string");
  EXPECT_EQ(params.findings[0].path, "Parameters/Env/Default");
  EXPECT_EQ(params.parameters.at("Env").allowed_values, (std::vector<std::string>{"dev", "prod"}));
  EXPECT_EQ(params.parameters.at("Env").default_value, std::nullopt);
  EXPECT_EQ(params.parameters.at("Size").min_value, 1);
  EXPECT_EQ(params.parameters.at("Size").max_value, 10);

  auto maps = extract_mappings(*parsed);
  ASSERT_EQ(maps.findings.size(), 1u);
  EXPECT_EQ(maps.findings[0].message, "Mapping 'RegionMap' second level key 'broken' must be a map");
  const JsonData* ami = lookup(maps.mappings, "RegionMap", "us-east-1", "AMI");
  ASSERT_NE(ami, nullptr);
  EXPECT_EQ(*ami, JsonData("ami-1"));
}

TEST(ValueReadTemplate, JsonParameters) {
  auto parsed = parser::parse(R"({"Parameters": {"A": {"Default": 5, "Label": "x", "NoEcho": "tRUE"}}, "Resources": {}})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().display();
  auto params = extract_parameters(*parsed);
  ASSERT_EQ(params.findings.size(), 3u);
  EXPECT_EQ(params.findings[0].message, "Parameter 'A': 'Type' is a required property");
  EXPECT_EQ(params.findings[2].message, "Parameter 'A': NoEcho must be a boolean");
  EXPECT_EQ(params.parameters.at("A").default_value, "5");
}

}  // namespace
}  // namespace stackvet::template_model::resolver
