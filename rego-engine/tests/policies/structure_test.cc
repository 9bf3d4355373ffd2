// The structure package (and the module-resource checks kept beside it):
// sections, limits, names, mappings, template size, parameters, outputs,
// lifecycle-policy values and unused entries.
#include <gtest/gtest.h>

#include <string>

#include "rego-engine/tests/policies/policy_fixture.h"

namespace stackvet::rego_engine::testing {
namespace {

constexpr std::string_view kBucket = "  B:\n    Type: AWS::S3::Bucket\n";

// A template with `count` entries of one section, named {prefix}{i}.
std::string with_entries(std::string_view section, int count, std::string_view entry) {
  std::string out = cat("Resources:\n", kBucket);
  if (section == "Resources") out = "Resources:\n";
  else out += cat(section, ":\n");
  for (int i = 0; i < count; ++i) out += cat("  N", i, ": ", entry, "\n");
  return out;
}

TEST(StructurePolicies, SectionCountsAgainstTheLimits) {
  struct Row {
    std::string_view section, entry, over_id, near_id, noun;
  };
  const Row rows[] = {
      {"Parameters", "{Type: String}", "F0003", "I2010", "parameters"},
      {"Outputs", "{Value: x}", "F0004", "I6010", "outputs"},
      {"Mappings", "{K: {A: b}}", "F0008", "I7010", "mappings"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.section));
    std::initializer_list<std::string_view> ids = {r.over_id, r.near_id};
    EXPECT_EQ(policy_findings(with_entries(r.section, 180, r.entry), ids), Findings{});
    EXPECT_EQ(policy_findings(with_entries(r.section, 181, r.entry), ids),
              (Findings{{std::string(r.near_id), "", cat("Template has 181 ", r.noun, ", approaching limit of 200")}}));
    EXPECT_EQ(policy_findings(with_entries(r.section, 200, r.entry), ids),
              (Findings{{std::string(r.near_id), "", cat("Template has 200 ", r.noun, ", approaching limit of 200")}}));
    EXPECT_EQ(policy_findings(with_entries(r.section, 201, r.entry), ids),
              (Findings{{std::string(r.over_id), "", cat("Template has 201 ", r.noun, ", maximum is 200")}}));
  }
  EXPECT_EQ(policy_findings(with_entries("Conditions", 201, "{\"Fn::Equals\": [a, b]}"), {"F0009"}),
            (Findings{{"F0009", "", "Template has 201 conditions, maximum is 200"}}));
  EXPECT_EQ(policy_findings(with_entries("Resources", 500, "{Type: AWS::SNS::Topic}"), {"F0007"}), Findings{});
  EXPECT_EQ(policy_findings(with_entries("Resources", 501, "{Type: AWS::SNS::Topic}"), {"F0007"}),
            (Findings{{"F0007", "", "Template has 501 resources, maximum is 500"}}));
}

TEST(StructurePolicies, SectionsVersionAndDescription) {
  auto described = [](std::size_t length) {
    return cat("Description: ", std::string(length, 'd'), "\nResources:\n", kBucket);
  };
  // Lengths count characters: a two-byte character counts once.
  std::string multibyte = cat("Description: ", std::string(1023, 'd'), "\xc3\xa9\nResources:\n", kBucket);
  expect_cases(
      {
          {"921 characters", described(921), {}},
          {"922 characters", described(922), {{"I1003", "", "Description length 922 is approaching maximum of 1024"}}},
          {"1024 characters", described(1024), {{"I1003", "", "Description length 1024 is approaching maximum of 1024"}}},
          {"1024 characters, 1025 bytes", multibyte,
           {{"I1003", "", "Description length 1024 is approaching maximum of 1024"}}},
          {"1025 characters", described(1025), {{"F0011", "", "Description length 1025 exceeds maximum 1024"}}},
          {"no Resources", "Parameters: {}\n", {{"F0001", "", "Resources section must exist and be non-empty"}}},
          {"empty Resources", "Resources: {}\n", {{"F0001", "", "Resources section must exist and be non-empty"}}},
          {"lower-case section", cat("Resources:\n", kBucket, "resources: {}\n"),
           {{"F0005", "resources", "'resources' is not a valid top-level template section"}}},
          {"other version", cat("AWSTemplateFormatVersion: '2011-01-01'\nResources:\n", kBucket),
           {{"F0002", "AWSTemplateFormatVersion", "AWSTemplateFormatVersion must be '2010-09-09', got '2011-01-01'"}}},
          {"valid version", cat("AWSTemplateFormatVersion: '2010-09-09'\nResources:\n", kBucket), {}},
      },
      {"F0001", "F0002", "F0005", "F0011", "I1003"});
}

TEST(StructurePolicies, LogicalIds) {
  auto one = [](std::string_view id, std::string_view extra = "") {
    return cat(extra, "Resources:\n  ", id, ":\n    Type: AWS::SNS::Topic\n");
  };
  expect_cases(
      {
          {"200 characters", one(std::string(200, 'a')), {}},
          {"201 characters", one(std::string(201, 'a')),
           {{"I3012", "", cat("Logical ID '", std::string(201, 'a'), "' is 201 characters - approaching the 256 character limit")}}},
          {"not alphanumeric", one("My-Topic"), {{"F0006", "", "Logical ID 'My-Topic' must be alphanumeric (A-Za-z0-9)"}}},
      },
      {"I3012", "F0006"});
  std::string foreach = "  Fn::ForEach::Topics:\n    - T\n    - [a, b]\n    - Topic${T}:\n        Type: AWS::SNS::Topic\n";
  // Without the language extensions the key stays a (bad) logical id.
  EXPECT_EQ(finding_resources(cat("Resources:\n", kBucket, foreach), "F0006"),
            std::vector<std::string>{"Fn::ForEach::Topics"});
  EXPECT_EQ(policy_findings(cat("Transform: AWS::LanguageExtensions\nResources:\n", kBucket, foreach), {"F0006"}),
            Findings{});
}

TEST(StructurePolicies, NameForms) {
  std::string long_name(256, 'p');
  std::string near_name(230, 'p');
  std::string short_name(229, 'p');
  std::string tmpl = cat("Parameters:\n  ", long_name, ": {Type: String}\n  ", near_name, ": {Type: String}\n  ",
                                  short_name, ": {Type: String}\n  Bad_Name: {Type: String}\n  B: {Type: String}\n",
                                  "Outputs:\n  ", near_name, ": {Value: x}\n  Out-1: {Value: x}\n",
                                  "Mappings:\n  ", long_name, ": {K: {A: b}}\n", "Resources:\n", kBucket);
  EXPECT_EQ(policy_findings(tmpl, {"F2003", "F2011", "I2011", "F6004", "F6011", "I6011", "F7002", "I7002", "F3007"}),
            (Findings{
                {"F2003", "Parameters/Bad_Name", "Parameter name 'Bad_Name' must be alphanumeric"},
                {"F2011", "Parameters/" + long_name, "Parameter name '" + long_name + "' exceeds maximum length of 255"},
                {"F3007", "", "'B' is used as both a parameter and resource logical ID"},
                {"F6004", "Outputs/Out-1", "Output name 'Out-1' must be alphanumeric"},
                {"F7002", "Mappings/" + long_name, "Mapping name '" + long_name + "' exceeds maximum length of 255"},
                {"I2011", "Parameters/" + near_name, "Parameter name '" + near_name + "' is approaching maximum length of 255"},
                {"I6011", "Outputs/" + near_name, "Output name '" + near_name + "' is approaching maximum length of 255"},
            }));
}

TEST(StructurePolicies, MappingStructureAndKeys) {
  expect_cases(
      {
          {"region keys", cat("Mappings:\n  M:\n    us-east-1:\n      us-east-1: x\nResources:\n", kBucket),
           {{"E7001", "Mappings/M/us-east-1/us-east-1",
             "Mapping 'M'.'us-east-1' key 'us-east-1' does not match format '^[a-zA-Z0-9]+$'"}}},
          {"bad names", cat("Mappings:\n  M_1:\n    a_b:\n      c: x\nResources:\n", kBucket),
           {{"E7001", "Mappings/M_1", "Mapping name 'M_1' does not match format '^[a-zA-Z0-9]+$'"},
            {"E7001", "Mappings/M_1/a_b", "Mapping 'M_1' key 'a_b' does not match format '^[a-zA-Z0-9.-]+$'"}}},
      },
      {"F0050", "E7001"});
  std::string many = "Mappings:\n  M:\n";
  for (int i = 0; i < 201; ++i) many += cat("    K", i, ": {A: b}\n");
  many += cat("    Wide:\n");
  for (int i = 0; i < 201; ++i) many += cat("      A", i, ": b\n");
  many += cat("Resources:\n", kBucket);
  EXPECT_EQ(policy_findings(many, {"F0050"}),
            (Findings{{"F0050", "Mappings/M", "Mapping 'M' has 202 top-level keys, maximum is 200"},
                      {"F0050", "Mappings/M/Wide", "Mapping 'M'.'Wide' has 201 attributes, maximum is 200"}}));
}

// The model leaves mapping values that are not maps out of its input
// document and gives an output without Value a deployment-time marker, so
// these shapes are written by hand.
TEST(StructurePolicies, ShapesTheModelDoesNotPassOn) {
  std::string input = R"({"mappings": {"M": ["a"], "N": {"K": "text", "L": {"A": "b"}}},
    "outputs": {"O": {"value": null}, "P": {"value": "x"}}, "resources": {}})";
  EXPECT_EQ(crafted_input_findings("structure", input, {"F0050", "F0040"}),
            (Findings{{"F0040", "Outputs/O", "Output 'O' is missing required 'Value' property"},
                      {"F0050", "Mappings/M", "Mapping 'M' must be a map, not array"},
                      {"F0050", "Mappings/N/K", "Mapping 'N' has invalid structure - second level key 'K' must be a map"}}));
}

