// YAML template reading throughput next to its floor: libyaml's raw event
// parse of the same text (events produced and freed, nothing built).
//
// BM_YamlReadFreshVsLibyaml measures the two alternately in one process, each
// on fresh memory: before every read the allocator hands its free pages back
// to the system (malloc_trim), so each read pays for the memory it touches as
// the first read of a process does. It reports both times, their ratio and
// the minor page faults of each, with the fastest run of each.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <yaml.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "template-model/src/reader/yaml_events.h"
#include "template-model/src/reader/yaml_reader.h"
#include "template-model/src/reader/yaml_tree_builder.h"

namespace {

using namespace stackvet::template_model::parser::yaml;

// A template of `resources` resources in the usual block style with
// short-form tags, lists, nested mappings and a few anchors.
std::string make_template(int resources) {
  std::string t =
      "AWSTemplateFormatVersion: '2010-09-09'\n"
      "Description: Benchmark template\n"
      "Parameters:\n"
      "  Env:\n"
      "    Type: String\n"
      "    AllowedValues: [dev, prod]\n"
      "Conditions:\n"
      "  IsProd: !Equals [!Ref Env, prod]\n"
      "Resources:\n";
  for (int i = 0; i < resources; ++i) {
    std::string n = std::to_string(i);
    t += "  Bucket" + n + ":\n";
    t += "    Type: AWS::S3::Bucket\n";
    t += "    Condition: IsProd\n";
    t += "    Properties:\n";
    t += "      BucketName: !Sub '${AWS::StackName}-bucket-" + n + "'\n";
    t += "      VersioningConfiguration:\n";
    t += "        Status: Enabled\n";
    t += "      Tags:\n";
    t += "        - Key: Name\n";
    t += "          Value: !Join ['-', [!Ref Env, bucket, '" + n + "']]\n";
    t += "        - Key: Index\n";
    t += "          Value: " + n + "\n";
    t += "      LifecycleConfiguration:\n";
    t += "        Rules:\n";
    t += "          - Id: expire\n";
    t += "            Status: Enabled\n";
    t += "            ExpirationInDays: 30\n";
    t += "  Topic" + n + ":\n";
    t += "    Type: AWS::SNS::Topic\n";
    t += "    Properties:\n";
    t += "      DisplayName: !GetAtt Bucket" + n + ".Arn\n";
    t += "      Subscription:\n";
    t += "        - Endpoint: !If [IsProd, ops@example.com, !Ref AWS::NoValue]\n";
    t += "          Protocol: email\n";
  }
  t += "Outputs:\n  First:\n    Value: !Ref Bucket0\n";
  return t;
}

const std::string& text() {
  static const std::string t = make_template(1000);
  return t;
}

std::size_t raw_libyaml_events(const std::string& t) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(t.data()), t.size());
  yaml_event_t event;
  std::size_t events = 0;
  while (yaml_parser_parse(&parser, &event)) {
    bool end = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    ++events;
    if (end) break;
  }
  yaml_parser_delete(&parser);
  return events;
}

void BM_RawLibyamlEvents(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) benchmark::DoNotOptimize(raw_libyaml_events(t));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_RawLibyamlEvents)->Unit(benchmark::kMillisecond);

void BM_YamlTree(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    YamlTreeBuilder builder(nullptr);
    auto error = run_events(t, builder);
    resolve_merge_keys(builder.tree());
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(builder.tree().size());
    state.counters["nodes"] = static_cast<double>(builder.tree().size());
    state.counters["positions"] = static_cast<double>(builder.marks().size());
  }
  state.counters["text_bytes"] = static_cast<double>(t.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_YamlTree)->Unit(benchmark::kMillisecond);

void BM_YamlRead(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    auto parsed = parse_yaml(t);
    if (!parsed.ok()) state.SkipWithError(parsed.error().message.c_str());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_YamlRead)->Unit(benchmark::kMillisecond);

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One run of `f` on fresh memory: milliseconds and minor page faults.
template <class F>
std::pair<double, double> fresh_run(F&& f) {
  malloc_trim(0);
  const long faults = minor_faults();
  const auto start = std::chrono::steady_clock::now();
  f();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return {ms, static_cast<double>(minor_faults() - faults)};
}

void BM_YamlReadFreshVsLibyaml(benchmark::State& state) {
  const std::string& t = text();
  std::vector<double> ours_ms, ours_faults, floor_ms, floor_faults;
  for (auto _ : state) {
    auto floor = fresh_run([&] { benchmark::DoNotOptimize(raw_libyaml_events(t)); });
    auto ours = fresh_run([&] {
      auto parsed = parse_yaml(t);
      if (!parsed.ok()) state.SkipWithError(parsed.error().message.c_str());
      benchmark::DoNotOptimize(parsed);
    });
    state.SetIterationTime(ours.first / 1000.0);
    floor_ms.push_back(floor.first);
    floor_faults.push_back(floor.second);
    ours_ms.push_back(ours.first);
    ours_faults.push_back(ours.second);
  }
  state.counters["libyaml_ms"] = median(floor_ms);
  state.counters["read_ms"] = median(ours_ms);
  state.counters["libyaml_min_ms"] = floor_ms.empty() ? 0 : *std::min_element(floor_ms.begin(), floor_ms.end());
  state.counters["read_min_ms"] = ours_ms.empty() ? 0 : *std::min_element(ours_ms.begin(), ours_ms.end());
  state.counters["x_libyaml"] = median(ours_ms) / std::max(median(floor_ms), 1e-9);
  state.counters["libyaml_faults"] = median(floor_faults);
  state.counters["read_faults"] = median(ours_faults);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_YamlReadFreshVsLibyaml)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
