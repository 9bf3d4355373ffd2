#include "template-model/src/reader/branch_objects.h"

#include "fmt/format.h"

namespace stackvet::template_model::ir {
namespace {

std::string_view branch_description(const IrValue& value) {
  if (const Intrinsic* call = value.if_intrinsic()) return call->name();
  return value.kind_description();
}

}  // namespace

void check_branch_objects(const IrArena& arena, const MayHoldFn& may_hold, NodeRef node,
                          std::vector<ConditionAssumption>& assumptions,
                          std::vector<diagnostic::ModelDiagnostic>& diagnostics) {
  if (!may_hold(assumptions)) return;
  const IrNode& n = arena.node(node);
  if (n.value.kind() == IrValue::Kind::Object) return;
  if (const Intrinsic* call = n.value.if_intrinsic()) {
    if (const auto* i = call->as<Intrinsic::If>()) {
      check_branch_objects_in(arena, may_hold, i->condition, i->if_true, i->if_false, assumptions, diagnostics);
      return;
    }
    if (const auto* i = call->as<Intrinsic::IfExpr>()) {
      NodeRef if_false = i->if_false;
      check_branch_objects(arena, may_hold, i->if_true, assumptions, diagnostics);
      check_branch_objects(arena, may_hold, if_false, assumptions, diagnostics);
      return;
    }
  }
  diagnostics.push_back(diagnostic::ModelDiagnostic::make(
      "F1101",
      fmt::format("{} branch in {} must be an object, got {}", "Fn::If", "CreationPolicy",
                  branch_description(n.value)),
      n.span, n.path));
}

void check_branch_objects_in(const IrArena& arena, const MayHoldFn& may_hold, std::string_view condition,
                             NodeRef true_branch, NodeRef false_branch, std::vector<ConditionAssumption>& assumptions,
                             std::vector<diagnostic::ModelDiagnostic>& diagnostics) {
  std::string name(condition);
  assumptions.push_back(ConditionAssumption{name, true});
  check_branch_objects(arena, may_hold, true_branch, assumptions, diagnostics);
  assumptions.pop_back();
  assumptions.push_back(ConditionAssumption{std::move(name), false});
  check_branch_objects(arena, may_hold, false_branch, assumptions, diagnostics);
  assumptions.pop_back();
}

void check_creation_policy_branches(const IrArena& arena, NodeRef resources, const MayHoldFn& may_hold,
                                    std::vector<diagnostic::ModelDiagnostic>& diagnostics) {
  const IrMembers* members = arena.value(resources).if_object();
  if (members == nullptr) return;
  for (const IrMember& resource : *members) {
    const IrValue& body = arena.value(resource.node);
    const IrMember* policy = body.member("CreationPolicy");
    if (policy == nullptr) continue;
    const Intrinsic* call = arena.value(policy->node).if_intrinsic();
    if (call == nullptr) continue;
    const auto* named = call->as<Intrinsic::If>();
    const auto* inline_if = call->as<Intrinsic::IfExpr>();
    if (named == nullptr && inline_if == nullptr) continue;
    std::vector<ConditionAssumption> assumptions;
    if (const IrMember* condition = body.member("Condition")) {
      if (std::optional<std::string_view> name = arena.string_at(condition->node)) {
        assumptions.push_back(ConditionAssumption{std::string(*name), true});
      }
    }
    if (!may_hold(assumptions)) continue;
    if (named != nullptr) {
      check_branch_objects_in(arena, may_hold, named->condition, named->if_true, named->if_false, assumptions,
                              diagnostics);
    } else {
      check_branch_objects(arena, may_hold, inline_if->if_true, assumptions, diagnostics);
      check_branch_objects(arena, may_hold, inline_if->if_false, assumptions, diagnostics);
    }
  }
}

}  // namespace stackvet::template_model::ir
