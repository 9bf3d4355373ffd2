// Analysis budgets: the deterministic work limits of the template analysis and
// the interface through which an analysis reports that one ran out.
//
// BudgetKind and its limits are shared by the whole template model. The set of
// exhausted kinds belongs to the semantic model; analyses see it only through
// BudgetRecorder, so they can run (and be tested) without a model.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace stackvet::template_model {

enum class BudgetKind : std::uint8_t {
  ResolverDepth = 0,
  EnumExpansion,
  ScenarioCombinationsPerValue,
  ScenarioCombinationsTotal,
  ConditionParameterCombinations,
  ConditionSatIterationsPerQuery,
  ConditionSatIterationsTotal,
  SchemaScenarioAssignments,
  SchemaScenarioMergeAttempts,
  SchemaMatchDepth,
  RequiredPropertyCombinations,
  ExpressionFingerprintDepth,
};

inline constexpr std::size_t kBudgetKindCount = 12;

inline constexpr std::array<BudgetKind, kBudgetKindCount> kAllBudgetKinds = {
    BudgetKind::ResolverDepth,
    BudgetKind::EnumExpansion,
    BudgetKind::ScenarioCombinationsPerValue,
    BudgetKind::ScenarioCombinationsTotal,
    BudgetKind::ConditionParameterCombinations,
    BudgetKind::ConditionSatIterationsPerQuery,
    BudgetKind::ConditionSatIterationsTotal,
    BudgetKind::SchemaScenarioAssignments,
    BudgetKind::SchemaScenarioMergeAttempts,
    BudgetKind::SchemaMatchDepth,
    BudgetKind::RequiredPropertyCombinations,
    BudgetKind::ExpressionFingerprintDepth,
};

// The stable lower camelCase name ("conditionSatIterationsTotal").
std::string_view budget_kind_name(BudgetKind kind);
// The limit the analysis enforces.
std::uint64_t budget_kind_limit(BudgetKind kind);
// Whether running out of this budget makes the analysis incomplete (all but
// requiredPropertyCombinations).
bool budget_makes_incomplete(BudgetKind kind);

// Where an analysis records a budget that ran out. Implementations must be
// safe to call from several threads at once and keep each kind once.
class BudgetRecorder {
 public:
  virtual ~BudgetRecorder() = default;
  virtual void record(BudgetKind kind) = 0;
};

}  // namespace stackvet::template_model
