// The whole shared corpus of real templates (read into memory once) through
// engine::validate_template with the CEL engine and all built-in rules, one
// thread. One iteration validates every template. Counters per corpus pass:
// model_build_ms, schema_ms and rules_ms (the run's own phase timings,
// summed over the templates), templates and findings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cel-engine/src/engine.h"
#include "validation-engine/src/engine/pipeline.h"

namespace {

using namespace stackvet;
namespace fs = std::filesystem;

// (relative name, bytes) of every template, in path order.
const std::vector<std::pair<std::string, std::string>>& corpus() {
  static const auto files = [] {
    const fs::path root = fs::path(STACKVET_SHARED_DIR) / "corpus";
    std::vector<std::pair<std::string, std::string>> out;
    if (!fs::is_directory(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const std::string ext = entry.path().extension().string();
      if (ext != ".json" && ext != ".yaml" && ext != ".yml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      out.emplace_back(fs::relative(entry.path(), root).string(), text.str());
    }
    std::sort(out.begin(), out.end());
    return out;
  }();
  return files;
}

void BM_Corpus(benchmark::State& state) {
  const auto& files = corpus();
  if (files.empty()) {
    state.SkipWithError("no corpus under STACKVET_SHARED_DIR/corpus");
    return;
  }
  auto validator = schema_validator::SchemaValidator::create({});
  auto engine = cel_engine::CelEngine::create({}, **validator);
  if (!engine.ok()) {
    state.SkipWithError(engine.error().display().c_str());
    return;
  }
  double model_ms = 0, schema_ms = 0, rules_ms = 0;
  std::size_t findings = 0;
  for (auto _ : state) {
    for (const auto& [name, bytes] : files) {
      auto report = validation_engine::engine::validate_template(**engine, **validator, bytes, {}, name);
      if (!report.ok()) {
        state.SkipWithError((name + ": " + report.error().display()).c_str());
        return;
      }
      model_ms += report->performance.model_build.duration_ms;
      schema_ms += report->performance.schema_validate.duration_ms;
      rules_ms += report->performance.rule_evaluation.duration_ms;
      findings += report->findings.size();
      benchmark::DoNotOptimize(report);
    }
  }
  const double passes = static_cast<double>(state.iterations());
  state.counters["templates"] = static_cast<double>(files.size());
  state.counters["findings"] = static_cast<double>(findings) / passes;
  state.counters["model_build_ms"] = model_ms / passes;
  state.counters["schema_ms"] = schema_ms / passes;
  state.counters["rules_ms"] = rules_ms / passes;
}
BENCHMARK(BM_Corpus)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
