// The Rego engine next to the CEL engine on the shared corpus, in one
// process: the schema validator and both engines are built once, then every
// template goes through engine::validate_template with the CEL engine and at
// once with the Rego engine, so both see the same machine load.
//
//   BM_SideBySide          one pass of the corpus per iteration; counters:
//                          cel_s and rego_s (a pass), ratio, the worst
//                          template ratio, templates over 10x their CEL
//                          time, templates under 10 KB over 10 ms, and how
//                          far the reports' phase timings fall short of their
//                          totals (per engine, of each template's fastest
//                          pass): over the whole corpus and at most for one
//                          report of 1 ms or more (percent), and at most for
//                          any report (microseconds).
//   BM_PeakMemory          one pass, each template's peak resident memory
//                          above the process before it (freed memory is
//                          given back and the peak reset before each
//                          template): the largest per engine and the
//                          templates over 100 MB.
//   BM_Template            the templates whose path contains BENCH_TEMPLATE
//                          (environment; no run without it), per engine,
//                          for profiling: a first pass outside the timing,
//                          then the timed passes through measured_validate.
//   BM_EngineConstruction  building the engine again (the process-wide
//                          tables are loaded); the first construction in the
//                          process, with those tables, is the counter first_ms.
//   BM_DataDocument        the whole data document assembled and read into
//                          interpreter values (an engine with caller schemas
//                          reads it at construction; without, each member
//                          is read when an evaluation first reaches it).
//
// Each timed benchmark prints, at its end, the templates with the worst
// ratios (fastest of the passes per template) and the worst phase gaps.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cel-engine/src/engine.h"
#include "rego-engine/src/data_document.h"
#include "rego-engine/src/engine.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "validation-engine/src/engine/pipeline.h"

namespace {

using namespace stackvet;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using validation_engine::engine::RuleEngine;

struct Template {
  std::string name;
  std::string bytes;
};

// Every template of the shared corpus, in path order.
const std::vector<Template>& corpus() {
  static const auto files = [] {
    const fs::path root = fs::path(STACKVET_SOURCE_DIR) / ".." / "shared" / "corpus";
    std::vector<Template> out;
    if (!fs::is_directory(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".json" && ext != ".yaml" && ext != ".yml")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      out.push_back({fs::relative(entry.path(), root).string(), text.str()});
    }
    std::sort(out.begin(), out.end(), [](const Template& a, const Template& b) { return a.name < b.name; });
    return out;
  }();
  return files;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Engines {
  std::shared_ptr<const schema_validator::SchemaValidator> validator;
  std::shared_ptr<const RuleEngine> cel;
  std::shared_ptr<const RuleEngine> rego;
  double rego_first_ms = 0;  // the first construction in the process
  double cel_first_ms = 0;
  std::string error;
};

// Built once; the Rego engine first, so that its time includes the
// process-wide tables it loads (rule registry, embedded documents).
const Engines& engines() {
  static const Engines e = [] {
    Engines out;
    auto validator = schema_validator::SchemaValidator::create({});
    if (!validator.ok()) {
      out.error = validator.error().display();
      return out;
    }
    out.validator = std::move(validator).value();
    auto start = Clock::now();
    auto rego = rego_engine::RegoEngine::create({}, *out.validator);
    out.rego_first_ms = ms_since(start);
    start = Clock::now();
    auto cel = cel_engine::CelEngine::create({}, *out.validator);
    out.cel_first_ms = ms_since(start);
    if (!rego.ok() || !cel.ok()) {
      out.error = !rego.ok() ? rego.error().display() : cel.error().display();
      return out;
    }
    out.rego = std::move(rego).value();
    out.cel = std::move(cel).value();
    return out;
  }();
  return e;
}

// What one validation cost: its wall time (the call, the report's release
// included) and how far its phase timings fall short of its total.
struct Sample {
  double ms = 0;
  double total_ms = 0;  // the report's validate_total
  double gap_ms = 0;    // validate_total less the four phases
  std::size_t findings = 0;
};

Result<Sample, std::string> validate(const RuleEngine& engine, const Template& t) {
  Sample s;
  const auto start = Clock::now();
  {
    auto report = validation_engine::engine::validate_template(engine, *engines().validator, t.bytes, {}, t.name);
    if (!report.ok()) return Err{t.name + ": " + report.error().display()};
    const auto& p = report->performance;
    const double phases = p.model_build.duration_ms + p.schema_validate.duration_ms + p.rule_evaluation.duration_ms +
                          p.diagnostic_finalize.duration_ms;
    s.total_ms = p.validate_total.duration_ms;
    s.gap_ms = s.total_ms - phases;
    s.findings = report->findings.size();
  }
  s.ms = ms_since(start);
  return s;
}

// validate() of the timed passes of BM_Template, apart so that a profiler
// can count them alone (callgrind --toggle-collect='*measured_validate*').
[[gnu::noinline]] Result<Sample, std::string> measured_validate(const RuleEngine& engine, const Template& t) {
  return validate(engine, t);
}

struct PerTemplate {
  Sample cel{1e300};  // fastest pass
  Sample rego{1e300};
  double cel_ms() const { return cel.ms; }
  double rego_ms() const { return rego.ms; }
};

double gap_pct(const Sample& s) { return s.total_ms > 0 ? 100.0 * s.gap_ms / s.total_ms : 0; }

void print_worst(const std::vector<PerTemplate>& per) {
  const auto& files = corpus();
  std::vector<std::size_t> order(per.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return per[a].rego_ms() / per[a].cel_ms() > per[b].rego_ms() / per[b].cel_ms();
  });
  std::fprintf(stderr, "\nworst Rego/CEL ratios (fastest pass of each engine):\n");
  std::fprintf(stderr, "%8s %9s %9s %7s  %s\n", "ratio", "rego ms", "cel ms", "KB", "template");
  for (std::size_t k = 0; k < std::min<std::size_t>(15, order.size()); ++k) {
    const PerTemplate& p = per[order[k]];
    std::fprintf(stderr, "%8.2f %9.2f %9.2f %7.1f  %s\n", p.rego_ms() / p.cel_ms(), p.rego_ms(), p.cel_ms(),
                 static_cast<double>(files[order[k]].bytes.size()) / 1024.0, files[order[k]].name.c_str());
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return per[a].rego_ms() > per[b].rego_ms(); });
  std::fprintf(stderr, "slowest under Rego:\n");
  for (std::size_t k = 0; k < std::min<std::size_t>(8, order.size()); ++k) {
    const PerTemplate& p = per[order[k]];
    std::fprintf(stderr, "%8.2f %9.2f %9.2f %7.1f  %s\n", p.rego_ms() / p.cel_ms(), p.rego_ms(), p.cel_ms(),
                 static_cast<double>(files[order[k]].bytes.size()) / 1024.0, files[order[k]].name.c_str());
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::max(gap_pct(per[a].rego), gap_pct(per[a].cel)) > std::max(gap_pct(per[b].rego), gap_pct(per[b].cel));
  });
  std::fprintf(stderr, "largest gaps between phase timings and total (%%, cel / rego; us, cel / rego):\n");
  for (std::size_t k = 0; k < std::min<std::size_t>(5, order.size()); ++k) {
    const PerTemplate& p = per[order[k]];
    std::fprintf(stderr, "%7.1f %7.1f %7.1f %7.1f  %s\n", gap_pct(p.cel), gap_pct(p.rego), 1000 * p.cel.gap_ms,
                 1000 * p.rego.gap_ms, files[order[k]].name.c_str());
  }
}

