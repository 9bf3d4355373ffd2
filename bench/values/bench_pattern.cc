// Pattern cache: the cost of a first compile (translation and engine
// compile, uncached), of a cached lookup, and the match throughput of
// compiled schema-like patterns on typical property values; the first
// compile of template patterns with large Unicode classes, and the cost of
// catastrophic backtracking under a template's step budget.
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

// AllowedPattern texts whose Unicode classes repeat many times, as found in
// templates: each is compiled afresh (no cache) the way a template pattern is.
const std::vector<Sample>& template_samples() {
  static const auto* s = new std::vector<Sample>{
      {"^[\\w-]{1,1000}$", {"my-stack_name", std::string(1000, 'x'), "bad name"}},
      {"^[\\w-]{1,64}$", {"my-stack_name", std::string(65, 'x'), "caf\xc3\xa9"}},
      {"^[\\w+=,.@-]{1,64}$", {"role+name@example", "bad/name"}},
      {"\\w{1,64}", {"word", "!!"}},
      {"^[\\w%+.-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,63}$", {"someone@example.com", "nobody"}},
      {"((\\d{1,3})\\.){3}\\d{1,3}/\\d{1,2}", {"10.0.0.0/16", "10.0.0/8"}},
  };
  return *s;
}

// First compile of a template pattern; for comparison, a pattern of the same
// shape with an ASCII class, which the linear-time engine holds.
void BM_TemplateCompile(benchmark::State& state) {
  const Sample& s = template_samples()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(s.pattern);
  for (auto _ : state) benchmark::DoNotOptimize(pattern::compile_uncached(s.pattern, pattern::PatternSource::Template));
}
BENCHMARK(BM_TemplateCompile)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_TemplateCompileAsciiClass(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(pattern::compile_uncached("^[A-Za-z0-9_-]{1,1000}$", pattern::PatternSource::Template));
}
BENCHMARK(BM_TemplateCompileAsciiClass)->Unit(benchmark::kMillisecond);

// The same texts compiled as schema patterns (64 MiB linear-time budget), for comparison.
void BM_SchemaCompile(benchmark::State& state) {
  const Sample& s = template_samples()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(s.pattern);
  for (auto _ : state) benchmark::DoNotOptimize(pattern::compile_uncached(s.pattern, pattern::PatternSource::Schema));
}
BENCHMARK(BM_SchemaCompile)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemaCompile)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

// Matching with the template patterns (the large ones on the backtracking engine).
void BM_MatchTemplatePatterns(benchmark::State& state) {
  std::vector<std::pair<pattern::PatternRef, const std::vector<std::string>*>> compiled;
  std::int64_t values_per_round = 0;
  for (const Sample& s : template_samples()) {
    compiled.emplace_back(pattern::compile(s.pattern, pattern::PatternSource::Template), &s.values);
    values_per_round += static_cast<std::int64_t>(s.values.size());
  }
  for (auto _ : state) {
    for (const auto& [p, values] : compiled)
      for (const std::string& v : *values) benchmark::DoNotOptimize(p->match(v));
  }
  state.SetItemsProcessed(state.iterations() * values_per_round);
}
BENCHMARK(BM_MatchTemplatePatterns);

// One template's worth (1,000) of catastrophic backtracking matches under one
// budget: the cost is bounded by the budget, not by the number of matches.
void BM_BudgetedHostileMatches(benchmark::State& state) {
  pattern::PatternRef p = pattern::compile("^(a+)+\\1$", pattern::PatternSource::Template);
  const std::string value = std::string(32, 'a') + "b";
  for (auto _ : state) {
    pattern::MatchBudget budget;
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(p->match(value, &budget));
  }
}
BENCHMARK(BM_BudgetedHostileMatches)->Unit(benchmark::kMillisecond);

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
