// The records that belong to the exported interface itself: the per-call
// validation options, the one exported error and the stand-alone schema
// validation result. Field orders are part of the wire format.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/src/detail_level.h"
#include "diagnostics/src/metrics.h"
#include "diagnostics/src/output.h"
#include "rules/src/filter.h"
#include "rules/src/severity.h"
#include "template-model/src/model/diagnostic_model.h"
#include "template-model/src/resolver/pseudo_parameters.h"

namespace stackvet::template_model::model {
class ModelQueries;
}

namespace stackvet::bindings::hostlink {

// Options of one validate_template call; an absent field takes its default
// when converted (to_validation_options).
struct ValidateConfig {
  rules::filter::RuleFilterConfig include{};
  rules::filter::RuleFilterConfig exclude{};
  std::optional<diagnostics::detail_level::DetailLevel> detail_level{};
  std::optional<rules::severity::Severity> severity_level{};
  // A repeated name keeps its later value.
  std::map<std::string, std::string> parameter_overrides{};
  template_model::model::PseudoParameterOverrides pseudo_parameter_overrides{};
  std::optional<bool> strict{};
  std::optional<bool> disable_builtin_rules{};
  friend bool operator==(const ValidateConfig&, const ValidateConfig&) = default;
};

// The one exported error: its single variant Engine carries the message.
struct ValidationError {
  std::string msg;
  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

// What PySchemaValidator::validate returns.
struct PySchemaValidationResult {
  std::vector<diagnostics::output::Diagnostic> diagnostics;
  diagnostics::metrics::PhaseMetric metric;
  friend bool operator==(const PySchemaValidationResult&, const PySchemaValidationResult&) = default;
};

// The diagnostic model to be written as it goes: `model` without its
// reference records, which `queries` (of the model it was made from, alive
// while it is written) gives one resource or edge at a time.
struct DiagnosticModelParts {
  template_model::diagnostic_model::DiagnosticModel model;
  const template_model::model::ModelQueries* queries = nullptr;
};

}  // namespace stackvet::bindings::hostlink
