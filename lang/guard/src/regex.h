// Regular expressions written in rules (untrusted): RE2 where the pattern
// allows it, else PCRE2 (look-around, backreferences) under match, depth and
// heap limits. Matching is an unanchored search, as in `value == /pattern/`.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/src/result.h"

namespace stackvet::lang::guard {

enum class MatchOutcome : std::uint8_t { Match, NoMatch, LimitExceeded };

// The match limit of a backtracking search (LimitExceeded beyond it).
inline constexpr std::uint32_t kRegexMatchLimit = 200'000;

class Regex {
 public:
  // Compiles `pattern`; the error text explains why it is not a valid pattern.
  static Result<std::shared_ptr<const Regex>, std::string> compile(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  MatchOutcome search(std::string_view text) const;
  // First match starting at or after `start`: `groups` receives (begin, end)
  // byte offsets for the whole match and each capture group ((npos, npos) for
  // a group that did not take part).
  MatchOutcome find(std::string_view text, std::size_t start,
                    std::vector<std::pair<std::size_t, std::size_t>>& groups) const;
  bool uses_backtracking() const { return pcre_ != nullptr; }

 private:
  struct Re2Holder;
  struct PcreHolder;
  Regex() = default;
  std::unique_ptr<Re2Holder> re2_;
  std::unique_ptr<PcreHolder> pcre_;
};

}  // namespace stackvet::lang::guard
