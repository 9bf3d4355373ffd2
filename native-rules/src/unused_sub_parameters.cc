// Slot 4: keys of an Fn::Sub variable map that its template string does not
// use (W1019), as the model build recorded them.
#include <fmt/format.h>

#include "native-rules/src/intrinsic_arguments.h"
#include "native-rules/src/rule_input.h"
#include "validation-engine/src/engine/finding_constructors.h"

namespace stackvet::native_rules {

std::vector<Finding> check_unused_sub_parameters(const NativeRuleContext& context) {
  std::vector<Finding> findings;
  const template_model::JsonObject* resources = input::object_at(context.input, "resources");
  if (resources == nullptr) return findings;
  for (const auto& member : *resources) {
    for (const auto& item : input::array_items(member.value, "unusedSubKeys")) {
      findings.push_back(validation_engine::engine::make_resource_diagnostic(
          "W1019", fmt::format("Parameter '{}' not used in Fn::Sub template string", input::text(item, "variable")),
          *context.model, member.key, input::text(item, "path"),
          "Remove the unused key from the Fn::Sub variable map or reference it in the template string"));
    }
  }
  return findings;
}

}  // namespace stackvet::native_rules
