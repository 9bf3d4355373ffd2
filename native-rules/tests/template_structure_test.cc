#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native-rules/src/structure/structure.h"
#include "native-rules/tests/fixture.h"

namespace stackvet::native_rules::structure {
namespace {

using testing::build;
using testing::Row;
using testing::Rows;

struct Case {
  std::string name;
  std::string yaml;
  std::set<std::string> rules;  // the rules the case looks at
  Rows expected;                // in the order the function reports them
};

Rows only(const std::vector<Finding>& findings, const std::set<std::string>& rules) {
  Rows out;
  for (const Finding& f : findings)
    if (rules.contains(f.rule_id)) out.push_back(testing::row(f));
  return out;
}

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = build(c.yaml);
    EXPECT_EQ(only(check_template_structure(b.context()), c.rules), c.expected);
  }
}

// A template with `n` entries under a section, each made by `entry(i)`.
std::string section(std::string_view name, int n, const std::function<std::string(int)>& entry) {
  std::string out = fmt::format("{}:\n", name);
  for (int i = 0; i < n; ++i) out += fmt::format("  {}\n", entry(i));
  return out;
}

const std::string kOneResource = "Resources:\n  R: {Type: AWS::SNS::Topic}\n";

std::string parameters(int n) {
  return section("Parameters", n, [](int i) { return fmt::format("P{}: {{Type: String}}", i); }) + kOneResource;
}
std::string outputs(int n) {
  return kOneResource + section("Outputs", n, [](int i) { return fmt::format("O{}: {{Value: x}}", i); });
}
std::string mappings(int n) {
  return kOneResource + section("Mappings", n, [](int i) { return fmt::format("M{}: {{K: {{A: x}}}}", i); });
}
std::string resources(int n) {
  return section("Resources", n, [](int i) { return fmt::format("R{}: {{Type: AWS::SNS::Topic}}", i); });
}
std::string conditions(int n) {
  return kOneResource + section("Conditions", n, [](int i) { return fmt::format("C{}: !Equals [a, b]", i); });
}
std::string description(std::string_view text) { return fmt::format("Description: \"{}\"\n", text) + kOneResource; }
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(TemplateStructure, SectionsAndLimits) {
  const std::set<std::string> limits = {"F0003", "F0004", "F0007", "F0008", "F0009", "I2010", "I6010", "I7010"};
  run({
      {"no resources",
       "Description: x\n",
       {"F0001", "F0007"},
       {{"F0001", "", "", "Resources section must exist and be non-empty"}}},
      {"format version with a blank",
       "AWSTemplateFormatVersion: '2010-09-09 '\n" + kOneResource,
       {"F0002"},
       {{"F0002", "", "AWSTemplateFormatVersion", "AWSTemplateFormatVersion must be '2010-09-09', got '2010-09-09 '"}}},
      {"no format version", kOneResource, {"F0002"}, {}},
      {"180 parameters", parameters(180), limits, {}},
      {"181 parameters",
       parameters(181),
       limits,
       {{"I2010", "", "", "Template has 181 parameters, approaching limit of 200"}}},
      {"200 parameters",
       parameters(200),
       limits,
       {{"I2010", "", "", "Template has 200 parameters, approaching limit of 200"}}},
      {"201 parameters", parameters(201), limits, {{"F0003", "", "", "Template has 201 parameters, maximum is 200"}}},
      {"181 outputs", outputs(181), limits, {{"I6010", "", "", "Template has 181 outputs, approaching limit of 200"}}},
      {"201 outputs", outputs(201), limits, {{"F0004", "", "", "Template has 201 outputs, maximum is 200"}}},
      {"200 mappings",
       mappings(200),
       limits,
       {{"I7010", "", "", "Template has 200 mappings, approaching limit of 200"}}},
      {"201 mappings", mappings(201), limits, {{"F0008", "", "", "Template has 201 mappings, maximum is 200"}}},
      {"500 resources", resources(500), limits, {}},
      {"501 resources", resources(501), limits, {{"F0007", "", "", "Template has 501 resources, maximum is 500"}}},
      {"200 conditions", conditions(200), limits, {}},
      {"201 conditions", conditions(201), limits, {{"F0009", "", "", "Template has 201 conditions, maximum is 200"}}},
      {"section names",
       "globals: {}\nGlobals: {}\nmetadata: {}\n" + kOneResource,
       {"F0005"},
       {{"F0005", "", "globals", "'globals' is not a valid top-level template section"},
        {"F0005", "", "metadata", "'metadata' is not a valid top-level template section"}}},
  });
}