TEST(StructurePolicies, TemplateBodySize) {
  // Padding in a YAML comment makes the body exactly the wanted size.
  auto sized = [](std::size_t size) {
    std::string head = cat("Resources:\n", kBucket, "#");
    return head + std::string(size - head.size(), 'x');
  };
  expect_cases(
      {
          {"51200 bytes", sized(51200), {}},
          {"51201 bytes", sized(51201),
           {{"E1002", "", "Template body size 51201 exceeds 51,200 bytes. Use S3 for templates up to 1 MB (1,048,576 bytes)"}}},
          {"709 KB", sized(726016),
           {{"E1002", "", "Template body size 726016 exceeds 51,200 bytes. Use S3 for templates up to 1 MB (1,048,576 bytes)"}}},
          {"1048576 bytes", sized(1048576),
           {{"E1002", "", "Template body size 1048576 exceeds 51,200 bytes. Use S3 for templates up to 1 MB (1,048,576 bytes)"}}},
          {"1048577 bytes", sized(1048577),
           {{"E1002", "", "Template body size 1048577 exceeds maximum of 1 MB (1,048,576 bytes)"}}},
      },
      {"E1002"});
}

TEST(StructurePolicies, AllowedPatternValidity) {
  expect_cases(
      {
          {"invalid pattern", cat("Parameters:\n  P: {Type: String, AllowedPattern: '[a-'}\nResources:\n", kBucket),
           {{"I2003", "Parameters/P/AllowedPattern", "Parameter 'P' AllowedPattern '[a-' is not a valid regular expression"}}},
          {"valid pattern", cat("Parameters:\n  P: {Type: String, AllowedPattern: '[a-z]+'}\nResources:\n", kBucket), {}},
      },
      {"I2003"});
}

