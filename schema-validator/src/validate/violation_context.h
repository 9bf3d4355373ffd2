// The violation context of schema findings at the Detailed level: the
// expected constraint, allowed values or bounds, lifecycle marker and value
// origin, looked up again in the resource's schema; plus the schema's
// documentation URL.
//
//   violation_context_for_findings(findings, store, model);
#pragma once

#include <memory>

#include "schema-validator/src/validate/context.h"

namespace stackvet::schema_validator::validate {

void violation_context_for_findings(Findings& findings, const store::SchemaStore& store,
                                    const std::shared_ptr<const SemanticModel>& model);
void violation_context_for_findings(Findings& findings, const CheckContext& cx);

}  // namespace stackvet::schema_validator::validate
