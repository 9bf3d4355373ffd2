// What the fast pull readers of well-formed JSON share: FastCursor (here)
// and the compiled-schema reader's LeanCursor (schema-validator/src/store).
// Both read only what they expect and throw Unsupported on anything else,
// for the caller to read the text again with JsonCursor.
//
// Shared are the byte classes, the scan over a string's plain bytes, the
// reading of literals and short counts, and, through CursorCommon, the
// failure family, the owning conveniences (read_string, next_key) and the
// generic walks over one value (skip_value, read_value). Each cursor keeps
// its own way of skipping whitespace, of finding the next token and of
// keeping its place in nested containers: those are what make each fast on
// its own documents.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "template-model/src/json/data.h"
#include "template-model/src/json/reader.h"

namespace stackvet::template_model::json_reader {

// Thrown on anything a fast cursor does not read.
struct CursorUnsupported {};

namespace cursor {

[[noreturn]] inline void unsupported() { throw CursorUnsupported{}; }

inline bool is_ws(char c) {
  // Bits 9, 10, 13 and 32: tab, line feed, carriage return, space.
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && ((std::uint64_t{0x100002600} >> u) & 1) != 0;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first byte from `p` on that ends a run of plain string bytes: a quote,
// a backslash, a control byte and, with kStopAtNonAscii, a byte other than
// ASCII; or `end`. Sixteen bytes at a time with SSE2.
template <bool kStopAtNonAscii>
[[gnu::always_inline]] inline const char* plain_string_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i special = _mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, slash));
    if constexpr (kStopAtNonAscii) {
      // As signed bytes, the control bytes and those other than ASCII are
      // alike below 0x20.
      special = _mm_or_si128(special, _mm_cmplt_epi8(w, _mm_set1_epi8(0x20)));
    } else {
      const __m128i control = _mm_set1_epi8(0x1F);
      special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_max_epu8(w, control), control));
    }
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#else
  if constexpr (!kStopAtNonAscii) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t quote = w ^ (kOnes * '"');
      const std::uint64_t slash = w ^ (kOnes * '\\');
      const std::uint64_t special =
          (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w)) & kHigh;
      if (special != 0) return p + (std::countr_zero(special) >> 3);
      p += 8;
    }
  }
#endif
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || (kStopAtNonAscii && c >= 0x80)) return p;
    ++p;
  }
  return p;
}

// Whether the literal `word` (null, true or false) starts at `p`.
template <std::size_t N>
[[gnu::always_inline]] inline bool literal_at(const char* p, const char* end, const char (&word)[N]) {
  constexpr std::size_t n = N - 1;
  static_assert(n == 4 || n == 5);
  if (static_cast<std::size_t>(end - p) < n) return false;
  std::uint32_t have;
  std::uint32_t want;
  std::memcpy(&have, p + n - 4, 4);
  std::memcpy(&want, word + n - 4, 4);
  return have == want && (n == 4 || *p == word[0]);
}

// A count read at once: up to 18 digits at `p` (never more than a u64 holds)
// that make a whole plain integer, without sign or leading zero and followed
// by none of a digit, '.', 'e' or 'E'. Its end, with the value in `value`;
// nullptr for anything else (the caller reads it as a number).
[[gnu::always_inline]] inline const char* short_count(const char* p, const char* end, std::uint64_t& value) {
  const char* d = p;
  const char* limit = end - p > 18 ? p + 18 : end;
  std::uint64_t v = 0;
  for (; d != limit; ++d) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*d)) - '0';
    if (digit > 9) break;
    v = v * 10 + digit;
  }
  const bool ends = d == end || (!is_digit(*d) && *d != '.' && *d != 'e' && *d != 'E');
  if (d == p || !ends || (*p == '0' && d - p != 1)) return nullptr;
  value = v;
  return d;
}

}  // namespace cursor

// The part of a fast cursor written once over its own reads. `Derived`
// provides peek(), the scalar reads (read_null, read_bool, read_number,
// read_string_view), the container steps (begin_/end_array, next_element,
// begin_/end_object, next_key_view), offset() and text().
template <class Derived>
class CursorCommon {
 public:
  using Token = json_reader::Token;
  using JsonData = template_model::JsonData;
  using Unsupported = CursorUnsupported;

  std::string read_string(std::string_view = {}) { return std::string(self().read_string_view()); }
  void read_string_into(std::string& out, std::string_view = {}) { out.append(self().read_string_view()); }
  std::optional<std::string> next_key() {
    auto key = self().next_key_view();
    if (!key) return std::nullopt;
    return std::string(*key);
  }

  JsonData read_value() {
    Derived& c = self();
    switch (c.peek()) {
      case Token::Null: c.read_null(); return JsonData();
      case Token::Bool: return JsonData(c.read_bool());
      case Token::Number: return c.read_number();
      case Token::String: return JsonData(c.read_string_view());
      case Token::Array:
      case Token::Object: {
        // Containers are rare in these documents: skipping finds their extent
        // (checking the nesting limit where they sit), the full reader builds them.
        const std::size_t start = c.offset();
        skip_value();
        return read_container_text(c.text().substr(start, c.offset() - start));
      }
      default: cursor::unsupported();
    }
  }
  // Recursion is bounded by the nesting limit that the cursor keeps.
  void skip_value() {
    Derived& c = self();
    switch (c.peek()) {
      case Token::Array:
        c.begin_array();
        while (c.next_element()) skip_value();
        c.end_array();
        return;
      case Token::Object:
        c.begin_object();
        while (c.next_key_view()) skip_value();
        c.end_object();
        return;
      case Token::String: c.read_string_view(); return;
      default: read_value(); return;
    }
  }
  // A whole container value whose extent skip_value() found in valid UTF-8
  // text, read by the full reader; Unsupported when it does not read.
  static JsonData read_container_text(std::string_view value) {
    ParseOptions options;
    options.text_is_valid_utf8 = true;
    auto r = parse_json(value, options);
    if (!r.ok()) cursor::unsupported();
    return std::move(r).value();
  }

  // Every failure leaves the text to JsonCursor.
  [[noreturn]] void fail(std::string_view) const { cursor::unsupported(); }
  [[noreturn]] void fail_invalid_type(std::string_view) const { cursor::unsupported(); }
  [[noreturn]] void fail_duplicate_field(std::string_view) const { cursor::unsupported(); }
  [[noreturn]] void fail_missing_field(std::string_view) const { cursor::unsupported(); }
  [[noreturn]] void fail_invalid_length(std::size_t, std::string_view) const { cursor::unsupported(); }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace stackvet::template_model::json_reader
