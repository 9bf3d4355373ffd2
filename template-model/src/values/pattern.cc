#include "template-model/src/values/pattern.h"

#include "template-model/src/values/pattern_alphabet.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <shared_mutex>

#include <absl/container/node_hash_map.h>
#include <pcre2.h>
#include <re2/re2.h>

namespace stackvet::template_model::pattern {
namespace {

// Backtracking limits besides the steps: recursion depth and heap bounded so
// that hostile patterns end as Undecided instead of exhausting memory.
constexpr uint32_t kDepthLimit = 10000;
constexpr uint32_t kHeapLimitKiB = 64 * 1024;
// The step limit of a budgeted match's first attempt, and the growth factor
// of its later attempts.
constexpr uint64_t kFirstAttemptSteps = 1000;
constexpr uint64_t kAttemptGrowth = 4;

// --- UTF-8 <-> code points -------------------------------------------------

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += cp;
    i += static_cast<std::size_t>(len);
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_hex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char32_t c) {
  return c <= '9' ? static_cast<int>(c - '0') : c <= 'F' ? static_cast<int>(c - 'A' + 10) : static_cast<int>(c - 'a' + 10);
}
bool is_surrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

std::string hex4(uint32_t code) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4) s += kHex[(code >> shift) & 0xF];
  return s;
}

// --- Translation passes ------------------------------------------------------

std::u32string replace_capital_z(std::u32string cps) {
  for (std::size_t i = 0; i + 1 < cps.size(); ++i)
    if (cps[i] == U'\\' && cps[i + 1] == U'Z') cps[i + 1] = U'z';
  return cps;
}

std::string pass_unicode_escapes(const std::u32string& cps) {
  std::string out;
  bool in_class = false;
  std::size_t i = 0, n = cps.size();
  auto surrogate_escape_at = [&](std::size_t pos) {
    auto code = decode_unicode_escape(cps, pos);
    return code && is_surrogate(*code);
  };
  while (i < n) {
    char32_t c = cps[i];
    if (c == U'\\') {
      if (auto code = decode_unicode_escape(cps, i)) {
        uint32_t v = *code;
        if (is_surrogate(v) && in_class) {
          out += "\\u{10000}-\\u{10FFFF}";
          i += 6;
          for (;;) {
            if (i < n && surrogate_escape_at(i)) i += 6;
            else if (i + 1 < n && cps[i] == U'-' && surrogate_escape_at(i + 1)) i += 7;
            else break;
          }
          continue;
        }
        if (is_surrogate(v)) v = v < 0xDC00 ? 0xD7FF : 0xE000;
        out += "\\u{" + hex4(v) + "}";
        i += 6;
        continue;
      }
      append_utf8(out, c);
      if (i + 1 < n) append_utf8(out, cps[i + 1]);
      i += 2;
      continue;
    }
    if (c == U'[') in_class = true;
    else if (c == U']') in_class = false;
    append_utf8(out, c);
    ++i;
  }
  return out;
}

constexpr std::string_view kGraph = "\\p{L}\\p{M}\\p{N}\\p{P}\\p{S}\\p{Cf}\\p{Co}";
constexpr std::string_view kPrint = "\\p{L}\\p{M}\\p{N}\\p{P}\\p{S}\\p{Cf}\\p{Co}\\p{Zs}\\x20";

std::string pass_class_names(const std::u32string& cps) {
  std::string out;
  bool in_class = false;
  std::size_t i = 0, n = cps.size();
  while (i < n) {
    char32_t c = cps[i];
    if (c == U'\\') {
      if (auto r = replace_class_name(cps, i, U"\\p{Graph}", kGraph, in_class)) {
        out += *r;
        i += 9;
        continue;
      }
      if (auto r = replace_class_name(cps, i, U"\\p{Print}", kPrint, in_class)) {
        out += *r;
        i += 9;
        continue;
      }
      append_utf8(out, c);
      if (i + 1 < n) append_utf8(out, cps[i + 1]);
      i += 2;
      continue;
    }
    if (c == U'[') in_class = true;
    else if (c == U']') in_class = false;
    append_utf8(out, c);
    ++i;
  }
  return out;
}

