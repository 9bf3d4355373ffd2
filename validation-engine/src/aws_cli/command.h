// The records of one AWS CLI command validation: what the caller asks
// (AwsCliCommandContext) and what comes back (AwsCliCommandValidation).
// Field orders are part of the wire format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/src/output.h"
#include "validation-engine/src/aws_cli/value.h"

namespace stackvet::validation_engine::aws_cli {

// The AWS service, operation and input values needed to model one command as
// CloudFormation resource state.
struct AwsCliCommandContext {
  std::string service_name;
  std::string operation_name;
  AwsCliMap parameters;
  std::optional<std::string> service_prefix{};
  std::optional<std::string> http_method{};
  std::optional<bool> is_read_only{};
  friend bool operator==(const AwsCliCommandContext&, const AwsCliCommandContext&) = default;
};

// Closed classification of an AWS API operation.
enum class AwsCliOperationKind : std::uint8_t {
  ReadOnly = 0,
  CloudFormationCreate,
  CloudFormationUpdate,
  CloudFormationDelete,
  DataPlaneMutation,
  UnmappedMutation,
};

// Whether a request reached template validation or was conservatively skipped.
enum class AwsCliCommandValidationStatus : std::uint8_t { Validated = 0, Skipped };

// Provenance of the template validated for a command.
enum class AwsCliTemplateSource : std::uint8_t {
  TemplateBody = 0,
  CloudControlDesiredState,
  SynthesizedCreate,
  SynthesizedUpdate,
};

// The result of one command validation. The report is projected at the
// Standard detail level with the Warn severity floor.
struct AwsCliCommandValidation {
  AwsCliOperationKind operation_kind = AwsCliOperationKind::ReadOnly;
  AwsCliCommandValidationStatus status = AwsCliCommandValidationStatus::Skipped;
  std::optional<AwsCliTemplateSource> template_source{};
  std::vector<std::string> resource_types{};
  std::string reason{};
  std::optional<diagnostics::output::ValidationReport> report{};
  // The exact template bytes validated; absent when skipped.
  std::optional<std::string> template_bytes{};
  friend bool operator==(const AwsCliCommandValidation&, const AwsCliCommandValidation&) = default;
};

}  // namespace stackvet::validation_engine::aws_cli
