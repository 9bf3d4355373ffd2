// The pull reader of the compiled-schema reader's first pass over a whole
// document (see compiled_schema_reader.cc).
//
// It reads the structure, plain strings, literals and short counts itself,
// in line and looking at each byte once: a string, count or literal is
// recognised by its first byte without classifying the token apart, and a
// container keeps one flag for "the next member is its first" instead of one
// per level. Numbers in general and values that are whole containers are
// handed to FastCursor (on the extent of the value), and strings with escapes
// are decoded by a FastCursor it keeps for them, so the values read are the
// ones FastCursor reads. Unlike FastCursor, it needs
// no UTF-8 check of the whole text beforehand: it checks the strings that
// hold other than ASCII bytes, the only place such bytes may be. It keeps the
// same nesting limit and throws FastCursor::Unsupported on anything it does
// not read, for the caller to read the text again with JsonCursor. What it
// shares with FastCursor (byte classes, string scan, literals, counts, the
// generic walks and the failure family) lives in json/cursor_common.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "template-model/src/json/cursor_common.h"
#include "template-model/src/json/data.h"
#include "template-model/src/json/fast_cursor.h"
#include "template-model/src/json/reader.h"

namespace stackvet::schema_validator::store::detail {

class LeanCursor : public template_model::json_reader::CursorCommon<LeanCursor> {
 public:
  using FastCursor = template_model::json_reader::FastCursor;

  explicit LeanCursor(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), decoder_(text) {}