TEST(TemplateStructure, DescriptionAndLogicalIds) {
  const std::set<std::string> description_rules = {"I1003", "F0011"};
  run({
      {"921 characters", description(repeat("a", 921)), description_rules, {}},
      {"922 characters",
       description(repeat("a", 922)),
       description_rules,
       {{"I1003", "", "", "Description length 922 is approaching maximum of 1024"}}},
      {"1024 characters",
       description(repeat("a", 1024)),
       description_rules,
       {{"I1003", "", "", "Description length 1024 is approaching maximum of 1024"}}},
      {"1025 characters",
       description(repeat("a", 1025)),
       description_rules,
       {{"F0011", "", "", "Description length 1025 exceeds maximum 1024"}}},
      {"1000 three-byte characters",
       description(repeat("\xe2\x82\xac", 1000)),
       description_rules,
       {{"I1003", "", "", "Description length 1000 is approaching maximum of 1024"}}},
      {"parameter and resource share a name",
       "Parameters: {Topic: {Type: String}}\nResources: {Topic: {Type: AWS::SNS::Topic}}",
       {"F3007"},
       {{"F3007", "Topic", "", "'Topic' is used as both a parameter and resource logical ID"}}},
      {"logical ids",
       "Resources:\n  Fn::Transform: {Type: AWS::SNS::Topic}\n  My-Topic: {Type: AWS::SNS::Topic}\n"
       "  Fn::ForEach::Topics: {Type: AWS::SNS::Topic}\n",
       {"F0006"},
       {{"F0006", "Fn::ForEach::Topics", "", "Logical ID 'Fn::ForEach::Topics' must be alphanumeric (A-Za-z0-9)"},
        {"F0006", "My-Topic", "", "Logical ID 'My-Topic' must be alphanumeric (A-Za-z0-9)"}}},
      {"long logical ids",
       "Resources:\n  " + repeat("a", 201) + ": {Type: AWS::SNS::Topic}\n  " + repeat("b", 200) +
           ": {Type: AWS::SNS::Topic}\n",
       {"I3012"},
       {{"I3012", repeat("a", 201), "",
         fmt::format("Logical ID '{}' is 201 characters - approaching the 256 character limit", repeat("a", 201))}}},
      {"SAM type without the transform",
       "Resources: {Fn: {Type: AWS::Serverless::Function}}",
       {"E3038"},
       {{"E3038", "Fn", "",
         "Resource type 'AWS::Serverless::Function' requires the AWS::Serverless-2016-10-31 transform"}}},
      {"SAM type with the transform",
       "Transform: AWS::Serverless-2016-10-31\nResources: {Fn: {Type: AWS::Serverless::Function, Properties: "
       "{Handler: h, Runtime: python3.12, CodeUri: s3://b/k}}}",
       {"E3038"},
       {}},
  });
}

