// Slot 5: string values that spell out a pseudo parameter literally (W1054),
// as the model build recorded them.
#include <fmt/format.h>

#include "native-rules/src/intrinsic_arguments.h"
#include "native-rules/src/rule_input.h"
#include "validation-engine/src/engine/finding_constructors.h"

namespace stackvet::native_rules {

std::vector<Finding> check_pseudo_parameter_strings(const NativeRuleContext& context) {
  std::vector<Finding> findings;
  const template_model::JsonObject* resources = input::object_at(context.input, "resources");
  if (resources == nullptr) return findings;
  for (const auto& member : *resources) {
    for (const auto& item : input::array_items(member.value, "rawPseudoParams")) {
      const std::string_view variable = input::text(item, "variable");
      findings.push_back(validation_engine::engine::make_resource_diagnostic(
          "W1054",
          fmt::format("Found a string '{}' that appears to be a pseudo parameter reference; use 'Ref: {}' instead",
                      variable, variable),
          *context.model, member.key, input::text(item, "path"),
          "Use Ref to reference pseudo parameters instead of embedding them as literal strings"));
    }
  }
  return findings;
}

}  // namespace stackvet::native_rules
