#include "template-model/src/parser/json.h"

#include <algorithm>
#include <deque>

#include "absl/container/flat_hash_map.h"
#include "support/src/log.h"
#include "template-model/src/json_reader.h"
#include "template-model/src/parser/builder.h"

namespace stackvet::template_model::parser::json {

namespace {

constexpr std::string_view kLogTarget = "template_model::parser::json";

inline bool is_format_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Byte offset -> 0-based (line, column); queries mostly move forward, so the
// last answer is tried before a binary search.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  // Index of the last line start <= p.
  std::size_t line_of(std::size_t p) {
    if (starts_[hint_] <= p && (hint_ + 1 == starts_.size() || starts_[hint_ + 1] > p)) return hint_;
    if (hint_ + 1 < starts_.size() && starts_[hint_ + 1] <= p &&
        (hint_ + 2 == starts_.size() || starts_[hint_ + 2] > p))
      return ++hint_;
    auto it = std::upper_bound(starts_.begin(), starts_.end(), p);
    hint_ = static_cast<std::size_t>(it - starts_.begin()) - 1;
    return hint_;
  }
  std::uint32_t line(std::size_t p) { return static_cast<std::uint32_t>(line_of(p) + 1); }
  std::uint32_t column(std::size_t p) { return static_cast<std::uint32_t>(p - starts_[line_of(p)] + 1); }

