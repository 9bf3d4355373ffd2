// SchemaValidator: the object through which the rest of the library uses
// schema validation. Built once from the caller's additional schemas, then
// read-only (apart from one lazily filled metadata cell) and shared.
//
//   auto built = SchemaValidator::create(SchemaValidatorConfig{});
//   if (!built.ok()) return built.error().display();
//   std::shared_ptr<const SchemaValidator> validator = std::move(built).value();
//   SchemaValidationResult result = validator->validate(model, region);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/src/diagnostic.h"
#include "diagnostics/src/metrics.h"
#include "rules/src/registry.h"
#include "schema-validator/src/overlay/errors.h"
#include "schema-validator/src/overlay/overlay.h"
#include "schema-validator/src/sources/additional_schema_source.h"
#include "schema-validator/src/store/getatt_metadata.h"
#include "schema-validator/src/store/schema_store.h"
#include "support/src/result.h"
#include "template-model/src/values/pattern.h"

namespace stackvet::template_model::model {
class SemanticModel;
}

namespace stackvet::schema_validator {

using diagnostics::diagnostic::Finding;
using diagnostics::metrics::PhaseMetric;
using overlay::SchemaValidatorError;

// The caller's additional resource-provider schemas (exported record).
struct SchemaValidatorConfig {
  std::vector<data_source::AdditionalSchemaSource> additional_schemas;
};

struct SchemaValidationResult {
  std::vector<Finding> findings;  // in the order the checks produced them
  PhaseMetric metric;             // reported as schema_validate
};

// JSON type kinds of a property, ordered by value.
enum class JsonKind : std::uint8_t { Any = 0, Array, Object, Boolean, Integer, Number, String };

// The rule identifiers schema validation reports, in listing order.
extern const std::vector<std::string_view> SCHEMA_RULE_IDS;

using FormatPatterns = std::map<std::string, template_model::pattern::PatternRef, std::less<>>;
// Process-wide, built on first use; rows whose pattern does not compile are left out.
const FormatPatterns& identifier_format_patterns();
const FormatPatterns& value_format_patterns();

class SchemaValidator {
 public:
  static Result<std::shared_ptr<const SchemaValidator>, SchemaValidatorError> create(
      SchemaValidatorConfig config);

  SchemaValidator(const SchemaValidator&) = delete;
  SchemaValidator& operator=(const SchemaValidator&) = delete;

  // Checks every resource of the model against its schema. Never fails.
  SchemaValidationResult validate(const std::shared_ptr<const template_model::model::SemanticModel>& model,
                                  std::optional<std::string_view> region) const;
  // Fills the violation context of schema findings (Detailed level only).
  void attach_violation_context(std::vector<Finding>& findings,
                                const std::shared_ptr<const template_model::model::SemanticModel>& model) const;

  std::vector<rules::registry::RuleInfo> list_rules() const;
  bool has_schema(std::string_view type_name) const;
  Result<std::shared_ptr<const store::SchemaMetadataTable>, store::SchemaMetadataLoadError> schema_metadata() const;
  // Property name -> the JSON kinds its schema accepts; nothing for an unknown type.
  std::optional<std::map<std::string, std::set<JsonKind>>> property_json_types(std::string_view type_name) const;

  const store::SchemaStore& store() const { return store_; }
  const overlay::OverlayIndexes& overlay_indexes() const { return overlay_indexes_; }
  const PhaseMetric& schema_init() const { return schema_init_; }

 private:
  SchemaValidator(store::SchemaStore store, overlay::OverlayIndexes indexes, PhaseMetric init);

  store::SchemaStore store_;
  overlay::OverlayIndexes overlay_indexes_;
  PhaseMetric schema_init_;
  mutable std::mutex metadata_mutex_;
  mutable std::shared_ptr<const store::SchemaMetadataTable> schema_metadata_;
};

}  // namespace stackvet::schema_validator
