// Rendering of an Fn::Sub template once per combination of the texts its
// Enum-valued variables can take.
//
//   expand_sub_string("${Env}-${!Literal}", {{{"Env", "dev"}}}, {})
//     -> {Concrete "dev-${Literal}"}
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "template-model/src/values/resolved_value.h"

namespace stackvet::template_model::transform_expansion {

// One choice per Enum-valued variable: (variable name, text).
using SubCombination = std::vector<std::pair<std::string, std::string>>;
// The call's resolved variables, in the order the template wrote them.
using SubVariables = std::vector<std::pair<std::string, resolver::ResolvedValue>>;

// Per combination, in order: substitutes "${name}" for each chosen text, then
// for each concrete variable (its string, or its compact JSON text), in the
// given order. A "${" not followed by "!" still present gives Dynamic
// "Sub:<text>"; otherwise "${!" becomes "${" and the text is Concrete.
std::vector<resolver::ResolvedValue> expand_sub_string(std::string_view template_text,
                                                       const std::vector<SubCombination>& combinations,
                                                       const SubVariables& variables);

}  // namespace stackvet::template_model::transform_expansion
