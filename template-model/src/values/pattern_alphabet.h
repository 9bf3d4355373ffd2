// A cheaper form of linear-time patterns whose character classes hold large
// sets of non-ASCII characters (Unicode categories, negations) under counted
// repetition, such as
// "^[\p{L}\p{M}\p{Nd}\p{Pc}+=,.@-]{1,512}$": the linear-time engine spells
// each copy of such a class out as a UTF-8 automaton of hundreds of
// instructions, so preparing the pattern takes from tens of milliseconds to
// over a second.
//
// The cheaper form matches over a reduced alphabet. Each character class,
// each Unicode category and each non-ASCII literal of the pattern is an atom;
// what a pattern matches depends on a character only through the atoms that
// hold it. ASCII characters stay themselves; every other character becomes
// the one byte 0x80 + (the set of the pattern's non-ASCII-holding atoms that
// hold it, as bits). The pattern is rewritten with each such atom as a class
// of its ASCII members and of the bytes whose set includes it, and compiled by
// the linear-time engine over Latin-1, where every class is a few byte ranges.
// A text matches the pattern exactly when its reduced form matches the
// rewritten pattern.
//
// A large upper bound of a counted repetition of an item that always takes
// at least one character ("(a|bc){1,900}") is left out of the rewritten
// pattern too: no match in a text of at most that many characters repeats
// the item more often, so such texts match the same; a longer text is
// matched by the pattern as written.
//
// Only texts the rewriting reads in full take this form: the linear-time
// engine's syntax without flags, word boundaries, \C, \Q..\E, back-references
// or POSIX classes, whose categories are general categories, with at most
// seven non-ASCII-holding atoms. A text that is not valid UTF-8 is matched by
// the pattern as written (compiled on first need, as for long texts).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace stackvet::template_model::pattern::detail {

class ReducedPattern {
 public:
  ~ReducedPattern();
  ReducedPattern(const ReducedPattern&) = delete;
  ReducedPattern& operator=(const ReducedPattern&) = delete;

    // The reduced form of a text in the linear-time engine's syntax, when the
  // rewriting reads it, it has an atom that holds non-ASCII characters or a
  // bound left out, and the rewritten pattern compiles within `max_mem`.
  static std::unique_ptr<ReducedPattern> make(std::string_view engine_text, std::int64_t max_mem);

  // Unanchored search, as the linear-time engine's partial match; nothing
  // when the pattern as written decides and its program outgrows the budget.
  std::optional<bool> partial_match(std::string_view text) const;

  // The rewritten pattern (for tests).
  const std::string& rewritten() const { return rewritten_; }

  // Estimated bytes this form holds once made, and those of the pattern as
  // written once a text has needed it (0 before): that program can be far
  // larger than the reduced one.
  std::size_t bytes() const;
  std::size_t grown_bytes() const { return grown_bytes_.load(std::memory_order_acquire); }

  struct Atom;

 private:
  ReducedPattern() = default;
  std::uint8_t reduce(char32_t c) const;
  std::optional<bool> match_as_written(std::string_view text) const;

  std::string engine_text_;
  std::string rewritten_;
  std::vector<Atom> atoms_;  // those that hold non-ASCII characters, bit i for atoms_[i]
  std::unique_ptr<re2::RE2> reduced_;
  std::int64_t max_mem_ = 0;
  std::uint64_t length_limit_ = 0;  // the longest text (bytes) the rewritten pattern serves
  mutable std::once_flag whole_once_;
  mutable std::unique_ptr<re2::RE2> whole_;  // the pattern as written, for texts that are not UTF-8
  mutable std::atomic<std::size_t> grown_bytes_{0};
};

// Estimated bytes a compiled linear-time pattern holds: its program, the
// parse trees kept beside it, and an allowance for the matching caches that
// grow as texts are matched (within the engine's memory budget `max_mem`).
std::size_t linear_pattern_bytes(const re2::RE2& re, std::int64_t max_mem);

// Whether an ASCII character belongs to a general category ("L", "Nd", ...),
// as the Unicode tables say (for tests against the linear-time engine's own).
bool ascii_in_category(char c, std::string_view category);

}  // namespace stackvet::template_model::pattern::detail
