// Patterns of templates and resource-provider schemas, compiled once per
// process and shared.
//
// A schema pattern whose classes hold large sets of non-ASCII characters
// under counted repetition is compiled for the linear-time engine over a
// reduced alphabet instead, which matches exactly the same texts at a
// fraction of the preparation cost (pattern_alphabet.h).
//
// Schema and AllowedPattern texts are written for a Unicode-aware dialect
// (\uXXXX and \u{X} escapes, \p{..} classes, \d \w \s over all of Unicode,
// \z, inline flags). compile() tries the linear-time engine (RE2) on the text
// as written, then on a translated text (\Z -> \z, surrogate escapes, \p{Graph}
// and \p{Print}, class repair, quantified look-aheads), then the backtracking
// engine (PCRE2, with match, depth and heap limits) on both. A text that the
// linear-time engine reads but whose program outgrows its budget is compiled
// for the backtracking engine in the linear-time engine's own syntax, so it
// matches exactly the same texts. Every result, including "unsupported", is
// cached under the caller's text and source, within a byte bound per source
// (see the cache bounds below).
//
//   if (auto p = pattern::compile("^[a-z]+$")) ok = p->is_match("abc");
//
//   pattern::MatchBudget budget;   // one per template
//   switch (pattern::match_anchored(allowed, value, false, &budget)) {
//     case MatchResult::NoMatch: report(); break;
//     case MatchResult::Match: case MatchResult::Undecided: break;   // nothing to say
//   }
//
// Backtracking matches can run out of steps: their answer is then Undecided,
// and a caller that reports a finding on "no match" reports nothing.
//
// Differences from the source dialect that RE2 cannot express: \b and \B are
// ASCII word boundaries, and \S \W inside a character class are ASCII.
#pragma once

#include <atomic>
#include <cstddef>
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

namespace detail {
class ReducedPattern;
}

// The answer of one match. Undecided: the backtracking engine stopped before
// it found an answer (a step, depth or memory limit, or an engine error).
enum class MatchResult : std::uint8_t { Match, NoMatch, Undecided };

// Where a pattern text comes from. Template texts are untrusted and compiled
// while a template is read, so their linear-time program gets a much smaller
// budget (kTemplateLinearMaxMem) than schema patterns (kLinearMaxMem); a text
// past the budget goes to the backtracking engine with the same meaning.
enum class PatternSource : std::uint8_t { Schema, Template };

inline constexpr std::int64_t kLinearMaxMem = 64 * 1024 * 1024;
inline constexpr std::int64_t kTemplateLinearMaxMem = 256 * 1024;

// Backtracking steps one match may take (the engine's step count).
inline constexpr std::uint32_t kMatchStepLimit = 1000000;
// Backtracking steps all the template-pattern matches of one template may take.
inline constexpr std::uint64_t kTemplateMatchSteps = 4000000;

// A step allowance shared by several backtracking matches (those of one
// template). Each match is tried with a small step limit first and with four
// times as many steps while it runs out, up to the per-match limit and what
// remains here; every attempt is charged in full, so the steps spent never
// exceed the allowance. A match that finds no steps left is Undecided at once.
// Linear-time matches take nothing. One thread uses a budget at a time.
class MatchBudget {
 public:
  explicit MatchBudget(std::uint64_t steps = kTemplateMatchSteps) : remaining_(steps) {}

  std::uint64_t remaining() const { return remaining_; }
  // Whether a match ended Undecided because a limit stopped it (this
  // allowance, the per-match step limit, or the engine's depth or memory limit).
  bool ran_out() const { return ran_out_; }

 private:
  friend class CompiledPattern;
  std::uint64_t remaining_;
  bool ran_out_ = false;
};

class CompiledPattern {
 public:
  enum class Kind : std::uint8_t { Linear, Backtracking };

  ~CompiledPattern();
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  Kind kind() const { return kind_; }
  // Unanchored search. Without a budget a backtracking match has
  // kMatchStepLimit steps; with one, it also draws on the budget.
  MatchResult match(std::string_view text, MatchBudget* budget = nullptr) const;
  // Whether match() is Match. Undecided is false here: a caller that reports
  // a finding on "no match" calls match() and reports nothing on Undecided.
  bool is_match(std::string_view text) const { return match(text) == MatchResult::Match; }

