// Classification of one AWS API operation: the operation kind and, where one
// can be bound, the CloudFormation resource type.
//
// Precedence, first match wins: the eight CloudFormation template operations;
// the caller's read-only hint; a catalog adapter (its phase gives the kind);
// the verb of the operation name (read-only, then data-plane, then the
// creation, mutation and removal tables); the HTTP method for a verb in no
// table. Mutations of Cloud Control's CreateResource, UpdateResource and
// DeleteResource with a known TypeName are bound to that type.
//
//   auto c = aws_cli::classify_operation(ctx, validator);
//   if (c.ok() && c->kind == AwsCliOperationKind::ReadOnly) ...
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "aws-cli/src/catalog.h"
#include "aws-cli/src/command.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "support/src/result.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::validation_engine::aws_cli {

using engine::EngineError;

extern const std::array<std::string_view, 30> READ_ONLY_VERBS;
extern const std::array<std::string_view, 30> DATA_PLANE_VERBS;
extern const std::array<std::string_view, 26> CREATION_VERBS;
extern const std::array<std::string_view, 49> MUTATION_VERBS;
extern const std::array<std::string_view, 25> REMOVAL_VERBS;
extern const std::array<std::string_view, 4> BATCH_PREFIXES;
extern const std::array<std::string_view, 8> FALLBACK_DATA_PLANE_VERBS;
// The "cloudformation" operations that carry a template.
extern const std::array<std::string_view, 8> TEMPLATE_OPERATIONS;

// The verb of an operation name: its first word, or its second after a batch
// prefix ("BatchGetItem" -> "Get"); empty for an empty name.
std::string operation_verb(std::string_view operation_name);

// Whether the command is one of the CloudFormation template operations.
bool is_template_operation(const AwsCliCommandContext& context);

Result<OperationClassification, EngineError> classify_operation(const AwsCliCommandContext& context,
                                                                const schema_validator::SchemaValidator& validator);
// The same against a given catalog.
Result<OperationClassification, EngineError> classify_operation(const AwsCliCommandContext& context,
                                                                const schema_validator::SchemaValidator& validator,
                                                                const OperationCatalog& catalog);

// The request's "TypeName" text when the validator knows that type.
std::optional<std::string> cloud_control_type_name(const AwsCliCommandContext& context,
                                                   const schema_validator::SchemaValidator& validator);

}  // namespace stackvet::validation_engine::aws_cli
