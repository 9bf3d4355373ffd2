// Analysis budgets: the deterministic work limits of the template analysis and
// the interface through which an analysis reports that one ran out.
//
// BudgetKind and its limits are shared by the whole template model. Analyses
// record into a BudgetRecorder, so they run (and are tested) without a
// semantic model; ExhaustedBudgets is the model's shared set.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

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

// The set of budgets that ran out while one template was analysed: each kind
// held once, listed in kind order. Shared (by shared_ptr) between the
// semantic model and every analysis of that template.
class ExhaustedBudgets final : public BudgetRecorder {
 public:
  void record(BudgetKind kind) override;
  bool contains(BudgetKind kind) const;
  // A copy of the recorded kinds in ascending kind order.
  std::vector<BudgetKind> kinds() const;
  // True when a kind other than requiredPropertyCombinations is recorded.
  bool analysis_incomplete() const;

 private:
  mutable std::mutex mu_;
  std::uint32_t bits_ = 0;
};

}  // namespace stackvet::template_model
