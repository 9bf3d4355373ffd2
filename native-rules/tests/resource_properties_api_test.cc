// API Gateway and CloudFront checks of the resource property function.
#include <gtest/gtest.h>

#include "native-rules/tests/resource_properties_cases.h"

namespace stackvet::native_rules::resource_properties::testing {
namespace {

std::string distribution(const std::string& config) {
  return "Resources:\n  D:\n    Type: AWS::CloudFront::Distribution\n    Properties:\n      DistributionConfig: " + config +
         "\n";
}

TEST(ApiGatewayCloudFront, TargetOriginId) {
  run_cases({"E3057"}, {
      {"id listed only in origin groups",
       distribution("{Enabled: true, OriginGroups: {Quantity: 1, Items: [{Id: g}]}, "
                    "DefaultCacheBehavior: {TargetOriginId: g, ViewerProtocolPolicy: allow-all}}"),
       {}},
      {"no origins",
       distribution("{Enabled: true, DefaultCacheBehavior: {TargetOriginId: o, ViewerProtocolPolicy: allow-all}}"),
       {{"E3057", "D", "Properties.DistributionConfig.DefaultCacheBehavior.TargetOriginId",
         "TargetOriginId 'o' does not match any Origin Id in the distribution"}}},
      {"listed origin",
       distribution("{Enabled: true, Origins: [{Id: o, DomainName: x}], "
                    "DefaultCacheBehavior: {TargetOriginId: o, ViewerProtocolPolicy: allow-all}}"),
       {}},
  });
}

TEST(ApiGatewayCloudFront, Aliases) {
  const std::string config_start = "{Enabled: true, Origins: [{Id: o, DomainName: x}], "
                                   "DefaultCacheBehavior: {TargetOriginId: o, ViewerProtocolPolicy: allow-all}, Aliases: ";
  run_cases({"E3013"}, {
      {"valid aliases", distribution(config_start + "[www.example.com, '*.example.com', 3]}"), {}},
      {"wildcard inside", distribution(config_start + "['www.*.example.com']}"),
       {{"E3013", "D", "Properties.DistributionConfig.Aliases.0",
         "CloudFront alias 'www.*.example.com' has wildcard in invalid position"}}},
      {"upper case and hyphen ends", distribution(config_start + "[ok.com, Www.example.com, -a.example.com]}"),
       {{"E3013", "D", "Properties.DistributionConfig.Aliases.1",
         "CloudFront alias 'Www.example.com' is not a valid domain name"},
        {"E3013", "D", "Properties.DistributionConfig.Aliases.2",
         "CloudFront alias '-a.example.com' is not a valid domain name"}}},
  });
}

TEST(ApiGatewayCloudFront, DefaultCacheBehaviorScenarios) {
  const std::string conditions = "Parameters: {Env: {Type: String}}\nConditions: {IsProd: !Equals [!Ref Env, prod]}\n";
  run_cases({"E3003"}, {
      {"behavior or nothing",
       conditions + distribution("{Enabled: true, DefaultCacheBehavior: !If [IsProd, "
                                 "{TargetOriginId: o, ViewerProtocolPolicy: allow-all}, !Ref 'AWS::NoValue']}"),
       {{"E3003", "D", "Properties.DistributionConfig", "'DefaultCacheBehavior' is a required property"}}},
      {"both branches lack the policy",
       conditions + distribution("{Enabled: true, DefaultCacheBehavior: !If [IsProd, {TargetOriginId: a}, "
                                 "{TargetOriginId: b}]}"),
       {{"E3003", "D", "Properties.DistributionConfig.DefaultCacheBehavior.Fn::If.2",
         "'ViewerProtocolPolicy' is a required property"},
        {"E3003", "D", "Properties.DistributionConfig.DefaultCacheBehavior.Fn::If.2",
         "'ViewerProtocolPolicy' is a required property"}}},
  });
}

const std::string kRestApis =
    "  A: {Type: AWS::ApiGateway::RestApi, Properties: {Name: a}}\n"
    "  B: {Type: AWS::ApiGateway::RestApi, Properties: {Name: b}}\n";

TEST(ApiGatewayCloudFront, AuthorizerType) {
  auto method = [](std::string_view mode, std::string_view type) {
    return "Resources:\n" + kRestApis +
           "  Auth: {Type: AWS::ApiGateway::Authorizer, Properties: {RestApiId: !Ref A, Name: n, Type: " +
           std::string(type) +
           "}}\n"
           "  M: {Type: AWS::ApiGateway::Method, Properties: {RestApiId: !Ref A, ResourceId: r, HttpMethod: GET, "
           "AuthorizationType: " +
           std::string(mode) + ", AuthorizerId: !Ref Auth}}\n";
  };
  run_cases({"E3708"}, {
      {"custom with a user pool authorizer", method("CUSTOM", "COGNITO_USER_POOLS"),
       {{"E3708", "Auth", "Properties.Type", "'COGNITO_USER_POOLS' is not one of ['TOKEN', 'REQUEST']"}}},
      {"user pool with a token authorizer", method("COGNITO_USER_POOLS", "TOKEN"),
       {{"E3708", "Auth", "Properties.Type", "'TOKEN' is not one of ['COGNITO_USER_POOLS']"}}},
      {"custom with a request authorizer", method("CUSTOM", "REQUEST"), {}},
      {"IAM is not judged", method("AWS_IAM", "TOKEN"), {}},
  });
}

TEST(ApiGatewayCloudFront, ResourcesOnDifferentRestApis) {
  auto stage = [](std::string_view stage_api, std::string_view deployment_api) {
    return "Resources:\n" + kRestApis + "  Dep: {Type: AWS::ApiGateway::Deployment, Properties: {RestApiId: " +
           std::string(deployment_api) + "}}\n  S: {Type: AWS::ApiGateway::Stage, Properties: {RestApiId: " +
           std::string(stage_api) + ", DeploymentId: !Ref Dep}}\n";
  };
  run_cases({"E3698"}, {
      {"different apis", stage("!Ref A", "!Ref B"), {{"E3698", "Dep", "Properties.RestApiId", "{'Ref': 'A'} was expected"}}},
      {"same api", stage("!Ref A", "!Ref A"), {}},
      {"literal against reference", stage("abc123", "!Ref A"),
       {{"E3698", "Dep", "Properties.RestApiId", "'abc123' was expected"}}},
      {"Sub of the same api's id", stage("!Ref A", "!Sub '${A.RestApiId}'"), {}},
      {"Sub of another api's id", stage("!Ref A", "!Sub '${B.RestApiId}'"),
       {{"E3698", "Dep", "Properties.RestApiId", "{'Ref': 'A'} was expected"}}},
  });
  // A Ref of a REST API, GetAtt of its RestApiId and Fn::Sub of either are
  // one id: what they name decides, not how it is written.
  auto method = [](std::string_view method_api, std::string_view authorizer_api) {
    return "Resources:\n" + kRestApis + "  Auth: {Type: AWS::ApiGateway::Authorizer, Properties: {RestApiId: " +
           std::string(authorizer_api) +
           ", Name: n, Type: TOKEN}}\n"
           "  M: {Type: AWS::ApiGateway::Method, Properties: {RestApiId: " +
           std::string(method_api) + ", ResourceId: r, HttpMethod: GET, AuthorizationType: CUSTOM, AuthorizerId: !Ref Auth}}\n";
  };
  run_cases({"E3699"}, {
      {"method and authorizer apart", method("!GetAtt A.RootResourceId", "!Ref B"),
       {{"E3699", "Auth", "Properties.RestApiId", "{'Fn::GetAtt': ['A', 'RootResourceId']} was expected"}}},
      {"Sub of the id attribute", method("!Ref A", "!Sub '${A.RestApiId}'"), {}},
      {"Sub of the name", method("!Ref A", "!Sub '${A}'"), {}},
      {"GetAtt of the id attribute", method("!Ref A", "!GetAtt A.RestApiId"), {}},
      {"Sub beside Sub", method("!Sub '${A.RestApiId}'", "!Sub '${A}'"), {}},
      {"Sub of another api", method("!Ref A", "!Sub '${B.RestApiId}'"),
       {{"E3699", "Auth", "Properties.RestApiId", "{'Ref': 'A'} was expected"}}},
      {"method by Sub, authorizer on another api", method("!Sub '${A.RestApiId}'", "!GetAtt B.RestApiId"),
       {{"E3699", "Auth", "Properties.RestApiId", "{'Fn::GetAtt': ['A', 'RestApiId']} was expected"}}},
      {"same literal", method("abc123", "abc123"), {}},
      {"literal against Sub", method("abc123", "!Sub '${A.RestApiId}'"),
       {{"E3699", "Auth", "Properties.RestApiId", "'abc123' was expected"}}},
  });
}

TEST(ApiGatewayCloudFront, RestApiName) {
  run_cases({"E3660"}, {
      {"nothing", "Resources: {A: {Type: AWS::ApiGateway::RestApi, Properties: {Description: d}}}",
       {{"E3660", "A", "Properties.Name", "'Name' is required when 'Body' or 'BodyS3Location' is not provided"}}},
      {"no properties", "Resources: {A: {Type: AWS::ApiGateway::RestApi}}",
       {{"E3660", "A", "Properties.Name", "'Name' is required when 'Body' or 'BodyS3Location' is not provided"}}},
      {"name", "Resources: {A: {Type: AWS::ApiGateway::RestApi, Properties: {Name: n}}}", {}},
      {"body", "Resources: {A: {Type: AWS::ApiGateway::RestApi, Properties: {Body: {}}}}", {}},
      {"body location", "Resources: {A: {Type: AWS::ApiGateway::RestApi, Properties: {BodyS3Location: {Bucket: b}}}}", {}},
  });
}

TEST(ApiGatewayCloudFront, MethodSettingPaths) {
  auto stage = [](std::string_view settings) {
    return "Resources:\n  S: {Type: AWS::ApiGateway::Stage, Properties: {RestApiId: r, MethodSettings: " +
           std::string(settings) + "}}\n";
  };
  run_cases({"E3723"}, {
      {"star path with logging", stage("[{LoggingLevel: INFO, ResourcePath: '*/*', HttpMethod: '*'}]"),
       {{"E3723", "S", "Properties.MethodSettings.0.ResourcePath",
         "ResourcePath '*/*' must start with '/' when a method setting is configured"}}},
      {"no setting keys", stage("[{ResourcePath: 'x', HttpMethod: GET}]"), {}},
      {"empty path", stage("[{MetricsEnabled: true, ResourcePath: ''}]"),
       {{"E3723", "S", "Properties.MethodSettings.0.ResourcePath",
         "ResourcePath '' must start with '/' when a method setting is configured"}}},
      {"slash path", stage("[{MetricsEnabled: true, ResourcePath: '/~1items/GET'}]"), {}},
  });
}

TEST(ApiGatewayCloudFront, RestApiDefinitionsMixedWithResources) {
  const std::string start =
      "Resources:\n"
      "  Api: {Type: AWS::ApiGateway::RestApi, Properties: {Body: {openapi: '3.0'}";
  const std::string rest =
      "}}\n"
      "  M1: {Type: AWS::ApiGateway::Method, Properties: {RestApiId: !Ref Api, ResourceId: r, HttpMethod: GET, "
      "AuthorizationType: NONE}}\n"
      "  M2: {Type: AWS::ApiGateway::Method, Properties: {RestApiId: !Ref Api, ResourceId: r, HttpMethod: PUT, "
      "AuthorizationType: NONE}}\n"
      "  Mod: {Type: AWS::ApiGateway::Model, Properties: {RestApiId: !Ref Api}}\n";
  auto message = [](std::string_view key, std::string_view id, std::string_view type) {
    return "Defining '" + std::string(key) + "' with a relation to resource '" + std::string(id) + "' of type '" +
           std::string(type) + "' may result in drift and orphaned resources";
  };
  run_cases({"W3660"}, {
      {"body with three resources", start + rest,
       {{"W3660", "Api", "Properties.Body", message("Body", "M1", "AWS::ApiGateway::Method")},
        {"W3660", "Api", "Properties.Body", message("Body", "M2", "AWS::ApiGateway::Method")},
        {"W3660", "Api", "Properties.Body", message("Body", "Mod", "AWS::ApiGateway::Model")}}},
  });
  EXPECT_EQ(findings_of(start + ", BodyS3Location: {Bucket: b, Key: k}" + rest, {"W3660"}).size(), 6u);
}

}  // namespace
}  // namespace stackvet::native_rules::resource_properties::testing
