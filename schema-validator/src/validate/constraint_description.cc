#include "schema-validator/src/validate/constraint_description.h"

#include <vector>

#include "fmt/format.h"
#include "template-model/src/json/writer.h"
#include "template-model/src/values/format.h"

namespace stackvet::schema_validator::validate {

std::string describe_constraint(const PropSchema& s) {
  namespace format = template_model::format;
  std::vector<std::string> parts;
  if (s.type) {
    std::string names;
    for (std::string_view t : type_names(*s.type)) {
      if (!names.empty()) names += '|';
      names.append(t);
    }
    parts.push_back(fmt::format("type '{}'", names));
  }
  if (!s.enum_values.empty()) parts.push_back(fmt::format("one of {}", format::render_list(s.enum_values)));
  if (!s.enum_case_insensitive.empty()) {
    parts.push_back(fmt::format("one of {} (case-insensitive)", format::render_list(s.enum_case_insensitive)));
  }
  if (!s.not_enum.empty()) parts.push_back(fmt::format("none of {}", format::render_list(s.not_enum)));
  if (s.const_value) parts.push_back(fmt::format("exactly {}", template_model::to_json(*s.const_value)));
  if (s.pattern) parts.push_back(fmt::format("pattern '{}'", s.pattern->view()));
  if (s.minimum) parts.push_back(fmt::format("minimum {}", number_text(*s.minimum)));
  if (s.maximum) parts.push_back(fmt::format("maximum {}", number_text(*s.maximum)));
  if (s.exclusive_minimum) parts.push_back(fmt::format("exclusiveMinimum {}", number_text(*s.exclusive_minimum)));
  if (s.exclusive_maximum) parts.push_back(fmt::format("exclusiveMaximum {}", number_text(*s.exclusive_maximum)));
  if (s.multiple_of) parts.push_back(fmt::format("multipleOf {}", number_text(*s.multiple_of)));
  if (s.min_length) parts.push_back(fmt::format("minLength {}", *s.min_length));
  if (s.max_length) parts.push_back(fmt::format("maxLength {}", *s.max_length));
  if (s.min_items) parts.push_back(fmt::format("minItems {}", *s.min_items));
  if (s.max_items) parts.push_back(fmt::format("maxItems {}", *s.max_items));
  if (s.min_properties) parts.push_back(fmt::format("minProperties {}", *s.min_properties));
  if (s.max_properties) parts.push_back(fmt::format("maxProperties {}", *s.max_properties));
  if (!s.required.empty()) {
    std::string names;
    for (const auto& n : s.required) {
      if (!names.empty()) names += ", ";
      names += fmt::format("'{}'", n.view());
    }
    parts.push_back(fmt::format("requires {}", names));
  }
  if (s.items) parts.push_back("an item schema");
  if (!s.properties.empty()) parts.push_back("nested property constraints");
  if (!s.all_of.empty() || !s.any_of.empty() || !s.one_of.empty()) parts.push_back("nested composition");
  if (!s.if_then_else.empty()) parts.push_back("a conditional constraint");
  if (parts.empty()) return "the branch schema";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

bool has_value_constraints(const PropSchema& s) {
  return s.type || !s.enum_values.empty() || !s.enum_case_insensitive.empty() || !s.not_enum.empty() ||
         s.const_value || s.pattern || s.format || s.minimum || s.maximum || s.exclusive_minimum ||
         s.exclusive_maximum || s.multiple_of || s.min_length || s.max_length || s.min_items || s.max_items ||
         s.min_properties || s.max_properties || s.unique_items.value_or(false) || s.items || !s.all_of.empty() ||
         !s.any_of.empty() || !s.one_of.empty() || !s.if_then_else.empty();
}

}  // namespace stackvet::schema_validator::validate
