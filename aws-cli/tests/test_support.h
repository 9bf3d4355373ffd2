// Shared helpers of the AWS CLI tests: request values written compactly, a
// command context, the schema validator with the built-in schemas, and a
// catalog built from a document text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "aws-cli/src/catalog.h"
#include "aws-cli/src/command.h"
#include "schema-validator/src/validate/schema_validator.h"

namespace stackvet::validation_engine::aws_cli::testing {

inline AwsCliValue null_value() { return AwsCliValue{AwsCliNull{}}; }
inline AwsCliValue boolean(bool b) { return AwsCliValue{b}; }
inline AwsCliValue integer(std::int64_t i) { return AwsCliValue{i}; }
inline AwsCliValue unsigned_integer(std::uint64_t u) { return AwsCliValue{u}; }
inline AwsCliValue number(double x) { return AwsCliValue{x}; }
inline AwsCliValue text(std::string s) { return AwsCliValue{std::move(s)}; }
inline AwsCliValue bytes(std::string b) { return AwsCliValue{AwsCliBytes{std::move(b)}}; }
inline AwsCliValue unsupported(std::string type) { return AwsCliValue{AwsCliUnsupported{std::move(type)}}; }
inline AwsCliValue array(std::initializer_list<AwsCliValue> items) { return AwsCliValue{AwsCliArray{items}}; }
inline AwsCliValue object(std::initializer_list<std::pair<const std::string, AwsCliValue>> entries) {
  return AwsCliValue{AwsCliObject{AwsCliMap(entries)}};
}

inline AwsCliCommandContext command(std::string service, std::string operation,
                                    std::initializer_list<std::pair<const std::string, AwsCliValue>> parameters = {}) {
  AwsCliCommandContext c;
  c.service_name = std::move(service);
  c.operation_name = std::move(operation);
  c.parameters = AwsCliMap(parameters);
  return c;
}

inline const schema_validator::SchemaValidator& validator() {
  static const std::shared_ptr<const schema_validator::SchemaValidator> v = [] {
    auto built = schema_validator::SchemaValidator::create({});
    if (!built.ok()) throw std::runtime_error(built.error().display());
    return std::move(built).value();
  }();
  return *v;
}

// A catalog whose document is `text` (kept alive by the catalog's source).
inline std::unique_ptr<OperationCatalog> catalog_of(std::string text) {
  auto owned = std::make_shared<std::string>(std::move(text));
  return std::make_unique<OperationCatalog>([owned]() -> std::string_view { return *owned; });
}

}  // namespace stackvet::validation_engine::aws_cli::testing