  // Estimated bytes the pattern holds (what the cache counts for it, beside
  // its text): the engine's program and what matching adds to it.
  std::size_t bytes() const { return bytes_; }

  // `max_mem`: the linear-time engine's budget the pattern was compiled with.
  static std::shared_ptr<const CompiledPattern> make_linear(std::unique_ptr<re2::RE2> re, std::int64_t max_mem);
  static std::shared_ptr<const CompiledPattern> make_reduced(std::unique_ptr<detail::ReducedPattern> reduced);
  static std::shared_ptr<const CompiledPattern> make_backtracking(void* code);

 private:
  friend class PatternCache;
  CompiledPattern() = default;
  Kind kind_ = Kind::Linear;
  std::unique_ptr<re2::RE2> linear_;
  // A linear-time pattern matched over a reduced alphabet (pattern_alphabet.h).
  std::unique_ptr<detail::ReducedPattern> reduced_;
  void* backtracking_ = nullptr;  // pcre2_code*
  std::size_t bytes_ = 0;
  // The cache entry that holds the pattern (guarded by the cache's lock), and
  // whether the cache was told of the reduced form's grown bytes.
  mutable void* cache_entry_ = nullptr;
  mutable std::atomic<bool> growth_told_{false};
};

using PatternRef = std::shared_ptr<const CompiledPattern>;

// The shared compiled pattern, or null when no engine accepts the text.
PatternRef compile(std::string_view text, PatternSource source = PatternSource::Schema);
// compile() without the cache: every call translates and compiles afresh
// (for benchmarks and tests).
PatternRef compile_uncached(std::string_view text, PatternSource source);
// The linear-time engine alone on the text as written (kLinearMaxMem program
// budget, no reduced alphabet); the engine's error text on failure.
struct StandardResult {
  std::unique_ptr<re2::RE2> regex;
  std::string error;
};
StandardResult compile_standard(std::string_view text);
bool is_supported(std::string_view text, PatternSource source = PatternSource::Schema);
// Wraps a pattern to match whole texts. A top-level alternation is grouped
// ("a|b" -> "^(?:a|b)$") so that every alternative is anchored.
std::string anchor(std::string_view text);
// Whether the value matches the anchored pattern, compiled as a template
// pattern; with `list`, every comma-separated piece (trimmed of Unicode white
// space) must match: one piece that does not gives NoMatch, else an undecided
// piece gives Undecided. Undecided too when the anchored pattern is unsupported.
// Without a budget the call draws on one of its own (kTemplateMatchSteps).
MatchResult match_anchored(std::string_view pattern, std::string_view value, bool list,
                           MatchBudget* budget = nullptr);
// match_anchored as an optional: nothing when there is no answer (the
// anchored pattern is unsupported, or the match is undecided).
std::optional<bool> matches_anchored(std::string_view pattern, std::string_view value, bool list);

// Translation steps, exposed for tests.
std::string translate(std::string_view text);
std::optional<std::uint16_t> decode_unicode_escape(const std::u32string& cps, std::size_t pos);
std::optional<std::string> replace_class_name(const std::u32string& cps, std::size_t pos,
                                              std::u32string_view name, std::string_view expansion,
                                              bool in_class);

// Cache bounds, per source: the bytes of its entries (each text with the
// estimated bytes of its compiled pattern, CompiledPattern::bytes) and their
// number. Template patterns come from every template a long-lived process
// reads; schema patterns mostly from the embedded schemas. To make room, a
// full cache drops the entries looked up least recently: a sweep in the
// order of insertion drops each entry not looked up since the sweep last
// passed it (a second chance for the others). A dropped pattern is compiled
// again when next needed and matches the same texts, so answers never change;
// a pattern larger than its whole bound is not stored.
inline constexpr std::size_t kTemplateCacheBytes = std::size_t{32} << 20;
inline constexpr std::size_t kSchemaCacheBytes = std::size_t{64} << 20;
inline constexpr std::size_t kCacheMaxEntries = 65536;

struct CacheUsage {
  std::size_t entries = 0;
  std::size_t bytes = 0;
};
CacheUsage cache_usage(PatternSource source);
// Entries of both sources.
std::size_t cache_size_for_testing();
// Sets a source's byte bound (dropping entries to fit) and returns the old one.
std::size_t set_cache_bytes_for_testing(PatternSource source, std::size_t bytes);

}  // namespace stackvet::template_model::pattern
