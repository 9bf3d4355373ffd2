// Fuzzes the shared JSON reader and the JSON template reader on arbitrary
// bytes. Besides crashes and sanitizer reports it checks that:
//   - a text parse_json accepts, once written back compactly, reads again to
//     an equal value (insertion order, numbers and escapes survive);
//   - the strict cursor skips exactly the values parse_json accepts;
//   - the template reader either fails with a parse error or returns a
//     template whose every node lookup and authored view works;
//   - its fast reading and its JSON-cursor reading give the same template
//     (nodes, spans, index entries, findings) or the same error.
// Seed corpus: fuzz/template-reader/corpus/json_reader/.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "template-model/src/reader/authored_template.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/json/writer.h"
#include "template-model/src/reader/json.h"

using namespace stackvet::template_model;

namespace {

std::string span_text(const SourceSpan& s) {
  return std::to_string(s.start_line) + ":" + std::to_string(s.start_column) + "-" + std::to_string(s.end_line) +
         ":" + std::to_string(s.end_column);
}

// Everything a reading produces; index entries sorted (indexes have no order).
std::vector<std::string> describe(const parser::ParsedTemplate& t) {
  std::vector<std::string> out;
  const auto& nodes = t.arena.nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i)
    out.push_back(std::string(nodes[i].path) + " " + span_text(nodes[i].span) + " " +
                  to_json(authored_template::node_to_value(t.arena, static_cast<ir::NodeRef>(i))));
  std::vector<std::string> entries;
  for (const auto& [path, span] : t.span_index) entries.push_back("span " + std::string(path) + " " + span_text(span));
  for (const auto& [path, node] : t.path_index) entries.push_back("path " + std::string(path) + " " + std::to_string(node));
  std::sort(entries.begin(), entries.end());
  out.insert(out.end(), entries.begin(), entries.end());
  for (const auto& d : t.diagnostics) out.push_back(d.rule_id + " " + d.message + " " + span_text(d.span));
  for (const std::string& k : t.top_level_keys) out.push_back("key " + k);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = json_reader::parse_json(text);
  auto skipped = json_reader::read_document(text, [](json_reader::JsonCursor& c) {
    c.skip_value();
    return 0;
  });
  if (parsed.ok() != skipped.ok()) std::abort();
  if (!parsed.ok() && !(parsed.error() == skipped.error())) std::abort();
  if (parsed.ok()) {
    std::string written = to_json(parsed.value());
    auto again = json_reader::parse_json(written);
    // Non-finite floats cannot occur: the reader rejects out-of-range numbers.
    if (!again.ok() || !(again.value() == parsed.value())) std::abort();
  }

  auto tmpl = parser::json::read_template(text);
  if (tmpl.ok()) {
    const parser::ParsedTemplate& t = tmpl.value();
    if (t.root >= t.arena.size()) std::abort();
    JsonData authored = authored_template::node_to_value(t.arena, t.root);
    (void)authored;
    for (const auto& d : t.diagnostics)
      if (d.rule_id.empty()) std::abort();
  }
  auto slow = parser::json::read_template_with_cursor(text);
  if (tmpl.ok() != slow.ok()) std::abort();
  if (tmpl.ok() && describe(tmpl.value()) != describe(slow.value())) std::abort();
  if (!tmpl.ok() && !(tmpl.error() == slow.error())) std::abort();
  return 0;
}