void BM_SideBySide(benchmark::State& state) {
  const Engines& e = engines();
  const auto& files = corpus();
  if (!e.error.empty() || files.empty()) {
    state.SkipWithError(files.empty() ? "no corpus beside the checkout" : e.error.c_str());
    return;
  }
  std::vector<PerTemplate> per(files.size());
  double cel_total = 0, rego_total = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto cel = validate(*e.cel, files[i]);
      auto rego = validate(*e.rego, files[i]);
      if (!cel.ok() || !rego.ok()) {
        state.SkipWithError((!cel.ok() ? cel.error() : rego.error()).c_str());
        return;
      }
      cel_total += cel->ms;
      rego_total += rego->ms;
      if (cel->ms < per[i].cel.ms) per[i].cel = *cel;
      if (rego->ms < per[i].rego.ms) per[i].rego = *rego;
    }
  }
  const double passes = static_cast<double>(state.iterations());
  double worst = 0;
  int over_10x = 0, small_over_10ms = 0;
  struct Gaps {
    double gap_ms = 0, total_ms = 0, worst_pct = 0, worst_us = 0;
    void add(const Sample& s) {
      gap_ms += s.gap_ms;
      total_ms += s.total_ms;
      if (s.total_ms >= 1) worst_pct = std::max(worst_pct, gap_pct(s));
      worst_us = std::max(worst_us, 1000 * s.gap_ms);
    }
  } cel_gaps, rego_gaps;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const double ratio = per[i].rego_ms() / per[i].cel_ms();
    worst = std::max(worst, ratio);
    if (ratio > 10) ++over_10x;
    if (files[i].bytes.size() < 10 * 1024 && per[i].rego_ms() > 10) ++small_over_10ms;
    cel_gaps.add(per[i].cel);
    rego_gaps.add(per[i].rego);
  }
  state.counters["cel_s"] = cel_total / passes / 1000;
  state.counters["rego_s"] = rego_total / passes / 1000;
  state.counters["ratio"] = rego_total / cel_total;
  state.counters["worst_ratio"] = worst;
  state.counters["over_10x"] = over_10x;
  state.counters["small_over_10ms"] = small_over_10ms;
  state.counters["cel_gap_pct"] = 100 * cel_gaps.gap_ms / cel_gaps.total_ms;
  state.counters["rego_gap_pct"] = 100 * rego_gaps.gap_ms / rego_gaps.total_ms;
  state.counters["cel_gap_max_pct"] = cel_gaps.worst_pct;
  state.counters["rego_gap_max_pct"] = rego_gaps.worst_pct;
  state.counters["cel_gap_max_us"] = cel_gaps.worst_us;
  state.counters["rego_gap_max_us"] = rego_gaps.worst_us;
  print_worst(per);
}
BENCHMARK(BM_SideBySide)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reads a "Name:   N kB" line of /proc/self/status, in MiB.
double status_mib(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return 0;
}

