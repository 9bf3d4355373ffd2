// Randomised cross-check of the solver against brute force on small models:
// whenever some complete choice of candidate values gives every condition of
// a scenario its required value, the solver must not answer Unsatisfiable.
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "template-model/src/conditions/satisfiability.h"

namespace stackvet::template_model::conditions {
namespace {

using Op = ConditionOperand;
using Expr = ConditionExpr;

enum class V { F, T, U };

struct Generator {
  std::mt19937 rng;
  explicit Generator(unsigned seed) : rng(seed) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  Op operand() {
    switch (pick(5)) {
      case 0:
      case 1: return Op::param("P" + std::to_string(pick(3)));
      case 2: return Op::literal(std::string(1, static_cast<char>('a' + pick(3))));
      case 3: return Op::find_in_map("M", Op::param("P" + std::to_string(pick(3))), Op::literal("k"));
      default: return Op::pseudo_param("AWS::Region");
    }
  }
  Expr expr(int depth, int conditions) {
    const int k = depth <= 0 ? pick(2) : pick(6);
    switch (k) {
      case 0: return Expr::equals(operand(), operand());
      case 1: return Expr::condition("C" + std::to_string(pick(conditions + 1)));  // may be undefined
      case 2: return Expr::negation(expr(depth - 1, conditions));
      case 3:
      case 4: {
        std::vector<Expr> parts;
        for (int n = pick(3) + (k == 3 ? 0 : 1); n > 0; --n) parts.push_back(expr(depth - 1, conditions));
        return k == 3 ? Expr::all_of(std::move(parts)) : Expr::any_of(std::move(parts));
      }
      default: return Expr::invalid();
    }
  }
};

// Three-valued evaluation under one complete choice, with the solver's
// meaning of "__unknown__" (a value of its own parameter, unlike every listed
// candidate, of unknown relation to anything else) and cycles as unknown.
struct Oracle {
  const ConditionModel& model;
  std::map<std::string, std::string> value;  // parameter -> chosen candidate
  std::map<std::string, int> state;          // 1 in progress

