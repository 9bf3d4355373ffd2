// Reading condition expressions from the template arena, building the
// ConditionModel from the Conditions section and registering the Rules
// section's conditions.
//
//   ConditionModel model = ConditionModel::build(arena, conditions_ref, params,
//                                                 overrides, mappings, budgets);
//   ConditionExpr inline_expr = expr_from_ir(arena, if_condition_ref, params);
#pragma once

#include <string>
#include <vector>

#include "template-model/src/conditions/model.h"
#include "template-model/src/reader/ir.h"

namespace stackvet::template_model::conditions {

// The expression at `ref`: intrinsic And / Or / Not / Equals calls, condition
// references ({"Condition": name}), and single-key long-form objects that
// reached the arena unconverted. Anything else, and anything nested deeper
// than kMaxConditionDepth, is Invalid.
ConditionExpr expr_from_ir(const ir::IrArena& arena, ir::NodeRef ref, const ParameterDecls& parameters);

// The operand at `ref`: literals (strings, booleans, integers), Refs to
// pseudo parameters ("AWS::...") and declared parameters, Fn::FindInMap;
// anything else is Other.
ConditionOperand operand_from_ir(const ir::IrArena& arena, ir::NodeRef ref, const ParameterDecls& parameters);

// What the condition model needs of one rule of the Rules section: its name,
// the node of its RuleCondition (NULL_REF when absent) and the node of each
// Assert in assertion order (NULL_REF for an entry without one).
struct RuleConditionNodes {
  std::string name;
  ir::NodeRef condition = ir::NULL_REF;
  std::vector<ir::NodeRef> assertions;
};

// Adds "__rule_cond_{rule}" and "__rule_assert_{rule}_{i}" conditions, links
// each rule condition to its assertions (the assertions of a rule without
// one hold always), recomputes groups and implications
// and forgets the parameter candidates.
void register_rule_conditions(ConditionModel& model, const ir::IrArena& arena,
                              const std::vector<RuleConditionNodes>& rules);

}  // namespace stackvet::template_model::conditions