 private:
  std::vector<std::size_t> starts_;
  std::size_t hint_ = 0;
};

std::string join_segments(const std::vector<std::string_view>& segments) {
  std::string out;
  for (std::string_view s : segments) {
    if (s.empty()) continue;
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

struct FirstOccurrence {
  SourceSpan span;
  bool reported = false;
};

std::string decode_key(std::string_view literal_with_quotes) {
  try {
    json_reader::JsonCursor cursor(literal_with_quotes, json_reader::ParseOptions{true});
    return cursor.read_string();
  } catch (const json_reader::JsonReadError&) {
    // The text was read successfully before; keep the raw form if not.
    return std::string(literal_with_quotes.substr(1, literal_with_quotes.size() - 2));
  }
}

std::size_t member_count(const ir::IrArena& arena, ir::NodeRef ref) {
  if (ref == ir::NULL_REF) return 0;
  const ir::IrMembers* m = arena.value(ref).if_object();
  return m ? m->size() : 0;
}

}  // namespace

SpanPass span_pass(std::string_view text) {
  SpanPass out;
  LineIndex lines(text);
  const std::size_t n = text.size();
  const char* data = text.data();

  // Segments are views into the text or into `numbers` (list positions).
  std::vector<std::string_view> segments;
  std::deque<std::string> numbers;  // owned list-position texts, one per open list
  std::vector<char> kinds;
  std::vector<std::size_t> positions;
  std::vector<std::uint32_t> open_objects;
  std::uint32_t next_object = 0;
  std::deque<std::string> decoded_keys;
  absl::flat_hash_map<std::pair<std::uint32_t, std::string_view>, FirstOccurrence> seen;

  auto list_path = [&]() -> std::optional<std::string> {
    if (kinds.empty() || kinds.back() != '[') return std::nullopt;
    std::string path = join_segments(segments);
    if (path.empty()) return std::nullopt;
    return path;
  };
  auto container_span = [&](std::size_t b) {
    if (auto path = list_path(); path && !out.spans.contains(*path))
      out.spans.emplace(std::move(*path), SourceSpan{lines.line(b), lines.column(b), lines.line(b), lines.column(b) + 1});
  };

  std::size_t i = 0;
  while (i < n) {
    char c = data[i];
    switch (c) {
      case '"': {
        const std::size_t a = i;
        std::size_t j = a + 1;
        bool escaped = false;
        while (j < n && data[j] != '"') {
          if (data[j] == '\\') {
            escaped = true;
            ++j;
          }
          ++j;
        }
        if (j >= n) return out;  // unterminated: nothing more to place
        i = j + 1;
        std::size_t k = i;
        while (k < n && is_format_space(data[k])) ++k;
        if (k < n && data[k] == ':') {
          std::string_view raw = text.substr(a + 1, j - a - 1);
          if (!segments.empty()) segments.back() = raw;
          std::string path = join_segments(segments);
          std::string_view decoded = raw;
          if (escaped) decoded = decoded_keys.emplace_back(decode_key(text.substr(a, j - a + 1)));
          const std::uint32_t line_a = lines.line(a);
          const std::uint32_t col_a = lines.column(a);
          SourceSpan key_span{line_a, col_a, line_a, col_a + static_cast<std::uint32_t>(j - a)};
          if (!open_objects.empty()) {
            auto [it, inserted] = seen.try_emplace(std::make_pair(open_objects.back(), decoded), FirstOccurrence{key_span});
            if (!inserted) {
              std::string message = fmt::format("Duplicate key '{}'", decoded);
              if (!it->second.reported) {
                it->second.reported = true;
                out.duplicates.push_back(diagnostic::ModelDiagnostic::make("F0000", message, it->second.span, path));
              }
              out.duplicates.push_back(diagnostic::ModelDiagnostic::make("F0000", std::move(message), key_span, path));
            }
          }
          out.spans.insert_or_assign(std::move(path), SourceSpan{line_a, col_a, lines.line(j), lines.column(j)});
        } else if (auto path = list_path(); path && !out.spans.contains(*path)) {
          out.spans.emplace(std::move(*path), SourceSpan{lines.line(a), lines.column(a), lines.line(j), lines.column(j)});
        }
        continue;
      }
      case ',':
        if (!kinds.empty() && kinds.back() == '[') {
          ++positions.back();
          if (!segments.empty()) {
            numbers.back() = std::to_string(positions.back());
            segments.back() = numbers.back();
          }
        }
        break;
      case '[':
        container_span(i);
        kinds.push_back('[');
        positions.push_back(0);
        numbers.emplace_back("0");
        segments.push_back(numbers.back());
        break;
      case '{':
        container_span(i);
        kinds.push_back('{');
        positions.push_back(0);
        numbers.emplace_back();
        segments.push_back(std::string_view());
        open_objects.push_back(next_object++);
        break;
      case ']':
      case '}':
        if (!segments.empty()) segments.pop_back();
        if (!numbers.empty()) numbers.pop_back();
        if (!kinds.empty()) kinds.pop_back();
        if (!positions.empty()) positions.pop_back();
        if (c == '}' && !open_objects.empty()) open_objects.pop_back();
        break;
      default: break;
    }
    ++i;
  }
  return out;
}

Result<ParsedTemplate, ParseError> read_template(std::string_view text) {
  if (auto bad = json_reader::validate_utf8(text))
    return Err{ParseError{"Invalid UTF-8: " + bad->description(), std::nullopt, std::nullopt}};
  auto doc = json_reader::parse_json(text, json_reader::ParseOptions{true});
  if (!doc.ok()) {
    const json_reader::JsonParseError& e = doc.error();
    return Err{ParseError{"JSON parse error: " + e.to_string(), e.line, e.column}};
  }

  builder::IrBuilder b;
  ir::NodeRef root = builder::build_value(b, builder::JsonSource(&doc.value()), "");
  builder::SectionRefs refs = builder::locate_sections(b, root);

  log::debug(kLogTarget,
             "JSON IR built: {} resources, {} parameters, {} mappings, {} conditions, {} outputs, {} span index "
             "entries",
             member_count(b.arena, refs.resources), member_count(b.arena, refs.parameters),
             member_count(b.arena, refs.mappings), member_count(b.arena, refs.conditions),
             member_count(b.arena, refs.outputs), b.span_index.size());
  if (!b.diagnostics.empty())
    log::warn(kLogTarget, "{} parse diagnostics from JSON (duplicate keys, malformed intrinsics)",
              b.diagnostics.size());

  for (const auto& entry : b.path_index) b.span_index.try_emplace(entry.first, SourceSpan::unset());

  SpanPass pass = span_pass(text);
  b.diagnostics.insert(b.diagnostics.end(), std::make_move_iterator(pass.duplicates.begin()),
                       std::make_move_iterator(pass.duplicates.end()));
  for (auto& [path, span] : pass.spans) b.span_index.insert_or_assign(path, span);
  log::info(kLogTarget, "JSON span assignment complete: {} entries", b.span_index.size());

  return builder::finish_template(std::move(refs), std::move(b));
}

}  // namespace stackvet::template_model::parser::json
