// Fuzzes the shared JSON reader and the JSON template reader on arbitrary
// bytes. Besides crashes and sanitizer reports it checks that:
//   - a text parse_json accepts, once written back compactly, reads again to
//     an equal value (insertion order, numbers and escapes survive);
//   - the strict cursor skips exactly the values parse_json accepts;
//   - the template reader either fails with a parse error or returns a
//     template whose every node lookup and authored view works.
// Seed corpus: fuzz/template-reader/corpus/json_reader/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "template-model/src/authored_template.h"
#include "template-model/src/json_reader.h"
#include "template-model/src/json_writer.h"
#include "template-model/src/parser/json.h"

using namespace stackvet::template_model;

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
  return 0;
}
