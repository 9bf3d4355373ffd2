// Helpers shared by the template reader tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template-model/src/reader/json.h"
#include "template-model/src/reader/parse.h"

namespace stackvet::template_model::reader_test {

inline parser::ParsedTemplate read_json(const std::string& text) {
  auto r = parser::json::read_template(text);
  if (!r.ok()) {
    ADD_FAILURE() << text << ": " << r.error().display();
    return parser::ParsedTemplate{};
  }
  return std::move(r).value();
}

// "RULE|message|path" per finding, path as recorded (dotted or slash).
inline std::vector<std::string> findings(const parser::ParsedTemplate& t) {
  std::vector<std::string> out;
  for (const auto& d : t.diagnostics) {
    std::string path = d.logical_id ? *d.logical_id + "." + d.path.value_or("") : d.path.value_or("");
    out.push_back(d.rule_id + "|" + d.message + "|" + path);
  }
  return out;
}

inline std::string span_text(const SourceSpan& s) {
  if (s.is_unset()) return "unset";
  return std::to_string(s.start_line) + ":" + std::to_string(s.start_column) + "-" + std::to_string(s.end_line) +
         ":" + std::to_string(s.end_column);
}

}  // namespace stackvet::template_model::reader_test
