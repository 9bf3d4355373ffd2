// Rego layer benchmarks: a 30-rule policy set over a rule input document of
// 2,000 resources, the cost of cloning a loaded interpreter, module loading,
// and builtins whose work could outgrow their arguments (graph searches,
// merges, patches, network matching) over inputs of growing size: the time
// per element should stay flat as the size grows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lang/rego/src/interpreter.h"

namespace {

using stackvet::lang::rego::Interpreter;
using stackvet::lang::rego::Value;

const char* kTypes[] = {"AWS::S3::Bucket", "AWS::EC2::Instance", "AWS::Lambda::Function", "AWS::IAM::Role",
                        "AWS::SQS::Queue"};

// A rule input document shaped like the engine's: resources keyed by logical id.
std::string input_document(int resources) {
  std::string s = R"({"template":{"formatVersion":"2010-09-09","transforms":[]},"resources":{)";
  for (int i = 0; i < resources; ++i) {
    if (i) s += ",";
    std::string id = "Res" + std::to_string(i);
    const char* type = kTypes[i % 5];
    s += "\"" + id + "\":{\"resourceType\":\"" + type + "\",\"condition\":" +
         (i % 7 == 0 ? std::string("\"IsProd\"") : std::string("null")) + ",\"dependsOn\":[" +
         (i > 0 ? "\"Res" + std::to_string(i - 1) + "\"" : "") + "],\"properties\":{\"Name\":\"name-" +
         std::to_string(i) + "\",\"Size\":" + std::to_string(i % 300) + ",\"Tags\":[{\"Key\":\"env\",\"Value\":\"" +
         (i % 3 ? "prod" : "dev") + "\"}],\"Port\":" + std::to_string(i % 2 ? 22 : 443) +
         ",\"Runtime\":\"python3." + std::to_string(i % 12) + "\"}}";
  }
  s += "}}";
  return s;
}

// Thirty violation rules in the library's style, spread over three modules of one package.
std::vector<std::pair<std::string, std::string>> policy_modules() {
  std::vector<std::pair<std::string, std::string>> mods;
  std::string helpers =
      "package resources\nimport rego.v1\n\n"
      "_of_type(t) := {id | some id, r in input.resources; r.resourceType == t}\n"
      "_tag(r, k) := v if { some tag in r.properties.Tags; tag.Key == k; v := tag.Value }\n"
      "_diag(id, rule, msg) := {\"rule\": rule, \"resource\": id, \"message\": msg}\n"
      "sensitive_ports := {22, 3389}\n";
  mods.emplace_back("resources\\helpers.rego", helpers);
  for (int m = 0; m < 3; ++m) {
    std::string src = "package resources\nimport rego.v1\n\n";
    for (int k = 0; k < 10; ++k) {
      int n = m * 10 + k;
      std::string id = "E";
      id += std::to_string(3000 + n);
      const char* type = kTypes[n % 5];
      switch (k % 6) {
        case 0:
          src += "violation contains _diag(id, \"" + id + "\", sprintf(\"%s is too big (%d)\", [id, r.properties.Size])) if {\n"
                 "  some id in _of_type(\"" + std::string(type) + "\")\n  r := input.resources[id]\n"
                 "  r.properties.Size > " + std::to_string(200 + n) + "\n}\n\n";
          break;
        case 1:
          src += "violation contains _diag(id, \"" + id + "\", \"open sensitive port\") if {\n"
                 "  some id, r in input.resources\n  r.resourceType == \"" + std::string(type) + "\"\n"
                 "  r.properties.Port in sensitive_ports\n}\n\n";
          break;
        case 2:
          src += "violation contains _diag(id, \"" + id + "\", \"dev resource\") if {\n"
                 "  some id, r in input.resources\n  _tag(r, \"env\") == \"dev\"\n"
                 "  startswith(r.properties.Name, \"name-1\")\n}\n\n";
          break;
        case 3:
          src += "violation contains _diag(id, \"" + id + "\", \"old runtime\") if {\n"
                 "  some id, r in input.resources\n  r.resourceType == \"AWS::Lambda::Function\"\n"
                 "  regex.match(\"^python3\\\\.[0-6]$\", r.properties.Runtime)\n}\n\n";
          break;
        case 4:
          src += "violation contains _diag(id, \"" + id + "\", \"conditional dependency\") if {\n"
                 "  some id, r in input.resources\n  r.condition != null\n  some dep in r.dependsOn\n"
                 "  object.get(input.resources, [dep, \"condition\"], null) == null\n}\n\n";
          break;
        default:
          src += "violation contains _diag(\"\", \"" + id + "\", sprintf(\"%d resources of type %s\", [n, \"" +
                 std::string(type) + "\"])) if {\n  n := count(_of_type(\"" + std::string(type) +
                 "\"))\n  n > " + std::to_string(100 + n) + "\n}\n\n";
      }
    }
    mods.emplace_back("resources\\rules" + std::to_string(m) + ".rego", src);
  }
  return mods;
}

Interpreter loaded() {
  Interpreter rego;
  for (const auto& [path, src] : policy_modules()) {
    auto st = rego.add_module(path, src);
    if (!st.ok()) throw std::runtime_error(st.error());
  }
  auto st = rego.add_data_json(R"({"rule_tables": {"sizes": [1, 2, 3]}})");
  if (!st.ok()) throw std::runtime_error(st.error());
  return rego;
}

void BM_Evaluate30RulesOver2000Resources(benchmark::State& state) {
  Interpreter base = loaded();
  Value input = Value::from_json(input_document(2000)).value();
  std::size_t findings = 0;
  for (auto _ : state) {
    Interpreter run = base.clone();
    run.set_input(input);
    auto v = run.eval_rule("data.resources.violation");
    if (!v.ok()) {
      state.SkipWithError(v.error().c_str());
      return;
    }
    findings = v.value().size();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_Evaluate30RulesOver2000Resources)->Unit(benchmark::kMillisecond);

void BM_ConvertInputDocument(benchmark::State& state) {
  std::string text = input_document(2000);
  for (auto _ : state) benchmark::DoNotOptimize(Value::from_json(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConvertInputDocument)->Unit(benchmark::kMillisecond);

void BM_CloneLoadedInterpreter(benchmark::State& state) {
  Interpreter base = loaded();
  for (auto _ : state) {
    Interpreter c = base.clone();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CloneLoadedInterpreter);

// Adding modules one by one recompiles the program each time.
void BM_AddModules(benchmark::State& state) {
  auto mods = policy_modules();
  int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Interpreter rego;
    for (int i = 0; i < count; ++i) {
      const auto& [path, src] = mods[static_cast<std::size_t>(1 + i % 3)];
      std::string pkg_src = src;
      pkg_src.replace(0, std::string("package resources").size(), "package p" + std::to_string(i));
      auto st = rego.add_module(path + std::to_string(i), pkg_src);
      if (!st.ok()) {
        state.SkipWithError(st.error().c_str());
        return;
      }
    }
  }
}
BENCHMARK(BM_AddModules)->Arg(30)->Arg(120)->Unit(benchmark::kMillisecond);

void BM_AddModulesBatch(benchmark::State& state) {
  auto mods = policy_modules();
  int count = static_cast<int>(state.range(0));
  std::vector<std::pair<std::string, std::string>> batch;
  for (int i = 0; i < count; ++i) {
    const auto& [path, src] = mods[static_cast<std::size_t>(1 + i % 3)];
    std::string pkg_src = src;
    pkg_src.replace(0, std::string("package resources").size(), "package p" + std::to_string(i));
    batch.emplace_back(path + std::to_string(i), pkg_src);
  }
  for (auto _ : state) {
    Interpreter rego;
    auto st = rego.add_modules(batch);
    if (!st.ok()) {
      state.SkipWithError(st.error().c_str());
      return;
    }
  }
}
BENCHMARK(BM_AddModulesBatch)->Arg(120)->Unit(benchmark::kMillisecond);

// One builtin call over input of state.range(0) elements; `input` gives the
// document, `expr` the call.
void run_builtin(benchmark::State& state, const char* expr, const std::string& input) {
  Interpreter rego;
  auto added = rego.add_module("b.rego", std::string("package b\nimport rego.v1\np := ") + expr + "\n");
  if (!added.ok()) {
    state.SkipWithError(added.error().c_str());
    return;
  }
  Value doc = Value::from_json(input).value();
  for (auto _ : state) {
    Interpreter run = rego.clone();
    run.set_input(doc);
    auto v = run.eval_rule("data.b.p");
    if (!v.ok()) {
      state.SkipWithError(v.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// n0 -> n1 -> ... -> n{n-1}.
std::string chain_graph(std::int64_t n) {
  std::string s = "{";
  for (std::int64_t i = 0; i < n; ++i) {
    s += (i ? ",\"n" : "\"n") + std::to_string(i) + "\":[" + (i + 1 < n ? "\"n" + std::to_string(i + 1) + "\"" : "") + "]";
  }
  return s + "}";
}

void BM_GraphReachableChain(benchmark::State& state) {
  run_builtin(state, "count(graph.reachable(input, [\"n0\"]))", chain_graph(state.range(0)));
}
BENCHMARK(BM_GraphReachableChain)->Arg(10'000)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_GraphReachablePathsChain(benchmark::State& state) {
  run_builtin(state, "count(graph.reachable_paths(input, [\"n0\"]))", chain_graph(state.range(0)));
}
BENCHMARK(BM_GraphReachablePathsChain)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

void BM_ObjectUnionN(benchmark::State& state) {
  std::string keys = "[";
  for (std::int64_t i = 0; i < state.range(0); ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\"";
  run_builtin(state, "count(object.union_n([{x: 1} | some x in input]))", keys + "]");
}
BENCHMARK(BM_ObjectUnionN)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Patch operations that each replace one member of a large object.
void BM_JsonPatchReplace(benchmark::State& state) {
  std::string ops = "[";
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    ops += std::string(i ? "," : "") + R"({"op":"replace","path":"/a","value":)" + std::to_string(i) + "}";
  }
  run_builtin(state, "json.patch({\"a\": 0}, input).a", ops + "]");
}
BENCHMARK(BM_JsonPatchReplace)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// n networks matched against n addresses (n * n pairs: a budget stops large n).
void BM_CidrContainsMatches(benchmark::State& state) {
  std::string nets = "[";
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    nets += (i ? ",\"10." : "\"10.") + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".0/24\"";
  }
  run_builtin(state, "count(net.cidr_contains_matches(input, input))", nets + "]");
}
BENCHMARK(BM_CidrContainsMatches)->Arg(1'000)->Arg(4'000)->Arg(60'000)->Unit(benchmark::kMillisecond);

}  // namespace