TEST(TemplateStructure, LifecyclePolicies) {
  const std::set<std::string> rules = {"F3016", "F0018"};
  run({
      {"Snapshot on a bucket",
       "Resources: {B: {Type: AWS::S3::Bucket, DeletionPolicy: Snapshot}}",
       rules,
       {{"F3016", "B", "DeletionPolicy",
         "DeletionPolicy must be one of Delete, Retain, RetainExceptOnCreate, got 'Snapshot'"}}},
      {"Snapshot on a DB instance",
       "Resources: {D: {Type: AWS::RDS::DBInstance, DeletionPolicy: Snapshot, "
       "UpdateReplacePolicy: Snapshot}}",
       rules,
       {}},
      {"RetainExceptOnCreate on replacement",
       "Resources: {B: {Type: AWS::RDS::DBInstance, UpdateReplacePolicy: RetainExceptOnCreate}}",
       rules,
       {{"F0018", "B", "UpdateReplacePolicy",
         "UpdateReplacePolicy must be one of Delete, Retain, Snapshot, got 'RetainExceptOnCreate'"}}},
      {"a boolean",
       "Resources: {B: {Type: AWS::S3::Bucket, DeletionPolicy: true}}",
       rules,
       {{"F3016", "B", "DeletionPolicy",
         "DeletionPolicy must be one of Delete, Retain, RetainExceptOnCreate, got a boolean"}}},
      {"a list and an object",
       "Resources: {B: {Type: AWS::S3::Bucket, DeletionPolicy: [Delete], UpdateReplacePolicy: {A: 1}}}",
       rules,
       {{"F3016", "B", "DeletionPolicy",
         "DeletionPolicy must be one of Delete, Retain, RetainExceptOnCreate, got a list"},
        {"F0018", "B", "UpdateReplacePolicy", "UpdateReplacePolicy must be one of Delete, Retain, got an object"}}},
      {"one bad Fn::If branch",
       "Parameters: {Env: {Type: String}}\nConditions: {IsProd: !Equals [!Ref Env, prod]}\n"
       "Resources: {B: {Type: AWS::S3::Bucket, DeletionPolicy: !If [IsProd, Delete, Keep]}}",
       rules,
       {{"F3016", "B", "DeletionPolicy",
         "DeletionPolicy must be one of Delete, Retain, RetainExceptOnCreate, got 'Keep'"}}},
      {"a parameter without a value",
       "Parameters: {Policy: {Type: String}}\n"
       "Resources: {B: {Type: AWS::S3::Bucket, DeletionPolicy: !Ref Policy}}",
       rules,
       {}},
  });
}

TEST(ParameterDeclarations, NamesAndTypes) {
  const std::set<std::string> rules = {"F2003", "F2011", "I2011", "F2002", "W2002"};
  const std::string n256 = repeat("a", 256), n230 = repeat("b", 230), n229 = repeat("c", 229);
  auto with = [](std::string decl) { return "Parameters:\n  " + decl + "\n" + kOneResource; };
  run({
      {"underscore",
       with("My_Param: {Type: String}"),
       rules,
       {{"F2003", "", "Parameters/My_Param", "Parameter name 'My_Param' must be alphanumeric"}}},
      {"256 bytes",
       with(n256 + ": {Type: String}"),
       rules,
       {{"F2011", "", "Parameters/" + n256, fmt::format("Parameter name '{}' exceeds maximum length of 255", n256)}}},
      {"230 bytes",
       with(n230 + ": {Type: String}"),
       rules,
       {{"I2011", "", "Parameters/" + n230,
         fmt::format("Parameter name '{}' is approaching maximum length of 255", n230)}}},
      {"229 bytes", with(n229 + ": {Type: String}"), rules, {}},
  });
  struct TypeCase {
    std::string type;
    std::string rule;  // empty: valid
  } types[] = {
      {"AWS::EC2::Image::Id", ""},
      {"List<AWS::EC2::Subnet::Id>", ""},
      {"AWS::SSM::Parameter::Value<List<String>>", ""},
      {"List<AWS::EC2::Foo::Id>", "W2002"},
      {"AWS::SSM::Parameter::Value<List<AWS::EC2::Foo::Id>>", "W2002"},
      {"AWS::SSM::Parameter::Value<AWS::EC2::Foo::Id>", "W2002"},
      {"AWS::EC2::Foo::Id", "F2002"},
      {"List<AWS::EC2>", "F2002"},
      {"List<AWS::EC2::>", "F2002"},
      {"List<AWS::::Id>", "F2002"},
      {"List<>", "F2002"},
      {"List<String2>", "F2002"},
      {"string", "F2002"},
  };
  for (const TypeCase& t : types) {
    SCOPED_TRACE(t.type);
    auto b = build(with("P: {Type: '" + t.type + "'}"));
    Rows expected;
    if (t.rule == "W2002")
      expected.push_back({"W2002", "", "Parameters/P/Type",
                          fmt::format("Parameter 'P' Type '{}' is accepted by CloudFormation but is not officially "
                                      "documented; CloudFormation will not validate its values",
                                      t.type)});
    if (t.rule == "F2002")
      expected.push_back(
          {"F2002", "", "Parameters/P/Type", fmt::format("Parameter 'P' has invalid Type '{}'", t.type)});
    EXPECT_EQ(only(check_template_structure(b.context()), rules), expected);
  }
}