std::string pass_not_other(const std::u32string& cps) {
  static constexpr std::u32string_view kNotOther = U"[^\\p{C}]";
  std::string out;
  bool in_class = false;
  std::size_t i = 0, n = cps.size();
  while (i < n) {
    char32_t c = cps[i];
    if (!in_class && n - i >= kNotOther.size() && std::u32string_view(cps).substr(i, kNotOther.size()) == kNotOther) {
      out += "(?:(?!\\p{C})(?s:.))";
      i += kNotOther.size();
      continue;
    }
    if (c == U'\\') {
      append_utf8(out, c);
      if (i + 1 < n) append_utf8(out, cps[i + 1]);
      i += 2;
      continue;
    }
    if (c == U'[') in_class = true;
    else if (c == U']') in_class = false;
    append_utf8(out, c);
    ++i;
  }
  return out;
}

std::string pass_class_repair(const std::u32string& cps) {
  std::string out;
  bool in_class = false;
  std::size_t i = 0, n = cps.size();
  while (i < n) {
    char32_t c = cps[i];
    if (c == U'\\') {
      if (i + 1 >= n) {
        out += '\\';
        ++i;
        continue;
      }
      char32_t d = cps[i + 1];
      out += '\\';
      append_utf8(out, d);
      i += 2;
      bool shorthand = d == U'd' || d == U'D' || d == U's' || d == U'S' || d == U'w' || d == U'W';
      if ((d == U'p' || d == U'P') && i < n && cps[i] == U'{') {
        while (i < n) {
          append_utf8(out, cps[i]);
          if (cps[i++] == U'}') break;
        }
        shorthand = true;
      }
      if (in_class && shorthand && i < n && cps[i] == U'-') {
        out += "\\-";
        ++i;
      }
      continue;
    }
    if (c == U'[') {
      if (in_class) {
        out += "\\[";
        ++i;
        continue;
      }
      in_class = true;
      out += '[';
      ++i;
      if (i < n && cps[i] == U'^') {
        out += '^';
        ++i;
      }
      if (i < n && cps[i] == U']') {
        out += ']';
        ++i;
      }
      continue;
    }
    if (c == U']' && in_class) in_class = false;
    append_utf8(out, c);
    ++i;
  }
  return out;
}

// A look-ahead group followed by a quantifier. With "+" the group must hold
// once, so only the quantifier is dropped; with "*" it may hold zero times and
// constrains nothing, so the whole group is dropped.
std::string drop_quantified_lookarounds(const std::string& text) {
  static const re2::RE2* kQuantifiedLookaround = [] {
    auto* re = new re2::RE2("(\\(\\?[=!][^)]*\\))([+*])");
    if (!re->ok()) throw std::logic_error("QUANTIFIED_LOOKAROUND is a valid regex");
    return re;
  }();
  std::string out;
  re2::StringPiece input(text), group, quant;
  const char* copied = text.data();
  while (re2::RE2::FindAndConsume(&input, *kQuantifiedLookaround, &group, &quant)) {
    out.append(copied, group.data());
    if (quant == "+") out.append(group.data(), group.size());
    copied = quant.data() + quant.size();
  }
  out.append(copied, text.data() + text.size());
  return out;
}

// --- Engine dialects -----------------------------------------------------------

// Reads a \u / \U escape at `i` (the backslash) in either the braced or the
// fixed-width form; returns the code point text and the escape's length.
bool read_wide_escape(const std::u32string& cps, std::size_t i, std::string* hex, std::size_t* len) {
  std::size_t n = cps.size();
  if (i + 1 >= n || (cps[i + 1] != U'u' && cps[i + 1] != U'U')) return false;
  if (i + 2 < n && cps[i + 2] == U'{') {
    std::size_t j = i + 3;
    std::string h;
    while (j < n && is_hex(cps[j]) && h.size() < 8) h += static_cast<char>(cps[j++]);
    if (h.empty() || j >= n || cps[j] != U'}') return false;
    *hex = h;
    *len = j + 1 - i;
    return true;
  }
  std::size_t width = cps[i + 1] == U'u' ? 4 : 8;
  if (i + 2 + width > n) return false;
  std::string h;
  for (std::size_t k = 0; k < width; ++k) {
    if (!is_hex(cps[i + 2 + k])) return false;
    h += static_cast<char>(cps[i + 2 + k]);
  }
  *hex = h;
  *len = 2 + width;
  return true;
}