TEST(StructurePolicies, ServerlessTypesAndModules) {
  std::string function = "  F:\n    Type: AWS::Serverless::Function\n    Properties: {Handler: h, Runtime: python3.12, CodeUri: s3://b/k}\n";
  EXPECT_EQ(policy_findings(cat("Resources:\n", function), {"E3038"}),
            (Findings{{"E3038", "", "Resource type 'AWS::Serverless::Function' requires the AWS::Serverless-2016-10-31 transform"}}));
  EXPECT_EQ(policy_findings(cat("Transform: AWS::Serverless-2016-10-31\nResources:\n", function), {"E3038"}),
            Findings{});
  std::string module = "Resources:\n  M:\n    Type: My::Org::Thing::MODULE\n    CreationPolicy: {}\n    UpdatePolicy: {}\n"
                       "    Properties:\n      Tags: [{Key: a, Value: b}]\n";
  EXPECT_EQ(policy_findings(module, {"E5001"}),
            (Findings{{"E5001", "CreationPolicy", "CreationPolicy is not permitted within Module resource 'M'"},
                      {"E5001", "Properties.Tags", "Tags is not permitted within Module resource 'M'"},
                      {"E5001", "UpdatePolicy", "UpdatePolicy is not permitted within Module resource 'M'"}}));
}

