// A caller's resource-provider schema and the resource type name it is
// applied under.
//
//   auto parsed = additional_schema_source::parse_additional_schema(source);
//   if (!parsed.ok()) return parsed.error();   // the message names the problem
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/src/result.h"
#include "template-model/src/json/data.h"

namespace stackvet::data_source {

struct AdditionalSchemaSource {
  std::optional<std::string> type_name;
  std::string schema;
};

namespace additional_schema_source {

struct ParsedAdditionalSchema {
  std::string type_name;  // settled: non-empty, trimmed
  template_model::JsonData schema;  // always an object
};

Result<ParsedAdditionalSchema, std::string> parse_additional_schema(const AdditionalSchemaSource& source);

// Whether the text starts or ends with Unicode white space.
bool has_outer_whitespace(std::string_view text);
// The text without leading and trailing Unicode white space.
std::string_view trim_whitespace(std::string_view text);

}  // namespace additional_schema_source
}  // namespace stackvet::data_source
