#include <gtest/gtest.h>

#include "native-rules/src/intrinsic_arguments.h"
#include "native-rules/tests/fixture.h"
#include "template-model/src/json/reader.h"

namespace stackvet::native_rules {
namespace {

using testing::build;
using testing::Rows;
using testing::rows_of;

// The model resolves Fn::ImportValue and Fn::GetAZs and records no edge to a
// pseudo parameter, so these cases put the observations into the document.
TEST(ImportValue, StackNameAndRegions) {
  auto b = build("Resources: {T: {Type: AWS::SNS::Topic, Properties: {TopicName: x}}}");
  template_model::JsonObject& t = b.input.get("resources")->get("T")->as_object();
  auto ref = [](std::string_view kind, std::string_view target, std::string_view path) {
    template_model::JsonObject o;
    o.set("sourcePath", path);
    o.set("target", target);
    o.set("kind", kind);
    return template_model::JsonData(std::move(o));
  };
  t.set("outgoingRefs", template_model::JsonArray{ref("Ref", "AWS::StackName", "Properties.A.Fn::ImportValue"),
                                                  ref("Sub", "AWS::StackName", "Properties.B.Fn::ImportValue"),
                                                  ref("Ref", "AWS::StackName", "Properties.C"),
                                                  ref("Ref", "AWS::Region", "Properties.D.Fn::ImportValue")});
  auto properties = template_model::json_reader::parse_json(
      R"({"Good": {"Fn::GetAZs": "us-east-1"}, "Empty": {"Fn::GetAZs": ""},
          "Deep": [{"X": {"Y": {"Fn::GetAZs": "us-esat-1"}}}], "Ref": {"Fn::GetAZs": {"Ref": "AWS::Region"}}})");
  t.set("properties", std::move(properties).value());
  EXPECT_EQ(testing::rows(check_import_value(b.context())),
            (Rows{{"E1016", "T", "Properties.A.Fn::ImportValue", "Fn::ImportValue cannot use Ref to 'AWS::StackName'"},
                  {"E1015", "T", "", "Fn::GetAZs parameter 'us-esat-1' is not a valid region"}}));
  // Without a resources object nothing is examined, the outputs neither.
  b.input.as_object().erase("resources");
  EXPECT_TRUE(check_import_value(b.context()).empty());
}

TEST(ImportValue, GetAzsWalk) {
  auto b = build("Resources: {T: {Type: AWS::SNS::Topic}}");
  auto doc = [](std::string_view text) {
    auto parsed = template_model::json_reader::parse_json(text);
    return std::move(parsed).value();
  };
  std::vector<Finding> findings;
  check_get_azs(findings, b.m(), "T",
                doc(R"([{"Fn::GetAZs": "nowhere", "Inner": {"Fn::GetAZs": {"Fn::GetAZs": "US-EAST-1"}}}, "x", 1])"));
  EXPECT_EQ(testing::rows(findings),
            (Rows{{"E1015", "T", "", "Fn::GetAZs parameter 'nowhere' is not a valid region"},
                  {"E1015", "T", "", "Fn::GetAZs parameter 'US-EAST-1' is not a valid region"}}));
}

TEST(IntrinsicArguments, RecordedObservations) {
  EXPECT_EQ(
      rows_of(check_unused_sub_parameters,
              "Resources: {T: {Type: AWS::SNS::Topic, Properties: {TopicName: !Sub ['${A}', {A: 1, B: 2, C: 3}]}}}"),
      (Rows{{"W1019", "T", "Properties.TopicName", "Parameter 'B' not used in Fn::Sub template string"},
            {"W1019", "T", "Properties.TopicName", "Parameter 'C' not used in Fn::Sub template string"}}));
  EXPECT_EQ(rows_of(check_pseudo_parameter_strings,
                    "Resources: {T: {Type: AWS::SNS::Topic, Properties: {TopicName: 'AWS::Region'}}}"),
            (Rows{{"W1054", "T", "Properties.TopicName",
                   "Found a string 'AWS::Region' that appears to be a pseudo parameter reference; use 'Ref: "
                   "AWS::Region' instead"}}));
}

TEST(IntrinsicArguments, SecretArnFields) {
  auto b = build("Resources: {T: {Type: AWS::SNS::Topic}}");
  b.input.get("resources")
      ->get("T")
      ->as_object()
      .set("secretsmanagerRefPaths",
           template_model::JsonArray{"Properties.Config.SecretArn", "Properties.SecretsManagerConfiguration.Value",
                                     "Properties.Password", "Properties.SecretArnList", "Properties.secretarn", 5,
                                     "Properties.SecretArn.SecretARN"});
  EXPECT_EQ(testing::rows(check_secret_arn_references(b.context())),
            (Rows{{"W1051", "T", "Properties.Config.SecretArn",
                   "Dynamic reference resolves the secret value but this property expects the secret ARN"},
                  {"W1051", "T", "Properties.SecretsManagerConfiguration.Value",
                   "Dynamic reference resolves the secret value but this property expects the secret ARN"},
                  {"W1051", "T", "Properties.SecretArn.SecretARN",
                   "Dynamic reference resolves the secret value but this property expects the secret ARN"}}));
}

TEST(IntrinsicArguments, SecretArnFromTemplate) {
  EXPECT_EQ(rows_of(check_secret_arn_references,
                    "Resources: {S: {Type: AWS::Lambda::EventSourceMapping, Properties: {FunctionName: f,"
                    " SourceAccessConfigurations: [{Type: BASIC_AUTH,"
                    " URI: '{{resolve:secretsmanager:MySecret:SecretString:arn}}'}],"
                    " SelfManagedKafkaEventSourceConfig: {}}},"
                    " D: {Type: AWS::DMS::Endpoint, Properties: {EndpointType: source, EngineName: mysql,"
                    " MySqlSettings: {SecretsManagerSecretId: '{{resolve:secretsmanager:MySecret}}'}}}}"),
            (Rows{{"W1051", "D", "Properties.MySqlSettings.SecretsManagerSecretId",
                   "Dynamic reference resolves the secret value but this property expects the secret ARN"}}));
}

}  // namespace
}  // namespace stackvet::native_rules
