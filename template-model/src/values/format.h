// Message texts of template values.
//
//   render_value({'a': 1, 'b': ['x', true]})  ->  {'a': 1, 'b': ['x', true]}
//   quoted_list({"a", "b"})                   ->  ['a', 'b']
//
// Texts are single-quoted without escaping; lists are bracketed and objects
// braced with ", " between items; numbers use the library's one number text
// (1.0, 1e+16, 1e-6).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "template-model/src/json/data.h"

namespace stackvet::template_model::format {

std::string render_value(const JsonData& value);
// "[...]" around the values rendered by render_value, joined by ", ".
std::string render_list(const std::vector<JsonData>& values);
// "[...]" around the texts, each in single quotes, joined by ", ".
std::string quoted_list(const std::vector<std::string>& texts);
std::string quoted_list(const std::vector<std::string_view>& texts);

}  // namespace stackvet::template_model::format
