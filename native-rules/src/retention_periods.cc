// Slot 9: explicit retention periods. Which types and properties are
// concerned is the retention_period_requirements table.
#include "native-rules/src/retention_periods.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "native-rules/src/ordered.h"
#include "native-rules/src/rule_input.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "validation-engine/src/engine/finding_constructors.h"

namespace stackvet::native_rules {

namespace {

using template_model::JsonData;
using template_model::model::SemanticModel;

// Aurora instances keep their data in the cluster, and read replicas take
// their retention from the source: neither needs a period of its own.
bool rds_instance_exempt(const input::MemberIndex& resources, std::string_view id) {
  const JsonData* resource = resources.find(id);
  const JsonData* properties = input::member(resource, "properties");
  if (properties == nullptr || !properties->is_object()) return true;
  const std::string* engine = input::string_at(*properties, "Engine");
  if (engine == nullptr || engine->starts_with("aurora")) return true;
  return properties->get("SourceDBInstanceIdentifier") != nullptr;
}

// Missing: not among the resource's properties, or absent in some feasible
// scenario (or in every one, when none is known).
bool retention_missing(const SemanticModel& model, std::string_view id, const std::string& name) {
  const auto* resource = model.resource(id);
  if (resource == nullptr || !resource->properties.contains(hash_key(name))) return true;
  auto scenarios = model.queries().feasible_scenarios_shared(id, fmt::format("Properties.{}", name));
  if (scenarios->empty()) return true;
  return std::any_of(scenarios->begin(), scenarios->end(), [](const auto& s) { return s.value.is_null(); });
}

}  // namespace

std::vector<Finding> check_retention_periods(const NativeRuleContext& context) {
  std::vector<Finding> findings;
  const SemanticModel& model = *context.model;
  std::optional<input::MemberIndex> resources;  // built for the first RDS instance
  for (const auto& [type, names] : by_name(context.rule_tables.retention_period_requirements)) {
    for (const std::string& id : model.queries().resources_of_type(type)) {
      if (type == "AWS::RDS::DBInstance") {
        if (!resources) resources.emplace(input::object_at(context.input, "resources"));
        if (rds_instance_exempt(*resources, id)) continue;
      }
      auto missing = std::find_if(names->begin(), names->end(),
                                  [&](const std::string& name) { return retention_missing(model, id, name); });
      if (missing == names->end()) continue;
      findings.push_back(validation_engine::engine::make_resource_diagnostic(
          "I3013",
          fmt::format("'{}' is a required property (The default retention period will delete the data after a "
                      "pre-defined time. Set an explicit values to avoid data loss on resource)",
                      *missing),
          model, id, "Properties"));
    }
  }
  return findings;
}

}  // namespace stackvet::native_rules