TEST(ParameterDeclarations, DefaultsAndValues) {
  auto with = [](std::string decls) { return "Parameters:\n" + decls + kOneResource; };
  run({
      {"default allowed", with("  P: {Type: String, Default: b, AllowedValues: [a, b]}\n"), {"F2012"}, {}},
      {"default not allowed",
       with("  P: {Type: String, Default: c, AllowedValues: [a, b]}\n"),
       {"F2012"},
       {{"F2012", "", "Parameters/P/Default", "Parameter 'P' Default 'c' is not in AllowedValues ['a', 'b']"}}},
      {"list default",
       with("  P: {Type: CommaDelimitedList, Default: 'a, c', AllowedValues: [a, b]}\n"),
       {"F2012"},
       {{"F2012", "", "Parameters/P/Default", "Parameter 'P' Default 'c' is not in AllowedValues ['a', 'b']"}}},
      {"list default with a trailing comma",
       with("  P: {Type: List<String>, Default: 'a,', AllowedValues: [a, b]}\n"),
       {"F2012"},
       {{"F2012", "", "Parameters/P/Default", "Parameter 'P' Default '' is not in AllowedValues ['a', 'b']"}}},
      {"number defaults",
       with("  A: {Type: Number, Default: '1.5', MinValue: 5}\n  B: {Type: Number, Default: 1e3}\n"
            "  C: {Type: Number, Default: '+5', MinValue: 6}\n  D: {Type: List<Number>, Default: x}\n"),
       {"F0015", "F2015"},
       {{"F0015", "", "Parameters/B/Default", "Parameter 'B' Default '1e3' is not a valid number"},
        {"F0015", "", "Parameters/C/Default", "Parameter 'C' Default '+5' is not a valid number"},
        {"F2015", "", "Parameters/C/Default", "Parameter 'C' Default 5 is less than MinValue 6"}}},
      {"number allowed values",
       with("  N: {Type: Number, AllowedValues: [1, two, 3]}\n"),
       {"F0016"},
       {{"F0016", "", "Parameters/N/AllowedValues", "Parameter 'N' AllowedValues entry 'two' is not a valid number"}}},
      {"password-like names",
       with("  DbPassword: {Type: String}\n  ApiSecret: {Type: String, NoEcho: true}\n"
            "  AdminPASSPHRASE: {Type: String}\n  PasswordLength: {Type: Number}\n"),
       {"W2509"},
       {{"W2509", "", "Parameters/AdminPASSPHRASE",
         "Parameter 'AdminPASSPHRASE' appears to be a password but does not have NoEcho set to true"},
        {"W2509", "", "Parameters/DbPassword",
         "Parameter 'DbPassword' appears to be a password but does not have NoEcho set to true"}}},
      {"default bounds",
       with("  S: {Type: String, Default: abc, MinLength: 5}\n  T: {Type: String, Default: abcdef, MaxLength: 3}\n"
            "  N: {Type: Number, Default: 10, MaxValue: 5}\n  L: {Type: CommaDelimitedList, Default: 'a,b', MaxLength: "
            "2}\n"),
       {"F2015"},
       {{"F2015", "", "Parameters/L/Default", "Parameter 'L' Default length 3 exceeds MaxLength 2"},
        {"F2015", "", "Parameters/N/Default", "Parameter 'N' Default 10 exceeds MaxValue 5"},
        {"F2015", "", "Parameters/S/Default", "Parameter 'S' Default length 3 is less than MinLength 5"},
        {"F2015", "", "Parameters/T/Default", "Parameter 'T' Default length 6 exceeds MaxLength 3"}}},
      {"default against its pattern",
       with("  A: {Type: String, Default: abc, AllowedPattern: '[0-9]+'}\n"
            "  B: {Type: CommaDelimitedList, Default: '1,x', AllowedPattern: '[0-9]+'}\n"
            "  C: {Type: String, Default: abc, AllowedPattern: '[a-'}\n"),
       {"F2015"},
       {{"F2015", "", "Parameters/A/Default", "Parameter 'A' Default 'abc' does not match AllowedPattern '[0-9]+'"},
        {"F2015", "", "Parameters/B/Default", "Parameter 'B' Default does not match AllowedPattern '[0-9]+'"}}},
  });
}