TEST(StructurePolicies, ParameterTypes) {
  auto typed = [](std::string_view type) {
    return cat("Parameters:\n  P:\n    Type: '", type, "'\nResources:\n", kBucket);
  };
  expect_cases(
      {
          {"documented", typed("AWS::EC2::VPC::Id"), {}},
          {"SSM around an undocumented AWS type", typed("AWS::SSM::Parameter::Value<AWS::EC2::Foo::Bar>"),
           {{"W2002", "Parameters/P/Type",
             "Parameter 'P' Type 'AWS::SSM::Parameter::Value<AWS::EC2::Foo::Bar>' is accepted by CloudFormation but is not "
             "officially documented; CloudFormation will not validate its values"}}},
          {"SSM around a list of an AWS type", typed("AWS::SSM::Parameter::Value<List<AWS::EC2::Foo::Bar>>"),
           {{"W2002", "Parameters/P/Type",
             "Parameter 'P' Type 'AWS::SSM::Parameter::Value<List<AWS::EC2::Foo::Bar>>' is accepted by CloudFormation but "
             "is not officially documented; CloudFormation will not validate its values"}}},
          {"SSM around two segments", typed("AWS::SSM::Parameter::Value<AWS::Foo>"),
           {{"F2002", "Parameters/P/Type", "Parameter 'P' has invalid Type 'AWS::SSM::Parameter::Value<AWS::Foo>'"}}},
          {"unknown", typed("Text"), {{"F2002", "Parameters/P/Type", "Parameter 'P' has invalid Type 'Text'"}}},
      },
      {"F2002", "W2002"});
}

TEST(StructurePolicies, NumberParameters) {
  auto number = [](std::string_view body) {
    return cat("Parameters:\n  P:\n    Type: Number\n", body, "Resources:\n", kBucket);
  };
  expect_cases(
      {
          {"exponent", number("    Default: '1e3'\n"),
           {{"F0015", "Parameters/P/Default", "Parameter 'P' Default '1e3' is not a valid number"}}},
          {"leading space", number("    Default: ' 12'\n"),
           {{"F0015", "Parameters/P/Default", "Parameter 'P' Default ' 12' is not a valid number"}}},
          {"negative fraction", number("    Default: '-0.5'\n"), {}},
          {"allowed values", number("    AllowedValues: ['1', '+2']\n"),
           {{"F0016", "Parameters/P/AllowedValues", "Parameter 'P' AllowedValues entry '+2' is not a valid number"}}},
          {"below MinValue", number("    Default: '3'\n    MinValue: 5\n"),
           {{"F2015", "Parameters/P/Default", "Parameter 'P' Default 3 is less than MinValue 5"}}},
          {"above MaxValue", number("    Default: '30'\n    MaxValue: 5\n"),
           {{"F2015", "Parameters/P/Default", "Parameter 'P' Default 30 exceeds MaxValue 5"}}},
          {"not a number: no range check", number("    Default: 'abc'\n    MinValue: 5\n"),
           {{"F0015", "Parameters/P/Default", "Parameter 'P' Default 'abc' is not a valid number"}}},
      },
      {"F0015", "F0016", "F2015"});
}

