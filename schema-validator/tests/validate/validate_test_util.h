// Fixtures of the schema validation tests: models from template text,
// catalogs with caller schemas or replaced side documents, and compact
// views of findings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "schema-validator/src/store/schema_store.h"
#include "schema-validator/src/validate/context.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"

namespace stackvet::schema_validator::validate::testing {

std::shared_ptr<const SemanticModel> build_model(std::string_view text);

// A catalog with the caller schemas applied (type name, JSON text), in order.
struct CallerSchema {
  std::string type_name;
  std::string json;
};
store::SchemaStore catalog(const std::vector<CallerSchema>& schemas = {});

// A catalog over the embedded documents with some side documents replaced.
struct SideDocuments {
  std::optional<std::string> lambda_runtimes;
  std::optional<std::string> resource_lifecycle;
  std::optional<std::string> extensions;
  std::optional<std::string> region_resource_types;
  std::optional<std::string> region_enums;
};
store::SchemaStore catalog_with(const SideDocuments& documents, const std::vector<CallerSchema>& schemas = {});

// One model with its queries and a check context over a catalog.
class Harness {
 public:
  Harness(const store::SchemaStore& store, std::string_view template_text,
          std::optional<std::string_view> region = std::nullopt);
  const CheckContext& cx() const { return *cx_; }
  const std::shared_ptr<const SemanticModel>& model() const { return model_; }

 private:
  std::shared_ptr<const SemanticModel> model_;
  std::unique_ptr<ModelQueries> queries_;
  std::unique_ptr<CheckContext> cx_;
};

// "RULE path: message [C=true, D=false]" per finding, the path "-" when absent.
std::string describe(const Finding& f);
std::vector<std::string> describe_all(const Findings& findings);
// The findings of one rule, described.
std::vector<std::string> of_rule(const Findings& findings, std::string_view rule_id);

// Whole validation of a template against a catalog.
Findings validate_template(const store::SchemaStore& store, std::string_view template_text,
                           std::optional<std::string_view> region = std::nullopt);

// The budget kinds recorded on the model, by name.
std::vector<std::string> budget_names(const SemanticModel& model);

}  // namespace stackvet::schema_validator::validate::testing
