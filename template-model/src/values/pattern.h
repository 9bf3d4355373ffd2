// Patterns of templates and resource-provider schemas, compiled once per
// process and shared.
//
// Schema and AllowedPattern texts are written for a Unicode-aware dialect
// (\uXXXX and \u{X} escapes, \p{..} classes, \d \w \s over all of Unicode,
// \z, inline flags). compile() tries the linear-time engine (RE2) on the text
// as written, then on a translated text (\Z -> \z, surrogate escapes, \p{Graph}
// and \p{Print}, class repair, quantified look-aheads), then the backtracking
// engine (PCRE2, with match, depth and heap limits) on both. Every result,
// including "unsupported", is cached under the caller's text.
//
//   if (auto p = pattern::compile("^[a-z]+$")) ok = p->is_match("abc");
//
// Differences from the source dialect that RE2 cannot express: \b and \B are
// ASCII word boundaries, and \S \W inside a character class are ASCII.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace stackvet::template_model::pattern {

class CompiledPattern {
 public:
  enum class Kind : std::uint8_t { Linear, Backtracking };

  ~CompiledPattern();
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  Kind kind() const { return kind_; }
  // Unanchored search. A backtracking engine failure (limit hit) is no match.
  bool is_match(std::string_view text) const;

  static std::shared_ptr<const CompiledPattern> make_linear(std::unique_ptr<re2::RE2> re);
  static std::shared_ptr<const CompiledPattern> make_backtracking(void* code);

 private:
  CompiledPattern() = default;
  Kind kind_ = Kind::Linear;
  std::unique_ptr<re2::RE2> linear_;
  void* backtracking_ = nullptr;  // pcre2_code*
};

using PatternRef = std::shared_ptr<const CompiledPattern>;

// The shared compiled pattern, or null when no engine accepts the text.
PatternRef compile(std::string_view text);
// The linear-time engine alone (64 MiB program budget); the engine's error text on failure.
struct StandardResult {
  std::unique_ptr<re2::RE2> regex;
  std::string error;
};
StandardResult compile_standard(std::string_view text);
bool is_supported(std::string_view text);
// Wraps a pattern to match whole texts. A top-level alternation is grouped
// ("a|b" -> "^(?:a|b)$") so that every alternative is anchored.
std::string anchor(std::string_view text);
// Whether the value matches the anchored pattern; with `list`, every
// comma-separated piece (trimmed of Unicode white space) must match.
// Nothing when the anchored pattern is unsupported.
std::optional<bool> matches_anchored(std::string_view pattern, std::string_view value, bool list);

// Translation steps, exposed for tests.
std::string translate(std::string_view text);
std::optional<std::uint16_t> decode_unicode_escape(const std::u32string& cps, std::size_t pos);
std::optional<std::string> replace_class_name(const std::u32string& cps, std::size_t pos,
                                              std::u32string_view name, std::string_view expansion,
                                              bool in_class);

// Cache bounds: entries and key bytes. When full, results are still computed
// but no longer stored, so answers never change.
inline constexpr std::size_t kCacheMaxEntries = 65536;
inline constexpr std::size_t kCacheMaxKeyBytes = 16u * 1024u * 1024u;
std::size_t cache_size_for_testing();

}  // namespace stackvet::template_model::pattern
