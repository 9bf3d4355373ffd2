/*
 * Turns protobuf text into a tree of TextMessage and TextValue without a schema. One Reader walks
 * the text with a single position shared by its methods: fields() collects name and value pairs,
 * value() reads one value and calls fields() again for a nested message. Malformed input ends in
 * fail(), which throws, so no partial tree is returned. Lookups on the finished tree scan the
 * fields in order.
 */
#include "lang/cel/tests/textproto.h"

#include <stdexcept>

#include "lang/cel/src/utf8.h"
#include "support/src/utf8.h"

namespace stackvet::lang::cel::testing {

// Returns the first field of that name; later repeats are reached through all(). The pointer
// refers into this message's fields, so it is valid only while the message lives and its fields
// don't change.
const TextValue* TextMessage::find(std::string_view name) const {
  for (const auto& [k, v] : fields) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::vector<const TextValue*> TextMessage::all(std::string_view name) const {
  std::vector<const TextValue*> out;
  for (const auto& [k, v] : fields) {
    if (k == name) out.push_back(&v);
  }
  return out;
}

std::string TextMessage::text(std::string_view name, std::string fallback) const {
  const TextValue* v = find(name);
  // The fallback also applies when the field holds a message. A field that is present but empty
  // returns its empty text.
  return v && !v->is_message ? v->scalar : fallback;
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  TextMessage document() {
    TextMessage m = fields('\0');
    skip();
    if (pos_ < s_.size()) fail("unexpected text");
    return m;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    std::size_t line = 1;
    // The line number is counted from the newlines before the current position, and only when an
    // error is raised.
    for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) line += s_[i] == '\n';
    throw std::runtime_error("textproto line " + std::to_string(line) + ": " + what);
  }

  void skip() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  static bool word_char(char c) {
    // Including '.', '-' and '+' makes a number such as -1.5e+3 a single token.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '+';
  }

  std::string word() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && word_char(s_[pos_])) ++pos_;
    if (pos_ == start) fail("expected a name or value");
    return std::string(s_.substr(start, pos_ - start));
  }

  // Reads fields up to the closing character, which it consumes. '\0' stands for the top level,
  // where the end of the text is the normal end; in a nested message it is an error.
  TextMessage fields(char close) {
    TextMessage m;
    for (;;) {
      skip();
      if (pos_ >= s_.size()) {
        if (close != '\0') fail("unterminated message");
        return m;
      }
      if (s_[pos_] == close) {
        ++pos_;
        return m;
      }
      std::string name;
      if (s_[pos_] == '[') {
        std::size_t end = s_.find(']', pos_);
        if (end == std::string_view::npos) fail("unterminated field name");
        // The brackets stay in the name, so a lookup must include them, as in "[a/b]".
        name = std::string(s_.substr(pos_, end + 1 - pos_));
        pos_ = end + 1;
      } else {
        name = word();
      }
      skip();
      bool colon = false;
      if (pos_ < s_.size() && s_[pos_] == ':') {
        colon = true;
        ++pos_;
        skip();
      }
      // After a colon, '[' opens a list. Its elements are stored as separate fields of the same
      // name, so "a: [1, 2]" reads like "a: 1 a: 2", and an empty list leaves no field at all.
      if (pos_ < s_.size() && s_[pos_] == '[' && colon) {
        ++pos_;
        for (;;) {
          skip();
          if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            break;
          }
          m.fields.emplace_back(name, value());
          skip();
          if (pos_ < s_.size() && s_[pos_] == ',') ++pos_;
        }
      } else {
        m.fields.emplace_back(name, value());
      }
      skip();
      // A separator after a field is optional.
      if (pos_ < s_.size() && (s_[pos_] == ',' || s_[pos_] == ';')) ++pos_;
    }
  }

  TextValue value() {
    skip();
    if (pos_ >= s_.size()) fail("missing value");
    TextValue v;
    char c = s_[pos_];
    if (c == '{' || c == '<') {
      ++pos_;
      v.is_message = true;
      // The closing character follows the opening one, so '{' can't be closed by '>'.
      v.message = std::make_shared<TextMessage>(fields(c == '{' ? '}' : '>'));
      return v;
    }
    if (c == '"' || c == '\'') {
      v.is_string = true;
      // Adjacent literals join even when their quotes differ: "ab" 'c' gives abc.
      while (pos_ < s_.size() && (s_[pos_] == '"' || s_[pos_] == '\'')) {
        v.scalar += string_literal();
        skip();
      }
      return v;
    }
    v.scalar = word();
    return v;
  }

  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string string_literal() {
    // The position must be on the opening quote. Only the same quote ends the literal, so the
    // other kind may appear inside unescaped.
    char q = s_[pos_++];
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) fail("unterminated string");
      char c = s_[pos_++];
      if (c == q) return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) fail("unterminated escape");
      char e = s_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case '?': out += '?'; break;
        case 'x':
        case 'X': {
          int v = 0, n = 0;
          // Takes one or two hex digits: \x41 gives 4 * 16 + 1 = 65, 'A', and in \x414 the last 4
          // is an ordinary character.
          while (n < 2 && pos_ < s_.size() && hexval(s_[pos_]) >= 0) {
            v = v * 16 + hexval(s_[pos_++]);
            ++n;
          }
          if (n == 0) fail("bad hex escape");
          out += static_cast<char>(v);
          break;
        }
        case 'u':
        case 'U': {
          // Exactly four or eight digits are required. The code point is appended as UTF-8, while
          // hex and octal escapes add one raw byte.
          int n = e == 'u' ? 4 : 8;
          std::uint32_t v = 0;
          for (int i = 0; i < n; ++i) {
            if (pos_ >= s_.size() || hexval(s_[pos_]) < 0) fail("bad unicode escape");
            v = v * 16 + static_cast<std::uint32_t>(hexval(s_[pos_++]));
          }
          support::append_utf8(out, v);
          break;
        }
        default:
          // Octal escapes take up to three digits: \101 goes 1, 8, 65, which is 'A'.
          if (e >= '0' && e <= '7') {
            int v = e - '0', n = 1;
            while (n < 3 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7') {
              v = v * 8 + (s_[pos_++] - '0');
              ++n;
            }
            out += static_cast<char>(v);
          } else {
            fail(std::string("unknown escape \\") + e);
          }
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

TextMessage parse_text_message(std::string_view text) { return Reader(text).document(); }

}  // namespace stackvet::lang::cel::testing