  struct Resolved {
    bool ok = false;
    std::string text;
    std::string open_of;  // parameter whose "__unknown__" this is
  };
  Resolved resolve(const Op& op) {
    Resolved r;
    if (op.kind == Op::Kind::Literal) {
      r.ok = true;
      r.text = op.text;
    } else if (op.kind == Op::Kind::Param || op.kind == Op::Kind::PseudoParam) {
      auto it = value.find(op.text);
      if (it != value.end()) {
        r.ok = true;
        r.text = it->second;
        if (r.text == kUnknownCandidate) r.open_of = op.text;
      }
    } else if (op.kind == Op::Kind::FindInMap) {
      Resolved top = resolve(op.top_key()), second = resolve(op.second_key());
      if (!top.ok || !second.ok || !top.open_of.empty() || !second.open_of.empty()) return r;
      auto map = model.mappings.find(op.text);
      if (map == model.mappings.end()) return r;
      auto l1 = map->second.find(top.text);
      if (l1 == map->second.end()) return r;
      auto l2 = l1->second.find(second.text);
      if (l2 == l1->second.end()) return r;
      r.ok = true;
      r.text = l2->second.as_string();
    }
    return r;
  }
  V eval(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::Equals: {
        Resolved a = resolve(e.left()), b = resolve(e.right());
        if (!a.ok || !b.ok) return V::U;
        if (a.open_of.empty() && b.open_of.empty()) return a.text == b.text ? V::T : V::F;
        if (!a.open_of.empty() && !b.open_of.empty()) return a.open_of == b.open_of ? V::T : V::U;
        const Resolved& open = a.open_of.empty() ? b : a;
        const Resolved& other = a.open_of.empty() ? a : b;
        const auto& listed = model.parameter_candidates().at(open.open_of);
        return std::find(listed.begin(), listed.end(), other.text) != listed.end() ? V::F : V::U;
      }
      case Expr::Kind::And:
      case Expr::Kind::Or: {
        const V decisive = e.kind == Expr::Kind::And ? V::F : V::T;
        bool unknown = false;
        for (const Expr& c : e.children) {
          V v = eval(c);
          if (v == decisive) return decisive;
          if (v == V::U) unknown = true;
        }
        return unknown ? V::U : (decisive == V::F ? V::T : V::F);
      }
      case Expr::Kind::Not: {
        V v = eval(e.child());
        return v == V::U ? v : (v == V::T ? V::F : V::T);
      }
      case Expr::Kind::Condition: return condition(e.name);
      default: return V::U;
    }
  }
  V condition(const std::string& name) {
    const Expr* e = model.conditions.find(name);
    if (e == nullptr || state[name] == 1) return V::U;
    state[name] = 1;
    V v = eval(*e);
    state[name] = 0;
    return v;
  }
};

bool brute_force_satisfiable(const ConditionModel& model, const std::vector<ConditionAssignment>& scenario) {
  const CandidateMap& candidates = model.parameter_candidates();
  std::vector<std::string> names;
  for (const auto& [name, list] : candidates) names.push_back(name);
  std::sort(names.begin(), names.end());
  Oracle oracle{model, {}, {}};
  std::function<bool(std::size_t)> choose = [&](std::size_t i) {
    if (i == names.size()) {
      for (const RuleAssertionPair& rule : model.rule_assertions) {
        const bool gated = rule.rule_condition.empty() || oracle.condition(rule.rule_condition) == V::T;
        if (gated && oracle.condition(rule.assertion) == V::F) return false;
      }
      for (const ConditionAssignment& a : scenario) {
        if (!model.conditions.contains(a.condition)) continue;
        if (oracle.condition(a.condition) != (a.value ? V::T : V::F)) return false;
      }
      return true;
    }
    for (const std::string& v : candidates.at(names[i])) {
      oracle.value[names[i]] = v;
      if (choose(i + 1)) return true;
    }
    oracle.value.erase(names[i]);
    return false;
  };
  return choose(0);
}

TEST(ConditionSatisfiabilityRandom, NeverRefutesASatisfiableScenario) {
  int refuted = 0, checked = 0;
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    Generator g(seed);
    const int n = 1 + g.pick(5);
    std::vector<std::pair<std::string, Expr>> conds;
    for (int i = 0; i < n; ++i) conds.emplace_back("C" + std::to_string(i), g.expr(3, n));
    ParameterDecls params;
    for (int p = 0; p < 3; ++p) {
      if (g.pick(3) == 0) params["P" + std::to_string(p)].allowed_values = std::vector<std::string>{"a", "b"};
      else params["P" + std::to_string(p)];
    }
    MappingTable maps;
    maps["M"]["a"]["k"] = JsonData("b");
    maps["M"]["b"]["k"] = JsonData("c");
    ConditionModel model = ConditionModel::from_conditions(std::move(conds), params, {}, maps, nullptr);
    if (g.pick(3) == 0) {
      // A template rule: when its condition holds, its assertion must hold.
      model.add_conditions({{"__rule_cond_R", g.expr(2, n)}, {"__rule_assert_R_0", g.expr(2, n)}});
      model.rule_assertions.push_back({"__rule_cond_R", "__rule_assert_R_0"});
    }
    if (g.pick(4) == 0) {
      // A rule without RuleCondition: its assertion always holds.
      model.add_conditions({{"__rule_assert_U_0", g.expr(2, n)}});
      model.rule_assertions.push_back({"", "__rule_assert_U_0"});
    }
    std::vector<ConditionAssignment> scenario;
    for (int k = 1 + g.pick(3); k > 0; --k) scenario.push_back({"C" + std::to_string(g.pick(n + 1)), g.pick(2) == 0});
    const Satisfiability answer = model.check_satisfiability(scenario);
    ASSERT_NE(answer, Satisfiability::Undecided) << "seed " << seed;
    if (answer == Satisfiability::Unsatisfiable) {
      ++refuted;
      EXPECT_FALSE(brute_force_satisfiable(model, scenario)) << "seed " << seed << ": " << render_scenario(scenario);
    }
    ++checked;
  }
  // The generator makes both kinds of answer.
  EXPECT_GT(refuted, 100);
  EXPECT_LT(refuted, checked);
}

}  // namespace
}  // namespace stackvet::template_model::conditions
