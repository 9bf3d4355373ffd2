// Resolution and reference-graph build of templates whose resources form one
// reference chain (each resource refers to the one before it by Ref, Fn::GetAtt
// and Fn::Sub). Reading the template is measured on its own as the floor.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "template-model/src/resolver/graph.h"
#include "template-model/src/values/mappings.h"
#include "template-model/src/values/parameters.h"
#include "template-model/src/reader/parse.h"
#include "template-model/src/resolver/resolver.h"

namespace {

using namespace stackvet::template_model;

std::string chain_template(int n) {
  std::string t = R"({"Parameters": {"Env": {"Type": "String", "AllowedValues": ["dev", "prod"]}},
"Conditions": {"Prod": {"Fn::Equals": [{"Ref": "Env"}, "prod"]}},
"Resources": {)";
  for (int i = 0; i < n; ++i) {
    std::string id = "R" + std::to_string(i);
    std::string prev = "R" + std::to_string(i > 0 ? i - 1 : 0);
    if (i > 0) t += ",";
    t += "\"" + id + R"(": {"Type": "AWS::SNS::Topic", "Properties": {)";
    if (i > 0) {
      t += R"("Ref": {"Ref": ")" + prev + R"("}, "Att": {"Fn::GetAtt": [")" + prev + R"(", "Arn"]}, )";
      t += R"("Name": {"Fn::Sub": "${)" + prev + R"(.Arn}-${Env}"}, )";
      t += R"("Tags": [{"Key": "k", "Value": {"Fn::If": ["Prod", {"Fn::Join": ["-", ["a", {"Ref": "Env"}]]}, "b"]}}], )";
    }
    t += R"("Plain": "text"}})";
  }
  t += "}}";
  return t;
}

void BM_ReadChain(benchmark::State& state) {
  std::string text = chain_template(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = parser::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel("floor: template read only");
}

void BM_ResolveAndBuildGraph(benchmark::State& state) {
  std::string text = chain_template(static_cast<int>(state.range(0)));
  auto result = parser::parse(text);
  if (!result.ok()) {
    state.SkipWithError("template did not read");
    return;
  }
  const parser::ParsedTemplate& parsed = result.value();
  resolver::ParameterMap params = resolver::extract_parameters(parsed).parameters;
  resolver::Mappings mappings = resolver::extract_mappings(parsed).mappings;
  resolver::ParameterOverrides overrides;
  model::PseudoParameterOverrides pseudo;
  const ir::IrMembers& resources = *parsed.arena.value(parsed.resources).if_object();
  std::vector<std::string> ids;
  for (const ir::IrMember& m : resources) ids.push_back(m.key);
  std::size_t edges = 0;
  for (auto _ : state) {
    resolver::Resolver r(parsed.arena, params, mappings, resolver::ResourceIdSet(ids.begin(), ids.end()), overrides,
                         pseudo);
    for (const ir::IrMember& m : resources) {
      const ir::IrMember* props = parsed.arena.value(m.node).member("Properties");
      if (props == nullptr) continue;
      for (const ir::IrMember& p : *parsed.arena.value(props->node).if_object()) {
        r.current_resource = m.key;
        r.path = "Properties." + p.key;
        benchmark::DoNotOptimize(r.resolve_node(p.node));
      }
    }
    r.current_resource.reset();
    graph::ReferenceGraph g = graph::ReferenceGraph::build(std::move(r.edges), ids);
    auto findings = g.cycle_diagnostics(parsed.span_index);
    edges = g.edges.size();
    benchmark::DoNotOptimize(findings);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["edges"] = static_cast<double>(edges);
}

BENCHMARK(BM_ReadChain)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveAndBuildGraph)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
