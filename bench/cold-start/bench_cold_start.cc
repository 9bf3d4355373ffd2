// Cold start: each iteration runs a fresh process that builds a schema
// validator and an engine and validates a one-resource template
// (cold_start_validate, with an engine without rules, the CEL engine and the
// Rego engine), a fresh Python interpreter that imports the package (without
// using it, and loading libstackvet.so), and one that also builds a CEL or a
// Rego engine and validates a one-resource template through the package
// (cold_start_validate.py), as a user would. Reported per process: wall time
// (the benchmark's time; median and minimum), peak resident memory and minor
// page faults, as the kernel counts them for the child. The Python runs also
// report what they cost above the bare interpreter (`python3 -c pass`,
// measured beside them, alternating run by run). Targets: the CEL path
// within 45 ms and 40 MB, the Rego path within 70 ms and 60 MB, the import
// within 15 ms of the bare interpreter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
  double wall_ms = 0;
  double peak_rss_mb = 0;
  double minor_faults = 0;
  bool ok = false;
};

// Runs argv[0] with its output sent to /dev/null and waits for it.
Run run_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  run.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  run.minor_faults = static_cast<double>(usage.ru_minflt);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

struct Runs {
  std::vector<double> wall, rss, faults;
  void add(const Run& r) {
    wall.push_back(r.wall_ms);
    rss.push_back(r.peak_rss_mb);
    faults.push_back(r.minor_faults);
  }
};

// Runs `args` once per iteration; with `baseline`, runs that process too
// before each run (not timed) and reports the medians above it.
void cold_start(benchmark::State& state, const std::vector<std::string>& args,
                const std::vector<std::string>& baseline = {}) {
  Runs runs, base;
  for (auto _ : state) {
    if (!baseline.empty()) {
      Run b = run_process(baseline);
      if (!b.ok) {
        state.SkipWithError("the baseline process failed");
        return;
      }
      base.add(b);
    }
    Run r = run_process(args);
    if (!r.ok) {
      state.SkipWithError("the process failed");
      return;
    }
    state.SetIterationTime(r.wall_ms / 1000.0);
    runs.add(r);
  }
  state.counters["median_ms"] = median(runs.wall);
  state.counters["min_ms"] = minimum(runs.wall);
  state.counters["peak_rss_MB"] = median(runs.rss);
  state.counters["minor_faults"] = median(runs.faults);
  if (!baseline.empty()) {
    state.counters["above_bare_median_ms"] = median(runs.wall) - median(base.wall);
    state.counters["above_bare_min_ms"] = minimum(runs.wall) - minimum(base.wall);
    state.counters["above_bare_rss_MB"] = median(runs.rss) - median(base.rss);
    state.counters["above_bare_faults"] = median(runs.faults) - median(base.faults);
  }
}

void BM_ColdStartNative(benchmark::State& state) { cold_start(state, {STACKVET_COLD_START_EXE}); }
BENCHMARK(BM_ColdStartNative)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_ColdStartNativeCel(benchmark::State& state) { cold_start(state, {STACKVET_COLD_START_EXE, "cel"}); }
BENCHMARK(BM_ColdStartNativeCel)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_ColdStartNativeRego(benchmark::State& state) { cold_start(state, {STACKVET_COLD_START_EXE, "rego"}); }
BENCHMARK(BM_ColdStartNativeRego)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

#ifdef STACKVET_PYTHON
// The interpreter alone, for comparison: what every Python process pays
// on this machine before the package is imported.
void BM_ColdStartPythonBare(benchmark::State& state) { cold_start(state, {STACKVET_PYTHON, "-c", "pass"}); }
BENCHMARK(BM_ColdStartPythonBare)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// The package is imported from the source tree and loads the freshly built
// library (STACKVET_LIBRARY). Its compiled modules are kept under the build
// folder (not in the source tree), as an installed package keeps them.
void use_source_package() {
  setenv("STACKVET_LIBRARY", STACKVET_LIBRARY_PATH, 1);
  setenv("PYTHONPATH", STACKVET_PYTHON_PACKAGE_DIR, 1);
  setenv("PYTHONPYCACHEPREFIX", STACKVET_PYCACHE_DIR, 1);
  unsetenv("PYTHONDONTWRITEBYTECODE");
}

void BM_ColdStartPythonImport(benchmark::State& state) {
  use_source_package();
  cold_start(state, {STACKVET_PYTHON, "-c", "import stackvet"}, {STACKVET_PYTHON, "-c", "pass"});
}
BENCHMARK(BM_ColdStartPythonImport)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_ColdStartPythonImportAndLoad(benchmark::State& state) {
  use_source_package();
  cold_start(state, {STACKVET_PYTHON, "-c", "import stackvet; stackvet.load_library()"},
             {STACKVET_PYTHON, "-c", "pass"});
}
BENCHMARK(BM_ColdStartPythonImportAndLoad)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// The whole user path: import, build a CEL engine, validate one template.
void BM_ColdStartPythonValidate(benchmark::State& state) {
  use_source_package();
  cold_start(state, {STACKVET_PYTHON, STACKVET_COLD_START_SCRIPT}, {STACKVET_PYTHON, "-c", "pass"});
}
BENCHMARK(BM_ColdStartPythonValidate)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_ColdStartPythonValidateRego(benchmark::State& state) {
  use_source_package();
  cold_start(state, {STACKVET_PYTHON, STACKVET_COLD_START_SCRIPT, "rego"}, {STACKVET_PYTHON, "-c", "pass"});
}
BENCHMARK(BM_ColdStartPythonValidateRego)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