// Whether a String parameter without NoEcho is taken for a password: by the
// words of its name, then by what its AllowedValues or AllowedPattern admit.
TEST(ParameterDeclarations, PasswordLikeNames) {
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
  std::string yaml = "Parameters:\n";
  std::set<std::string> reported;
  for (const Param& p : params) {
    yaml += fmt::format("  {}: {{Type: String{}}}\n", p.name, p.extra);
    if (p.reported) reported.emplace(p.name);
  }
  Rows expected;
  for (const std::string& name : reported)
    expected.push_back({"W2509", "", "Parameters/" + name,
                        fmt::format("Parameter '{}' appears to be a password but does not have NoEcho set to true", name)});
  run({{"password-like names", yaml + kOneResource, {"W2509"}, expected}});
}

TEST(ParameterDeclarations, ImageIdParameters) {
  run({
      {"two instances, one parameter",
       "Parameters: {Ami: {Type: String}, Good: {Type: 'AWS::SSM::Parameter::Value<AWS::EC2::Image::Id>'}}\n"
       "Resources:\n  A: {Type: AWS::EC2::Instance, Properties: {ImageId: !Ref Ami}}\n"
       "  B: {Type: AWS::EC2::Instance, Properties: {ImageId: !Ref Ami}}\n"
       "  C: {Type: AWS::EC2::Instance, Properties: {ImageId: !Ref Good}}\n",
       {"W2506"},
       {{"W2506", "", "Parameters/Ami",
         "Parameter 'Ami' is used as an ImageId but has Type 'String' - consider using 'AWS::EC2::Image::Id'"}}},
      {"spot fleet wildcard",
       "Parameters: {Ami: {Type: String}}\n"
       "Resources:\n  F: {Type: AWS::EC2::SpotFleet, Properties: {SpotFleetRequestConfigData: {IamFleetRole: r, "
       "TargetCapacity: 1, LaunchSpecifications: [{InstanceType: t3.micro, ImageId: ami-12345678}, "
       "{InstanceType: t3.micro, ImageId: !Ref Ami}]}}}\n",
       {"W2506"},
       {{"W2506", "", "Parameters/Ami",
         "Parameter 'Ami' is used as an ImageId but has Type 'String' - consider using 'AWS::EC2::Image::Id'"}}},
      {"another property",
       "Parameters: {Ami: {Type: String}}\n"
       "Resources: {A: {Type: AWS::EC2::Instance, Properties: {KeyName: !Ref Ami}}}",
       {"W2506"},
       {}},
  });
}

TEST(MappingsAndOutputs, NamesValuesAndSizes) {
  const std::string n230 = repeat("a", 229) + "-";
  const std::string m256 = repeat("m", 256), m230 = repeat("m", 230);
  run({
      {"output names",
       kOneResource + "Outputs:\n  My-Out: {Value: x}\n  " + n230 + ": {Value: x}\n  Fn::ForEach::" + repeat("x", 300) +
           ": {Value: x}\n",
       {"F6004", "F6011", "I6011"},
       {{"F6004", "", "Outputs/My-Out", "Output name 'My-Out' must be alphanumeric"},
        {"F6004", "", "Outputs/" + n230, fmt::format("Output name '{}' must be alphanumeric", n230)},
        {"I6011", "", "Outputs/" + n230, fmt::format("Output name '{}' is approaching maximum length of 255", n230)}}},
      {"mapping name lengths",
       kOneResource + "Mappings:\n  " + m256 + ": {K: {A: x}}\n  " + m230 + ": {K: {A: x}}\n",
       {"F7002", "I7002", "E7001"},
       {{"I7002", "", "Mappings/" + m230, fmt::format("Mapping name '{}' is approaching maximum length of 255", m230)},
        {"F7002", "", "Mappings/" + m256, fmt::format("Mapping name '{}' exceeds maximum length of 255", m256)}}},
      {"output values",
       kOneResource + "Outputs:\n  A: {Value: null}\n  C: {Value: false}\n  D: {Value: ''}\n",
       {"F0040"},
       {{"F0040", "", "Outputs/A", "Output 'A' is missing required 'Value' property"}}},
      {"mapping key formats",
       kOneResource + "Mappings:\n  My_Map: {us-east-1: {A: x}, '1.0': {B-c: y}, a_b: {C: z}}\n",
       {"E7001"},
       {{"E7001", "", "Mappings/My_Map", "Mapping name 'My_Map' does not match format '^[a-zA-Z0-9]+$'"},
        {"E7001", "", "Mappings/My_Map/1.0/B-c",
         "Mapping 'My_Map'.'1.0' key 'B-c' does not match format '^[a-zA-Z0-9]+$'"},
        {"E7001", "", "Mappings/My_Map/a_b", "Mapping 'My_Map' key 'a_b' does not match format '^[a-zA-Z0-9.-]+$'"}}},
      {"export names",
       kOneResource + "Outputs:\n  A: {Value: x, Export: {Name: ''}}\n  B: {Value: x, Export: {Name: n}}\n",
       {"F6005"},
       {{"F6005", "", "Outputs/A/Export/Name", "Output 'A' Export Name must not be empty"}}},
  });
}

