// Model build of a 2,000-resource template, written in JSON and in YAML. Each
// run reports the share of the build spent reading, on the sections
// (Parameters, Mappings, conditions), on resolution (with the reference graph
// and side tables) and on the checks; reading alone is the floor. Next to the
// time: minor page faults and heap allocations per build, and the heap bytes
// a finished model holds per resource.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <new>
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

// Heap allocations made through operator new in this process.
std::atomic<long> g_allocations{0};

// Heap bytes in use (small blocks and mapped ones).
long heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>(info.uordblks + info.hblkhd);
}

// The heap bytes one finished model holds, per resource (buffers the reader
// keeps for the next reading are made by an earlier build and not counted).
double model_bytes_per_resource(const std::string& text) {
  { auto warm = model::SemanticModel::build(text, {}); }
  const long before = heap_in_use();
  auto built = model::SemanticModel::build(text, {});
  const long after = heap_in_use();
  return static_cast<double>(after - before) / kResources;
}

void build_model(benchmark::State& state, const std::string& text) {
  model::BuildPhaseTimes total;
  double build_ms = 0.0;
  const long faults_at_start = minor_faults();
  const long allocations_at_start = g_allocations.load();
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
  state.counters["allocs/build"] =
      static_cast<double>(g_allocations.load() - allocations_at_start) / static_cast<double>(state.iterations());
  state.counters["model_bytes/resource"] = model_bytes_per_resource(text);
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

// Counting operator new (the rest of the family forwards to it; the
// library's operator delete frees with free). Not inlined: the compiler
// would see malloc paired with operator delete and warn.
[[gnu::noinline]] void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
