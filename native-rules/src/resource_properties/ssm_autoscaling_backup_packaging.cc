// SSM document content, Auto Scaling group sizes, backup rule lifecycles and
// properties that only work after the template has been packaged.
#include <algorithm>

#include <fmt/format.h>

#include "native-rules/src/resource_properties/checks.h"
#include "native-rules/src/resource_properties/helpers.h"
#include "template-model/src/values/coerce.h"
#include "template-model/src/values/format.h"

namespace stackvet::native_rules::resource_properties::detail {

void check_ssm_document_content(const Frame& f) {
  for (const std::string& id : f.of_type("AWS::SSM::Document")) {
    std::optional<JsonData> content = f.json(id, "Properties.Content");
    if (!content || !content->is_object() || content->get("schemaVersion") != nullptr) continue;
    f.add("E3051", "SSM Document Content must include 'schemaVersion'", id, "Properties.Content");
  }
}

void check_auto_scaling_sizes(const Frame& f) {
  for (const std::string& id : f.of_type("AWS::AutoScaling::AutoScalingGroup")) {
    std::optional<JsonData> min_value = f.json(id, "Properties.MinSize");
    std::optional<JsonData> max_value = f.json(id, "Properties.MaxSize");
    if (!min_value || !max_value) continue;
    std::optional<std::int64_t> min = template_model::coerce::to_integer(*min_value);
    std::optional<std::int64_t> max = template_model::coerce::to_integer(*max_value);
    if (!min || !max || *min <= *max) continue;
    f.add("E3706", fmt::format("{} is less than the minimum of {}", template_model::format::render_value(*max_value), *min),
          id, "Properties.MaxSize");
  }
}

void check_backup_lifecycle(const Frame& f) {
  for (const std::string& id : f.of_type("AWS::Backup::BackupPlan")) {
    std::optional<JsonData> rules = f.json(id, "Properties.BackupPlan.BackupPlanRule");
    if (!rules || !rules->is_array()) continue;
    for (const JsonData& rule : rules->as_array()) {
      const JsonData* lifecycle = member(rule, "Lifecycle");
      if (lifecycle == nullptr) continue;
      const JsonData* cold_value = member(*lifecycle, "MoveToColdStorageAfterDays");
      const JsonData* delete_value = member(*lifecycle, "DeleteAfterDays");
      if (cold_value == nullptr || delete_value == nullptr) continue;
      const std::optional<std::int64_t> cold = signed_integer(*cold_value);
      const std::optional<std::int64_t> expire = signed_integer(*delete_value);
      if (!cold.has_value() || !expire.has_value() || cold.value() < expire.value()) continue;
      f.add("E3504",
            fmt::format("MoveToColdStorageAfterDays ({}) must be less than DeleteAfterDays ({})", cold.value(),
                        expire.value()),
            id, "Properties.BackupPlanRule");
    }
  }
}

void check_package_properties(const Frame& f) {
  const auto& transforms = f.model.transforms;
  if (std::find(transforms.begin(), transforms.end(), "AWS::Serverless-2016-10-31") != transforms.end()) return;
  for (const PropertyPathPattern& entry : f.tables.rule_tables.package_property_paths) {
    const std::string path = join_path_segments(entry.segments);
    for (const std::string& id : f.of_type(entry.resource_type)) {
      if (f.queries.is_from_intrinsic(id, path)) continue;
      std::optional<JsonData> value = f.json(id, path);
      if (!value || !value->is_string()) continue;
      const std::string& text = value->as_string();
      if (text.starts_with("s3://") || text.starts_with("https://")) continue;
      f.add("W3002", "This code may only work with 'package' cli command", id, path);
    }
  }
}

}  // namespace stackvet::native_rules::resource_properties::detail
