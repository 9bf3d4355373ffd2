// Helpers shared by the template reader tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "template-model/src/json/writer.h"
#include "template-model/src/reader/authored_template.h"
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

// Everything a reading produces, one line per fact; index entries sorted
// (the indexes have no order of their own).
inline std::vector<std::string> describe_template(const parser::ParsedTemplate& t) {
  std::vector<std::string> out;
  const auto& nodes = t.arena.nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    out.push_back("node " + std::to_string(i) + " " + std::string(nodes[i].path) + " kind " +
                  std::to_string(static_cast<int>(nodes[i].value.kind())) + " " + span_text(nodes[i].span) + " " +
                  to_json(authored_template::node_to_value(t.arena, static_cast<ir::NodeRef>(i))));
  }
  for (ir::NodeRef r : {t.root, t.parameters, t.mappings, t.conditions, t.resources, t.outputs, t.rules, t.metadata,
                        t.globals})
    out.push_back("section " + std::to_string(r));
  std::vector<std::string> entries;
  for (const auto& [path, span] : t.span_index) entries.push_back("span " + std::string(path) + " " + span_text(span));
  for (const auto& [path, node] : t.path_index)
    entries.push_back("path " + std::string(path) + " " + std::to_string(node));
  std::sort(entries.begin(), entries.end());
  out.insert(out.end(), entries.begin(), entries.end());
  for (const std::string& f : findings(t)) out.push_back("finding " + f);
  for (const auto& d : t.diagnostics) out.push_back("finding span " + span_text(d.span));
  out.push_back("version " + t.format_version.value_or("-") + " description " + t.description.value_or("-"));
  for (const std::string& s : t.transforms) out.push_back("transform " + s);
  for (const std::string& s : t.top_level_keys) out.push_back("key " + s);
  return out;
}

}  // namespace stackvet::template_model::reader_test