constexpr std::string_view kWhiteSpace =
    "\\t\\n\\x{0B}\\f\\r\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
constexpr std::string_view kWord = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";

// The engine syntax a text is rewritten into.
enum class Dialect : std::uint8_t {
  Backtracking,  // PCRE2 with Unicode properties: only the \u escapes change
  Linear,        // RE2: also the Unicode meanings of \d \s \w
  LinearTwin,    // the Linear text as PCRE2 without Unicode properties reads it alike
};

// [^\t\n\f\r ], RE2's \S, written out: PCRE2's ASCII \S also leaves out \v.
constexpr std::string_view kRe2NotSpace = "\\x{0}-\\x{8}\\x{B}\\x{E}-\\x{1F}\\x{21}-\\x{10FFFF}";

// Rewrites the dialect's escapes into engine syntax: \u escapes as \x{..}, and
// for the linear-time engine the Unicode meanings of \d \s \w (RE2's own are
// ASCII-only).
std::optional<std::string> to_engine_syntax(std::string_view text, Dialect dialect) {
  std::u32string cps = decode_utf8(text);
  std::string out;
  bool in_class = false;
  std::size_t i = 0, n = cps.size();
  while (i < n) {
    char32_t c = cps[i];
    if (c == U'\\' && i + 1 < n) {
      std::string hex;
      std::size_t len = 0;
      if (read_wide_escape(cps, i, &hex, &len)) {
        // Surrogates and values past U+10FFFF are not characters: the dialect rejects them.
        unsigned long value = std::stoul(hex, nullptr, 16);
        if (is_surrogate(static_cast<uint32_t>(value)) || value > 0x10FFFF) return std::nullopt;
        out += "\\x{" + hex + "}";
        i += len;
        continue;
      }
      char32_t d = cps[i + 1];
      if (dialect != Dialect::Backtracking) {
        std::string_view set;
        bool negated = d == U'D' || d == U'S' || d == U'W';
        switch (d) {
          case U'd': case U'D': set = "\\p{Nd}"; break;
          case U's': case U'S': set = kWhiteSpace; break;
          case U'w': case U'W': set = kWord; break;
          default: break;
        }
        if (!set.empty()) {
          if (d == U'd' || d == U'D') {
            out += negated ? "\\P{Nd}" : "\\p{Nd}";
          } else if (in_class) {
            // A negated union cannot be written inside a class: keep the ASCII form.
            if (negated && d == U'S' && dialect == Dialect::LinearTwin) {
              out += kRe2NotSpace;
            } else if (negated) {
              out += '\\';
              append_utf8(out, d);
            } else {
              out += set;
            }
          } else {
            out += negated ? "[^" : "[";
            out += set;
            out += ']';
          }
          i += 2;
          continue;
        }
      }
      out += '\\';
      append_utf8(out, d);
      i += 2;
      continue;
    }
    if (c == U'[' && !in_class) {
      in_class = true;
      out += '[';
      ++i;
      if (i < n && cps[i] == U'^') {
        out += '^';
        ++i;
      }
      if (i < n && cps[i] == U']') {
        out += ']';
        ++i;
      }
      continue;
    }
    if (c == U']' && in_class) in_class = false;
    append_utf8(out, c);
    ++i;
  }
  return out;
}

pcre2_match_context* shared_match_context() {
  static pcre2_match_context* ctx = [] {
    pcre2_match_context* m = pcre2_match_context_create(nullptr);
    if (m == nullptr) throw std::bad_alloc();
    pcre2_set_match_limit(m, kMatchStepLimit);
    pcre2_set_depth_limit(m, kDepthLimit);
    pcre2_set_heap_limit(m, kHeapLimitKiB);
    return m;
  }();
  return ctx;
}

// Newlines are line feeds alone, as for the linear-time engine, whatever the
// library was built with.
pcre2_compile_context* shared_compile_context() {
  static pcre2_compile_context* ctx = [] {
    pcre2_compile_context* c = pcre2_compile_context_create(nullptr);
    if (c == nullptr) throw std::bad_alloc();
    pcre2_set_newline(c, PCRE2_NEWLINE_LF);
    return c;
  }();
  return ctx;
}

