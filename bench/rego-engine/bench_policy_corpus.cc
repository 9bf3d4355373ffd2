// The shared corpus through the Rego engine (policy library) and the CEL
// engine in the same run: each iteration evaluates every template of the
// corpus on freshly built models (built with the timer paused), so no
// memoised model answer is shared between the engines or iterations. The
// rule input document of every model is the Rego engine's floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cel-engine/src/engine.h"
#include "rego-engine/src/builtins/convert.h"
#include "rego-engine/src/engine.h"
#include "support/tests/corpus_files.h"
#include "template-model/src/model/model.h"
#include "validation-engine/src/engine/rule_input.h"

namespace {

using namespace stackvet;
using ModelHandle = std::shared_ptr<const template_model::model::SemanticModel>;

const schema_validator::SchemaValidator& validator() {
  static const auto v = schema_validator::SchemaValidator::create({});
  return *v.value();
}

// The corpus templates that build a model.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> texts = [] {
    const std::filesystem::path root = std::filesystem::path(STACKVET_SOURCE_DIR) / ".." / "shared" / "corpus";
    std::vector<std::string> out;
    for (const auto& file : support::testing::template_files(root)) {
      std::string text = support::testing::read_file(file);
      if (template_model::model::SemanticModel::build(text, {}).ok()) out.push_back(std::move(text));
    }
    return out;
  }();
  return texts;
}

std::vector<ModelHandle> fresh_models() {
  std::vector<ModelHandle> models;
  for (const auto& text : corpus()) models.push_back(template_model::model::SemanticModel::build(text, {}).value().model);
  return models;
}

void evaluate_corpus(benchmark::State& state, const validation_engine::engine::RuleEngine& engine) {
  std::size_t findings = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto models = fresh_models();
    state.ResumeTiming();
    findings = 0;
    for (const auto& model : models) {
      auto result = engine.evaluate(model, {});
      if (!result.ok()) {
        state.SkipWithError(result.error().display().c_str());
        return;
      }
      findings += result->size();
    }
    state.PauseTiming();
    models.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corpus().size()));
  state.SetLabel(std::to_string(corpus().size()) + " templates, " + std::to_string(findings) + " findings");
}

void BM_CorpusCelEngine(benchmark::State& state) {
  static const auto engine = cel_engine::CelEngine::create({}, validator()).value();
  evaluate_corpus(state, *engine);
}

void BM_CorpusRegoEngine(benchmark::State& state) {
  static const auto engine = rego_engine::RegoEngine::create({}, validator()).value();
  evaluate_corpus(state, *engine);
}

void BM_CorpusRegoRuleInputFloor(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto models = fresh_models();
    state.ResumeTiming();
    for (const auto& model : models) {
      auto input = validation_engine::engine::model_to_rule_input(*model);
      auto value = rego_engine::builtins::json_to_rego_value(input.value());
      benchmark::DoNotOptimize(value);
    }
    state.PauseTiming();
    models.clear();
    state.ResumeTiming();
  }
  state.SetLabel("floor: rule input documents built and converted");
}

BENCHMARK(BM_CorpusCelEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusRegoEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusRegoRuleInputFloor)->Unit(benchmark::kMillisecond);

}  // namespace