TEST(MappingsAndOutputs, MappingSizes) {
  std::string wide = kOneResource + "Mappings:\n  Wide:\n";
  for (int i = 0; i < 201; ++i) wide += fmt::format("    K{}: {{A: x}}\n", i);
  std::string deep = kOneResource + "Mappings:\n  Deep:\n    K:\n";
  for (int i = 0; i < 201; ++i) deep += fmt::format("      A{}: x\n", i);
  run({
      {"201 top-level keys",
       wide,
       {"F0050"},
       {{"F0050", "", "Mappings/Wide", "Mapping 'Wide' has 201 top-level keys, maximum is 200"}}},
      {"201 attributes",
       deep,
       {"F0050"},
       {{"F0050", "", "Mappings/Deep/K", "Mapping 'Deep'.'K' has 201 attributes, maximum is 200"}}},
  });
}

TEST(MappingsAndOutputs, OutputReferences) {
  const std::string resources =
      "Parameters: {Env: {Type: String}}\n"
      "Conditions: {IsProd: !Equals [!Ref Env, prod]}\n"
      "Resources:\n  Q: {Type: AWS::SQS::Queue}\n  S: {Type: AWS::CloudFormation::Stack, Properties: {TemplateURL: "
      "u}}\n"
      "  C: {Type: Custom::Thing, Properties: {ServiceToken: t}}\n"
      "  E: {Type: AWS::AppConfig::Extension, Properties: {Name: n, Actions: {}}}\n";
  run({
      {"missing resource",
       resources + "Outputs: {O: {Value: !GetAtt Missing.Arn}}",
       {"F6101"},
       {{"F6101", "", "Outputs/O/Value.Fn::GetAtt.0",
         "GetAtt 'Missing.Arn' references a resource that does not exist"}}},
      {"missing resource in a modular template",
       resources + "  Mod: {Type: My::Org::Thing::MODULE}\nOutputs: {O: {Value: !GetAtt Missing.Arn}}",
       {"F6101"},
       {}},
      {"unknown attribute",
       resources + "Outputs: {O: {Value: !GetAtt Q.Nope}}",
       {"F6101"},
       {{"F6101", "", "Outputs/O/Value.Fn::GetAtt.1", "'Nope' is not one of ['Arn', 'QueueName', 'QueueUrl']"}}},
      {"exempt types",
       resources + "Outputs: {A: {Value: !GetAtt S.Outputs.X}, B: {Value: !GetAtt C.Anything}}",
       {"F6101"},
       {}},
      {"integer attribute as the value",
       resources + "Outputs: {O: {Value: !GetAtt E.VersionNumber}}",
       {"F6101"},
       {{"F6101", "", "Outputs/O/Value.Fn::GetAtt",
         "Output 'O': GetAtt 'E.VersionNumber' returns type 'integer', not 'string'"}}},
      {"integer attribute in a branch",
       resources + "Outputs: {O: {Value: !If [IsProd, !GetAtt E.VersionNumber, x]}}",
       {"F6101"},
       {{"F6101", "", "Outputs/O/Value.Fn::If.1.Fn::GetAtt",
         "Output 'O': GetAtt 'E.VersionNumber' returns type 'integer', not 'string'"}}},
      {"integer attribute inside a join",
       resources + "Outputs: {O: {Value: !Join ['', [a, !GetAtt E.VersionNumber]]}}",
       {"F6101"},
       {{"F6101", "", "Outputs/O/Value.Fn::Join.1.1.Fn::GetAtt",
         "Output 'O': GetAtt 'E.VersionNumber' returns type 'integer', not 'string'"}}},
      {"string attribute", resources + "Outputs: {O: {Value: !GetAtt Q.Arn}}", {"F6101"}, {}},
      {"sub variables",
       resources + "Outputs: {A: {Value: !Sub '${AWS::Region}-${Env}-${Q}'}, B: {Value: !Sub '${Nope}'}}",
       {"F6101"},
       {{"F6101", "", "Outputs/B/Value.Fn::Sub",
         "Fn::Sub variable '${Nope}' does not reference a valid resource, parameter, or pseudo-parameter"}}},
  });
}

