// Every pattern of the embedded compiled schemas (the "pattern" of each
// property and definition, and the keys of "pattern_properties"), prepared
// afresh as schema validation prepares it on first use (translation and
// engine compile, bypassing the cache), timed in the thread's CPU time (so
// that other work on the machine does not count). Reported: the total, the
// slowest pattern, how many take over 5 ms; the slowest ten are printed with
// their engine. A first validation of a template that uses a type pays its
// patterns' preparation once, so none should take more than a few
// milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "data-source/src/embedded_data.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/values/pattern.h"

namespace {

using namespace stackvet;
using template_model::JsonData;
namespace pattern = template_model::pattern;

void collect(const JsonData& v, std::set<std::string>& out) {
  if (const auto* object = v.if_object()) {
    for (const auto& m : *object) {
      if (m.key == "pattern" && m.value.is_string()) out.insert(m.value.as_string());
      if (m.key == "pattern_properties") {
        if (const auto* keys = m.value.if_object()) {
          for (const auto& k : *keys) out.insert(k.key);
        }
      }
      collect(m.value, out);
    }
  } else if (const auto* array = v.if_array()) {
    for (const auto& item : *array) collect(item, out);
  }
}

const std::vector<std::string>& schema_patterns() {
  static const auto* patterns = [] {
    auto doc = template_model::json_reader::parse_json(data_source::compiled_schemas());
    std::set<std::string> found;
    collect(doc.value(), found);
    return new std::vector<std::string>(found.begin(), found.end());
  }();
  return *patterns;
}

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

const char* engine(const pattern::PatternRef& p) {
  if (!p) return "unsupported";
  return p->kind() == pattern::CompiledPattern::Kind::Linear ? "linear" : "backtracking";
}

void BM_PrepareEverySchemaPattern(benchmark::State& state) {
  const auto& patterns = schema_patterns();
  std::vector<std::pair<double, std::string>> slowest;
  for (auto _ : state) {
    slowest.clear();
    for (const std::string& text : patterns) {
      const double start = cpu_ms();
      pattern::PatternRef p = pattern::compile_uncached(text, pattern::PatternSource::Schema);
      const double ms = cpu_ms() - start;
      benchmark::DoNotOptimize(p);
      slowest.emplace_back(ms, std::string(engine(p)) + "  " + text);
    }
  }
  std::sort(slowest.rbegin(), slowest.rend());
  state.counters["patterns"] = static_cast<double>(patterns.size());
  state.counters["slowest_ms"] = slowest.empty() ? 0 : slowest.front().first;
  state.counters["over_5ms"] = static_cast<double>(
      std::count_if(slowest.begin(), slowest.end(), [](const auto& s) { return s.first > 5.0; }));
  for (std::size_t i = 0; i < slowest.size() && i < 10; ++i) {
    std::fprintf(stderr, "%9.3f ms  %s\n", slowest[i].first, slowest[i].second.c_str());
  }
}
BENCHMARK(BM_PrepareEverySchemaPattern)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