PatternRef compile_backtracking(std::string_view text, Dialect dialect) {
  std::optional<std::string> syntax = to_engine_syntax(text, dialect);
  if (!syntax) return nullptr;
  // The twin of a linear-time pattern reads \b and POSIX classes as ASCII, as
  // RE2 does; the Unicode classes are spelled out in its text.
  uint32_t options = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY;
  if (dialect == Dialect::Backtracking) options |= PCRE2_UCP;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(syntax->data()), syntax->size(), options, &error,
                                   &offset, shared_compile_context());
  if (code == nullptr) return nullptr;
  return CompiledPattern::make_backtracking(code);
}

struct LinearAttempt {
  std::unique_ptr<re2::RE2> regex;
  std::unique_ptr<detail::ReducedPattern> reduced;
  std::string error;
  bool too_large = false;  // the text is valid, its program outgrew the budget
};

// The reduced-alphabet form of a text in engine syntax that the linear-time
// engine reads (its parser accepts the text: a program budget too small for
// any instruction stops the engine right after parsing), when it has one.
std::unique_ptr<detail::ReducedPattern> reduced_form(const std::string& syntax, int64_t max_mem) {
  re2::RE2::Options parse_only;
  parse_only.set_max_mem(64);
  parse_only.set_log_errors(false);
  parse_only.set_encoding(re2::RE2::Options::EncodingUTF8);
  re2::RE2 parsed(syntax, parse_only);
  if (parsed.error_code() != re2::RE2::ErrorPatternTooLarge) return nullptr;
  return detail::ReducedPattern::make(syntax, max_mem);
}

// With `reduce`, a text that has a reduced-alphabet form takes it.
LinearAttempt compile_linear(std::string_view text, int64_t max_mem, bool reduce = true) {
  re2::RE2::Options options;
  options.set_max_mem(max_mem);
  options.set_log_errors(false);
  options.set_encoding(re2::RE2::Options::EncodingUTF8);
  LinearAttempt result;
  std::optional<std::string> syntax = to_engine_syntax(text, Dialect::Linear);
  if (!syntax) {
    result.error = "invalid Unicode escape";
    return result;
  }
  if (reduce && (result.reduced = reduced_form(*syntax, max_mem))) return result;
  auto re = std::make_unique<re2::RE2>(*syntax, options);
  if (re->ok()) {
    result.regex = std::move(re);
  } else {
    result.error = re->error();
    result.too_large = re->error_code() == re2::RE2::ErrorPatternTooLarge;
  }
  return result;
}

PatternRef compile_fresh(std::string_view text, PatternSource source) {
  const int64_t max_mem = source == PatternSource::Template ? kTemplateLinearMaxMem : kLinearMaxMem;
  // Schema patterns take the reduced-alphabet form where they have one;
  // template patterns keep their small program budget and its twin.
  const bool reduce = source == PatternSource::Schema;
  // A text the linear-time engine reads but cannot hold goes to its twin at
  // once: translation only rewrites what that engine rejects.
  LinearAttempt s = compile_linear(text, max_mem, reduce);
  if (s.reduced) return CompiledPattern::make_reduced(std::move(s.reduced));
  if (s.regex) return CompiledPattern::make_linear(std::move(s.regex), max_mem);
  if (s.too_large) {
    if (PatternRef twin = compile_backtracking(text, Dialect::LinearTwin)) return twin;
  }
  std::string translated = translate(text);
  if (translated != text) {
    LinearAttempt t = compile_linear(translated, max_mem, reduce);
    if (t.reduced) return CompiledPattern::make_reduced(std::move(t.reduced));
    if (t.regex) return CompiledPattern::make_linear(std::move(t.regex), max_mem);
    if (t.too_large) {
      if (PatternRef twin = compile_backtracking(translated, Dialect::LinearTwin)) return twin;
    }
  }
  if (PatternRef b = compile_backtracking(text, Dialect::Backtracking)) return b;
  return compile_backtracking(translated, Dialect::Backtracking);
}

// One run of the backtracking engine with a step limit.
enum class Run : std::uint8_t { Match, NoMatch, OutOfSteps, OutOfMemory, Failed };

