// Branches of a resource's CreationPolicy: when the policy is an Fn::If,
// every branch that can be taken under the conditions in force must be an
// object (or a further Fn::If); any other branch value is reported as F1101.
//
// Whether a branch can be taken is asked of the condition analysis through
// a callback, so this check does not depend on how that analysis works:
//
//   auto may_hold = [&](std::span<const ir::ConditionAssumption> a) {
//     return model.check_satisfiability(to_assignments(a)) != Satisfiability::Unsatisfiable;
//   };
//   ir::check_creation_policy_branches(arena, resources, may_hold, findings);
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "template-model/src/reader/diagnostic.h"
#include "template-model/src/reader/ir.h"

namespace stackvet::template_model::ir {

// A condition name with the truth value a branch assumes of it.
struct ConditionAssumption {
  std::string condition;
  bool value = true;
  friend bool operator==(const ConditionAssumption&, const ConditionAssumption&) = default;
};

// False only when the assumptions provably cannot all hold together
// (Unsatisfiable); Satisfiable and Undecided both give true.
using MayHoldFn = std::function<bool(std::span<const ConditionAssumption>)>;

// Checks one branch value under the assumptions of the enclosing branches.
void check_branch_objects(const IrArena& arena, const MayHoldFn& may_hold, NodeRef node,
                          std::vector<ConditionAssumption>& assumptions,
                          std::vector<diagnostic::ModelDiagnostic>& diagnostics);

// Checks both branches of an Fn::If on a condition name: the true branch
// assuming the condition true, then the false branch assuming it false.
void check_branch_objects_in(const IrArena& arena, const MayHoldFn& may_hold, std::string_view condition,
                             NodeRef true_branch, NodeRef false_branch, std::vector<ConditionAssumption>& assumptions,
                             std::vector<diagnostic::ModelDiagnostic>& diagnostics);

// The model build's part: every resource of the Resources section whose
// CreationPolicy is an Fn::If call, starting from the resource's own
// Condition assumed true; resources whose condition cannot hold are skipped.
void check_creation_policy_branches(const IrArena& arena, NodeRef resources, const MayHoldFn& may_hold,
                                    std::vector<diagnostic::ModelDiagnostic>& diagnostics);

}  // namespace stackvet::template_model::ir
