// Cold start: each iteration runs a fresh process that builds a schema
// validator and an engine and validates a one-resource template
// (cold_start_validate, with an engine without rules and with the CEL
// engine), and a fresh Python interpreter that imports the package and loads
// libstackvet.so. Reported per process: wall time (the benchmark's time),
// peak resident memory and minor page faults, as the kernel counts them for
// the child. Target: under 100 ms and 40 MB for the whole process.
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

void cold_start(benchmark::State& state, const std::vector<std::string>& args) {
  std::vector<double> wall, rss, faults;
  for (auto _ : state) {
    Run r = run_process(args);
    if (!r.ok) {
      state.SkipWithError("the process failed");
      return;
    }
    state.SetIterationTime(r.wall_ms / 1000.0);
    wall.push_back(r.wall_ms);
    rss.push_back(r.peak_rss_mb);
    faults.push_back(r.minor_faults);
  }
  state.counters["median_ms"] = median(wall);
  state.counters["peak_rss_MB"] = median(rss);
  state.counters["minor_faults"] = median(faults);
}

void BM_ColdStartNative(benchmark::State& state) { cold_start(state, {STACKVET_COLD_START_EXE}); }
BENCHMARK(BM_ColdStartNative)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_ColdStartNativeCel(benchmark::State& state) { cold_start(state, {STACKVET_COLD_START_EXE, "cel"}); }
BENCHMARK(BM_ColdStartNativeCel)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

#ifdef STACKVET_PYTHON
// The interpreter alone, for comparison: what every Python process pays
// on this machine before the package is imported.
void BM_ColdStartPythonBare(benchmark::State& state) { cold_start(state, {STACKVET_PYTHON, "-c", "pass"}); }
BENCHMARK(BM_ColdStartPythonBare)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// The package is imported from the source tree (no compiled modules written
// there) and loads the freshly built library (STACKVET_LIBRARY).
void BM_ColdStartPythonImport(benchmark::State& state) {
  setenv("STACKVET_LIBRARY", STACKVET_LIBRARY_PATH, 1);
  setenv("PYTHONPATH", STACKVET_PYTHON_PACKAGE_DIR, 1);
  setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  cold_start(state, {STACKVET_PYTHON, "-c", "import stackvet; stackvet.load_library()"});
}
BENCHMARK(BM_ColdStartPythonImport)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
