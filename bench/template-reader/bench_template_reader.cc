// Reading a generated JSON template of 2,000 resources (about 1.4 MB):
//   BM_ParseTemplate   parser::parse: JSON reading with span placement,
//                      arena building, intrinsic checks and section checks;
//   BM_ReadTemplateWithCursor
//                      the same template read with the JSON cursor alone
//                      (the reading used when the fast cursor gives up);
//   BM_ParseJsonData   the shared JSON reader alone (text -> JsonData);
//   BM_RapidJson       RapidJSON's DOM parse of the same bytes (the floor).
// Each reports bytes_per_second; compare BM_ParseTemplate with BM_RapidJson.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <rapidjson/document.h>

#include "template-model/src/json/reader.h"
#include "template-model/src/reader/json.h"
#include "template-model/src/reader/parse.h"

namespace {

using namespace stackvet::template_model;

const std::string& template_text() {
  static const std::string text = [] {
    std::string t = R"({
  "AWSTemplateFormatVersion": "2010-09-09",
  "Description": "Generated benchmark template",
  "Parameters": {
    "Env": {"Type": "String", "AllowedValues": ["dev", "prod"], "Default": "dev"},
    "VpcCidr": {"Type": "String", "Default": "10.0.0.0/16"}
  },
  "Conditions": {
    "IsProd": {"Fn::Equals": [{"Ref": "Env"}, "prod"]},
    "NotProd": {"Fn::Not": [{"Condition": "IsProd"}]}
  },
  "Resources": {
)";
    for (int i = 0; i < 2000; ++i) {
      t += fmt::format(R"(    "Queue{0}": {{
      "Type": "AWS::SQS::Queue",
      "Condition": "IsProd",
      "DependsOn": ["Bucket{0}"],
      "Properties": {{
        "QueueName": {{"Fn::Sub": "${{AWS::StackName}}-queue-{0}"}},
        "VisibilityTimeout": 30,
        "MessageRetentionPeriod": 345600,
        "DelaySeconds": {{"Fn::If": ["IsProd", 0, 5]}},
        "RedrivePolicy": {{
          "deadLetterTargetArn": {{"Fn::GetAtt": ["Dlq{0}", "Arn"]}},
          "maxReceiveCount": 5
        }},
        "Tags": [
          {{"Key": "Name", "Value": {{"Fn::Join": ["-", [{{"Ref": "AWS::StackName"}}, "queue", "{0}"]]}}}},
          {{"Key": "Environment", "Value": {{"Ref": "Env"}}}},
          {{"Key": "Index", "Value": "{0}"}}
        ]
      }}
    }},
)",
                       i);
    }
    t += R"(    "Last": {"Type": "AWS::S3::Bucket"}
  },
  "Outputs": {
    "QueueArn": {"Value": {"Fn::GetAtt": ["Queue0", "Arn"]}, "Export": {"Name": {"Fn::Sub": "${AWS::StackName}-q"}}}
  }
}
)";
    return t;
  }();
  return text;
}

void BM_ParseTemplate(benchmark::State& state) {
  const std::string& text = template_text();
  for (auto _ : state) {
    auto t = parser::parse(text);
    if (!t.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseTemplate)->Unit(benchmark::kMillisecond);

void BM_ReadTemplateWithCursor(benchmark::State& state) {
  const std::string& text = template_text();
  for (auto _ : state) {
    auto t = parser::json::read_template_with_cursor(text);
    if (!t.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadTemplateWithCursor)->Unit(benchmark::kMillisecond);

void BM_ParseJsonData(benchmark::State& state) {
  const std::string& text = template_text();
  for (auto _ : state) {
    auto v = json_reader::parse_json(text);
    if (!v.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseJsonData)->Unit(benchmark::kMillisecond);

void BM_RapidJson(benchmark::State& state) {
  const std::string& text = template_text();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RapidJson)->Unit(benchmark::kMillisecond);

}  // namespace
