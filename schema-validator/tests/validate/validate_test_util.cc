#include "schema-validator/tests/validate/validate_test_util.h"

#include "fmt/format.h"
#include "schema-validator/src/overlay/overlay.h"
#include "schema-validator/src/validate/template_checks.h"
#include "template-model/src/json/reader.h"

namespace stackvet::schema_validator::validate::testing {

std::shared_ptr<const SemanticModel> build_model(std::string_view text) {
  auto built = SemanticModel::build(text, {});
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : template_model::model::format_parse_error(built.error()));
  if (!built.ok()) return nullptr;
  return built->model;
}

namespace {

void apply(store::SchemaStore& store, const std::vector<CallerSchema>& schemas) {
  if (schemas.empty()) return;
  std::vector<std::string> applied;
  for (const CallerSchema& s : schemas) {
    auto json = template_model::json_reader::parse_json(s.json);
    EXPECT_TRUE(json.ok()) << s.json;
    if (!json.ok()) continue;
    auto r = overlay::apply_overlay(store, s.type_name, json.value());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    applied.push_back(s.type_name);
  }
  auto finished = overlay::finish_overlays(store, applied);
  EXPECT_TRUE(finished.ok()) << (finished.ok() ? "" : finished.error().display());
}

}  // namespace

store::SchemaStore catalog(const std::vector<CallerSchema>& schemas) {
  store::SchemaStore store = store::SchemaStore::load();
  apply(store, schemas);
  return store;
}

store::SchemaStore catalog_with(const SideDocuments& documents, const std::vector<CallerSchema>& schemas) {
  store::StoreDocuments docs = store::StoreDocuments::embedded();
  if (documents.lambda_runtimes) docs.lambda_runtimes = *documents.lambda_runtimes;
  if (documents.resource_lifecycle) docs.resource_lifecycle = *documents.resource_lifecycle;
  if (documents.extensions) docs.extensions = *documents.extensions;
  if (documents.region_resource_types) docs.region_resource_types = *documents.region_resource_types;
  if (documents.region_enums) docs.region_enums = *documents.region_enums;
  docs.lasting = false;
  store::SchemaStore store = store::SchemaStore::load_from(docs);
  apply(store, schemas);
  return store;
}

Harness::Harness(const store::SchemaStore& store, std::string_view template_text,
                 std::optional<std::string_view> region)
    : model_(build_model(template_text)) {
  if (!model_) throw std::runtime_error("template did not build");
  queries_ = std::make_unique<ModelQueries>(model_);
  cx_ = std::make_unique<CheckContext>(store, *model_, *queries_, region);
}

std::string describe(const Finding& f) {
  std::string out = f.rule_id;
  out += ' ';
  out += f.property_path.value_or("-");
  out += ": ";
  out += f.message;
  if (f.condition_scenario && !f.condition_scenario->empty()) {
    out += " [";
    bool first = true;
    for (const auto& [name, value] : *f.condition_scenario) {
      if (!first) out += ", ";
      first = false;
      out += fmt::format("{}={}", name, value);
    }
    out += ']';
  }
  return out;
}

std::vector<std::string> describe_all(const Findings& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) out.push_back(describe(f));
  return out;
}

std::vector<std::string> of_rule(const Findings& findings, std::string_view rule_id) {
  std::vector<std::string> out;
  for (const Finding& f : findings) {
    if (f.rule_id == rule_id) out.push_back(describe(f));
  }
  return out;
}

Findings validate_template(const store::SchemaStore& store, std::string_view template_text,
                           std::optional<std::string_view> region) {
  auto model = build_model(template_text);
  if (!model) return {};
  return check_template(store, model, region);
}

std::vector<std::string> budget_names(const SemanticModel& model) {
  std::vector<std::string> out;
  if (!model.budget_exhaustions) return out;
  for (auto kind : model.budget_exhaustions->kinds()) out.emplace_back(template_model::budget_kind_name(kind));
  return out;
}

}  // namespace stackvet::schema_validator::validate::testing
