// validate_template of the exported CEL engine object called directly in C++
// (the same function the exported entry point runs, with the report
// projected at the Detailed level), on the 2,000-resource benchmark template:
// the floor that bench_boundary.py compares the call through Python with.
// ...WithReportWritten also writes the report into its result buffer, as the
// entry point does.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/model/benchmark_templates.h"
#include "bindings/src/hostlink/exported_objects.h"
#include "bindings/src/hostlink/buffer.h"
#include "bindings/src/hostlink/lower.h"

namespace {

using namespace stackvet::bindings::hostlink;

constexpr int kResources = 2000;

const PyCelEngine& engine() {
  static const auto built = new_cel_engine({});
  return *built.value();
}

void run(benchmark::State& state, const std::string& text, bool write_report) {
  const PyCelEngine& e = engine();
  std::size_t findings = 0;
  for (auto _ : state) {
    auto report = validate_template(e, text, ValidateConfig{}, "bench.json");
    findings = report.value().diagnostics.size();
    if (write_report) {
      ByteBuffer out = lower_validation_report(report.value());
      state.counters["report_bytes"] = static_cast<double>(out.length);
      buffer_free(out);
    }
    benchmark::DoNotOptimize(report);
  }
  state.counters["findings"] = static_cast<double>(findings);
}

void BM_ValidateTemplateJson(benchmark::State& state) {
  static const std::string text = stackvet::bench::benchmark_templates::json_template(kResources);
  run(state, text, false);
}

void BM_ValidateTemplateJsonWithReportWritten(benchmark::State& state) {
  static const std::string text = stackvet::bench::benchmark_templates::json_template(kResources);
  run(state, text, true);
}

}  // namespace

BENCHMARK(BM_ValidateTemplateJson)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ValidateTemplateJsonWithReportWritten)->Unit(benchmark::kMillisecond)->MinTime(3.0);
