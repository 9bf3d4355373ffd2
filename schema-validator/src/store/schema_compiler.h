// Compiles a resource-provider schema (camelCase JSON Schema dialect) into the
// compiled schema model, in the form whose maps are ordered by key.
//
// The compiler is lenient and total: keywords it does not know, known keywords
// of an unexpected kind and forms it does not model are passed over. A caller
// that wants to know what was passed over hands in a DropReport.
//
//   auto compiled = schema_compiler::compile_additional_schema("Org::X::Y", json);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema-validator/src/store/compiled_schema.h"
#include "template-model/src/json/data.h"

namespace stackvet::schema_validator::store::schema_compiler {

using schema_validator::store::OrderedCompiledSchema;
using schema_validator::store::OrderedConditionSchema;
using schema_validator::store::OrderedIfThenElse;
using schema_validator::store::OrderedMaps;
using schema_validator::store::OrderedPropSchema;
using schema_validator::store::PropType;
using template_model::JsonData;

// Constructs that a compilation passed over, one line each: a JSON pointer
// into the schema and what was dropped there.
struct DropReport {
  struct Entry {
    std::string pointer;
    std::string what;
  };
  std::vector<Entry> entries;
};

// Schemas nested deeper than this compile to the empty schema below that level
// (reported). Caller schemas are refused well before it (128 levels).
inline constexpr int kMaxNesting = 256;

OrderedCompiledSchema compile_additional_schema(std::string_view type_name, const JsonData& schema,
                                                DropReport* report = nullptr);
OrderedCompiledSchema compile_schema(std::string_view type_name, const JsonData& schema,
                                     DropReport* report = nullptr);
OrderedPropSchema compile_node(const JsonData& node, DropReport* report = nullptr);
std::vector<OrderedPropSchema> compile_node_list(const JsonData& array, DropReport* report = nullptr);
std::optional<OrderedIfThenElse> compile_if_then_else(const JsonData& node, DropReport* report = nullptr);
OrderedConditionSchema compile_condition(const JsonData& condition, DropReport* report = nullptr);
PropType compile_type(const JsonData& type);

// "/properties/A/B" entries of an array as "A.B"; other entries are skipped.
std::vector<std::string> compile_pointer_list(const JsonData* value);
// Iterates the reduced pointers of an array one at a time.
class PointerIterator {
 public:
  explicit PointerIterator(const JsonData* value);
  // The next element that carries the prefix, reduced; nothing at the end.
  std::optional<std::string> strip_property_pointer();

 private:
  const template_model::JsonArray* array_ = nullptr;
  std::size_t next_ = 0;
};

std::vector<std::string> string_list(const JsonData* value);
OrderedMaps::Map<std::vector<std::string>> string_list_map(const JsonData* value);

// The fixed primary identifier of AWS::CodeBuild::Project.
std::optional<std::vector<std::string>> fallback_primary_identifier(std::string_view type_name);

}  // namespace stackvet::schema_validator::store::schema_compiler