Run run_backtracking(const pcre2_code* code, std::string_view text, uint32_t step_limit) {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  if (md == nullptr) return Run::OutOfMemory;
  pcre2_match_context* ctx = shared_match_context();
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> own(nullptr, &pcre2_match_context_free);
  if (step_limit != kMatchStepLimit) {
    own.reset(pcre2_match_context_copy(ctx));
    if (own == nullptr) return Run::OutOfMemory;
    pcre2_set_match_limit(own.get(), step_limit);
    ctx = own.get();
  }
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.get(), ctx);
  if (rc >= 0) return Run::Match;
  switch (rc) {
    case PCRE2_ERROR_NOMATCH: return Run::NoMatch;
    case PCRE2_ERROR_MATCHLIMIT: return Run::OutOfSteps;
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_NOMEMORY: return Run::OutOfMemory;
    default: return Run::Failed;  // for instance a text that is not UTF-8
  }
}

}  // namespace

// --- Cache -----------------------------------------------------------------------

// The process-wide cache of compiled patterns: one map per source (a text
// compiled as a template pattern and as a schema pattern may be held by
// different engines, and each answer must not depend on which was compiled
// first), each within its own bounds. Lookups share the lock and mark the
// entry as used; inserting, dropping and growth take it alone.
class PatternCache {
 public:
  static PatternCache& get() {
    static PatternCache* c = new PatternCache();  // process-wide, never freed
    return *c;
  }

  PatternRef compile(std::string_view text, PatternSource source) {
    Part& part = parts_[index(source)];
    const absl::string_view key(text.data(), text.size());
    {
      std::shared_lock lock(mu_);
      if (auto it = part.entries.find(key); it != part.entries.end()) {
        Entry& e = it->second;
        if (!e.used.load(std::memory_order_relaxed)) e.used.store(true, std::memory_order_relaxed);
        return e.pattern;
      }
    }
    PatternRef result = compile_fresh(text, source);
    const std::size_t bytes = kEntryBytes + text.size() + (result ? result->bytes() : 0);
    std::unique_lock lock(mu_);
    if (auto it = part.entries.find(key); it != part.entries.end()) return it->second.pattern;
    if (bytes > part.bound) return result;
    make_room(part, bytes);
    auto [it, added] = part.entries.try_emplace(std::string(text));
    Entry& e = it->second;
    e.pattern = result;
    e.bytes = bytes;
    e.part = &part;
    part.sweep.push_back(it->first);
    part.bytes += bytes;
    if (result) result->cache_entry_ = &e;
    return result;
  }

  // Counts the bytes a stored pattern gained while matching (the program of
  // a reduced pattern as written), dropping entries to keep the bound.
  static void grown(const CompiledPattern& pattern, std::size_t bytes) {
    PatternCache& c = get();
    std::unique_lock lock(c.mu_);
    auto* e = static_cast<Entry*>(pattern.cache_entry_);
    if (e == nullptr) return;
    Part& part = *e->part;
    e->bytes += bytes;
    part.bytes += bytes;
    c.make_room(part, 0);
  }

  CacheUsage usage(PatternSource source) {
    std::shared_lock lock(mu_);
    const Part& part = parts_[index(source)];
    return {part.entries.size(), part.bytes};
  }

  std::size_t set_bound(PatternSource source, std::size_t bytes) {
    std::unique_lock lock(mu_);
    Part& part = parts_[index(source)];
    const std::size_t old = part.bound;
    part.bound = bytes;
    make_room(part, 0);
    return old;
  }

 private:
  // What an entry costs beside its text and pattern: the map's node, the
  // sweep's slot and the shared pointer's control block.
  static constexpr std::size_t kEntryBytes = 160;

  struct Part;
  struct Entry {
    PatternRef pattern;
    std::size_t bytes = 0;
    Part* part = nullptr;
    std::atomic<bool> used{false};
  };
  struct Part {
    std::size_t bound = 0;
    std::size_t bytes = 0;
    absl::node_hash_map<std::string, Entry> entries;
    std::deque<std::string_view> sweep;  // keys (of the map's nodes) in the sweep's order
  };

  PatternCache() {
    parts_[index(PatternSource::Schema)].bound = kSchemaCacheBytes;
    parts_[index(PatternSource::Template)].bound = kTemplateCacheBytes;
  }

  static std::size_t index(PatternSource source) { return static_cast<std::size_t>(source); }