TEST(StructurePolicies, ParameterDefaults) {
  auto param = [](std::string_view body) { return cat("Parameters:\n  P:\n", body, "Resources:\n", kBucket); };
  expect_cases(
      {
          {"list default, all allowed", param("    Type: CommaDelimitedList\n    Default: 'a, b'\n    AllowedValues: [a, b]\n"), {}},
          {"list default, one not allowed",
           param("    Type: CommaDelimitedList\n    Default: 'a, c'\n    AllowedValues: [a, b]\n"),
           {{"F2012", "Parameters/P/Default", "Parameter 'P' Default 'c' is not in AllowedValues ['a', 'b']"}}},
          {"text default not allowed", param("    Type: String\n    Default: c\n    AllowedValues: [a, b]\n"),
           {{"F2012", "Parameters/P/Default", "Parameter 'P' Default 'c' is not in AllowedValues ['a', 'b']"}}},
          {"pattern mismatch", param("    Type: String\n    Default: ABC\n    AllowedPattern: '[a-z]+'\n"),
           {{"F2015", "Parameters/P/Default", "Parameter 'P' Default 'ABC' does not match AllowedPattern '[a-z]+'"}}},
          {"list pattern mismatch", param("    Type: CommaDelimitedList\n    Default: 'a,B'\n    AllowedPattern: '[a-z]+'\n"),
           {{"F2015", "Parameters/P/Default", "Parameter 'P' Default does not match AllowedPattern '[a-z]+'"}}},
          {"lengths", param("    Type: String\n    Default: abc\n    MinLength: 4\n    MaxLength: 2\n"),
           {{"F2015", "Parameters/P/Default", "Parameter 'P' Default length 3 exceeds MaxLength 2"},
            {"F2015", "Parameters/P/Default", "Parameter 'P' Default length 3 is less than MinLength 4"}}},
      },
      {"F2012", "F2015"});
}

TEST(StructurePolicies, PasswordLikeParametersAndExportNames) {
  expect_cases(
      {
          {"password without NoEcho", cat("Parameters:\n  DbPassword: {Type: String}\nResources:\n", kBucket),
           {{"W2509", "Parameters/DbPassword", "Parameter 'DbPassword' appears to be a password but does not have NoEcho set to true"}}},
          {"with NoEcho", cat("Parameters:\n  DbPassword: {Type: String, NoEcho: true}\nResources:\n", kBucket), {}},
          {"a Number", cat("Parameters:\n  DbPassword: {Type: Number}\nResources:\n", kBucket), {}},
          {"empty export name", cat("Resources:\n", kBucket, "Outputs:\n  O:\n    Value: x\n    Export: {Name: ''}\n"),
           {{"F6005", "Outputs/O/Export/Name", "Output 'O' Export Name must not be empty"}}},
      },
      {"W2509", "F6005"});
}

// Whether a String parameter without NoEcho is taken for a password: by the
// words of its name, then by what its AllowedValues or AllowedPattern admit.
TEST(StructurePolicies, PasswordLikeNames) {
  struct Param {
    std::string_view name;
    std::string_view extra;  // more of the declaration
    bool reported;
  };
  const Param params[] = {
      // The value itself.
      {"DbPassword", "", true},
      {"MasterUserPassword", "", true},
      {"AdminPassword", "", true},
      {"ApiSecret", "", true},
      {"ClientSecret", "", true},
      {"SecretKey", "", true},
      {"SecretAccessKey", "", true},
      {"Passphrase", "", true},
      {"KeyPassphrase", "", true},
      {"DBPasswordParam", "", true},
      {"DbPassword2", "", true},
      {"dbpassword", "", true},
      {"PassWord", "", true},
      // One word that cannot be split, a reference word before the secret,
      // a verb not right before it: still reported.
      {"secretname", "", true},
      {"SecretNamePassword", "", true},
      {"GenerateClientSecret", "", true},
      // A reference to the secret or a property of it, or a switch.
      {"TokenSecretName", "", false},
      {"JpdAdminTokenSecretName", "", false},
      {"SplunkHECTokenSecretName", "", false},
      {"DbSecretArn", "", false},
      {"DB_SECRET_ID", "", false},
      {"AdminPasswordSecretArn", "", false},
      {"SecretsManagerDomainCredentialsSecretsKMSKey", "", false},
      {"passwordPolicyMinLength", "", false},
      {"defaultPasswordPolicy", "", false},
      {"userpoolClientGenerateSecret", "", false},
      {"RotatePassword", "", false},
      // AllowedValues list the values; an AllowedPattern admits only ARNs.
      {"FlagSecret", ", AllowedValues: ['true', 'false']", false},
      {"DomainJoinSecrets", R"(, AllowedPattern: '^arn:[^:]+:secretsmanager:[^:]+:\d{12}:secret:[\w\/+=.@-]{1,512}$')",
       false},
      {"GroupedSecret", ", AllowedPattern: 'arn:(aws|aws-cn):secretsmanager:.+'", false},
      {"AnySecret", ", AllowedPattern: '^arn:.*|.*'", true},
      {"EscapedSecret", R"(, AllowedPattern: 'arn:\(|.*')", true},
      {"ClassSecret", ", AllowedPattern: 'arn:[(]|.*[)]'", true},
      {"OptionalSecret", ", AllowedPattern: '^arn:?.*'", true},
      {"OtherSecret", ", AllowedPattern: '^[a-z]+:.*'", true},
      {"EmptyValuesSecret", ", AllowedValues: []", true},
  };
  std::string text = "Parameters:\n";
  Findings expected;
  for (const Param& p : params) {
    text += cat("  ", p.name, ": {Type: String", p.extra, "}\n");
    if (p.reported)
      expected.push_back({"W2509", cat("Parameters/", p.name),
                          cat("Parameter '", p.name, "' appears to be a password but does not have NoEcho set to true")});
  }
  expect_cases({{"password-like names", cat(text, "Resources:\n", kBucket), expected}}, {"W2509"});
}