// Resets the process's peak resident memory to its current size.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

void BM_PeakMemory(benchmark::State& state) {
  const Engines& e = engines();
  const auto& files = corpus();
  if (!e.error.empty() || files.empty()) {
    state.SkipWithError(files.empty() ? "no corpus beside the checkout" : e.error.c_str());
    return;
  }
  double worst_cel = 0, worst_rego = 0;
  std::size_t worst_index = 0;
  int over_100 = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      for (const RuleEngine* engine : {e.cel.get(), e.rego.get()}) {
        malloc_trim(0);  // what earlier templates freed does not hide this one's peak
        if (!reset_peak()) {
          state.SkipWithError("cannot reset the peak resident memory (/proc/self/clear_refs)");
          return;
        }
        const double before = status_mib("VmRSS");
        auto sample = validate(*engine, files[i]);
        if (!sample.ok()) {
          state.SkipWithError(sample.error().c_str());
          return;
        }
        const double added = status_mib("VmHWM") - before;
        if (engine == e.cel.get()) {
          worst_cel = std::max(worst_cel, added);
        } else {
          if (added > worst_rego) worst_index = i;
          worst_rego = std::max(worst_rego, added);
          if (added > 100) ++over_100;
        }
      }
    }
  }
  state.counters["cel_peak_mb"] = worst_cel;
  state.counters["rego_peak_mb"] = worst_rego;
  state.counters["rego_over_100mb"] = over_100;
  state.SetLabel("largest under Rego: " + files[worst_index].name);
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Template(benchmark::State& state) {
  const char* wanted = std::getenv("BENCH_TEMPLATE");
  if (wanted == nullptr || *wanted == '\0') {
    state.SkipWithError("set BENCH_TEMPLATE to a part of a template path");
    return;
  }
  const Engines& e = engines();
  if (!e.error.empty()) {
    state.SkipWithError(e.error.c_str());
    return;
  }
  const RuleEngine& engine = state.range(0) == 1 ? *e.rego : *e.cel;
  std::size_t templates = 0;
  // A first pass outside the timing reads what the process reads once.
  for (const Template& t : corpus()) {
    if (t.name.find(wanted) != std::string::npos) (void)validate(engine, t);
  }
  for (auto _ : state) {
    templates = 0;
    for (const Template& t : corpus()) {
      if (t.name.find(wanted) == std::string::npos) continue;
      ++templates;
      auto sample = measured_validate(engine, t);
      if (!sample.ok()) {
        state.SkipWithError(sample.error().c_str());
        return;
      }
    }
  }
  state.SetLabel(std::string(state.range(0) == 1 ? "rego, " : "cel, ") + std::to_string(templates) + " templates");
}
BENCHMARK(BM_Template)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EngineConstruction(benchmark::State& state) {
  const Engines& e = engines();
  if (!e.error.empty()) {
    state.SkipWithError(e.error.c_str());
    return;
  }
  const bool rego = state.range(0) == 1;
  for (auto _ : state) {
    if (rego) {
      auto built = rego_engine::RegoEngine::create({}, *e.validator);
      benchmark::DoNotOptimize(built);
    } else {
      auto built = cel_engine::CelEngine::create({}, *e.validator);
      benchmark::DoNotOptimize(built);
    }
  }
  state.counters["first_ms"] = rego ? e.rego_first_ms : e.cel_first_ms;
  state.SetLabel(rego ? "rego" : "cel");
}
BENCHMARK(BM_EngineConstruction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DataDocument(benchmark::State& state) {
  const schema_validator::overlay::OverlayIndexes none;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = rego_engine::data_document::assemble(none);
    if (!text.ok()) {
      state.SkipWithError(text.error().c_str());
      return;
    }
    bytes = text->size();
    auto data = lang::rego::Value::from_json(*text);
    benchmark::DoNotOptimize(data);
  }
  state.counters["text_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_DataDocument)->Unit(benchmark::kMillisecond);

}  // namespace
