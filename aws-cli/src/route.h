// Route selection: from a classified command to the template to validate, or
// to a skip with one fixed reason.
//
// Routes, first match wins: a CloudFormation template operation's own
// TemplateBody (or the TemplateURL skip); read-only commands skipped; Cloud
// Control CreateResource's DesiredState wrapped into a one-resource template
// (UpdateResource skipped); deletes and other mutations skipped; a catalogued
// create or update synthesised from its mapped parameters.
//
// Every synthesised template is compact JSON:
//   {"AWSTemplateFormatVersion":"2010-09-09",
//    "Resources":{"Resource":{"Type":"AWS::S3::Bucket","Properties":{...}}}}
#pragma once

#include <string>
#include <string_view>

#include "aws-cli/src/catalog.h"
#include "aws-cli/src/command.h"
#include "aws-cli/src/mapping.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "support/src/result.h"
#include "template-model/src/json/data.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::validation_engine::aws_cli {

using engine::EngineError;

Result<ModeledRequest, EngineError> route_request(const AwsCliCommandContext& context,
                                                  const OperationClassification& classification,
                                                  const schema_validator::SchemaValidator& validator);
// The same against a given catalog.
Result<ModeledRequest, EngineError> route_request(const AwsCliCommandContext& context,
                                                  const OperationClassification& classification,
                                                  const schema_validator::SchemaValidator& validator,
                                                  const OperationCatalog& catalog);

// The Cloud Control desired-state route (the request holds "TypeName" and
// "DesiredState").
Result<ModeledRequest, EngineError> wrap_cloud_control_desired_state(const AwsCliCommandContext& context,
                                                                     const schema_validator::SchemaValidator& validator);

// The catalog synthesis route: the request mapped through the adapter onto
// the type's properties, then synthesised (or skipped with the mapping's
// reason).
Result<ModeledRequest, EngineError> synthesize_catalog_request(const AwsCliCommandContext& context,
                                                               const OperationAdapter& adapter,
                                                               const PropertyTypeSummary& summary);

// The one-resource template of a type with the given properties, keys in the
// object's order.
Result<std::string, EngineError> synthesize_template(std::string_view resource_type,
                                                     const template_model::JsonObject& properties);

}  // namespace stackvet::validation_engine::aws_cli
