// Pattern cache: the cost of a first compile (translation and engine
// compile, uncached), of a cached lookup, and the match throughput of
// compiled schema-like patterns on typical property values.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "re2/re2.h"
#include "template-model/src/values/pattern.h"

namespace {

using namespace stackvet::template_model;

struct Sample {
  const char* pattern;
  std::vector<std::string> values;
};

// Patterns of the shapes resource-provider schemas and AllowedPattern use.
const std::vector<Sample>& samples() {
  static const auto* s = new std::vector<Sample>{
      {"^[a-zA-Z0-9-]+$", {"my-bucket-123", "Invalid_Name!", "a"}},
      {"^sg-[a-z0-9]{8,17}$", {"sg-0123456789abcdef0", "sg-12", "subnet-12345678"}},
      {"^arn:aws[a-zA-Z-]*:iam::\\d{12}:role/[\\w+=,.@-]+$",
       {"arn:aws:iam::123456789012:role/service-role/MyRole", "arn:aws:iam::12:role/x"}},
      {"^([0-9]{1,3}\\.){3}[0-9]{1,3}(\\/([0-9]|[1-2][0-9]|3[0-2]))?$", {"10.0.0.0/16", "256.1.1.1/33", "10.0.0.1"}},
      {"^[\\p{L}\\p{Z}\\p{N}_.:/=+\\-@]*$", {"Name: value = 1", "caf\xc3\xa9 tag", "bad\x01"}},
      {"^[a-z]+\\Z", {"abc", "abc\n"}},
      {"^https?://[^\\s/$.?#].[^\\s]*$", {"https://example.com/path?q=1", "ftp://x"}},
      {"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$",
       {"123e4567-e89b-12d3-a456-426614174000", "not-a-uuid"}},
  };
  return *s;
}

// Look-around and back-references go to the backtracking engine.
const std::vector<Sample>& backtracking_samples() {
  static const auto* s = new std::vector<Sample>{
      {"^(?=.*[a-z])(?=.*[A-Z])(?=.*\\d).{8,64}$", {"Passw0rdExample", "password", "SHORT1a"}},
      {"^(?!aws:)[a-zA-Z0-9_.:/=+\\-@ ]{1,128}$", {"Environment", "aws:reserved"}},
      {"^(a+)\\1$", {"aaaa", "aaa"}},
  };
  return *s;
}

// Translation and engine compile of every sample, bypassing the cache.
void BM_FirstCompile(benchmark::State& state) {
  for (auto _ : state) {
    for (const Sample& s : samples()) {
      auto r = pattern::compile_standard(pattern::translate(s.pattern));
      benchmark::DoNotOptimize(r.regex);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples().size()));
}
BENCHMARK(BM_FirstCompile);

// Shared-cache lookups of patterns compiled once.
void BM_CachedCompile(benchmark::State& state) {
  for (const Sample& s : samples()) pattern::compile(s.pattern);
  for (auto _ : state) {
    for (const Sample& s : samples()) benchmark::DoNotOptimize(pattern::compile(s.pattern));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples().size()));
}
BENCHMARK(BM_CachedCompile);

void match_all(benchmark::State& state, const std::vector<Sample>& set) {
  std::vector<std::pair<pattern::PatternRef, const std::vector<std::string>*>> compiled;
  std::int64_t bytes_per_round = 0, values_per_round = 0;
  for (const Sample& s : set) {
    pattern::PatternRef p = pattern::compile(s.pattern);
    if (!p) {
      state.SkipWithError("pattern not supported");
      return;
    }
    compiled.emplace_back(p, &s.values);
    for (const auto& v : s.values) bytes_per_round += static_cast<std::int64_t>(v.size());
    values_per_round += static_cast<std::int64_t>(s.values.size());
  }
  for (auto _ : state) {
    for (const auto& [p, values] : compiled)
      for (const std::string& v : *values) benchmark::DoNotOptimize(p->is_match(v));
  }
  state.SetItemsProcessed(state.iterations() * values_per_round);
  state.SetBytesProcessed(state.iterations() * bytes_per_round);
}

// Matching with compiled patterns (the linear-time engine).
void BM_MatchLinear(benchmark::State& state) { match_all(state, samples()); }
BENCHMARK(BM_MatchLinear);

// Matching with the backtracking engine under its limits.
void BM_MatchBacktracking(benchmark::State& state) { match_all(state, backtracking_samples()); }
BENCHMARK(BM_MatchBacktracking);

// The whole AllowedPattern check of one value: anchor, cached compile, match.
void BM_MatchesAnchored(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state) {
    for (const Sample& s : samples())
      for (const std::string& v : s.values) {
        benchmark::DoNotOptimize(pattern::matches_anchored(s.pattern, v, false));
        ++n;
      }
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_MatchesAnchored);

// Baseline: RE2 alone on the same values, compiled outside the loop.
void BM_RawRe2Match(benchmark::State& state) {
  std::vector<std::pair<std::unique_ptr<re2::RE2>, const std::vector<std::string>*>> compiled;
  std::int64_t values_per_round = 0;
  for (const Sample& s : samples()) {
    auto r = pattern::compile_standard(pattern::translate(s.pattern));
    if (!r.regex) continue;
    compiled.emplace_back(std::move(r.regex), &s.values);
    values_per_round += static_cast<std::int64_t>(s.values.size());
  }
  for (auto _ : state) {
    for (const auto& [re, values] : compiled)
      for (const std::string& v : *values) benchmark::DoNotOptimize(re2::RE2::PartialMatch(v, *re));
  }
  state.SetItemsProcessed(state.iterations() * values_per_round);
}
BENCHMARK(BM_RawRe2Match);

}  // namespace
