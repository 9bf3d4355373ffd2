/*
 * Chooses how a classified command becomes a template, or why it is skipped. The routes are tried
 * in a fixed order: the caller's own template, the Cloud Control desired state, then synthesis
 * from the catalog, with skips between them for commands that have no state to check. The two
 * building routes both end in synthesize_template, which writes a template with a single resource.
 * Unsuitable input gives a skip with a reason; errors are kept for a faulty catalog or adapter and
 * for failed serialization.
 */
#include "aws-cli/src/route.h"

#include <exception>

#include "aws-cli/src/classify.h"
#include "aws-cli/src/mapping.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/json/writer.h"

namespace stackvet::validation_engine::aws_cli {

namespace {

using Kind = AwsCliOperationKind;
using template_model::JsonData;
using template_model::JsonObject;

// A String or Bytes value with at least one byte, as its bytes.
std::optional<std::string_view> non_empty_bytes(const AwsCliMap& parameters, std::string_view key) {
  // The returned view points into the parameter map and is valid only while the context lives
  // unchanged. A missing key, an empty value and a value of another kind all look the same to the
  // caller.
  auto it = parameters.find(std::string(key));
  if (it == parameters.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&it->second.value)) {
    if (!text->empty()) return std::string_view(*text);
  } else if (const auto* bytes = std::get_if<AwsCliBytes>(&it->second.value)) {
    if (!bytes->bytes.empty()) return std::string_view(bytes->bytes);
  }
  return std::nullopt;
}

// Sets the bytes and their source together, since validate_request reads both for a request that
// is not skipped. mapped_properties stays unset here; only the catalog route fills it in, and that
// is what later limits the findings to mapped properties.
ModeledRequest validated(std::string template_bytes, AwsCliTemplateSource source, std::string reason,
                         std::vector<std::string> resource_types) {
  ModeledRequest out;
  out.reason = std::move(reason);
  out.resource_types = std::move(resource_types);
  out.template_bytes = std::move(template_bytes);
  out.template_source = source;
  return out;
}

}  // namespace

Result<ModeledRequest, EngineError> synthesize_catalog_request(const AwsCliCommandContext& context,
                                                               const OperationAdapter& adapter,
                                                               const PropertyTypeSummary& summary) {
  const std::string& type = adapter.cfn_type;
  auto outcome = map_request_to_properties(context.parameters, summary, adapter);
  if (!outcome.ok()) return Err{std::move(outcome).error()};
  // The request cannot be expressed as resource state, which is a skip and not a failure. The
  // resource type is kept so that the result can still name it.
  if (auto* none = std::get_if<UnrepresentableRequest>(&outcome.value())) {
    return skip(std::move(none->reason), {type});
  }
  auto& mapped = std::get<MappedProperties>(outcome.value()).properties;
  // Every parameter was either absent or ignored. A template with empty Properties would draw
  // findings about the resource instead of about the command.
  if (mapped.empty()) return skip("no request parameters map to resource properties", {type});

  std::set<std::string> names;
  JsonObject properties;
  properties.reserve(mapped.size());
  for (auto& [name, value] : mapped) {  // ascending order of names
    // The name is recorded beside the property it belongs to, so the set handed on for filtering
    // holds exactly the properties written to the template.
    names.insert(name);
    properties.append(name, std::move(value));
  }
  auto bytes = synthesize_template(type, properties);
  if (!bytes.ok()) return Err{std::move(bytes).error()};
  const bool update = adapter.phase == AdapterPhase::Update;
  ModeledRequest out = validated(std::move(bytes).value(),
                                 update ? AwsCliTemplateSource::SynthesizedUpdate : AwsCliTemplateSource::SynthesizedCreate,
                                 update ? "synthesized explicitly updated CloudFormation properties"
                                        : "synthesized one unambiguous CloudFormation resource",
                                 {type});
  out.mapped_properties = std::move(names);
  return out;
}

Result<std::string, EngineError> synthesize_template(std::string_view resource_type, const JsonObject& properties) {
  // Exceptions from building or writing the JSON become an EngineError here, so callers have only
  // the Result to inspect. The properties are copied and the caller's object stays usable.
  try {
    JsonObject resource;
    resource.append("Type", JsonData(resource_type));
    resource.append("Properties", JsonData(properties));
    JsonObject resources;
    resources.append("Resource", JsonData(std::move(resource)));
    JsonObject root;
    root.append("AWSTemplateFormatVersion", JsonData("2010-09-09"));
    root.append("Resources", JsonData(std::move(resources)));
    return template_model::to_json(JsonData(std::move(root)));
  } catch (const std::exception& e) {
    return Err{EngineError::message(std::string("failed to serialize synthesized template: ") + e.what())};
  }
}

