// The violation context of a finding at the Detailed level: for a fixed set
// of rule identifiers, facts read from the semantic model (the offending
// value, the property name, a lifecycle marker, named extra values).
//
//   std::optional<ViolationContext> c =
//       engine::build_violation_context("E3012", "Bucket", "Properties.BucketName", model);
#pragma once

#include <optional>
#include <string_view>

#include "diagnostics/src/diagnostic.h"
#include "template-model/src/json/data.h"

namespace stackvet::template_model::model {
class SemanticModel;
}

namespace stackvet::validation_engine::engine {

using diagnostics::diagnostic::ViolationContext;

// The value of the first feasible scenario of (logical id, path), if it has one.
std::optional<template_model::JsonData> first_scenario_value(const template_model::model::SemanticModel& model,
                                                             std::string_view logical_id, std::string_view path);
// The same, only when every feasible scenario carries an equal value.
std::optional<template_model::JsonData> agreed_scenario_value(const template_model::model::SemanticModel& model,
                                                              std::string_view logical_id, std::string_view path);

// No context without a resource logical id, for an identifier that is not
// five characters long, for a rule outside the known families, or when no
// fact was found. Never fails.
std::optional<ViolationContext> build_violation_context(std::string_view rule_id,
                                                        std::optional<std::string_view> logical_id,
                                                        std::string_view property_path,
                                                        const template_model::model::SemanticModel& model);

}  // namespace stackvet::validation_engine::engine
