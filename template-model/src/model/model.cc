// The model's small lookups, its run-once views and the text of a parse error.
#include "template-model/src/model/model.h"

#include <mutex>

#include "fmt/format.h"
#include "template-model/src/model/queries.h"
#include "template-model/src/reader/authored_template.h"

namespace stackvet::template_model::model {

struct SemanticModel::OnceCells {
  std::once_flag authored_once;
  JsonData authored;
  std::once_flag queries_once;
  std::unique_ptr<ModelQueries> queries;
};

SemanticModel::SemanticModel() : once_(std::make_unique<OnceCells>()) {}
SemanticModel::~SemanticModel() = default;

const ResolvedResource* SemanticModel::resource(std::string_view logical_id) const {
  auto it = resources.find(absl::string_view(logical_id.data(), logical_id.size()));
  return it == resources.end() ? nullptr : &it->second;
}

const ResolvedValue* SemanticModel::resource_property(std::string_view logical_id,
                                                      std::string_view property_path) const {
  const ResolvedResource* res = resource(logical_id);
  if (res == nullptr) return nullptr;
  constexpr std::string_view kPrefix = "Properties.";
  if (property_path.size() > 10 && property_path.starts_with(kPrefix)) property_path.remove_prefix(kPrefix.size());
  auto it = res->properties.find(absl::string_view(property_path.data(), property_path.size()));
  return it == res->properties.end() ? nullptr : &it->second;
}

const conditions::CandidateMap& SemanticModel::condition_parameter_values() const {
  return condition_model.parameter_candidates();
}

const ModelQueries& SemanticModel::queries() const {
  std::call_once(once_->queries_once, [this] { once_->queries = std::make_unique<ModelQueries>(*this); });
  return *once_->queries;
}

const JsonData& SemanticModel::authored_template_json() const {
  std::call_once(once_->authored_once, [this] { once_->authored = authored_template::node_to_value(arena, root); });
  return once_->authored;
}

void SemanticModel::record_budget(BudgetKind kind) const {
  if (budget_exhaustions) budget_exhaustions->record(kind);
}

void SemanticModel::record_budget(BudgetKind kind, std::uint64_t limit) const {
  if (budget_exhaustions) budget_exhaustions->record(kind, limit);
}

std::vector<BudgetKind> SemanticModel::exhausted_budgets() const {
  return budget_exhaustions ? budget_exhaustions->kinds() : std::vector<BudgetKind>{};
}

std::uint64_t SemanticModel::budget_limit(BudgetKind kind) const {
  return budget_exhaustions ? budget_exhaustions->limit(kind) : template_model::budget_kind_limit(kind);
}

std::string format_parse_error(const parser::ParseError& error) {
  if (error.line && error.column) return fmt::format("{}:{}: {}", *error.line, *error.column, error.message);
  return error.message;
}

}  // namespace stackvet::template_model::model
