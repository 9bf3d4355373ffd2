// Condition logic: can truth values hold together, does one condition imply
// another, which condition guards a resource. Undecided answers of the
// analysis count as possible and never as an implication.
#include "rego-engine/src/builtins/conditions.h"

#include "rego-engine/src/builtins/families.h"
#include "template-model/src/conditions/satisfiability.h"

namespace stackvet::rego_engine::builtins {

namespace conditions = template_model::conditions;
using conditions::ConditionAssignment;

std::vector<ConditionAssignment> read_condition_assignments(const Value& value) {
  std::vector<ConditionAssignment> out;
  if (!value.is_object()) return out;
  for (const auto& [key, truth] : value.entries()) {
    if (!key.is_string() || !truth.is_bool()) continue;
    out.push_back(ConditionAssignment{key.str(), truth.bool_value()});
  }
  return out;
}

namespace family {

BuiltinResult is_satisfiable(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  auto assignments = read_condition_assignments(args[0]);
  if (assignments.empty()) return Value::boolean(true);
  return Value::boolean(conditions::is_satisfiable(run->m().condition_model, assignments));
}

BuiltinResult condition_implies(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  if (args[0].is_null()) return Value::boolean(false);
  if (args[1].is_null()) return Value::boolean(true);
  SV_TRY_STRING(source, args[0]);
  SV_TRY_STRING(target, args[1]);
  return Value::boolean(conditions::implies(run->m().condition_model, source, target));
}

BuiltinResult conjunction_implies(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  if (args[2].is_null()) return Value::boolean(true);
  SV_TRY_STRING(target, args[2]);
  std::vector<ConditionAssignment> assignments{{std::string(target), false}};
  for (int i = 0; i < 2; ++i) {
    if (args[i].is_null()) continue;
    SV_TRY_STRING(name, args[i]);
    assignments.push_back(ConditionAssignment{std::string(name), true});
  }
  return Value::boolean(!conditions::is_satisfiable(run->m().condition_model, assignments));
}

// contexts_cover(given, alternatives): given is an Fn::If branch context
// ("A,!B"; "" for none), alternatives an array of them; whether every
// scenario in which the given truth values hold satisfies one alternative.
//
// Policies ask the same question for many references (every output of an
// Fn::ForEach alike): an answer is kept for the run with the work its
// queries charged, and used again, charging that work again, while the
// model's totals stay below their limits with it; so the totals, and the
// point where they run out, are those of asking every time.
BuiltinResult contexts_cover(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(given, args[0]);
  auto contexts = read_string_array(args[1]);
  if (!contexts.ok()) return Err{std::move(contexts.error())};
  const conditions::ConditionModel& model = run->m().condition_model;

  // Once the totals are spent every query answers at once: nothing to keep.
  auto* answers = run->memo && !model.satisfiability_spent() ? &run->memo->condition_answers : nullptr;
  std::string key;
  if (answers) {
    auto add_text = [&key](std::string_view text) {
      key += std::to_string(text.size());
      key += ':';
      key += text;
    };
    add_text(given);
    for (const std::string& context : contexts.value()) add_text(context);
    if (auto hit = answers->find(key); hit != answers->end() &&
                                      model.charge_repeated_work(hit->second.steps, hit->second.cost)) {
      return Value::boolean(hit->second.answer);
    }
  }

  std::vector<std::vector<ConditionAssignment>> alternatives;
  alternatives.reserve(contexts.value().size());
  for (const std::string& context : contexts.value()) alternatives.push_back(conditions::context_assignments(context));
  conditions::WorkTally tally;
  const bool covered = conditions::covers(model, conditions::context_assignments(given), alternatives);
  // Only an answer no budget cut short can be given again.
  if (answers && !tally.undecided && !model.satisfiability_spent() &&
      answers->size() < eval_context::RunMemo::kMaxConditionAnswers) {
    answers->insert_or_assign(std::move(key), eval_context::ConditionAnswer{covered, tally.steps, tally.cost});
  }
  return Value::boolean(covered);
}

BuiltinResult conditions_compatible(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(a, args[0]);
  SV_TRY_STRING(b, args[1]);
  auto condition_of = [&](std::string_view id) -> std::optional<std::string_view> {
    const auto* resource = run->m().resource(id);
    if (!resource || !resource->condition) return std::nullopt;
    return std::string_view(*resource->condition);
  };
  return Value::boolean(conditions::compatible_if_present(run->m().condition_model, condition_of(a), condition_of(b)));
}

BuiltinResult resource_condition(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(id, args[0]);
  const auto* resource = run->m().resource(id);
  if (!resource || !resource->condition) return Value::null();
  return Value::string(*resource->condition);
}

}  // namespace family
}  // namespace stackvet::rego_engine::builtins
