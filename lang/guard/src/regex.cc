#include "lang/guard/src/regex.h"

#include <pcre2.h>
#include <re2/re2.h>

namespace stackvet::lang::guard {

namespace {
constexpr std::size_t kMaxPatternLength = 32 * 1024;
constexpr std::uint32_t kPcreDepthLimit = 2'000;
constexpr std::uint32_t kPcreHeapLimitKiB = 16 * 1024;
constexpr std::uint32_t kPcreParensNestLimit = 200;
constexpr std::size_t kMaxGroups = 64;
}  // namespace

struct Regex::Re2Holder {
  std::unique_ptr<RE2> re;
};

struct Regex::PcreHolder {
  pcre2_code* code = nullptr;
  pcre2_match_context* mctx = nullptr;
  ~PcreHolder() {
    if (mctx) pcre2_match_context_free(mctx);
    if (code) pcre2_code_free(code);
  }
};

Regex::~Regex() = default;

Result<std::shared_ptr<const Regex>, std::string> Regex::compile(std::string_view pattern) {
  if (pattern.size() > kMaxPatternLength) return Err{std::string("pattern is too long")};
  std::shared_ptr<Regex> rx(new Regex());
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_max_mem(8 << 20);
  auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (re->ok() && static_cast<std::size_t>(re->NumberOfCapturingGroups()) < kMaxGroups) {
    rx->re2_ = std::make_unique<Re2Holder>();
    rx->re2_->re = std::move(re);
    return std::shared_ptr<const Regex>(std::move(rx));
  }
  // Look-around and backreferences need a backtracking engine.
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  if (!cctx) return Err{std::string("out of memory")};
  pcre2_set_parens_nest_limit(cctx, kPcreParensNestLimit);
  int errcode = 0;
  PCRE2_SIZE erroffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &errcode, &erroffset, cctx);
  pcre2_compile_context_free(cctx);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(errcode, buf, sizeof buf);
    return Err{std::string(reinterpret_cast<const char*>(buf)) + " at offset " + std::to_string(erroffset)};
  }
  auto holder = std::make_unique<PcreHolder>();
  holder->code = code;
  std::uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  if (groups >= kMaxGroups) return Err{std::string("too many capture groups")};
  holder->mctx = pcre2_match_context_create(nullptr);
  if (!holder->mctx) return Err{std::string("out of memory")};
  pcre2_set_match_limit(holder->mctx, kRegexMatchLimit);
  pcre2_set_depth_limit(holder->mctx, kPcreDepthLimit);
  pcre2_set_heap_limit(holder->mctx, kPcreHeapLimitKiB);
  rx->pcre_ = std::move(holder);
  return std::shared_ptr<const Regex>(std::move(rx));
}

MatchOutcome Regex::search(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  if (re2_) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re2_->re) ? MatchOutcome::Match
                                                                                     : MatchOutcome::NoMatch;
  }
  return find(text, 0, groups);
}

MatchOutcome Regex::find(std::string_view text, std::size_t start,
                         std::vector<std::pair<std::size_t, std::size_t>>& groups) const {
  groups.clear();
  constexpr auto npos = std::string_view::npos;
  if (start > text.size()) return MatchOutcome::NoMatch;
  if (re2_) {
    const RE2& re = *re2_->re;
    int n = re.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n));
    re2::StringPiece input(text.data(), text.size());
    if (!re.Match(input, start, text.size(), RE2::UNANCHORED, sub.data(), n)) return MatchOutcome::NoMatch;
    for (const auto& s : sub) {
      if (s.data() == nullptr) {
        groups.emplace_back(npos, npos);
      } else {
        std::size_t b = static_cast<std::size_t>(s.data() - text.data());
        groups.emplace_back(b, b + s.size());
      }
    }
    return MatchOutcome::Match;
  }
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(pcre_->code, nullptr);
  if (!md) return MatchOutcome::LimitExceeded;
  int rc = pcre2_match(pcre_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, md,
                       pcre_->mctx);
  MatchOutcome out;
  if (rc >= 0) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::uint32_t count = pcre2_get_ovector_count(md);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) {
        groups.emplace_back(npos, npos);
      } else {
        groups.emplace_back(ov[2 * i], ov[2 * i + 1]);
      }
    }
    out = MatchOutcome::Match;
  } else if (rc == PCRE2_ERROR_NOMATCH) {
    out = MatchOutcome::NoMatch;
  } else {
    out = MatchOutcome::LimitExceeded;
  }
  pcre2_match_data_free(md);
  return out;
}

}  // namespace stackvet::lang::guard
