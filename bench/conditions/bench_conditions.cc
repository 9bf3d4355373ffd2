// Satisfiability queries on condition sets shaped to stress the solver: many
// two-candidate parameters (the combination budget's edge) and a long chain
// of condition references. Each benchmark reports the steps one query spent
// ("steps") next to the per-query budget ("budget"); no query may exceed the
// budget by more than the one step that detects it.
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "template-model/src/conditions/satisfiability.h"

namespace {

using namespace stackvet::template_model::conditions;
using Op = ConditionOperand;
using Expr = ConditionExpr;
using Conditions = std::vector<std::pair<std::string, Expr>>;

std::string numbered(char prefix, int i) {
  std::string name(1, prefix);
  name += std::to_string(i);
  return name;
}
std::string p(int i) { return numbered('P', i); }
std::string c(int i) { return numbered('C', i); }

ConditionModel make_model(Conditions conds, ParameterDecls params) {
  return ConditionModel::from_conditions(std::move(conds), std::move(params), {}, {}, nullptr);
}

void run_query(benchmark::State& state, const ConditionModel& model, const std::vector<ConditionAssignment>& scenario) {
  std::uint64_t steps = 0;
  Satisfiability answer = Satisfiability::Satisfiable;
  for (auto _ : state) {
    model.satisfiability_work.store(0);  // each iteration is a fresh model's first query
    model.satisfiability_cost.store(0);
    answer = model.check_satisfiability(scenario);
    steps = model.satisfiability_work.load();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["budget"] = static_cast<double>(kMaxStepsPerQuery);
  state.counters["answer"] = static_cast<double>(answer);  // 0 Sat, 1 Unsat, 2 Undecided
  if (steps > kMaxStepsPerQuery + 1) state.SkipWithError("query ran past its step budget");
}

// C = And(Equals(P0, "a"), ..., Equals(P19, "a")), each Pi open ("__unknown__", "a").
void BM_TwentyParameters_AndSatisfiable(benchmark::State& state) {
  std::vector<Expr> parts;
  ParameterDecls params;
  for (int i = 0; i < 20; ++i) {
    parts.push_back(Expr::equals(Op::param(p(i)), Op::literal("a")));
    params[p(i)];
  }
  ConditionModel model = make_model({{"C", Expr::all_of(std::move(parts))}}, params);
  run_query(state, model, {{"C", true}});
}
BENCHMARK(BM_TwentyParameters_AndSatisfiable);

// Z = Or(Equals(Pi, "c")), each Pi allowed "a" or "b": no value makes Z true,
// and only complete choices show it, so the search enumerates until a budget
// stops it (2^20 leaves are past the step budget).
void BM_OrOverClosedParameters(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Expr> parts;
  ParameterDecls params;
  for (int i = 0; i < n; ++i) {
    parts.push_back(Expr::equals(Op::param(p(i)), Op::literal("c")));
    params[p(i)].allowed_values = std::vector<std::string>{"a", "b"};
  }
  ConditionModel model = make_model({{"Z", Expr::any_of(std::move(parts))}}, params);
  run_query(state, model, {{"Z", true}});
}
BENCHMARK(BM_OrOverClosedParameters)->Arg(10)->Arg(16)->Arg(20)->Unit(benchmark::kMillisecond);

Conditions chain(int n, Expr tail) {
  Conditions conds;
  conds.reserve(n + 1);
  for (int i = 0; i < n; ++i) conds.emplace_back(c(i), Expr::condition(c(i + 1)));
  conds.emplace_back(c(n), std::move(tail));
  return conds;
}

// C0 -> C1 -> ... -> C10000, the tail a constant comparison: the whole chain
// is evaluated.
void BM_Chain10000_Constant(benchmark::State& state) {
  ConditionModel model = make_model(chain(10000, Expr::equals(Op::literal("a"), Op::literal("a"))), {});
  run_query(state, model, {{"C0", false}});
}
BENCHMARK(BM_Chain10000_Constant)->Unit(benchmark::kMillisecond);

// The same chain ending in a parameter test: each hop costs one mask pass, so
// a query at the head stops at the step budget.
void BM_Chain10000_ParameterAtHead(benchmark::State& state) {
  ParameterDecls params;
  params["Env"];
  ConditionModel model = make_model(chain(10000, Expr::equals(Op::param("Env"), Op::literal("prod"))), params);
  run_query(state, model, {{"C0", true}});
}
BENCHMARK(BM_Chain10000_ParameterAtHead)->Unit(benchmark::kMillisecond);

// A query near the tail of that chain only pulls in the conditions below it.
void BM_Chain10000_ParameterNearTail(benchmark::State& state) {
  ParameterDecls params;
  params["Env"];
  ConditionModel model = make_model(chain(10000, Expr::equals(Op::param("Env"), Op::literal("prod"))), params);
  run_query(state, model, {{c(9900), true}});
}
BENCHMARK(BM_Chain10000_ParameterNearTail)->Unit(benchmark::kMillisecond);

// Fifty conditions Ci = And(Ci+1, Ci+1) over a condition whose value leans on
// an assumption: without a step check inside evaluation this is 2^50 work.
void BM_ExponentialSharing(benchmark::State& state) {
  Conditions conds;
  for (int i = 0; i < 50; ++i) {
    conds.emplace_back(c(i), Expr::all_of({Expr::condition(c(i + 1)), Expr::condition(c(i + 1))}));
  }
  conds.emplace_back(c(50), Expr::condition("X"));
  conds.emplace_back("X", Expr::equals(Op::param("Env"), Op::literal("prod")));
  ParameterDecls params;
  params["Env"];
  ConditionModel model = make_model(std::move(conds), params);
  run_query(state, model, {{"X", true}, {"C0", true}});
}
BENCHMARK(BM_ExponentialSharing)->Unit(benchmark::kMillisecond);

}  // namespace
