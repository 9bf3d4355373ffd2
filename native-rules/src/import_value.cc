// Slot 3: Fn::ImportValue around a Ref to AWS::StackName (E1016), in resource
// properties and in outputs, and Fn::GetAZs with an unknown region (E1015).
#include <fmt/format.h>

#include "native-rules/src/intrinsic_arguments.h"
#include "native-rules/src/rule_input.h"
#include "template-model/src/model/model.h"
#include "template-model/src/values/aws.h"
#include "validation-engine/src/engine/finding_constructors.h"

namespace stackvet::native_rules {

namespace {

using template_model::JsonData;
using template_model::JsonObject;
using template_model::model::SemanticModel;
using validation_engine::engine::make_resource_diagnostic;

constexpr std::string_view kImportValueMessage = "Fn::ImportValue cannot use Ref to 'AWS::StackName'";

bool imports_stack_name(std::string_view kind, std::string_view target, std::string_view source_path) {
  return kind == "Ref" && target == "AWS::StackName" && source_path.find("Fn::ImportValue") != std::string_view::npos;
}

void check_resource_imports(const SemanticModel& model, std::string_view id, const JsonData& resource,
                            std::vector<Finding>& findings) {
  for (const JsonData& ref : input::array_items(resource, "outgoingRefs")) {
    const std::string_view path = input::text(ref, "sourcePath");
    if (imports_stack_name(input::text(ref, "kind"), input::text(ref, "target"), path))
      findings.push_back(make_resource_diagnostic("E1016", kImportValueMessage, model, id, path));
  }
}

// The document's edges rather than the reference graph: references to
// pseudo parameters are no graph edges, and the document lists those that
// Fn::ImportValue holds. A finding in an output names no resource; its path
// ("Outputs/O/Value...") names the output.
void check_output_imports(const SemanticModel& model, const JsonData& input, std::vector<Finding>& findings) {
  for (const JsonData& edge : input::array_items(input, "edges")) {
    if (!input::text(edge, "source").starts_with("__output__")) continue;
    const std::string_view path = input::text(edge, "sourcePath");
    if (imports_stack_name(input::text(edge, "kind"), input::text(edge, "target"), path))
      findings.push_back(make_resource_diagnostic("E1016", kImportValueMessage, model, "", path));
  }
}

}  // namespace

void check_get_azs(std::vector<Finding>& findings, const SemanticModel& model, std::string_view logical_id,
                   const JsonData& value) {
  // Depth first in document order, with an explicit stack.
  std::vector<const JsonData*> stack{&value};
  while (!stack.empty()) {
    const JsonData* v = stack.back();
    stack.pop_back();
    if (const template_model::JsonArray* items = v->if_array()) {
      for (auto it = items->rbegin(); it != items->rend(); ++it) stack.push_back(&*it);
    } else if (const JsonObject* object = v->if_object()) {
      const std::string* region = input::string_at(*v, "Fn::GetAZs");
      if (region != nullptr && !region->empty() && !template_model::aws::is_valid_region(*region))
        findings.push_back(make_resource_diagnostic(
            "E1015", fmt::format("Fn::GetAZs parameter '{}' is not a valid region", *region), model, logical_id, ""));
      for (auto it = object->members().rbegin(); it != object->members().rend(); ++it) stack.push_back(&it->value);
    }
  }
}

std::vector<Finding> check_import_value(const NativeRuleContext& context) {
  std::vector<Finding> findings;
  const JsonObject* resources = input::object_at(context.input, "resources");
  if (resources == nullptr) return findings;
  const SemanticModel& model = *context.model;
  for (const auto& member : *resources) {
    check_resource_imports(model, member.key, member.value, findings);
    if (const JsonObject* properties = input::object_at(member.value, "properties")) {
      for (const auto& property : *properties) check_get_azs(findings, model, member.key, property.value);
    }
  }
  check_output_imports(model, context.input, findings);
  return findings;
}

}  // namespace stackvet::native_rules