TEST(UnusedDeclarations, Parameters) {
  const std::set<std::string> rules = {"W2001"};
  run({
      {"used and unused",
       "Parameters:\n  InCondition: {Type: String}\n  InSub: {Type: String}\n  InRef: {Type: String}\n  Unused: {Type: "
       "String}\n"
       "Conditions: {C: !Equals [!Ref InCondition, x]}\n"
       "Resources:\n  T: {Type: AWS::SNS::Topic, Condition: C, Properties: {TopicName: !Sub '${InSub}', DisplayName: "
       "!Ref InRef}}\n",
       rules,
       {{"W2001", "", "Parameters/Unused", "Parameter 'Unused' is not referenced anywhere in the template"}}},
      {"an output reference",
       "Parameters: {P: {Type: String}}\n" + kOneResource + "Outputs: {O: {Value: !Ref P}}",
       rules,
       {}},
      {"any transform",
       "Transform: AWS::LanguageExtensions\nParameters: {Unused: {Type: String}}\n" + kOneResource,
       rules,
       {}},
      {"empty Conditions section", "Parameters: {Unused: {Type: String}}\nConditions: {}\n" + kOneResource, rules, {}},
  });
}

TEST(UnusedDeclarations, MappingsAndConditions) {
  run({
      {"unused mapping",
       "Mappings: {Used: {K: {A: x}}, Unused: {K: {A: x}}}\n"
       "Resources: {T: {Type: AWS::SNS::Topic, Properties: {TopicName: !FindInMap [Used, K, A]}}}",
       {"W7001"},
       {{"W7001", "", "Mappings/Unused", "Mapping 'Unused' is not referenced by any Fn::FindInMap"}}},
      {"mapping named through an expression",
       "Parameters: {Which: {Type: String, Default: Used}}\nMappings: {Used: {K: {A: x}}, Unused: {K: {A: x}}}\n"
       "Resources: {T: {Type: AWS::SNS::Topic, Properties: {TopicName: !FindInMap [!Ref Which, K, A]}}}",
       {"W7001"},
       {}},
      {"conditions",
       "Parameters: {Env: {Type: String}}\n"
       "Conditions:\n  Base: !Equals [!Ref Env, prod]\n  Derived: !Not [!Condition Base]\n"
       "  ForOutput: !Equals [!Ref Env, dev]\n  InIf: !Equals [!Ref Env, test]\n  Unused: !Equals [!Ref Env, x]\n"
       "Resources: {T: {Type: AWS::SNS::Topic, Properties: {TopicName: !If [InIf, a, b]}}}\n"
       "Outputs: {O: {Condition: ForOutput, Value: !If [Derived, a, b]}}",
       {"W8001"},
       {{"W8001", "", "Conditions/Unused", "Condition 'Unused' is not used by any resource or Fn::If"}}},
      {"a condition used only by itself",
       "Parameters: {Env: {Type: String}}\n"
       "Conditions:\n  Loop: !Or [!Condition Loop, !Equals [!Ref Env, x]]\n  Used: !Equals [!Ref Env, y]\n"
       "Resources: {T: {Type: AWS::SNS::Topic, Condition: Used}}",
       {"W8001"},
       {{"W8001", "", "Conditions/Loop", "Condition 'Loop' is not used by any resource or Fn::If"}}},
  });
}

}  // namespace
}  // namespace stackvet::native_rules::structure
