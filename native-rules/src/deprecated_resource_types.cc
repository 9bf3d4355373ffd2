// Slot 10: resource types that are sunset or shut down (W9009).
#include <fmt/format.h>

#include "native-rules/src/ordered.h"
#include "native-rules/src/table_checks.h"
#include "template-model/src/model/model.h"
#include "validation-engine/src/engine/finding_constructors.h"

namespace stackvet::native_rules {

std::vector<Finding> check_deprecated_resource_types(const NativeRuleContext& context) {
  std::vector<Finding> findings;
  const auto& deprecated = context.rule_tables.deprecated_resource_types;
  if (deprecated.empty()) return findings;
  const auto& model = *context.model;
  for (const auto& [id, resource] : by_name(model)) {
    const std::string& type = resource->resource_type;
    if (!deprecated.contains(type)) continue;
    findings.push_back(validation_engine::engine::make_resource_diagnostic(
        "W9009", fmt::format("Resource type '{}' is deprecated - consider using a newer alternative", type), model, id,
        "", fmt::format("Replace {} with a supported alternative", type)));
  }
  return findings;
}

}  // namespace stackvet::native_rules
