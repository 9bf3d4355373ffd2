// Model build of a 2,000-resource template, written in JSON and in YAML. Each
// run reports the share of the build spent reading, on the sections
// (Parameters, Mappings, conditions), on resolution (with the reference graph
// and side tables) and on the checks; reading alone is the floor.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "bench/model/benchmark_templates.h"
#include "template-model/src/model/model.h"
#include "template-model/src/reader/parse.h"

namespace {

using namespace stackvet::template_model;

constexpr int kResources = 2000;

using stackvet::bench::benchmark_templates::json_template;
using stackvet::bench::benchmark_templates::yaml_template;

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void build_model(benchmark::State& state, const std::string& text) {
  model::BuildPhaseTimes total;
  double build_ms = 0.0;
  const long faults_at_start = minor_faults();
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
  // Minor page faults per build (the memory a build touches afresh).
  state.counters["faults/build"] =
      static_cast<double>(minor_faults() - faults_at_start) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kResources);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void read_only(benchmark::State& state, const std::string& text) {
  const long faults_at_start = minor_faults();
  for (auto _ : state) {
    auto parsed = parser::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["faults/read"] =
      static_cast<double>(minor_faults() - faults_at_start) / static_cast<double>(state.iterations());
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
