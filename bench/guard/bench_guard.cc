// Guard layer throughput: parsing a rules file, loading a template, and
// evaluating rules over templates of growing size. The floor printed beside
// loading is a bare libyaml event scan of the same text.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include <yaml.h>

#include "lang/guard/src/guard.h"

namespace guard = stackvet::lang::guard;

namespace {

constexpr const char* kRules = R"(
let buckets = Resources.*[ Type == 'AWS::S3::Bucket'
  Metadata.guard.SuppressedRules not exists or
  Metadata.guard.SuppressedRules.* != "S3_ENCRYPTED"
]
rule S3_ENCRYPTED when %buckets !empty {
  %buckets.Properties.BucketEncryption.ServerSideEncryptionConfiguration[*].ServerSideEncryptionByDefault.SSEAlgorithm IN ["aws:kms", "AES256"]
  <<encrypt>>
}
rule S3_TAGGED when %buckets !empty {
  %buckets.Properties.Tags[ Key == /^(?i)env$/ ].Value IN ['prod', 'dev']
  some %buckets.Properties.Tags[*].Key == 'owner'
}
rule QUEUES {
  AWS::SQS::Queue { Properties.DelaySeconds IN r[0, 900] }
}
)";

std::string make_template(int resources) {
  std::string t = "Resources:\n";
  for (int i = 0; i < resources; ++i) {
    std::string id = std::to_string(i);
    if (i % 4 == 3) {
      t += "  Queue" + id + ":\n    Type: AWS::SQS::Queue\n    Properties:\n      DelaySeconds: " +
           std::to_string(i % 900) + "\n";
      continue;
    }
    t += "  Bucket" + id + ":\n    Type: AWS::S3::Bucket\n    Properties:\n      BucketName: !Sub 'b-" + id +
         "'\n      BucketEncryption:\n        ServerSideEncryptionConfiguration:\n"
         "          - ServerSideEncryptionByDefault:\n              SSEAlgorithm: AES256\n"
         "      Tags:\n        - {Key: env, Value: prod}\n        - {Key: owner, Value: team" + id + "}\n";
  }
  return t;
}

void BM_ParseRules(benchmark::State& state) {
  for (auto _ : state) {
    auto r = guard::parse_rules_file(kRules, "bench.guard");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseRules);

void BM_LoadYaml(benchmark::State& state) {
  std::string t = make_template(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto d = guard::load_yaml(t);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_LoadYaml)->Arg(100)->Arg(1000);

// Floor: libyaml's parser alone over the same text.
void BM_LoadYamlFloor(benchmark::State& state) {
  std::string t = make_template(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    yaml_parser_t p;
    yaml_parser_initialize(&p);
    yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(t.data()), t.size());
    yaml_event_t ev;
    bool done = false;
    while (!done && yaml_parser_parse(&p, &ev)) {
      done = ev.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&ev);
    }
    yaml_parser_delete(&p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_LoadYamlFloor)->Arg(100)->Arg(1000);

void BM_Evaluate(benchmark::State& state) {
  auto rules = guard::parse_rules_file(kRules, "bench.guard");
  auto doc = guard::load_yaml(make_template(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto r = guard::evaluate(*rules.value(), doc.value(), "bench");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Evaluate)->Arg(100)->Arg(1000)->Arg(4000);

void BM_EvaluateAndSummarise(benchmark::State& state) {
  auto rules = guard::parse_rules_file(kRules, "bench.guard");
  // Every bucket fails the tag rule: records and summary at full size.
  std::string t = make_template(static_cast<int>(state.range(0)));
  for (std::size_t p = t.find("Value: prod"); p != std::string::npos; p = t.find("Value: prod", p)) {
    t.replace(p, 11, "Value: test");
  }
  auto doc = guard::load_yaml(t);
  for (auto _ : state) {
    auto r = guard::evaluate(*rules.value(), doc.value(), "bench");
    auto s = guard::summarize(*r->record);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_EvaluateAndSummarise)->Arg(100)->Arg(1000);

// Many rules over many resources, recorded as the Guard rule layer records
// them (failures only, with its budgets): range(0) rules, each checking a
// property every bucket has (`passing`) or lacks, over range(1) resources.
// Reports the process's peak memory so far (MiB).
void many_rules(benchmark::State& state, bool passing) {
  std::string rules;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    rules += "rule r" + std::to_string(i) + " { AWS::S3::Bucket { Properties." +
             (passing ? "BucketName" : "Versioning") + " exists } }\n";
  }
  auto parsed = guard::parse_rules_file(rules, "many.guard");
  auto doc = guard::load_yaml(make_template(static_cast<int>(state.range(1))));
  guard::EvaluationOptions options;
  options.failures_only = true;
  options.step_budget = 100'000'000;
  options.memory_budget = std::uint64_t{256} << 20;
  std::string outcome;
  for (auto _ : state) {
    auto r = guard::evaluate(*parsed.value(), doc.value(), "bench", options);
    outcome = r.ok() ? "" : r.error().message;
    benchmark::DoNotOptimize(r);
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
  if (!outcome.empty()) state.SetLabel(outcome);
}
void BM_ManyPassingRules(benchmark::State& state) { many_rules(state, true); }
void BM_ManyFailingRules(benchmark::State& state) { many_rules(state, false); }
BENCHMARK(BM_ManyPassingRules)
    ->Args({30, 1000})
    ->Args({300, 10'000})
    ->Args({1000, 10'000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyFailingRules)
    ->Args({30, 1000})
    ->Args({300, 10'000})
    ->Args({1000, 10'000})
    ->Unit(benchmark::kMillisecond);

// A file of range(0) rules, each guarded by `when` on the one before it:
// parsed, evaluated with full records over a small template and freed (the
// records form a chain as long as the file).
void BM_WhenRuleChain(benchmark::State& state) {
  std::string rules = "rule r0 { Resources exists }\n";
  for (std::int64_t i = 1; i < state.range(0); ++i) {
    rules += "rule r" + std::to_string(i) + " when r" + std::to_string(i - 1) + " { Resources exists }\n";
  }
  auto doc = guard::load_yaml(make_template(10));
  std::string outcome;
  for (auto _ : state) {
    auto parsed = guard::parse_rules_file(rules, "chain.guard");
    if (!parsed.ok()) {
      state.SkipWithError("the rules file did not parse");
      return;
    }
    auto r = guard::evaluate(*parsed.value(), doc.value(), "bench");
    outcome = r.ok() ? "" : r.error().message;
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(rules.size());
  if (!outcome.empty()) state.SetLabel(outcome);
}
BENCHMARK(BM_WhenRuleChain)->Arg(65'000)->Unit(benchmark::kMillisecond);

}  // namespace
