// Whole validations (CEL engine, Detailed level) of templates whose condition
// sets are shaped to make condition analysis expensive. Condition analysis
// runs in the model build and in the rules and checks that ask whether
// conditions can hold together; a template under 1 MB must get through all
// of it within a second. Counters: the template's size ("bytes"), the
// report's phases (mean milliseconds per run) and whether the cumulative
// condition budget ran out ("total_budget", 1 when it did). The Rego
// engine's policy library runs over long condition chains too: there
// "policy_budget" is 1 when the library ran out of steps (the report is then
// incomplete).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "cel-engine/src/engine.h"
#include "fmt/format.h"
#include "rego-engine/src/engine.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "validation-engine/src/engine/pipeline.h"

namespace {

using namespace stackvet;
using validation_engine::engine::ValidationOptions;

const schema_validator::SchemaValidator& validator() {
  static const auto v = schema_validator::SchemaValidator::create({});
  return *v.value();
}

const cel_engine::CelEngine& engine() {
  static const auto e = cel_engine::CelEngine::create({}, validator()).value();
  return *e;
}

const rego_engine::RegoEngine& rego() {
  static const auto e = rego_engine::RegoEngine::create({}, validator()).value();
  return *e;
}

std::string assemble(const std::string& conditions, const std::string& resources) {
  return R"({"Parameters": {"Env": {"Type": "String"}}, "Conditions": {)" + conditions + R"(}, "Resources": {)" +
         resources + "}}";
}

// N conditions Ci = Equals(Ref Env, "vi") on the one parameter; ten of them
// guard a resource.
std::string equals_on_one_parameter(int n) {
  std::string conditions;
  std::string resources;
  for (int i = 0; i < n; ++i) {
    conditions += fmt::format(R"({}"C{}": {{"Fn::Equals": [{{"Ref": "Env"}}, "v{}"]}})", i ? "," : "", i, i);
  }
  for (int i = 0; i < 10; ++i) {
    resources += fmt::format(R"({}"R{}": {{"Type": "AWS::SNS::Topic", "Condition": "C{}"}})", i ? "," : "", i, i);
  }
  return assemble(conditions, resources);
}

// N chained conditions, three comparisons at the root, then
// Ci = And(C(i-1), Or(C(i-2), Not(C(i-3)))). With `guarded`, every condition
// guards a resource that refers to the one before it (so rules ask about
// every pair of neighbours); otherwise ten resources use them.
std::string chained_and_or_not(int n, bool guarded) {
  std::string conditions;
  for (int i = 0; i < n; ++i) {
    if (i < 3) {
      conditions += fmt::format(R"({}"C{}": {{"Fn::Equals": [{{"Ref": "Env"}}, "v{}"]}})", i ? "," : "", i, i);
    } else {
      conditions += fmt::format(
          R"(,"C{}": {{"Fn::And": [{{"Condition": "C{}"}}, {{"Fn::Or": [{{"Condition": "C{}"}}, {{"Fn::Not": [{{"Condition": "C{}"}}]}}]}}]}})",
          i, i - 1, i - 2, i - 3);
    }
  }
  std::string resources;
  const int step = guarded ? 1 : n / 10;
  for (int i = 0; i < n; i += step) {
    std::string properties;
    if (guarded && i > 0) properties = fmt::format(R"(, "Properties": {{"TopicName": {{"Ref": "R{}"}}}})", i - 1);
    resources += fmt::format(R"({}"R{}": {{"Type": "AWS::SNS::Topic", "Condition": "C{}"{}}})", i ? "," : "", i, i,
                             properties);
  }
  return assemble(conditions, resources);
}

// N chained conditions Ci = Or(Equals(Ref P(i mod 30), "vi"), C(i+1)) over
// thirty parameters: a query at the head of the chain has more candidate
// combinations than the search takes on, so its whole cost is setting up.
std::string chained_over_many_parameters(int n) {
  std::string parameters;
  for (int k = 0; k < 30; ++k) parameters += fmt::format(R"(, "P{}": {{"Type": "String"}})", k);
  std::string conditions;
  for (int i = 0; i + 1 < n; ++i) {
    conditions += fmt::format(R"("C{}": {{"Fn::Or": [{{"Fn::Equals": [{{"Ref": "P{}"}}, "v{}"]}}, {{"Condition": "C{}"}}]}},)",
                              i, i % 30, i, i + 1);
  }
  conditions += fmt::format(R"("C{}": {{"Fn::Equals": [{{"Ref": "Env"}}, "x"]}})", n - 1);
  std::string resources;
  for (int i = 0; i < n; i += 10) {
    resources += fmt::format(R"({}"R{}": {{"Type": "AWS::SNS::Topic", "Condition": "C{}"}})", i ? "," : "", i, i);
  }
  return R"({"Parameters": {"Env": {"Type": "String"})" + parameters + R"(}, "Conditions": {)" + conditions +
         R"(}, "Resources": {)" + resources + "}}";
}

void validate(benchmark::State& state, const std::string& text,
              const validation_engine::engine::RuleEngine& rules_engine = engine()) {
  ValidationOptions options;
  options.detail_level = diagnostics::detail_level::DetailLevel::Detailed;
  double model = 0, rules = 0, total = 0;
  bool total_budget = false;
  bool policy_budget = false;
  for (auto _ : state) {
    auto report =
        validation_engine::engine::validate_template(rules_engine, validator(), text, options, "bench.json");
    if (!report.ok()) {
      state.SkipWithError("the run failed");
      return;
    }
    const auto& p = report->performance;
    model += p.model_build.duration_ms;
    rules += p.rule_evaluation.duration_ms;
    total += p.validate_total.duration_ms;
    total_budget = false;
    policy_budget = false;
    if (report->metadata.budget_exhaustions) {
      for (const auto& b : *report->metadata.budget_exhaustions) {
        total_budget |= b.kind == "conditionSatIterationsTotal";
        policy_budget |= b.kind == "policyEvaluationSteps";
      }
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["model_build_ms"] = model / n;
  state.counters["rule_evaluation_ms"] = rules / n;
  state.counters["total_ms"] = total / n;
  state.counters["total_budget"] = total_budget ? 1 : 0;
  state.counters["policy_budget"] = policy_budget ? 1 : 0;
}

void BM_EqualsOnOneParameter(benchmark::State& state) {
  validate(state, equals_on_one_parameter(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_EqualsOnOneParameter)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ChainedAndOrNot(benchmark::State& state) {
  validate(state, chained_and_or_not(static_cast<int>(state.range(0)), false));
}
BENCHMARK(BM_ChainedAndOrNot)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RegoChainedAndOrNot(benchmark::State& state) {
  validate(state, chained_and_or_not(static_cast<int>(state.range(0)), false), rego());
}
BENCHMARK(BM_RegoChainedAndOrNot)->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RegoEqualsOnOneParameter(benchmark::State& state) {
  validate(state, equals_on_one_parameter(static_cast<int>(state.range(0))), rego());
}
BENCHMARK(BM_RegoEqualsOnOneParameter)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RegoChainedAndOrNotGuarded(benchmark::State& state) {
  validate(state, chained_and_or_not(static_cast<int>(state.range(0)), true), rego());
}
BENCHMARK(BM_RegoChainedAndOrNotGuarded)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RegoChainedOverManyParameters(benchmark::State& state) {
  validate(state, chained_over_many_parameters(static_cast<int>(state.range(0))), rego());
}
BENCHMARK(BM_RegoChainedOverManyParameters)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChainedAndOrNotGuarded(benchmark::State& state) {
  validate(state, chained_and_or_not(static_cast<int>(state.range(0)), true));
}
BENCHMARK(BM_ChainedAndOrNotGuarded)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ChainedOverManyParameters(benchmark::State& state) {
  validate(state, chained_over_many_parameters(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ChainedOverManyParameters)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
