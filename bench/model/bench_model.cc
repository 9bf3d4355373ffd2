// Model build of a 2,000-resource template, written in JSON and in YAML. Each
// run reports the share of the build spent reading, on the sections
// (Parameters, Mappings, conditions), on resolution (with the reference graph
// and side tables) and on the checks; reading alone is the floor.
#include <benchmark/benchmark.h>

#include <string>

#include "template-model/src/model/model.h"
#include "template-model/src/reader/parse.h"

namespace {

using namespace stackvet::template_model;

constexpr int kResources = 2000;

// Resources of a few kinds that refer to each other, with conditions,
// mappings, Fn::Sub, Fn::Join, Fn::If and dynamic references.
std::string json_template(int n) {
  std::string t = R"({"AWSTemplateFormatVersion": "2010-09-09",
"Parameters": {"Env": {"Type": "String", "AllowedValues": ["dev", "prod"], "Default": "dev"},
               "Size": {"Type": "Number", "Default": "3"}},
"Mappings": {"Region": {"us-east-1": {"Ami": "ami-1"}, "eu-west-1": {"Ami": "ami-2"}}},
"Conditions": {"Prod": {"Fn::Equals": [{"Ref": "Env"}, "prod"]}, "Dev": {"Fn::Not": [{"Condition": "Prod"}]}},
"Resources": {)";
  for (int i = 0; i < n; ++i) {
    std::string id = "R" + std::to_string(i);
    std::string prev = "R" + std::to_string(i > 0 ? i - 1 : 0);
    if (i > 0) t += ",\n";
    switch (i % 3) {
      case 0:
        t += "\"" + id + R"(": {"Type": "AWS::S3::Bucket", "DeletionPolicy": "Retain", "Properties": {
  "BucketName": {"Fn::Sub": "${AWS::StackName}-${Env}-)" + id + R"("},
  "Tags": [{"Key": "Name", "Value": {"Fn::If": ["Prod", "p", {"Ref": "AWS::NoValue"}]}},
           {"Key": "Ami", "Value": {"Fn::FindInMap": ["Region", {"Ref": "AWS::Region"}, "Ami"]}}]}})";
        break;
      case 1:
        t += "\"" + id + R"(": {"Type": "AWS::SNS::Topic", "DependsOn": [")" + prev + R"("], "Properties": {
  "TopicName": {"Fn::Join": ["-", [{"Ref": ")" + prev + R"("}, "topic"]]},
  "DisplayName": "{{resolve:ssm:/app/)" + id + R"(}}"}})";
        break;
      default:
        t += "\"" + id + R"(": {"Type": "AWS::SQS::Queue", "Condition": "Dev", "Properties": {
  "QueueName": {"Fn::GetAtt": [")" + prev + R"(", "TopicName"]},
  "DelaySeconds": {"Ref": "Size"}, "Policy": {"Statement": [{"Effect": "Allow", "Action": "sqs:*"}]}}})";
    }
  }
  t += "},\n\"Outputs\": {\"First\": {\"Value\": {\"Ref\": \"R0\"}}}}";
  return t;
}

std::string yaml_template(int n) {
  std::string t = R"(AWSTemplateFormatVersion: '2010-09-09'
Parameters:
  Env: {Type: String, AllowedValues: [dev, prod], Default: dev}
  Size: {Type: Number, Default: '3'}
Mappings:
  Region:
    us-east-1: {Ami: ami-1}
    eu-west-1: {Ami: ami-2}
Conditions:
  Prod: !Equals [!Ref Env, prod]
  Dev: !Not [!Condition Prod]
Resources:
)";
  for (int i = 0; i < n; ++i) {
    std::string id = "R" + std::to_string(i);
    std::string prev = "R" + std::to_string(i > 0 ? i - 1 : 0);
    switch (i % 3) {
      case 0:
        t += "  " + id + ":\n    Type: AWS::S3::Bucket\n    DeletionPolicy: Retain\n    Properties:\n";
        t += "      BucketName: !Sub '${AWS::StackName}-${Env}-" + id + "'\n";
        t += "      Tags:\n        - Key: Name\n          Value: !If [Prod, p, !Ref AWS::NoValue]\n";
        t += "        - Key: Ami\n          Value: !FindInMap [Region, !Ref 'AWS::Region', Ami]\n";
        break;
      case 1:
        t += "  " + id + ":\n    Type: AWS::SNS::Topic\n    DependsOn: [" + prev + "]\n    Properties:\n";
        t += "      TopicName: !Join ['-', [!Ref " + prev + ", topic]]\n";
        t += "      DisplayName: '{{resolve:ssm:/app/" + id + "}}'\n";
        break;
      default:
        t += "  " + id + ":\n    Type: AWS::SQS::Queue\n    Condition: Dev\n    Properties:\n";
        t += "      QueueName: !GetAtt " + prev + ".TopicName\n      DelaySeconds: !Ref Size\n";
        t += "      Policy: {Statement: [{Effect: Allow, Action: 'sqs:*'}]}\n";
    }
  }
  t += "Outputs:\n  First:\n    Value: !Ref R0\n";
  return t;
}

void build_model(benchmark::State& state, const std::string& text) {
  model::BuildPhaseTimes total;
  double build_ms = 0.0;
  for (auto _ : state) {
    auto built = model::SemanticModel::build(text, {});
    if (!built.ok()) {
      state.SkipWithError("template did not build");
      return;
    }
    const model::BuildPhaseTimes& t = built->model->phase_times;
    total.read_ms += t.read_ms;
    total.sections_ms += t.sections_ms;
    total.resolution_ms += t.resolution_ms;
    total.checks_ms += t.checks_ms;
    build_ms += t.read_ms + t.sections_ms + t.resolution_ms + t.checks_ms;
    benchmark::DoNotOptimize(built);
  }
  if (build_ms > 0) {
    state.counters["read_%"] = 100.0 * total.read_ms / build_ms;
    state.counters["sections_%"] = 100.0 * total.sections_ms / build_ms;
    state.counters["resolution_%"] = 100.0 * total.resolution_ms / build_ms;
    state.counters["checks_%"] = 100.0 * total.checks_ms / build_ms;
  }
  state.SetItemsProcessed(state.iterations() * kResources);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void read_only(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto parsed = parser::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations() * kResources);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetLabel("floor: template read only");
}

void BM_BuildJson(benchmark::State& state) { build_model(state, json_template(kResources)); }
void BM_BuildYaml(benchmark::State& state) { build_model(state, yaml_template(kResources)); }
void BM_ReadJson(benchmark::State& state) { read_only(state, json_template(kResources)); }
void BM_ReadYaml(benchmark::State& state) { read_only(state, yaml_template(kResources)); }

BENCHMARK(BM_ReadJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadYaml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildYaml)->Unit(benchmark::kMillisecond);

}  // namespace
