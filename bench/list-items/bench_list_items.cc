// Templates of many resources, each with one long list of small objects, by
// the number of resources (50 and 200) of 100 items each, in three shapes:
//
//   origins     AWS::CloudFront::Distribution Origins: most members of the
//               item's schema are not written
//   conditions  AWS::ElasticLoadBalancingV2::ListenerRule Conditions: every
//               item is judged by the conditionals of its schema
//   mappings    AWS::EC2::Instance BlockDeviceMappings: items with a nested
//               object
//
//   BM_ValidateCel   engine::validate_template with the CEL engine
//   BM_ValidateRego  engine::validate_template with the Rego engine
//
// The counter per_item is the time per list item: it stays about flat as the
// resources grow while the cost is linear in the items (200 resources of 100
// items, 20,000 items, are meant to take well under a second in each).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/engines.h"
#include "validation-engine/src/engine/pipeline.h"

namespace {

using namespace stackvet;
using validation_engine::engine::RuleEngine;

enum Shape : int { Origins, Conditions, Mappings };

const char* const kShapeNames[] = {"origins", "conditions", "mappings"};
constexpr int kItems = 100;

std::string resource(Shape shape, int index) {
  std::string out = "  R" + std::to_string(index) + ":\n";
  switch (shape) {
    case Origins:
      out += "    Type: AWS::CloudFront::Distribution\n    Properties:\n      DistributionConfig:\n"
             "        Enabled: true\n"
             "        DefaultCacheBehavior: {TargetOriginId: o0, ViewerProtocolPolicy: allow-all, CachePolicyId: cp}\n"
             "        Origins:\n";
      for (int i = 0; i < kItems; ++i) {
        out += "          - {Id: o" + std::to_string(i) +
               ", DomainName: d.example.com, CustomOriginConfig: {OriginProtocolPolicy: https-only}}\n";
      }
      return out;
    case Conditions:
      out += "    Type: AWS::ElasticLoadBalancingV2::ListenerRule\n    Properties:\n"
             "      ListenerArn: arn:aws:elasticloadbalancing:us-east-1:123456789012:listener/app/a/1/2\n"
             "      Priority: " + std::to_string(index + 1) + "\n"
             "      Actions: [{Type: forward, TargetGroupArn: arn:aws:elasticloadbalancing:us-east-1:123456789012:targetgroup/t/1}]\n"
             "      Conditions:\n";
      for (int i = 0; i < kItems; ++i) {
        out += "        - {Field: host-header, Values: [h" + std::to_string(i) + ".example.com]}\n";
      }
      return out;
    case Mappings:
      out += "    Type: AWS::EC2::Instance\n    Properties:\n      ImageId: ami-12345678\n"
             "      BlockDeviceMappings:\n";
      for (int i = 0; i < kItems; ++i) {
        out += "        - {DeviceName: /dev/sd" + std::to_string(i) + ", Ebs: {VolumeSize: 8, VolumeType: gp3}}\n";
      }
      return out;
  }
  return out;
}

std::string list_template(Shape shape, int resources) {
  std::string out = "AWSTemplateFormatVersion: '2010-09-09'\nResources:\n";
  for (int r = 0; r < resources; ++r) out += resource(shape, r);
  return out;
}

const bench::BothEngines& engines() { return bench::both_engines(); }

void validate(benchmark::State& state, const std::shared_ptr<const RuleEngine>& engine) {
  const auto shape = static_cast<Shape>(state.range(0));
  state.SetLabel(kShapeNames[shape]);
  const std::string text = list_template(shape, static_cast<int>(state.range(1)));
  if (!engines().error.empty()) {
    state.SkipWithError(engines().error.c_str());
    return;
  }
  for (auto _ : state) {
    auto report = validation_engine::engine::validate_template(*engine, *engines().validator, text, {}, "items");
    if (!report.ok()) {
      state.SkipWithError(report.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(report);
  }
  state.counters["per_item"] = benchmark::Counter(static_cast<double>(state.range(1) * kItems),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void BM_ValidateCel(benchmark::State& state) { validate(state, engines().cel); }
void BM_ValidateRego(benchmark::State& state) { validate(state, engines().rego); }

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "resources"})->Unit(benchmark::kMillisecond);
  for (int shape : {Origins, Conditions, Mappings})
    for (int resources : {50, 200}) b->Args({shape, resources});
}

BENCHMARK(BM_ValidateCel)->Apply(sizes);
BENCHMARK(BM_ValidateRego)->Apply(sizes);

}  // namespace
