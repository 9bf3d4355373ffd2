// Slot 6: a Secrets Manager dynamic reference in a property that expects the
// secret's ARN (W1051): the reference resolves to the secret value instead.
#include <algorithm>

#include "native-rules/src/intrinsic_arguments.h"
#include "native-rules/src/resource_properties/helpers.h"
#include "native-rules/src/rule_input.h"
#include "validation-engine/src/engine/finding_constructors.h"

namespace stackvet::native_rules {

std::vector<Finding> check_secret_arn_references(const NativeRuleContext& context) {
  std::vector<Finding> findings;
  const template_model::JsonObject* resources = input::object_at(context.input, "resources");
  if (resources == nullptr) return findings;
  const auto& arn_fields = context.rule_tables.secretsmanager_arn_fields;
  for (const auto& member : *resources) {
    for (const auto& item : input::array_items(member.value, "secretsmanagerRefPaths")) {
      const std::string_view path = item.is_string() ? std::string_view(item.as_string()) : std::string_view();
      const std::vector<std::string_view> segments = resource_properties::collect_names(path, '.');
      const bool expects_arn = std::any_of(segments.begin(), segments.end(), [&](std::string_view s) {
        return std::find(arn_fields.begin(), arn_fields.end(), s) != arn_fields.end();
      });
      if (!expects_arn) continue;
      findings.push_back(validation_engine::engine::make_resource_diagnostic(
          "W1051", "Dynamic reference resolves the secret value but this property expects the secret ARN",
          *context.model, member.key, path,
          "Use the secret ARN directly or retrieve it from Fn::GetAtt instead of using a resolve reference"));
    }
  }
  return findings;
}

}  // namespace stackvet::native_rules
