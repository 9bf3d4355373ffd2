#include "template-model/src/conditions/analyses.h"

#include <algorithm>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/strings/str_join.h>
#include <fmt/format.h>

namespace stackvet::template_model::conditions {

using OpKind = ConditionOperand::Kind;
using ExprKind = ConditionExpr::Kind;

namespace {

bool is_synthetic(std::string_view name) { return name.starts_with("__"); }

}  // namespace

std::vector<ConditionCycle> find_condition_cycles(const ConditionModel& model) {
  // Sorted names and, per name, its defined dependencies in byte order.
  std::vector<std::string_view> names;
  names.reserve(model.conditions.size());
  for (const auto& entry : model.conditions) names.emplace_back(entry.first);
  std::sort(names.begin(), names.end());
  absl::flat_hash_map<std::string_view, std::uint32_t> index;
  for (std::uint32_t i = 0; i < names.size(); ++i) index.emplace(names[i], i);
  std::vector<std::vector<std::uint32_t>> deps(names.size());
  std::vector<std::string_view> refs;
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    refs.clear();
    collect_condition_names(*model.conditions.find(names[i]), refs);
    for (std::string_view r : refs) {
      if (auto it = index.find(r); it != index.end()) deps[i].push_back(it->second);
    }
    std::sort(deps[i].begin(), deps[i].end());  // indexes follow byte order of names
  }

  std::vector<ConditionCycle> cycles;
  std::vector<std::uint8_t> visited(names.size(), 0);
  std::vector<std::uint8_t> on_path(names.size(), 0);
  std::vector<std::uint32_t> path;
  struct Frame {
    std::uint32_t node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  for (std::uint32_t start = 0; start < names.size(); ++start) {
    if (visited[start]) continue;
    visited[start] = on_path[start] = 1;
    path.push_back(start);
    stack.push_back(Frame{start, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == deps[f.node].size()) {
        on_path[f.node] = 0;
        path.pop_back();
        stack.pop_back();
        continue;
      }
      const std::uint32_t d = deps[f.node][f.next++];
      if (!visited[d]) {
        visited[d] = on_path[d] = 1;
        path.push_back(d);
        stack.push_back(Frame{d, 0});
      } else if (on_path[d]) {
        auto first = std::find(path.begin(), path.end(), d);
        ConditionCycle cycle;
        for (auto it = first; it != path.end(); ++it) cycle.emplace_back(names[*it]);
        cycles.push_back(std::move(cycle));
      }
    }
  }
  return cycles;
}

namespace {

// The values of a text parameter are known when it lists AllowedValues.
const std::vector<std::string>* allowed_texts(const ParameterDecls& parameters, const std::string& name) {
  auto it = parameters.find(name);
  if (it == parameters.end() || it->second.list || !it->second.allowed_values) return nullptr;
  if (it->second.allowed_values->empty()) return nullptr;
  return &*it->second.allowed_values;
}

// Whether two different parameters can never take one value: both list their
// AllowedValues and the lists share none.
bool parameters_never_equal(const ParameterDecls& parameters, const std::string& a, const std::string& b) {
  const std::vector<std::string>* left = allowed_texts(parameters, a);
  const std::vector<std::string>* right = allowed_texts(parameters, b);
  if (left == nullptr || right == nullptr) return false;
  return std::none_of(left->begin(), left->end(), [&](const std::string& v) {
    return std::find(right->begin(), right->end(), v) != right->end();
  });
}

}  // namespace

void find_constant_equals(const ConditionExpr& expr, const std::string& condition, const ParameterDecls& parameters,
                          std::vector<ConstantComparison>& out) {
  const ConditionExpr* e = &expr;
  while (e->kind == ExprKind::Not) e = &e->child();
  switch (e->kind) {
    case ExprKind::And:
    case ExprKind::Or:
      for (const ConditionExpr& c : e->children) find_constant_equals(c, condition, parameters, out);
      return;
    case ExprKind::Equals: {
      const ConditionOperand& l = e->left();
      const ConditionOperand& r = e->right();
      if (l.kind != r.kind) return;
      if (l.kind != OpKind::Literal && l.kind != OpKind::Param && l.kind != OpKind::PseudoParam) return;
      // Two parameters are given at deployment: one value may fill both,
      // unless their AllowedValues keep them apart.
      if (l.kind == OpKind::Param && l.text != r.text && !parameters_never_equal(parameters, l.text, r.text)) return;
      out.push_back(ConstantComparison{condition, l.text == r.text});
      return;
    }
    default:
      return;
  }
}

std::vector<UndefinedReference> undefined_condition_references(const ConditionModel& model) {
  std::vector<UndefinedReference> out;
  std::vector<std::string_view> refs;
  for (const auto& [name, expr] : model.conditions) {
    refs.clear();
    collect_condition_names(expr, refs);
    for (std::string_view r : refs) {
      if (!model.conditions.contains(r)) out.push_back(UndefinedReference{name, std::string(r)});
    }
  }
  std::sort(out.begin(), out.end(), [](const UndefinedReference& a, const UndefinedReference& b) {
    if (a.condition != b.condition) return a.condition < b.condition;
    return a.referenced < b.referenced;
  });
  return out;
}

std::vector<Equivalence> find_equivalent_conditions(const ConditionModel& model) {
  absl::flat_hash_map<std::string, std::vector<std::string_view>> groups;
  for (const auto& [name, expr] : model.conditions) {
    if (is_synthetic(name) || has_other_part(expr)) continue;
    groups[fingerprint(expr)].push_back(name);
  }
  std::vector<std::vector<std::string_view>> sorted;
  for (auto& [fp, names] : groups) {
    if (names.size() < 2) continue;
    std::sort(names.begin(), names.end());
    sorted.push_back(std::move(names));
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });
  std::vector<Equivalence> out;
  for (const auto& names : sorted) {
    for (std::size_t i = 1; i < names.size(); ++i) {
      out.push_back(Equivalence{std::string(names.front()), std::string(names[i])});
    }
  }
  return out;
}