TEST(StructurePolicies, LifecyclePolicyValues) {
  auto with_policy = [](std::string_view type, std::string_view attribute, std::string_view value) {
    return cat("Resources:\n  R:\n    Type: ", type, "\n    ", attribute, ": ", value, "\n");
  };
  expect_cases(
      {
          {"Snapshot outside the table", with_policy("AWS::SNS::Topic", "DeletionPolicy", "Snapshot"),
           {{"F3016", "DeletionPolicy", "DeletionPolicy must be one of Delete, Retain, RetainExceptOnCreate, got 'Snapshot'"}}},
          {"Snapshot on a volume", with_policy("AWS::EC2::Volume", "DeletionPolicy", "Snapshot"), {}},
          {"a list", with_policy("AWS::EC2::Volume", "DeletionPolicy", "[Retain]"),
           {{"F3016", "DeletionPolicy", "DeletionPolicy must be one of Delete, Retain, RetainExceptOnCreate, Snapshot, got a list"}}},
          {"through Ref", cat("Parameters:\n  P: {Type: String}\n", with_policy("AWS::SNS::Topic", "DeletionPolicy", "!Ref P")),
           {}},
          {"update policy text", with_policy("AWS::SNS::Topic", "UpdateReplacePolicy", "RetainExceptOnCreate"),
           {{"F0018", "UpdateReplacePolicy", "UpdateReplacePolicy must be one of Delete, Retain, got 'RetainExceptOnCreate'"}}},
          {"update policy number", with_policy("AWS::RDS::DBCluster", "UpdateReplacePolicy", "3"),
           {{"F0018", "UpdateReplacePolicy", "UpdateReplacePolicy must be one of Delete, Retain, Snapshot, got a number"}}},
      },
      {"F3016", "F0018"});
}

TEST(StructurePolicies, ImageIdParameters) {
  std::string tmpl = "Parameters:\n  Ami: {Type: String}\n  Good: {Type: 'AWS::EC2::Image::Id'}\nResources:\n"
                     "  I1:\n    Type: AWS::EC2::Instance\n    Properties: {ImageId: !Ref Ami}\n"
                     "  I2:\n    Type: AWS::EC2::Instance\n    Properties: {ImageId: !Ref Ami}\n"
                     "  I3:\n    Type: AWS::EC2::Instance\n    Properties: {ImageId: !Ref Good}\n"
                     "  S:\n    Type: AWS::EC2::SpotFleet\n    Properties:\n      SpotFleetRequestConfigData:\n"
                     "        LaunchSpecifications: [{ImageId: !Ref Ami}]\n";
  // Used in three places, reported once.
  EXPECT_EQ(policy_findings(tmpl, {"W2506"}),
            (Findings{{"W2506", "Parameters/Ami",
                       "Parameter 'Ami' is used as an ImageId but has Type 'String' - consider using 'AWS::EC2::Image::Id'"}}));
}

