// The Rego engine: construction (data document, policy library, builtins)
// and one evaluation on the 2,000-resource benchmark template, each on a
// freshly built model so no memoised answer is reused. The rule input
// document (built and converted before the first rule) is the floor of an
// evaluation; a caller policy of a few library-style rules shows what
// builtin calls add.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/model/benchmark_templates.h"
#include "rego-engine/src/builtins/convert.h"
#include "rego-engine/src/engine.h"
#include "rego-engine/src/policies.h"
#include "template-model/src/model/model.h"
#include "validation-engine/src/engine/rule_input.h"

namespace {

using namespace stackvet;
using rego_engine::RegoEngine;

constexpr int kResources = 2000;

const schema_validator::SchemaValidator& validator() {
  static const auto v = schema_validator::SchemaValidator::create({});
  return *v.value();
}

const std::string& template_text() {
  static const std::string t = bench::benchmark_templates::json_template(kResources);
  return t;
}

std::shared_ptr<const template_model::model::SemanticModel> fresh_model() {
  return template_model::model::SemanticModel::build(template_text(), {}).value().model;
}

// Rules in the style of the policy library: select resources by type, read
// resolved properties, ask the model, build findings.
constexpr std::string_view kCallerPolicy = R"(package bench
import rego.v1

violation contains make_diag_at("B1", "WARN", id, "Properties.BucketName", "bucket name is not literal") if {
  cfn_rule_active("B1")
  some id in resources_of_type("AWS::S3::Bucket")
  is_dynamic(id, "Properties.BucketName")
}

violation contains make_diag_full("B2", "INFO", id, "Properties.Tags", sprintf("%d tags", [count(tags)]), "", "") if {
  cfn_rule_active("B2")
  some id in resources_of_type("AWS::S3::Bucket")
  tags := resolve(id, "Properties.Tags")
  count(tags) > 5
}

violation contains make_diag("B3", "WARN", id, "queue name comes from another resource") if {
  cfn_rule_active("B3")
  some id in resources_of_type("AWS::SQS::Queue")
  follow_ref(id, "Properties.QueueName")
  not is_from_parameter(id, "Properties.QueueName")
}

violation contains make_diag_at("B4", "INFO", id, "Properties.DelaySeconds", "delay may vanish") if {
  cfn_rule_active("B4")
  some id, resource in input.resources
  resource.resourceType == "AWS::SQS::Queue"
  some s in resolve_scenarios(id, "Properties.DelaySeconds")
  not is_satisfiable(s.conditions)
}
)";

void BM_ConstructWithLibrary(benchmark::State& state) {
  validator();
  for (auto _ : state) {
    auto engine = RegoEngine::create({}, validator());
    if (!engine.ok()) {
      state.SkipWithError(engine.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(engine);
  }
  state.SetLabel(std::to_string(rego_engine::policies::BUILT_IN_POLICIES.size()) + " policy modules");
}

void BM_ConstructExternal(benchmark::State& state) {
  validator();
  for (auto _ : state) {
    auto engine = RegoEngine::new_external({.custom_rules = {{"bench.rego", std::string(kCallerPolicy)}}}, validator());
    if (!engine.ok()) {
      state.SkipWithError(engine.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(engine);
  }
}

void evaluate(benchmark::State& state, const RegoEngine& engine) {
  for (auto _ : state) {
    state.PauseTiming();
    auto model = fresh_model();
    state.ResumeTiming();
    auto findings = engine.evaluate(model, {});
    if (!findings.ok()) {
      state.SkipWithError(findings.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(findings);
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kResources);
}

void BM_EvaluateLibrary(benchmark::State& state) {
  static const auto engine = RegoEngine::create({}, validator()).value();
  evaluate(state, *engine);
}

void BM_EvaluateCallerPolicy(benchmark::State& state) {
  static const auto engine =
      RegoEngine::new_external({.custom_rules = {{"bench.rego", std::string(kCallerPolicy)}}}, validator()).value();
  evaluate(state, *engine);
}

void BM_RuleInputFloor(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto model = fresh_model();
    state.ResumeTiming();
    auto input = validation_engine::engine::model_to_rule_input(*model);
    auto value = rego_engine::builtins::json_to_rego_value(input.value());
    benchmark::DoNotOptimize(value);
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
  state.SetLabel("floor: rule input document built and converted");
}

BENCHMARK(BM_ConstructWithLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructExternal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuleInputFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateCallerPolicy)->Unit(benchmark::kMillisecond);

}  // namespace
