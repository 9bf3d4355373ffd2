#include "template-model/src/conditions/budget.h"

namespace stackvet::template_model {

namespace {

struct BudgetRow {
  std::string_view name;
  std::uint64_t limit;
};

constexpr std::array<BudgetRow, kBudgetKindCount> kRows = {{
    {"resolverDepth", 512},
    {"enumExpansion", 4096},
    {"scenarioCombinationsPerValue", 262144},
    {"scenarioCombinationsTotal", 33554432},
    {"conditionParameterCombinations", 1048576},
    {"conditionSatIterationsPerQuery", 1000000},
    {"conditionSatIterationsTotal", 100000000},
    {"schemaScenarioAssignments", 256},
    {"schemaScenarioMergeAttempts", 4096},
    {"schemaMatchDepth", 16},
    {"requiredPropertyCombinations", 256},
    {"expressionFingerprintDepth", 64},
}};

}  // namespace

std::string_view budget_kind_name(BudgetKind kind) { return kRows[static_cast<std::size_t>(kind)].name; }

std::uint64_t budget_kind_limit(BudgetKind kind) { return kRows[static_cast<std::size_t>(kind)].limit; }

bool budget_makes_incomplete(BudgetKind kind) { return kind != BudgetKind::RequiredPropertyCombinations; }

}  // namespace stackvet::template_model
