// The Rego engine with its policy library on the 2,000-resource benchmark
// template, next to the CEL engine (native and declarative rules; the
// native_rules counter says how many native rule functions it holds) on the
// same template. Each iteration evaluates a freshly built model (the build is
// not timed), so memoised model queries do not carry over between runs.
// BM_RegoPackage runs one core package: the run's include filter keeps that
// package's rule ids, so every other rule stops at its gate.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/model/benchmark_templates.h"
#include "cel-engine/src/engine.h"
#include "rego-engine/src/engine.h"
#include "rego-engine/src/policies.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "template-model/src/model/model.h"

namespace {

using namespace stackvet;
using validation_engine::engine::EngineConfig;
using validation_engine::engine::ModelHandle;
using validation_engine::engine::RuleEngine;
using validation_engine::engine::ValidationOptions;

constexpr int kResources = 2000;

const schema_validator::SchemaValidator& validator() {
  static const auto v = schema_validator::SchemaValidator::create({});
  return *v.value();
}

const std::string& template_text() {
  static const std::string text = bench::benchmark_templates::json_template(kResources);
  return text;
}

ModelHandle fresh_model() {
  auto built = template_model::model::SemanticModel::build(template_text(), {});
  return built.ok() ? built->model : nullptr;
}

void evaluate(benchmark::State& state, const RuleEngine& engine, const ValidationOptions& options) {
  std::size_t findings = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ModelHandle model = fresh_model();
    state.ResumeTiming();
    if (!model) {
      state.SkipWithError("the template does not build");
      return;
    }
    auto result = engine.evaluate(model, options);
    if (!result.ok()) {
      state.SkipWithError(result.error().display().c_str());
      return;
    }
    findings = result->size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["findings"] = static_cast<double>(findings);
}

const rego_engine::RegoEngine& rego() {
  static const auto engine = rego_engine::RegoEngine::create(EngineConfig{}, validator());
  return *engine.value();
}

void BM_RegoEngine(benchmark::State& state) { evaluate(state, rego(), ValidationOptions{}); }
BENCHMARK(BM_RegoEngine)->Unit(benchmark::kMillisecond);

void BM_CelEngine(benchmark::State& state) {
  static const auto engine = cel_engine::CelEngine::create(EngineConfig{}, validator());
  if (!engine.ok()) {
    state.SkipWithError(engine.error().display().c_str());
    return;
  }
  evaluate(state, **engine, ValidationOptions{});
  state.counters["native_rules"] = static_cast<double>((*engine)->native_rule_count());
}
BENCHMARK(BM_CelEngine)->Unit(benchmark::kMillisecond);

constexpr std::array<std::string_view, 5> kPackages = {"structure", "intrinsics", "references", "best_practices",
                                                      "resources"};

// The rule ids one package reports, from the module table.
std::vector<std::string> package_rule_ids(std::string_view package) {
  std::vector<std::string> ids;
  for (const auto& module : rego_engine::policies::POLICY_MODULE_RULES) {
    bool in_package = module.path.substr(0, module.path.find('\\')) == package;
    if (module.path == "structure\\modules.rego") in_package = package == "resources";
    if (!in_package) continue;
    std::string_view rest = module.rule_ids;
    while (!rest.empty()) {
      std::size_t comma = std::min(rest.find(','), rest.size());
      ids.emplace_back(rest.substr(0, comma));
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
  }
  return ids;
}

void BM_RegoPackage(benchmark::State& state) {
  std::string_view package = kPackages[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(package));
  ValidationOptions options;
  options.filters = rules::filter::RuleFilterSet({.ids = package_rule_ids(package)}, {});
  evaluate(state, rego(), options);
}
BENCHMARK(BM_RegoPackage)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// One rule id (from BENCH_RULE_ID), to see where a package's time goes.
void BM_RegoRule(benchmark::State& state) {
  const char* id = std::getenv("BENCH_RULE_ID");
  if (!id) {
    state.SkipWithError("BENCH_RULE_ID not set");
    return;
  }
  state.SetLabel(id);
  ValidationOptions options;
  options.filters = rules::filter::RuleFilterSet({.ids = {id}}, {});
  evaluate(state, rego(), options);
}
BENCHMARK(BM_RegoRule)->Unit(benchmark::kMillisecond);

// The model build that each iteration above pays untimed, for scale.
void BM_ModelBuild(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fresh_model());
}
BENCHMARK(BM_ModelBuild)->Unit(benchmark::kMillisecond);

}  // namespace