Result<ModeledRequest, EngineError> wrap_cloud_control_desired_state(const AwsCliCommandContext& context,
                                                                     const schema_validator::SchemaValidator& validator) {
  auto type = cloud_control_type_name(context, validator);
  // The type is settled first, so that each later skip can report it.
  if (!type) return skip("DesiredState has no known CloudFormation TypeName", {});
  auto desired = non_empty_bytes(context.parameters, "DesiredState");
  // Also reached when DesiredState is present but empty, or is neither text nor bytes.
  if (!desired) return skip("DesiredState is missing", {*type});
  auto parsed = template_model::json_reader::parse_json(*desired);
  if (!parsed.ok()) return skip("DesiredState is not valid JSON", {*type});
  // Points into parsed, which must outlive the synthesis below. Arrays, numbers and other JSON
  // values give null and are skipped, because Properties has to be an object.
  const JsonObject* object = parsed.value().if_object();
  if (object == nullptr) return skip("DesiredState is not a JSON object", {*type});
  auto bytes = synthesize_template(*type, *object);
  if (!bytes.ok()) return Err{std::move(bytes).error()};
  return validated(std::move(bytes).value(), AwsCliTemplateSource::CloudControlDesiredState,
                   "wrapped exact Cloud Control desired state", {*type});
}

Result<ModeledRequest, EngineError> route_request(const AwsCliCommandContext& context,
                                                  const OperationClassification& classification,
                                                  const schema_validator::SchemaValidator& validator) {
  return route_request(context, classification, validator, operation_adapters());
}

Result<ModeledRequest, EngineError> route_request(const AwsCliCommandContext& context,
                                                  const OperationClassification& classification,
                                                  const schema_validator::SchemaValidator& validator,
                                                  const OperationCatalog& catalog) {
  const AwsCliMap& parameters = context.parameters;
  const std::string& operation = context.operation_name;

  // Comes before the read-only test, so a template operation that carries a body is validated
  // whatever its classification. The body wins when TemplateURL is given too. With neither,
  // control goes on to the routes below.
  if (is_template_operation(context) && !parameters.empty()) {
    if (auto body = non_empty_bytes(parameters, "TemplateBody")) {
      return validated(std::string(*body), AwsCliTemplateSource::TemplateBody, "using exact request TemplateBody", {});
    }
    if (parameters.contains("TemplateURL")) return skip("TemplateURL content is unavailable to the offline validator", {});
  }
  if (classification.kind == Kind::ReadOnly) return skip("read-only calls do not need validation", {});

  // The service name is compared without regard to case but operation names exactly:
  // "CloudControl" matches, while "createresource" does not.
  if (ascii_lower(context.service_name) == "cloudcontrol") {
    // A CreateResource that lacks either parameter is not skipped here; it continues to the
    // general checks below.
    if (operation == "CreateResource" && !parameters.empty() && parameters.contains("TypeName") &&
        parameters.contains("DesiredState")) {
      return wrap_cloud_control_desired_state(context, validator);
    }
    if (operation == "UpdateResource") {
      std::vector<std::string> types;
      // An unknown type does not change the outcome: the update is skipped either way, with an
      // empty type list.
      if (auto type = cloud_control_type_name(context, validator)) types.push_back(std::move(*type));
      return skip("Cloud Control UpdateResource uses PatchDocument and cannot be synthesized", std::move(types));
    }
  }

  // Relies on the declaration order of the enum: CloudFormationDelete and every kind declared
  // after it are skipped. Where a new kind is inserted therefore decides whether it can reach
  // synthesis.
  if (classification.kind >= Kind::CloudFormationDelete) {
    std::vector<std::string> types;
    if (classification.resource_type) types.push_back(*classification.resource_type);
    return skip("classification has no representable resource state", std::move(types));
  }
  if (!classification.resource_type) return skip("no adapter maps this operation to a CloudFormation resource", {});

  const std::string& type = *classification.resource_type;
  auto summary = property_type_summary(validator, type);
  if (!summary) return skip("CloudFormation resource type is unknown", {type});
  auto adapter = catalog.find(context.service_name, operation);
  // A failing lookup is an error in the catalog, whereas a null adapter only means that the
  // operation has no entry and is a skip.
  if (!adapter.ok()) return Err{EngineError::message(std::move(adapter).error())};
  if (adapter.value() == nullptr) return skip("no adapter maps this operation to a CloudFormation resource", {type});
  return synthesize_catalog_request(context, *adapter.value(), *summary);
}

}  // namespace stackvet::validation_engine::aws_cli
