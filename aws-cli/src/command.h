// The internal records of one AWS CLI command validation (the classification
// and the outcome of a route) and the conversions of request values. The
// exported request and result records (AwsCliCommandContext,
// AwsCliCommandValidation and their enumerations) are in
// validation-engine/src/aws_cli/command.h.
//
//   AwsCliCommandContext ctx{.service_name = "s3", .operation_name = "CreateBucket"};
//   ctx.parameters["Bucket"] = AwsCliValue{std::string("my-bucket")};
//
// Request values are AwsCliValue trees (validation-engine/src/aws_cli/value.h).
// Their nesting is bounded by kMaxValueDepth, and what a request holds in all
// by kMaxRequestValues and kMaxRequestBytes: validate_request refuses a
// deeper or larger request before anything else walks it. The documentation
// texts of the exported records are in interface_docs.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "template-model/src/json/data.h"
#include "validation-engine/src/aws_cli/command.h"
#include "validation-engine/src/aws_cli/value.h"

namespace stackvet::validation_engine::aws_cli {

// Deepest nesting of request values accepted (a scalar has depth 1), the
// same bound as the record reader of the exported interface.
inline constexpr std::size_t kMaxValueDepth = 128;

// What one request may hold in all: values (every scalar, list and object,
// and every parameter and object member name, counts one) and bytes (of
// texts, byte strings and names). The byte bound is well above the template
// size limit, so a request that makes too large a template is still
// validated, and reported as too large.
inline constexpr std::size_t kMaxRequestValues = 100000;
inline constexpr std::size_t kMaxRequestBytes = std::size_t{32} << 20;

struct RequestSize {
  std::size_t values = 0;
  std::size_t bytes = 0;
};

std::string_view operation_kind_name(AwsCliOperationKind kind);
std::string_view template_source_name(AwsCliTemplateSource source);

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

// The size of a request's parameters, counted without recursion; the count
// stops soon after either bound is passed.
RequestSize request_size(const AwsCliMap& parameters);

// ASCII letters A-Z lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace stackvet::validation_engine::aws_cli
