// Slot 15: unreachable Fn::If branches. The walk keeps an explicit stack, so
// deeply nested values cannot exhaust the call stack.
#include "native-rules/src/unreachable_if_branches.h"

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "native-rules/src/ordered.h"
#include "template-model/src/conditions/satisfiability.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "validation-engine/src/engine/finding_constructors.h"

namespace stackvet::native_rules {

namespace {

using template_model::conditions::ConditionAssignment;
using template_model::model::SemanticModel;
using template_model::resolver::Conditional;
using template_model::resolver::ResolvedValue;
using Assignments = std::vector<ConditionAssignment>;

bool satisfiable(const SemanticModel& model, const Assignments& scenario) {
  return template_model::conditions::is_satisfiable(model.condition_model, scenario);
}

std::string_view truth(bool value) { return value ? "True" : "False"; }

// Why the false branch of an Fn::If on `condition` cannot be taken.
std::string false_branch_explanation(const std::string& condition, const Assignments& context) {
  std::string statuses;
  for (const ConditionAssignment& a : context) {
    if (a.condition == condition) continue;
    if (!statuses.empty()) statuses += " and ";
    statuses += fmt::format("condition '{}' is {}", a.condition, truth(a.value));
  }
  if (statuses.empty())
    return fmt::format("When setting condition '{}' to {} from current status {}", condition, "False", "True");
  return fmt::format("When setting condition '{}' to {}. Where existing status for {}", condition, "False", statuses);
}

// One step of the walk: a value to walk, or the false branch of an Fn::If
// whose true branch has been walked. The condition values it is walked
// under are shared with the other steps below the same Fn::If branch, not
// copied for every list item and map entry.
struct Task {
  const ResolvedValue* value;
  std::string path;
  std::shared_ptr<const Assignments> context;
  bool false_branch = false;  // value is then the Conditional itself
};

std::shared_ptr<const Assignments> with(const std::shared_ptr<const Assignments>& context,
                                        const std::string& condition, bool value) {
  Assignments out = *context;
  out.push_back({condition, value});
  return std::make_shared<const Assignments>(std::move(out));
}

}  // namespace

void walk_if_branches(std::vector<Finding>& findings, const SemanticModel& model, std::string_view logical_id,
                      const ResolvedValue& value, std::string_view path, const Assignments& context) {
  auto report = [&](const std::string& at, const std::string& message) {
    findings.push_back(validation_engine::engine::make_resource_diagnostic("W1028", message, model, logical_id, at));
  };
  std::vector<Task> stack;
  stack.push_back({&value, std::string(path), std::make_shared<const Assignments>(context)});
  while (!stack.empty()) {
    // Once the condition analysis is spent every question is undecided and
    // no branch can be shown unreachable: the rest of the walk finds nothing.
    if (model.condition_model.satisfiability_spent()) return;
    Task task = std::move(stack.back());
    stack.pop_back();
    const ResolvedValue& v = *task.value;
    if (task.false_branch) {
      const Conditional& c = *v.if_conditional();
      const std::string at = task.path + ".Fn::If.2";
      std::shared_ptr<const Assignments> next = with(task.context, c.condition, false);
      if (satisfiable(model, *next)) {
        stack.push_back({c.if_false.get(), at, std::move(next)});
        continue;
      }
      if (satisfiable(model, {{c.condition, false}}))
        report(at,
               fmt::format("['Fn::If', 2] is not reachable. {}", false_branch_explanation(c.condition, *task.context)));
      stack.push_back({c.if_false.get(), at, std::move(task.context)});
      continue;
    }
    if (const auto* list = v.if_list()) {
      for (std::size_t i = list->items.size(); i-- > 0;)
        stack.push_back({&list->items[i], fmt::format("{}.{}", task.path, i), task.context});
    } else if (const auto* map = v.if_map()) {
      for (auto it = map->entries.rbegin(); it != map->entries.rend(); ++it)
        stack.push_back({&it->value(), fmt::format("{}.{}", task.path, it->key), task.context});
    } else if (const Conditional* c = v.if_conditional()) {
      const std::string true_path = task.path + ".Fn::If.1";
      if (!model.queries().condition_not_excluded(c->condition)) {
        // A condition the reader made up for an inline expression: nothing to
        // say about it, but named conditions inside are still examined.
        stack.push_back({c->if_false.get(), task.path + ".Fn::If.2", task.context});
        stack.push_back({c->if_true.get(), true_path, std::move(task.context)});
        continue;
      }
      stack.push_back({&v, task.path, task.context, true});
      std::shared_ptr<const Assignments> next = with(task.context, c->condition, true);
      if (satisfiable(model, *next)) {
        stack.push_back({c->if_true.get(), true_path, std::move(next)});
        continue;
      }
      if (satisfiable(model, {{c->condition, true}}))
        report(true_path,
               fmt::format("['Fn::If', 1] is not reachable. When setting condition '{}' to True", c->condition));
      stack.push_back({c->if_true.get(), true_path, std::move(task.context)});
    }
  }
}

std::vector<Finding> check_unreachable_if_branches(const NativeRuleContext& context) {
  std::vector<Finding> findings;
  const SemanticModel& model = *context.model;
  for (const auto& [id, resource] : by_name(model)) {
    Assignments start;
    if (resource->condition) start.push_back({*resource->condition, true});
    for (const auto& [name, value] : by_name(resource->properties))
      walk_if_branches(findings, model, id, *value, fmt::format("Properties.{}", name), start);
  }
  for (const auto& [name, output] : by_name(model.outputs)) {
    Assignments start;
    if (output->condition) start.push_back({*output->condition, true});
    walk_if_branches(findings, model, "", output->value, fmt::format("Outputs/{}/Value", name), start);
  }
  return findings;
}

}  // namespace stackvet::native_rules
