// A typical caller rule over a 2,000-resource document: compile once, then
// evaluate once per resource with the document bound once and shared.
// The floor is the same test written directly against the values.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lang/cel/src/cel.h"

namespace cel = stackvet::lang::cel;

namespace {

constexpr const char* kRule = "has(resource.properties.X) && resource.properties.X.size() > 3";
constexpr int kResources = 2000;

struct Document {
  cel::Value resources;
  std::vector<std::string> ids;
};

// Resources alternate between a string X, a list X and no X, with a few
// other properties each, like a template's rule input document.
Document build_document() {
  Document doc;
  std::vector<std::pair<std::string, cel::Value>> resources;
  for (int i = 0; i < kResources; ++i) {
    std::vector<std::pair<std::string, cel::Value>> props;
    props.emplace_back("Name", cel::Value::from_string("resource-" + std::to_string(i)));
    props.emplace_back("Count", cel::Value::from_int(i));
    if (i % 3 == 0) props.emplace_back("X", cel::Value::from_string(std::string(static_cast<std::size_t>(i % 7), 'x')));
    if (i % 3 == 1) props.emplace_back("X", cel::Value::from_list(std::vector<cel::Value>(static_cast<std::size_t>(i % 6), cel::Value::from_int(1))));
    std::vector<std::pair<std::string, cel::Value>> resource;
    resource.emplace_back("Type", cel::Value::from_string("AWS::S3::Bucket"));
    resource.emplace_back("Properties", cel::Value());
    resource.emplace_back("properties", cel::Value::from_string_map(std::move(props)));
    std::string id = "Resource" + std::to_string(i);
    doc.ids.push_back(id);
    resources.emplace_back(id, cel::Value::from_string_map(std::move(resource)));
  }
  doc.resources = cel::Value::from_string_map(std::move(resources));
  return doc;
}

void BM_CompileRule(benchmark::State& state) {
  for (auto _ : state) {
    auto program = cel::compile(kRule);
    benchmark::DoNotOptimize(program);
  }
}
BENCHMARK(BM_CompileRule);

void BM_BuildDocument(benchmark::State& state) {
  for (auto _ : state) {
    Document doc = build_document();
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(state.iterations() * kResources);
}
BENCHMARK(BM_BuildDocument)->Unit(benchmark::kMillisecond);

// One iteration: compile the rule and run it for every resource.
void BM_RuleOverDocument(benchmark::State& state) {
  Document doc = build_document();
  cel::Activation document;
  document.bind("resources", doc.resources);
  int fired = 0;
  for (auto _ : state) {
    auto program = cel::compile(kRule);
    fired = 0;
    for (const std::string& id : doc.ids) {
      cel::Activation vars(&document);
      vars.bind("name", cel::Value::from_string(id));
      const cel::Value& resource = *doc.resources.map().find_string(id);
      vars.bind("resource", resource);
      vars.bind("properties", *resource.map().find_string("properties"));
      auto r = program->evaluate(vars);
      if (r && r->kind() == cel::ValueKind::Bool && r->as_bool()) ++fired;
    }
    benchmark::DoNotOptimize(fired);
  }
  state.counters["fired"] = fired;
  state.SetItemsProcessed(state.iterations() * kResources);
}
BENCHMARK(BM_RuleOverDocument)->Unit(benchmark::kMicrosecond);

// Floor: the same test on the same values without the language layer.
void BM_NativeFloor(benchmark::State& state) {
  Document doc = build_document();
  int fired = 0;
  for (auto _ : state) {
    fired = 0;
    for (const std::string& id : doc.ids) {
      const cel::Value& resource = *doc.resources.map().find_string(id);
      const cel::Value* props = resource.map().find_string("properties");
      const cel::Value* x = props->map().find_string("X");
      if (!x) continue;
      std::size_t n = x->kind() == cel::ValueKind::List ? x->list().size() : x->as_string().size();
      if (n > 3) ++fired;
    }
    benchmark::DoNotOptimize(fired);
  }
  state.counters["fired"] = fired;
  state.SetItemsProcessed(state.iterations() * kResources);
}
BENCHMARK(BM_NativeFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
