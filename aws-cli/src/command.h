// The records of one AWS CLI command validation: the request (service,
// operation, input values), its classification, the outcome of a route and
// the result returned to the caller.
//
//   AwsCliCommandContext ctx{.service_name = "s3", .operation_name = "CreateBucket"};
//   ctx.parameters["Bucket"] = AwsCliValue{std::string("my-bucket")};
//
// Request values are AwsCliValue trees (validation-engine/src/aws_cli/value.h).
// Their nesting is bounded by kMaxValueDepth: validate_request refuses a
// deeper request before anything walks it. The documentation texts of the
// exported records are in interface_docs.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/src/output.h"
#include "template-model/src/json/data.h"
#include "validation-engine/src/aws_cli/value.h"

namespace stackvet::validation_engine::aws_cli {

// Deepest nesting of request values accepted (a scalar has depth 1).
inline constexpr std::size_t kMaxValueDepth = 64;

// AWS service, operation, and input values needed to model one AWS CLI command
// as CloudFormation resource state (exported record).
struct AwsCliCommandContext {
  std::string service_name;    // compared after ASCII lower-casing
  std::string operation_name;  // PascalCase, compared exactly
  AwsCliMap parameters;        // input members by their API names
  std::optional<std::string> service_prefix{};
  std::optional<std::string> http_method{};
  std::optional<bool> is_read_only{};
  friend bool operator==(const AwsCliCommandContext&, const AwsCliCommandContext&) = default;
};

// Closed classification of an AWS API operation. Declaration order matters:
// route selection treats CloudFormationDelete and every later kind alike.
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

// Provenance of the template validated for an AWS CLI command.
enum class AwsCliTemplateSource : std::uint8_t {
  TemplateBody = 0,
  CloudControlDesiredState,
  SynthesizedCreate,
  SynthesizedUpdate,
};

std::string_view operation_kind_name(AwsCliOperationKind kind);
std::string_view template_source_name(AwsCliTemplateSource source);

// Canonical result of one command: the report is projected at the Standard
// detail level and gated at the Warn severity floor (exported record).
struct AwsCliCommandValidation {
  AwsCliOperationKind operation_kind = AwsCliOperationKind::ReadOnly;
  AwsCliCommandValidationStatus status = AwsCliCommandValidationStatus::Skipped;
  std::optional<AwsCliTemplateSource> template_source{};
  std::vector<std::string> resource_types;
  std::string reason;
  std::optional<diagnostics::output::ValidationReport> report{};
  // The exact template bytes validated; absent when skipped. Exported as the
  // field `template` (a reserved word in C++).
  std::optional<std::string> template_bytes{};
  friend bool operator==(const AwsCliCommandValidation&, const AwsCliCommandValidation&) = default;
};

// The kind of an operation and, when one is bound, its CloudFormation type.
struct OperationClassification {
  AwsCliOperationKind kind = AwsCliOperationKind::ReadOnly;
  std::optional<std::string> resource_type{};
  friend bool operator==(const OperationClassification&, const OperationClassification&) = default;
};

// The outcome of a route: a template to validate, or a skip (no template and
// no template source).
struct ModeledRequest {
  std::optional<std::set<std::string>> mapped_properties{};  // catalog synthesis only
  std::string reason;
  std::vector<std::string> resource_types;
  std::optional<std::string> template_bytes{};
  std::optional<AwsCliTemplateSource> template_source{};

  bool skipped() const { return !template_bytes.has_value(); }
  friend bool operator==(const ModeledRequest&, const ModeledRequest&) = default;
};

// A skipped request with its reason.
ModeledRequest skip(std::string reason, std::vector<std::string> resource_types);

// The JSON form of a request value; nothing when the value (or a part of it)
// has no JSON form: Bytes, Unsupported, a non-finite Number, or nesting
// beyond kMaxValueDepth. Object members come in ascending key order.
std::optional<template_model::JsonData> value_to_json(const AwsCliValue& value);

// The nesting depth of a value (1 for a scalar), counted without recursion
// and without looking deeper than `limit` + 1 levels.
std::size_t value_depth(const AwsCliValue& value, std::size_t limit = kMaxValueDepth);

// ASCII letters A-Z lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace stackvet::validation_engine::aws_cli
