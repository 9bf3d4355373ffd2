// Test fixture of the native rules: a model built from template text, its
// rule input document, and the engine's rule tables (loaded once), ready to
// hand to a rule function as a NativeRuleContext.
//
//   Built b = build(R"(Resources: {Q: {Type: AWS::SQS::Queue}})");
//   std::vector<Finding> f = check_retention_periods(b.context());
//   EXPECT_EQ(rows(f), (Rows{{"I3013", "", "Properties", "..."}}));
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "native-rules/src/rule_context.h"
#include "native-rules/src/rule_tables.h"
#include "schema-validator/src/store/getatt_metadata.h"
#include "template-model/src/model/model.h"
#include "validation-engine/src/engine/rule_input.h"

namespace stackvet::native_rules::testing {

using native_rules::Finding;
using native_rules::NativeRuleContext;
using native_rules::RuleTables;
using template_model::JsonData;
using template_model::model::SemanticModel;

// The engine's rule tables with the built-in schema metadata installed.
inline const RuleTables& rule_tables() {
  static const RuleTables tables = [] {
    auto loaded = native_rules::load_rule_tables();
    if (!loaded.ok()) throw std::runtime_error(loaded.error().display());
    RuleTables t = std::move(loaded).value();
    auto metadata = schema_validator::store::schema_metadata();
    if (!metadata.ok()) throw std::runtime_error(metadata.error().display());
    std::shared_ptr<const schema_validator::store::SchemaMetadataDocument> doc = metadata.value();
    t.schema_metadata = std::shared_ptr<const native_rules::SchemaMetadataTable>(doc, &doc->schema_metadata);
    return t;
  }();
  return tables;
}

struct Built {
  std::shared_ptr<const SemanticModel> model;
  JsonData input;
  std::optional<std::string> region;
  const RuleTables* tables = &rule_tables();

  NativeRuleContext context() const { return NativeRuleContext{model, input, region, *tables}; }
  const SemanticModel& m() const { return *model; }
};

inline Built build(std::string_view text, std::optional<std::string> region = std::nullopt) {
  auto built = SemanticModel::build(text, {});
  if (!built.ok()) throw std::runtime_error("template does not read: " + built.error().message);
  auto input = validation_engine::engine::model_to_rule_input(*built->model);
  if (!input.ok()) throw std::runtime_error("no rule input document");
  return Built{built->model, std::move(input).value(), std::move(region)};
}

// A finding as the tests compare it: rule id, logical id, property path, message.
struct Row {
  std::string rule_id;
  std::string logical_id;
  std::string path;
  std::string message;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.rule_id << " | " << r.logical_id << " | " << r.path << " | " << r.message << "}";
  }
};
using Rows = std::vector<Row>;

inline Row row(const Finding& f) {
  std::string id;
  if (f.entity) id = f.entity->logical_id;
  return Row{f.rule_id, id, f.property_path.value_or(""), f.message};
}

inline Rows rows(const std::vector<Finding>& findings) {
  Rows out;
  for (const Finding& f : findings) out.push_back(row(f));
  return out;
}

// Only the findings of one rule.
inline Rows rows(const std::vector<Finding>& findings, std::string_view rule_id) {
  Rows out;
  for (const Finding& f : findings)
    if (f.rule_id == rule_id) out.push_back(row(f));
  return out;
}

// The findings of one rule function on a template, in the order it reports them.
inline Rows rows_of(native_rules::NativeRuleFn fn, std::string_view text,
                    std::optional<std::string> region = std::nullopt) {
  return rows(fn(build(text, std::move(region)).context()));
}

}  // namespace stackvet::native_rules::testing