namespace {

using diagnostic::ModelDiagnostic;

SourceSpan condition_span(const ir::SpanIndex& spans, std::string_view condition) {
  auto it = spans.find(fmt::format("Conditions/{}", condition));
  return it == spans.end() ? SourceSpan::unset() : it->second;
}

ModelDiagnostic located(std::string_view rule_id, std::string message, const ir::SpanIndex& spans,
                        std::string_view condition) {
  return ModelDiagnostic::make(rule_id, std::move(message), condition_span(spans, condition), "");
}

}  // namespace

std::vector<ModelDiagnostic> constant_equals_findings(const ConditionModel& model, const ir::SpanIndex& spans) {
  std::vector<ConstantComparison> constants;
  for (const auto& [name, expr] : model.conditions) find_constant_equals(expr, name, model.parameters, constants);
  std::vector<ModelDiagnostic> out;
  for (const ConstantComparison& c : constants) {
    out.push_back(ModelDiagnostic::make(
        "W8003",
        fmt::format("Fn::Equals in condition '{}' will always return {}", c.condition, c.result ? "True" : "False"),
        condition_span(spans, c.condition), fmt::format("Conditions/{}", c.condition)));
  }
  return out;
}

std::vector<ModelDiagnostic> undefined_reference_findings(const ConditionModel& model, const ir::SpanIndex& spans) {
  std::vector<ModelDiagnostic> out;
  for (const UndefinedReference& u : undefined_condition_references(model)) {
    if (is_synthetic(u.condition) || is_synthetic(u.referenced)) continue;
    out.push_back(located("E8007",
                          fmt::format("Condition '{}' references undefined condition '{}'", u.condition, u.referenced),
                          spans, u.condition));
  }
  return out;
}

std::vector<ModelDiagnostic> cycle_findings(const ConditionModel& model, const ir::SpanIndex& spans) {
  std::vector<ModelDiagnostic> out;
  for (const ConditionCycle& cycle : find_condition_cycles(model)) {
    out.push_back(located("E9106", fmt::format("Circular dependency in conditions: {}", absl::StrJoin(cycle, " -> ")),
                          spans, cycle.front()));
  }
  return out;
}

std::vector<ModelDiagnostic> equivalence_findings(const ConditionModel& model, const ir::SpanIndex& spans) {
  std::vector<ModelDiagnostic> out;
  for (const Equivalence& e : find_equivalent_conditions(model)) {
    out.push_back(located(
        "W9053", fmt::format("Condition '{}' is equivalent to condition '{}' - consider consolidating", e.other, e.first),
        spans, e.other));
  }
  return out;
}

}  // namespace stackvet::template_model::conditions
