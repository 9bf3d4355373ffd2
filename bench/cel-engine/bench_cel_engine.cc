// CelEngine::evaluate over the 2,000-resource benchmark template (built once):
// without caller rules (the floor: the rule input document), with one caller
// CEL rule per S3 bucket (667 buckets), with ten caller rules spread over the
// template's three resource types, and with a Guard file of 100 rules.
// Counters: per_resource_us is the time above the floor per rule execution
// (one rule on one resource), per_rule_ms the time above the floor per rule.
// One heavy rule per bucket (about 160,000 steps each) shows the run's total
// of caller-rule steps ending it ("budget" 1 when it ran out).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/model/benchmark_templates.h"
#include "cel-engine/src/engine.h"
#include "fmt/format.h"
#include "template-model/src/model/model.h"
#include "validation-engine/src/engine/rule_input.h"

namespace {

using namespace stackvet;
using cel_engine::CelEngine;
using validation_engine::engine::EngineConfig;
using validation_engine::engine::ValidationOptions;

constexpr int kResources = 2000;
constexpr int kBuckets = (kResources + 2) / 3;  // every third resource

const schema_validator::SchemaValidator& validator() {
  static const auto v = schema_validator::SchemaValidator::create({});
  return *v.value();
}

const std::shared_ptr<const template_model::model::SemanticModel>& model() {
  static const auto m = [] {
    auto built = template_model::model::SemanticModel::build(bench::benchmark_templates::json_template(kResources), {});
    return built.value().model;
  }();
  return m;
}

const char* const kTypes[] = {"AWS::S3::Bucket", "AWS::SNS::Topic", "AWS::SQS::Queue"};
const char* const kExpressions[] = {
    "!has(resource.properties.BucketEncryption)",
    "has(properties.TopicName) && type(properties.TopicName) == 'string'",
    "type(resolved_properties.QueueName) == 'string' && size(name) > 100",
};

std::shared_ptr<const CelEngine> engine_with(int cel_rules, int guard_rules) {
  EngineConfig config;
  std::string rules = R"({"rules": [)";
  for (int i = 0; i < cel_rules; ++i) {
    // One rule: the bucket rule; more: the three types in turn.
    int kind = cel_rules == 1 ? 0 : i % 3;
    rules += fmt::format(R"({}{{"rule_id": "B{}", "severity": "WARN", "resource_type": "{}",
        "expression": "{}", "message": "{{name}} fails"}})",
                         i ? "," : "", i, kTypes[kind], kExpressions[kind]);
  }
  rules += "]}";
  if (cel_rules > 0) config.custom_rules.push_back({"bench.json", rules});
  if (guard_rules > 0) {
    std::string guard;
    for (int i = 0; i < guard_rules; ++i) {
      guard += fmt::format("rule r{} {{ AWS::S3::Bucket {{ Properties.BucketName exists }} }}\n", i);
    }
    config.guard_rules.push_back({"bench.guard", guard});
  }
  return CelEngine::create(std::move(config), validator()).value();
}

double evaluate_ms(benchmark::State& state, const CelEngine& engine) {
  // One run first, outside the measurement: the model fills its memo caches.
  (void)engine.evaluate(model(), ValidationOptions{});
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto findings = engine.evaluate(model(), ValidationOptions{});
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!findings.ok()) {
      state.SkipWithError(findings.error().display().c_str());
      return 0;
    }
    benchmark::DoNotOptimize(findings);
  }
  return total / static_cast<double>(state.iterations());
}

double& floor_ms() {
  static double ms = 0;
  return ms;
}

void BM_NoCallerRules(benchmark::State& state) {
  auto engine = engine_with(0, 0);
  floor_ms() = evaluate_ms(state, *engine);
  state.counters["evaluate_ms"] = floor_ms();
  state.SetLabel("floor: rule input document");
}
BENCHMARK(BM_NoCallerRules)->Unit(benchmark::kMillisecond);

// Converting the whole rule input document into CEL values (an upper bound:
// a run converts only the members its rules read).
void BM_ConvertRuleInput(benchmark::State& state) {
  auto input = validation_engine::engine::model_to_rule_input(*model());
  for (auto _ : state) {
    cel_engine::CustomRuleDocument doc(*input, model()->queries());
    benchmark::DoNotOptimize(doc.variables());
  }
}
BENCHMARK(BM_ConvertRuleInput)->Unit(benchmark::kMillisecond);

void BM_OneCelRule(benchmark::State& state) {
  auto engine = engine_with(1, 0);
  double ms = evaluate_ms(state, *engine);
  state.counters["evaluate_ms"] = ms;
  state.counters["per_resource_us"] = (ms - floor_ms()) * 1000.0 / kBuckets;
  state.counters["per_rule_ms"] = ms - floor_ms();
}
BENCHMARK(BM_OneCelRule)->Unit(benchmark::kMillisecond);

void BM_TenCelRules(benchmark::State& state) {
  auto engine = engine_with(10, 0);
  double ms = evaluate_ms(state, *engine);
  // Ten rules: four on buckets, three on topics, three on queues (667 each).
  const double executions = 10.0 * kResources / 3.0;
  state.counters["evaluate_ms"] = ms;
  state.counters["per_resource_us"] = (ms - floor_ms()) * 1000.0 / executions;
  state.counters["per_rule_ms"] = (ms - floor_ms()) / 10.0;
}
BENCHMARK(BM_TenCelRules)->Unit(benchmark::kMillisecond);

void BM_HeavyCelRulePerBucket(benchmark::State& state) {
  std::string items;
  for (int i = 0; i < 200; ++i) {
    if (i) items += ',';
    items += std::to_string(i);
  }
  const std::string expression = fmt::format("[{0}].all(i, [{0}].all(j, j >= 0)) && false", items);
  cel_engine::cel::EvalStats one;
  (void)cel_engine::cel::compile(expression)->evaluate(cel_engine::cel::Activation(), {}, one);
  EngineConfig config;
  config.custom_rules.push_back(
      {"heavy.json", fmt::format(R"({{"rules": [{{"rule_id": "HEAVY", "severity": "WARN",
        "resource_type": "AWS::S3::Bucket", "expression": "{}", "message": "{{name}}"}}]}})",
                                 expression)});
  auto engine = CelEngine::create(std::move(config), validator()).value();
  double ms = evaluate_ms(state, *engine);
  auto run_model = template_model::model::SemanticModel::build(bench::benchmark_templates::json_template(kResources), {})
                       .value()
                       .model;
  (void)engine->evaluate(run_model, ValidationOptions{});
  state.counters["evaluate_ms"] = ms;
  state.counters["steps_per_resource"] = static_cast<double>(one.steps);
  state.counters["budget"] = run_model->exhausted_budgets().empty() ? 0 : 1;
}
BENCHMARK(BM_HeavyCelRulePerBucket)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_HundredGuardRules(benchmark::State& state) {
  auto engine = engine_with(0, 100);
  double ms = evaluate_ms(state, *engine);
  state.counters["evaluate_ms"] = ms;
  state.counters["per_rule_ms"] = (ms - floor_ms()) / 100.0;
}
BENCHMARK(BM_HundredGuardRules)->Unit(benchmark::kMillisecond);

}  // namespace
