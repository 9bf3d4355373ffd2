// The steps of check_template_structure that live in their own files:
// parameter declarations, mappings and outputs, unused declarations. Each
// appends its findings to the frame's list; template_structure.cc runs them
// in the function's fixed order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native-rules/src/rule_context.h"
#include "template-model/src/json/data.h"

namespace stackvet::template_model::model {
class SemanticModel;
}

namespace stackvet::native_rules::structure::detail {

using native_rules::Finding;
using native_rules::RuleTables;
using template_model::JsonData;
using template_model::model::SemanticModel;

// What every step reads, and the one list they all append to. Findings of
// these steps carry no suggested fix; a path beginning with a section name
// is a slash path and comes with an empty logical id.
struct Frame {
  const SemanticModel& model;
  const JsonData& input;
  const RuleTables& tables;
  std::vector<Finding>& findings;

  void add(std::string_view rule_id, std::string_view message, std::string_view logical_id,
           std::string_view path) const;
};

// Parameter declarations.
void check_parameter_declarations(const Frame& f);     // F2003, F2011, I2011, F2002, W2002
void check_default_in_allowed_values(const Frame& f);  // F2012
void check_number_defaults(const Frame& f);            // F0015
void check_number_allowed_values(const Frame& f);      // F0016
void check_image_id_parameters(const Frame& f);        // W2506
void check_password_parameters(const Frame& f);        // W2509
void check_default_constraints(const Frame& f);        // F2015

// Mappings and outputs.
void check_output_names(const Frame& f);          // F6004, F6011, I6011
void check_mapping_name_lengths(const Frame& f);  // F7002, I7002
void check_output_values(const Frame& f);         // F0040
void check_mapping_sizes(const Frame& f);         // F0050
void check_mapping_key_formats(const Frame& f);   // E7001
void check_output_references(const Frame& f);     // F6101
void check_export_names(const Frame& f);          // F6005

// Unused declarations.
void check_unused_parameters(const Frame& f);  // W2001
void check_unused_mappings(const Frame& f);    // W7001
void check_unused_conditions(const Frame& f);  // W8001

}  // namespace stackvet::native_rules::structure::detail