  // Drops entries until `incoming` more bytes and one more entry fit: each
  // entry the sweep reaches is dropped unless it was looked up since the
  // sweep last passed it, in which case it goes to the back unmarked. Every
  // entry is passed at most twice.
  void make_room(Part& part, std::size_t incoming) {
    while (!part.sweep.empty() &&
           (part.bytes + incoming > part.bound || (incoming > 0 && part.entries.size() >= kCacheMaxEntries))) {
      const std::string_view key = part.sweep.front();
      part.sweep.pop_front();
      auto it = part.entries.find(absl::string_view(key.data(), key.size()));
      Entry& e = it->second;
      if (e.used.exchange(false, std::memory_order_relaxed)) {
        part.sweep.push_back(key);
        continue;
      }
      if (e.pattern) e.pattern->cache_entry_ = nullptr;
      part.bytes -= e.bytes;
      part.entries.erase(it);
    }
  }

  std::shared_mutex mu_;
  Part parts_[2];
};

CompiledPattern::~CompiledPattern() {
  if (backtracking_ != nullptr) pcre2_code_free(static_cast<pcre2_code*>(backtracking_));
}

PatternRef CompiledPattern::make_linear(std::unique_ptr<re2::RE2> re, std::int64_t max_mem) {
  std::shared_ptr<CompiledPattern> p(new CompiledPattern());
  p->kind_ = Kind::Linear;
  p->bytes_ = sizeof(CompiledPattern) + detail::linear_pattern_bytes(*re, max_mem);
  p->linear_ = std::move(re);
  return p;
}

PatternRef CompiledPattern::make_reduced(std::unique_ptr<detail::ReducedPattern> reduced) {
  std::shared_ptr<CompiledPattern> p(new CompiledPattern());
  p->kind_ = Kind::Linear;
  p->bytes_ = sizeof(CompiledPattern) + reduced->bytes();
  p->reduced_ = std::move(reduced);
  return p;
}

PatternRef CompiledPattern::make_backtracking(void* code) {
  std::shared_ptr<CompiledPattern> p(new CompiledPattern());
  p->kind_ = Kind::Backtracking;
  std::size_t size = 0;
  pcre2_pattern_info(static_cast<const pcre2_code*>(code), PCRE2_INFO_SIZE, &size);
  p->bytes_ = sizeof(CompiledPattern) + size;
  p->backtracking_ = code;
  return p;
}

MatchResult CompiledPattern::match(std::string_view text, MatchBudget* budget) const {
  if (kind_ == Kind::Linear) {
    if (reduced_) {
      std::optional<bool> found = reduced_->partial_match(text);
      if (!growth_told_.load(std::memory_order_relaxed) && reduced_->grown_bytes() != 0 &&
          !growth_told_.exchange(true)) {
        PatternCache::grown(*this, reduced_->grown_bytes());
      }
      if (!found) return MatchResult::Undecided;
      return *found ? MatchResult::Match : MatchResult::NoMatch;
    }
    bool found = re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *linear_);
    return found ? MatchResult::Match : MatchResult::NoMatch;
  }
  const auto* code = static_cast<const pcre2_code*>(backtracking_);
  if (budget == nullptr) {
    switch (run_backtracking(code, text, kMatchStepLimit)) {
      case Run::Match: return MatchResult::Match;
      case Run::NoMatch: return MatchResult::NoMatch;
      default: return MatchResult::Undecided;
    }
  }
  for (uint64_t attempt = kFirstAttemptSteps;; attempt *= kAttemptGrowth) {
    const uint64_t steps = std::min({attempt, uint64_t{kMatchStepLimit}, budget->remaining_});
    if (steps == 0) {
      budget->ran_out_ = true;
      return MatchResult::Undecided;
    }
    budget->remaining_ -= steps;
    switch (run_backtracking(code, text, static_cast<uint32_t>(steps))) {
      case Run::Match: return MatchResult::Match;
      case Run::NoMatch: return MatchResult::NoMatch;
      case Run::Failed: return MatchResult::Undecided;
      case Run::OutOfMemory:
        budget->ran_out_ = true;
        return MatchResult::Undecided;
      case Run::OutOfSteps:
        if (steps == attempt && steps < kMatchStepLimit) continue;
        budget->ran_out_ = true;
        return MatchResult::Undecided;
    }
  }
}