  // Bytes consumed so far, and the whole text read.
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  std::string_view text() const { return std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)); }

  [[gnu::always_inline]] Token peek() {
    skip_ws();
    if (p_ == end_) return Token::End;
    return template_model::json_reader::token_at(*p_);
  }
  // Reads a null when one is next (true); otherwise reads nothing.
  [[gnu::always_inline]] bool read_null_if() {
    if (!at('n')) return false;
    literal("null");
    return true;
  }
  // Whether the next value starts with `c` (a quote, "{" or "["), read
  // without classifying it.
  [[gnu::always_inline]] bool next_is(char c) { return at(c); }
  void read_null(std::string_view = {}) {
    if (!read_null_if()) unsupported();
  }
  bool read_bool(std::string_view = {}) {
    if (at('f')) {
      literal("false");
      return false;
    }
    if (at('t')) {
      literal("true");
      return true;
    }
    unsupported();
  }
  // The string's text: a view into the text when it holds no escapes, else
  // one into a buffer that the next read overwrites.
  [[gnu::always_inline]] std::string_view read_string_view(std::string_view = {}) {
    if (!at('"')) unsupported();
    ++p_;
    return string_body();
  }
  [[gnu::always_inline]] std::string_view read_escaped_string_view() { return read_string_view(); }
  // Whether a string or key read last was decoded into the buffer rather
  // than viewed in the text.
  [[gnu::always_inline]] bool decoded(std::string_view v) const { return v.data() == decoded_; }
  std::uint64_t read_u64(std::string_view expected) {
    skip_ws();
    // Short plain integers (the usual counts) are read at once.
    std::uint64_t v;
    if (const char* d = template_model::json_reader::cursor::short_count(p_, end_, v)) {
      p_ = d;
      return v;
    }
    return with_number([&](FastCursor& c) { return c.read_u64(expected); });
  }
  JsonData read_number(std::string_view expected = {}) {
    skip_ws();
    return with_number([&](FastCursor& c) { return c.read_number(expected); });
  }
  [[gnu::always_inline]] void begin_object(std::string_view = {}) {
    if (!at('{')) unsupported();
    enter();
  }
  // The next key with its colon consumed, or nothing before the closing "}".
  [[gnu::always_inline]] std::optional<std::string_view> next_key_view() {
    if (first_) {
      if (!at('"')) {
        if (at('}')) return std::nullopt;
        unsupported();
      }
      first_ = false;
    } else if (at(',')) {
      ++p_;
      if (!at('"')) unsupported();
    } else {
      if (at('}')) return std::nullopt;
      unsupported();
    }
    ++p_;
    std::string_view key = string_body();
    // The colon usually follows at once.
    if (p_ == end_ || *p_ != ':') {
      skip_ws();
      if (p_ == end_ || *p_ != ':') unsupported();
    }
    ++p_;
    return key;
  }
  [[gnu::always_inline]] void end_object() { leave('}'); }

  // The first member of an object whose text starts with `head` (up to
  // the value's opening quote, as {"type":"), when its value is a plain
  // string followed at once by the closing brace or a comma: its value, and
  // whether the object closed after it. Most records of the compiled
  // schemas start so, many with nothing after. When the object goes on, it
  // stays open with the rest of its members to read (next_key_view(),
  // end_object()). Anything else (whitespace or other bytes, escapes or
  // bytes other than ASCII in the value, an object past the nesting limit)
  // gives nothing, with nothing read.
  struct FirstMember {
    std::string_view value;
    bool closed;
  };
  template <std::size_t N>
  [[gnu::always_inline]] std::optional<FirstMember> read_first_text_member(const char (&head)[N]) {
    constexpr std::size_t n = N - 1;
    static_assert(n >= 8 && n <= 16);
    if (static_cast<std::size_t>(end_ - p_) < n + 2 || word(p_) != word(head) || word(p_ + n - 8) != word(head + n - 8) ||
        depth_ >= template_model::json_reader::kMaxDepth) {
      return std::nullopt;
    }
    const char* value = p_ + n;
    const char* value_end = plain_end(value);
    if (end_ - value_end < 2 || value_end[0] != '"' || (value_end[1] != '}' && value_end[1] != ',')) {
      return std::nullopt;
    }
    std::string_view v(value, static_cast<std::size_t>(value_end - value));
    first_ = false;
    if (value_end[1] == '}') {
      p_ = value_end + 2;
      return FirstMember{v, true};
    }
    ++depth_;
    p_ = value_end + 1;
    return FirstMember{v, false};
  }

  [[gnu::always_inline]] void begin_array(std::string_view = {}) {
    if (!at('[')) unsupported();
    enter();
  }
  // Each check leaves p_ on the next byte other than whitespace (see at()).
  [[gnu::always_inline]] bool next_element() {
    if (first_) {
      if (at(']')) return false;
      if (p_ == end_) unsupported();
      first_ = false;
      return true;
    }
    if (at(',')) {
      ++p_;
      if (at(']') || p_ == end_) unsupported();
      return true;
    }
    if (at(']')) return false;
    unsupported();
  }
  [[gnu::always_inline]] void end_array() { leave(']'); }

  void finish() {
    skip_ws();
    if (p_ != end_) unsupported();
  }

 private:
  [[noreturn]] static void unsupported() { template_model::json_reader::cursor::unsupported(); }
  static bool is_ws(char c) { return template_model::json_reader::cursor::is_ws(c); }
  static bool is_digit(char c) { return template_model::json_reader::cursor::is_digit(c); }
  static std::uint64_t word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  static bool in_number(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

  [[gnu::always_inline]] void skip_ws() {
    while (p_ != end_ && is_ws(*p_)) ++p_;
  }
  // Whether the next byte after any whitespace is `c`. The documents read
  // hold next to no whitespace, so the byte at hand is compared first; when
  // it is neither `c` nor whitespace, nothing is skipped. Either way p_ is
  // left on the end or on a byte other than whitespace.
  [[gnu::always_inline]] bool at(char c) {
    if (p_ != end_) {
      if (*p_ == c) return true;
      if (!is_ws(*p_)) return false;
    }
    return after_ws_at(c);
  }
  [[gnu::noinline]] bool after_ws_at(char c) {
    skip_ws();
    return p_ != end_ && *p_ == c;
  }
  // A container opens: its first member is next. The depth limit is
  // FastCursor's (and JsonCursor's).
  [[gnu::always_inline]] void enter() {
    if (++depth_ > template_model::json_reader::kMaxDepth) unsupported();
    ++p_;
    first_ = true;
  }
  // A container closes; it was a member of the one around it, whose first
  // member is thus behind.
  [[gnu::always_inline]] void leave(char close) {
    if (!at(close)) unsupported();
    ++p_;
    --depth_;
    first_ = false;
  }
  // Reads the literal `word` (null, true or false) that starts at p_.
  template <std::size_t N>
  [[gnu::always_inline]] void literal(const char (&word)[N]) {
    if (!template_model::json_reader::cursor::literal_at(p_, end_, word)) unsupported();
    p_ += N - 1;
  }
  // Reads the number that starts here with FastCursor, on the run of bytes
  // that may belong to a number; the number must take the whole run (any
  // other byte after a value fails there as well).
  template <class F>
  auto with_number(F read) -> decltype(read(std::declval<FastCursor&>())) {
    const char* run = p_;
    while (run != end_ && in_number(*run)) ++run;
    auto n = static_cast<std::size_t>(run - p_);
    FastCursor c(std::string_view(p_, n));
    auto v = read(c);
    if (c.offset() != n) unsupported();
    p_ = run;
    return v;
  }

  // After the opening quote: the string's text up to the closing quote.
  // Strings are the only place other than ASCII bytes may appear in a text
  // this cursor reads, so a string holding any is checked as UTF-8 here (the
  // caller need not check the whole text first): the scan stops at them as
  // it does at escapes.
  [[gnu::always_inline]] std::string_view string_body() {
    const char* start = p_;
    p_ = plain_end(p_);
    if (p_ == end_) unsupported();
    return string_end(start);
  }
  // The first quote, backslash, control byte or byte other than ASCII from
  // `p` on, or the end.
  [[gnu::always_inline]] const char* plain_end(const char* p) const {
    return template_model::json_reader::cursor::plain_string_end<true>(p, end_);
  }
  // p_ is at the first quote, backslash, control byte or byte other than
  // ASCII of the string.
  [[gnu::always_inline]] std::string_view string_end(const char* start) {
    if (*p_ == '"') {
      std::string_view s(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return s;
    }
    if (*p_ == '\\') return escaped_string(start);
    return string_rest(start);
  }
  // The rest of a string that holds escapes or bytes other than ASCII.
  std::string_view string_rest(const char* start) {
    while (p_ != end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        std::string_view s(start, static_cast<std::size_t>(p_ - start));
        if (!FastCursor::valid_utf8(s)) unsupported();
        ++p_;
        return s;
      }
      if (c == '\\') return escaped_string(start);
      if (c < 0x20) unsupported();
      ++p_;
    }
    unsupported();
  }
  // A string with escapes, decoded by FastCursor from its opening quote (its
  // reading ends at the closing one) into its buffer.
  std::string_view escaped_string(const char* start) {
    const char* quote = start - 1;
    decoder_.seek(static_cast<std::size_t>(quote - begin_));
    std::string_view s = decoder_.read_escaped_string_view();
    p_ = begin_ + decoder_.offset();
    if (!FastCursor::valid_utf8(std::string_view(quote, static_cast<std::size_t>(p_ - quote)))) unsupported();
    decoded_ = s.data();
    return s;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;
  // Whether the innermost open container's first member is still to come.
  bool first_ = false;
  // Decodes strings with escapes; decoded_ is where the last one went.
  FastCursor decoder_;
  const char* decoded_ = nullptr;
};

}  // namespace stackvet::schema_validator::store::detail
