// Structural checks of the condition definitions, run once while the semantic
// model is built (after value resolution, before the Rules-section conditions
// are registered): reference cycles, constant equality tests, references to
// undefined conditions and conditions that test the same thing. Each check
// returns plain data; the *_findings functions turn each into the findings
// the model build records.
#pragma once

#include <string>
#include <vector>

#include "template-model/src/conditions/model.h"
#include "template-model/src/reader/diagnostic.h"
#include "template-model/src/reader/ir.h"

namespace stackvet::template_model::conditions {

// Condition names in path order; the last refers back to the first.
using ConditionCycle = std::vector<std::string>;

struct ConstantComparison {
  std::string condition;
  bool result;
  friend bool operator==(const ConstantComparison&, const ConstantComparison&) = default;
};

struct UndefinedReference {
  std::string condition;   // the referring condition
  std::string referenced;  // the missing name
  friend bool operator==(const UndefinedReference&, const UndefinedReference&) = default;
};

struct Equivalence {
  std::string first;  // the smallest name of its group
  std::string other;
  friend bool operator==(const Equivalence&, const Equivalence&) = default;
};

// Depth-first over names in byte order, dependencies in byte order; each back
// reference gives one cycle. Iterative: chains of any length are fine.
std::vector<ConditionCycle> find_condition_cycles(const ConditionModel& model);

// Appends the Equals of `expr` whose result no deployment can change,
// depth-first, left to right: two literals, two pseudo parameters, one
// parameter on both sides, or two parameters whose AllowedValues share no
// value.
void find_constant_equals(const ConditionExpr& expr, const std::string& condition, const ParameterDecls& parameters,
                          std::vector<ConstantComparison>& out);

// Sorted by referring name, then referenced name; repeats kept.
std::vector<UndefinedReference> undefined_condition_references(const ConditionModel& model);

// Pairs (first, other) of conditions with equal fingerprints; synthetic
// ("__") names and conditions with Other / Invalid parts are left out.
// Groups come ordered by their first name.
std::vector<Equivalence> find_equivalent_conditions(const ConditionModel& model);

// The findings the model build records for these checks, one function per
// check so the build can interleave them with its own: each finding is
// located at the span recorded for "Conditions/{name}" (unset when none) and
// has no logical id; only W8003 also carries that slash path as its path.
// W8003: every constant comparison, conditions in model order.
std::vector<diagnostic::ModelDiagnostic> constant_equals_findings(const ConditionModel& model,
                                                                  const ir::SpanIndex& spans);
// E8007: undefined references whose two names are not synthetic ("__").
std::vector<diagnostic::ModelDiagnostic> undefined_reference_findings(const ConditionModel& model,
                                                                      const ir::SpanIndex& spans);
// E9106: one per cycle, at its first condition.
std::vector<diagnostic::ModelDiagnostic> cycle_findings(const ConditionModel& model, const ir::SpanIndex& spans);
// W9053: one per equivalence, at the other condition.
std::vector<diagnostic::ModelDiagnostic> equivalence_findings(const ConditionModel& model,
                                                              const ir::SpanIndex& spans);

}  // namespace stackvet::template_model::conditions