std::optional<std::uint16_t> decode_unicode_escape(const std::u32string& cps, std::size_t pos) {
  if (pos >= cps.size() || cps.size() - pos < 6) return std::nullopt;
  if (cps[pos] != U'\\' || cps[pos + 1] != U'u') return std::nullopt;
  uint16_t code = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    if (!is_hex(cps[pos + k])) return std::nullopt;
    code = static_cast<uint16_t>(code * 16 + hex_value(cps[pos + k]));
  }
  return code;
}

std::optional<std::string> replace_class_name(const std::u32string& cps, std::size_t pos,
                                              std::u32string_view name, std::string_view expansion,
                                              bool in_class) {
  if (pos > cps.size() || cps.size() - pos < name.size()) return std::nullopt;
  if (std::u32string_view(cps).substr(pos, name.size()) != name) return std::nullopt;
  if (in_class) return std::string(expansion);
  return "[" + std::string(expansion) + "]";
}

std::string translate(std::string_view text) {
  std::u32string cps = replace_capital_z(decode_utf8(text));
  std::string t = pass_unicode_escapes(cps);
  t = pass_class_names(decode_utf8(t));
  t = pass_not_other(decode_utf8(t));
  t = pass_class_repair(decode_utf8(t));
  return drop_quantified_lookarounds(t);
}

StandardResult compile_standard(std::string_view text) {
  LinearAttempt a = compile_linear(text, kLinearMaxMem, false);
  return StandardResult{std::move(a.regex), std::move(a.error)};
}

PatternRef compile_uncached(std::string_view text, PatternSource source) { return compile_fresh(text, source); }

PatternRef compile(std::string_view text, PatternSource source) { return PatternCache::get().compile(text, source); }

bool is_supported(std::string_view text, PatternSource source) { return compile(text, source) != nullptr; }

namespace {

// Whether the pattern has a "|" outside every group and class.
bool has_top_level_alternation(std::string_view text) {
  int depth = 0;
  bool in_class = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') {
      in_class = true;
      if (i + 1 < text.size() && text[i + 1] == '^') ++i;
      if (i + 1 < text.size() && text[i + 1] == ']') ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == '|' && depth == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string anchor(std::string_view text) {
  std::string t(text);
  if (has_top_level_alternation(text)) return "^(?:" + t + ")$";
  bool starts = !t.empty() && t.front() == '^';
  bool ends = !t.empty() && t.back() == '$';
  if (!starts && !ends) return "^" + t + "$";
  if (!starts) return "^" + t;
  if (!ends) return t + "$";
  return t;
}

namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_unicode_space(std::string_view piece) {
  std::u32string cps = decode_utf8(piece);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_unicode_space(cps[b])) ++b;
  while (e > b && is_unicode_space(cps[e - 1])) --e;
  if (b == 0 && e == cps.size()) return std::string(piece);
  std::string out;
  for (std::size_t i = b; i < e; ++i) append_utf8(out, cps[i]);
  return out;
}

}  // namespace

MatchResult match_anchored(std::string_view pattern, std::string_view value, bool list, MatchBudget* budget) {
  PatternRef p = compile(anchor(pattern), PatternSource::Template);
  if (!p) return MatchResult::Undecided;
  // A list may hold any number of pieces: without the caller's budget the
  // call has one of its own.
  MatchBudget own;
  if (budget == nullptr) budget = &own;
  if (!list) return p->match(value, budget);
  MatchResult result = MatchResult::Match;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = value.find(',', start);
    std::string_view piece = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    MatchResult r = p->match(trim_unicode_space(piece), budget);
    if (r == MatchResult::NoMatch) return r;
    if (r == MatchResult::Undecided) result = r;
    if (comma == std::string_view::npos) return result;
    start = comma + 1;
  }
}

std::optional<bool> matches_anchored(std::string_view pattern, std::string_view value, bool list) {
  switch (match_anchored(pattern, value, list)) {
    case MatchResult::Match: return true;
    case MatchResult::NoMatch: return false;
    case MatchResult::Undecided: break;
  }
  return std::nullopt;
}

CacheUsage cache_usage(PatternSource source) { return PatternCache::get().usage(source); }

std::size_t cache_size_for_testing() {
  return cache_usage(PatternSource::Schema).entries + cache_usage(PatternSource::Template).entries;
}

std::size_t set_cache_bytes_for_testing(PatternSource source, std::size_t bytes) {
  return PatternCache::get().set_bound(source, bytes);
}

}  // namespace stackvet::template_model::pattern
