// The whole validation run (validate_template) on the 2,000-resource
// benchmark template, in JSON and in YAML, with a fake engine: one without
// rules, and one that builds the rule input document as the rule engines do
// before their first rule. Each run reports the report's own per-phase
// timings (mean milliseconds per run); the model build alone is the floor.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/model/benchmark_templates.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "template-model/src/model/model.h"
#include "validation-engine/src/engine/pipeline.h"
#include "validation-engine/src/engine/rule_input.h"

namespace {

using namespace stackvet;
using validation_engine::engine::EngineError;
using validation_engine::engine::Finding;
using validation_engine::engine::ModelHandle;
using validation_engine::engine::PhaseMetric;
using validation_engine::engine::RuleMap;
using validation_engine::engine::ValidationOptions;

constexpr int kResources = 2000;

class FakeEngine final : public validation_engine::engine::RuleEngine {
 public:
  explicit FakeEngine(bool build_rule_input) : build_rule_input_(build_rule_input) {}
  std::string_view engine_name() const override { return "fake"; }
  Result<std::vector<Finding>, EngineError> evaluate(const ModelHandle& model,
                                                    const ValidationOptions&) const override {
    if (build_rule_input_) {
      auto doc = validation_engine::engine::model_to_rule_input(*model);
      if (!doc.ok()) return Err{std::move(doc).error()};
      benchmark::DoNotOptimize(doc);
    }
    return std::vector<Finding>{};
  }
  std::vector<rules::registry::RuleInfo> list_rules() const override { return {}; }
  const RuleMap& rule_registry() const override { return registry_; }
  RuleMap external_rule_metadata() const override { return {}; }
  const PhaseMetric& engine_init_metric() const override { return init_; }

 private:
  bool build_rule_input_;
  RuleMap registry_ = validation_engine::engine::builtin_rule_registry();
  PhaseMetric init_;
};

const schema_validator::SchemaValidator& validator() {
  static const auto v = schema_validator::SchemaValidator::create({});
  return *v.value();
}

void whole_run(benchmark::State& state, const std::string& text, bool build_rule_input) {
  const FakeEngine engine(build_rule_input);
  double model = 0, schema = 0, rules = 0, finalize = 0, total = 0;
  for (auto _ : state) {
    auto report = validation_engine::engine::validate_template(engine, validator(), text, ValidationOptions{},
                                                               "bench.json");
    if (!report.ok() || report->status == diagnostics::diagnostic::ReportStatus::Error) {
      state.SkipWithError("the run failed");
      return;
    }
    const auto& p = report->performance;
    model += p.model_build.duration_ms;
    schema += p.schema_validate.duration_ms;
    rules += p.rule_evaluation.duration_ms;
    finalize += p.diagnostic_finalize.duration_ms;
    total += p.validate_total.duration_ms;
    benchmark::DoNotOptimize(report);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["model_build_ms"] = model / n;
  state.counters["schema_validate_ms"] = schema / n;
  state.counters["rule_evaluation_ms"] = rules / n;
  state.counters["diagnostic_finalize_ms"] = finalize / n;
  state.counters["validate_total_ms"] = total / n;
  state.SetItemsProcessed(state.iterations() * kResources);
}

void model_only(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto built = template_model::model::SemanticModel::build(text, {});
    benchmark::DoNotOptimize(built);
  }
  state.SetItemsProcessed(state.iterations() * kResources);
  state.SetLabel("floor: model build only");
}

const std::string& json_text() {
  static const std::string t = bench::benchmark_templates::json_template(kResources);
  return t;
}
const std::string& yaml_text() {
  static const std::string t = bench::benchmark_templates::yaml_template(kResources);
  return t;
}

void BM_ModelJson(benchmark::State& state) { model_only(state, json_text()); }
void BM_RunJson(benchmark::State& state) { whole_run(state, json_text(), false); }
void BM_RunJsonWithRuleInput(benchmark::State& state) { whole_run(state, json_text(), true); }
void BM_ModelYaml(benchmark::State& state) { model_only(state, yaml_text()); }
void BM_RunYaml(benchmark::State& state) { whole_run(state, yaml_text(), false); }
void BM_RunYamlWithRuleInput(benchmark::State& state) { whole_run(state, yaml_text(), true); }

BENCHMARK(BM_ModelJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunJsonWithRuleInput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelYaml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunYaml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunYamlWithRuleInput)->Unit(benchmark::kMillisecond);

}  // namespace