TEST(StructurePolicies, Outputs) {
  std::string tmpl =
      "Resources:\n  B:\n    Type: AWS::S3::Bucket\n"
      "Outputs:\n"
      "  NoValue: {Description: d}\n"
      "  BadAttr: {Value: !GetAtt B.Nope}\n"
      "  Missing: {Value: !GetAtt Gone.Arn}\n"
      "  SubVar: {Value: !Sub '${Unknown}-${AWS::Region}-${B}'}\n";
  Findings found = policy_findings(tmpl, {"F6101"});
  ASSERT_EQ(found.size(), 3u) << ::testing::PrintToString(found);
  EXPECT_EQ(found[0].path, "Outputs/BadAttr/Value.Fn::GetAtt.1");
  EXPECT_TRUE(found[0].message.starts_with("'Nope' is not one of ['Arn', ")) << found[0].message;
  EXPECT_EQ(found[1], (PolicyFinding{"F6101", "Outputs/Missing/Value.Fn::GetAtt.0",
                                     "GetAtt 'Gone.Arn' references a resource that does not exist"}));
  EXPECT_EQ(found[2], (PolicyFinding{"F6101", "Outputs/SubVar/Value.Fn::Sub",
                                     "Fn::Sub variable '${Unknown}' does not reference a valid resource, parameter, or pseudo-parameter"}));

  // A GetAtt whose value is an object, where a text is expected; inside a
  // literal list it is not in string position.
  std::string object_attr =
      "Resources:\n  F:\n    Type: AWS::Lambda::Function\n    Properties: {Role: r, Code: {ZipFile: x}}\n"
      "Outputs:\n  P: {Value: !GetAtt F.SnapStartResponse}\n  A: {Value: [!GetAtt F.SnapStartResponse]}\n"
      "  S: {Value: !GetAtt F.Arn}\n";
  EXPECT_EQ(policy_findings(object_attr, {"F6101"}),
            (Findings{{"F6101", "Outputs/P/Value.Fn::GetAtt",
                       "Output 'P': GetAtt 'F.SnapStartResponse' returns type 'object', not 'string'"}}));

  // A module resource may create the target.
  std::string with_module = "Resources:\n  M:\n    Type: My::Org::Thing::MODULE\nOutputs:\n  O: {Value: !GetAtt Gone.Arn}\n";
  EXPECT_EQ(policy_findings(with_module, {"F6101"}), Findings{});
}

TEST(StructurePolicies, UnusedEntries) {
  expect_cases(
      {
          {"unused parameter", cat("Parameters:\n  P: {Type: String}\nResources:\n", kBucket),
           {{"W2001", "Parameters/P", "Parameter 'P' is not referenced anywhere in the template"}}},
          {"used only in an output's Fn::Sub",
           cat("Parameters:\n  P: {Type: String}\nResources:\n", kBucket, "Outputs:\n  O: {Value: !Sub 'x-${P}'}\n"), {}},
          {"any transform", cat("Transform: AWS::LanguageExtensions\nParameters:\n  P: {Type: String}\nResources:\n", kBucket), {}},
          {"condition used by an unused condition",
           cat("Parameters:\n  P: {Type: String}\nConditions:\n  A: !Equals [!Ref P, x]\n  B: !And [!Condition A, !Condition A]\n"
                        "Resources:\n", kBucket),
           {{"W8001", "Conditions/B", "Condition 'B' is not used by any resource or Fn::If"}}},
          {"unused mapping", cat("Mappings:\n  M: {K: {A: b}}\nResources:\n", kBucket),
           {{"W7001", "Mappings/M", "Mapping 'M' is not referenced by any Fn::FindInMap"}}},
          {"dynamic map name",
           cat("Parameters:\n  P: {Type: String}\nMappings:\n  M: {K: {A: b}}\n  N: {K: {A: b}}\nResources:\n  T:\n"
                        "    Type: AWS::SNS::Topic\n    Properties: {TopicName: !FindInMap [!Ref P, K, A]}\n"),
           {}},
      },
      {"W2001", "W8001", "W7001"});
}

TEST(StructurePolicies, ExcludedRuleReportsNothing) {
  std::string tmpl = cat("Parameters:\n  P: {Type: String}\nResources:\n", kBucket);
  EXPECT_EQ(policy_findings(tmpl, {"W2001"}, {.excluded_ids = {"W2001"}}), Findings{});
}


