// Schema validation of the 2,000-resource benchmark template against the
// built-in schemas, next to the model build of the same template (its floor:
// validation should cost no more than building the model; both times are the
// ones the library reports, without tearing the model down); and a caller
// schema whose anyOf / oneOf nest ten deep with 20 branches per level, over
// 200 resources, which must end within the matching budgets.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/model/benchmark_templates.h"
#include "fmt/format.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "template-model/src/model/model.h"

namespace {

using namespace stackvet;
constexpr int kResources = 2000;
using schema_validator::SchemaValidator;
using schema_validator::SchemaValidatorConfig;
using template_model::model::SemanticModel;

std::shared_ptr<const SemanticModel> build(const std::string& text) {
  auto built = SemanticModel::build(text, {});
  if (!built.ok()) return nullptr;
  return built->model;
}

std::shared_ptr<const SchemaValidator> make_validator(SchemaValidatorConfig config = {}) {
  auto v = SchemaValidator::create(std::move(config));
  if (!v.ok()) return nullptr;
  return std::move(v).value();
}

// The model's own build time (SemanticModel::build reports it), averaged.
double model_build_ms(const std::string& text) {
  constexpr int kBuilds = 5;
  double total = 0;
  for (int i = 0; i < kBuilds; ++i) {
    auto built = SemanticModel::build(text, {});
    if (built.ok()) total += built->build_time_ms;
  }
  return total / kBuilds;
}

void BM_ModelBuild(benchmark::State& state) {
  const std::string text = bench::benchmark_templates::json_template(kResources);
  double build_ms = 0;
  for (auto _ : state) {
    auto built = SemanticModel::build(text, {});
    if (built.ok()) build_ms += built->build_time_ms;
    benchmark::DoNotOptimize(built);
  }
  state.counters["build_ms"] = build_ms / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kResources);
  state.SetLabel("floor: model build of the same template");
}

void BM_Validate(benchmark::State& state) {
  const std::string text = bench::benchmark_templates::json_template(kResources);
  auto validator = make_validator();
  auto model = build(text);
  if (!validator || !model) {
    state.SkipWithError("setup failed");
    return;
  }
  std::size_t findings = 0;
  double total_ms = 0;
  for (auto _ : state) {
    auto result = validator->validate(model, std::nullopt);
    findings = result.findings.size();
    total_ms += result.metric.duration_ms;
    benchmark::DoNotOptimize(result);
  }
  const double build_ms = model_build_ms(text);
  const double validate_ms = total_ms / static_cast<double>(state.iterations());
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["validate_ms"] = validate_ms;
  state.counters["model_build_ms"] = build_ms;
  state.counters["validate_over_build"] = validate_ms / build_ms;
  state.SetItemsProcessed(state.iterations() * kResources);
}

// Definitions L0..L9: each an object whose anyOf (even levels) or oneOf (odd
// levels) has 20 branches, each requiring its own property and nesting the
// next level; L10 is the leaf.
std::string nested_schema() {
  constexpr int kLevels = 10;
  constexpr int kBranches = 20;
  std::string defs;
  for (int level = 0; level < kLevels; ++level) {
    std::string branches;
    for (int b = 0; b < kBranches; ++b) {
      if (b > 0) branches += ',';
      branches += fmt::format(
          R"({{"properties":{{"F{0}_{1}":{{"type":"string","minLength":{2}}}}},"required":["F{0}_{1}"],)"
          R"("anyOf":[{{"$ref":"#/definitions/L{3}"}}]}})",
          level, b, b + 1, level + 1);
    }
    defs += fmt::format(R"("L{}":{{"type":"object","{}":[{}]}},)", level, level % 2 == 0 ? "anyOf" : "oneOf",
                        branches);
  }
  defs += R"("L10":{"type":"object","properties":{"Leaf":{"type":"string"}}})";
  return fmt::format(
      R"({{"typeName":"Acme::Bench::Nested","additionalProperties":false,)"
      R"("properties":{{"Config":{{"$ref":"#/definitions/L0"}}}},"definitions":{{{}}}}})",
      defs);
}

std::string nested_template(int n) {
  std::string t = R"({"Resources": {)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) t += ',';
    t += fmt::format(R"("R{}": {{"Type": "Acme::Bench::Nested", "Properties": {{"Config": {{"Other": "x{}"}}}}}})", i, i);
  }
  t += "}}";
  return t;
}

void BM_NestedComposition(benchmark::State& state) {
  SchemaValidatorConfig config;
  config.additional_schemas.push_back({std::string("Acme::Bench::Nested"), nested_schema()});
  auto validator = make_validator(std::move(config));
  auto model = build(nested_template(200));
  if (!validator || !model) {
    state.SkipWithError("setup failed");
    return;
  }
  std::size_t findings = 0;
  for (auto _ : state) {
    auto result = validator->validate(model, std::nullopt);
    findings = result.findings.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["budget_records"] = static_cast<double>(model->exhausted_budgets().size());
  state.SetItemsProcessed(state.iterations() * 200);
}

BENCHMARK(BM_ModelBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedComposition)->Unit(benchmark::kMillisecond);

}  // namespace