// Templates of odd shapes: the library must evaluate without an error, so
// no builtin meets an argument it refuses.
TEST(StructurePolicies, OddShapesNeverFailTheRun) {
  const char* templates[] = {
      "Resources:\n  R:\n    Type: AWS::SNS::Topic\n    Properties: [1, 2]\n",
      "Resources:\n  R:\n    Type: AWS::SNS::Topic\n    DependsOn: 7\n",
      "Resources:\n  R:\n    Type: AWS::SNS::Topic\n    DependsOn: [7, {a: b}]\n",
      "Resources:\n  R:\n    Properties: {A: b}\n",
      "Resources:\n  R:\n    Type: 12\n",
      "Parameters:\n  P: {Type: Number, Default: [1, 2], AllowedValues: 3, MinValue: x}\nResources:\n  R: {Type: AWS::SNS::Topic}\n",
      "Parameters:\n  P: {Type: CommaDelimitedList, Default: 5, AllowedValues: [1, 2]}\nResources:\n  R: {Type: AWS::SNS::Topic}\n",
      "Parameters:\n  P: {Type: [a], NoEcho: yes}\nResources:\n  R: {Type: AWS::SNS::Topic}\n",
      "Resources:\n  G:\n    Type: AWS::EC2::SecurityGroup\n    Properties: {SecurityGroupIngress: {CidrIp: 0.0.0.0/0}}\n",
      "Resources:\n  G:\n    Type: AWS::EC2::SecurityGroup\n    Properties: {SecurityGroupIngress: [{CidrIp: 0.0.0.0/0, FromPort: x, ToPort: [1], IpProtocol: -1}, 5]}\n",
      "Resources:\n  G:\n    Type: AWS::EC2::SecurityGroupIngress\n    Properties: {CidrIp: 0.0.0.0/0, FromPort: 22.5, ToPort: 1e9, IpProtocol: tcp}\n",
      "Resources:\n  R:\n    Type: AWS::RDS::DBInstance\n    DeletionPolicy: [a]\n    UpdateReplacePolicy: {x: 1}\n    Properties: {Engine: 5, StorageEncrypted: [x], PubliclyAccessible: {}}\n",
      "Resources:\n  R:\n    Type: AWS::Lambda::Function\n    Properties: {Runtime: [java21], SnapStart: 5}\n",
      "Resources:\n  R:\n    Type: AWS::IAM::Role\n    Properties: {Policies: 5}\n",
      "Resources:\n  R:\n    Type: AWS::IAM::Policy\n    Properties: {PolicyDocument: [1]}\n",
      "Outputs:\n  O: {Value: !GetAtt [R, 5]}\nResources:\n  R: {Type: AWS::SNS::Topic}\n",
      "Outputs:\n  O: {Value: {Ref: [a]}, Export: {Name: {a: b}}, Condition: [x]}\nResources:\n  R: {Type: AWS::SNS::Topic}\n",
      "Conditions:\n  C: !Equals [a, b]\n  D: [1]\nResources:\n  R: {Type: AWS::SNS::Topic, Condition: [C]}\n",
      "Mappings:\n  M: {K: [1]}\n  N: 5\nResources:\n  R: {Type: AWS::SNS::Topic, Properties: {TopicName: !FindInMap [M, K, A]}}\n",
      "Description: [a]\nAWSTemplateFormatVersion: 5\nResources:\n  R: {Type: AWS::SNS::Topic}\n",
      "Transform: [AWS::Serverless-2016-10-31, 5]\nResources:\n  R: {Type: AWS::SNS::Topic}\n",
      "Resources:\n  R:\n    Type: AWS::EC2::Instance\n    Properties: {ImageId: 5, InstanceType: [m1.small], Password: 5, SubnetId: !Ref AWS::NoValue}\n",
      "Resources:\n  R:\n    Type: AWS::RDS::DBInstance\n    Properties: {MasterUserPassword: !Sub ['${x}', {x: !Ref AWS::StackName}]}\n",
  };
  for (const char* text : templates) {
    std::string outcome = evaluation_error(text);
    if (outcome.starts_with("template does not read")) continue;
    EXPECT_EQ(outcome, "") << text;
  }
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
