/*
 * Turns expression text into a tree of Expr nodes by recursive descent, with one token of
 * lookahead. The entry point checks length and encoding first, then builds a parser that pulls
 * tokens on demand from a lexer working directly on the caller's text, so that text must stay
 * alive during the parse. Operator precedence is the call chain itself: each level parses its
 * operands through the next tighter one. Nesting is limited both while recursing and as nodes are
 * joined, and calls are resolved to functions or macros as they are built. A syntax error at any
 * depth is thrown as one internal type and becomes a line and column message at the entry point.
 */
#include "lang/cel/src/parser.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "fmt/format.h"
#include "lang/cel/src/functions.h"
#include "lang/cel/src/utf8.h"
#include "support/src/utf8.h"

namespace stackvet::lang::cel::detail {
namespace {

// QuotedIdent is kept apart from Ident because a backquoted name may only be a field: it cannot
// start an expression, be called or extend a qualified name. In, True, False and Null are words to
// the lexer but have their own kinds, so the parser has to accept them explicitly as field names.
enum class Tok : std::uint8_t {
  End, Int, Uint, Double, String, Bytes, Ident, QuotedIdent,
  LParen, RParen, LBracket, RBracket, LBrace, RBrace,
  Dot, Comma, Colon, Question, Not, Minus, Plus, Star, Slash, Percent,
  Lt, Le, Gt, Ge, EqEq, Ne, AndAnd, OrOr, In, True, False, Null,
};

// A default token is already a valid End token, which is what the lexer returns once the input is
// used up. The offset is the byte position where the token starts, string prefix included.
struct Token {
  Tok kind = Tok::End;
  std::uint32_t offset = 0;
  std::string text;         // identifier name or decoded string/bytes content
  // Holds no sign, since a minus is a separate token. That lets 9223372036854775808 reach the
  // parser, which accepts it only directly after a minus.
  std::uint64_t magnitude = 0;  // Int/Uint
  double number = 0;            // Double
};

// Internal control flow for syntax errors; parse() turns it into a value.
struct SyntaxError {
  // Byte offset into the source; it becomes a line and column only when the error is caught.
  std::uint32_t offset;
  std::string message;
};

// ASCII only: a non-ASCII letter outside a string or comment starts no name and ends up in the
// unexpected character error.
bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Requires is_hex(c); any other character gives a meaningless number instead of an error. For
// example 'b' is 1 + 10 = 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Consulted only where a name starts an expression, so these words still work after a dot:
// a.package is a valid selection while package alone is refused.
bool is_reserved(std::string_view w) {
  static constexpr std::string_view kReserved[] = {
      "as", "break", "const", "continue", "else", "for", "function", "if", "import",
      "let", "loop", "package", "namespace", "return", "var", "void", "while"};
  for (auto r : kReserved) {
    if (r == w) return true;
  }
  return false;
}

// Splits the text into tokens on request. Besides the position it remembers whether the last token
// could end an operand, because that decides how a dot before a digit is read.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  // At the end of the text this returns End without moving, so calling it again is harmless.
  Token next() {
    skip_space();
    Token t;
    t.offset = static_cast<std::uint32_t>(pos_);
    if (pos_ >= src_.size()) return t;
    char c = src_[pos_];
    // A dot before a digit starts a number only where an operand may begin: in 1 + .5 it is the
    // double 0.5, but in a.5 the dot stays a selector and the parser then rejects the 5 as a field
    // name.
    if (is_digit(c) || (c == '.' && pos_ + 1 < src_.size() && is_digit(src_[pos_ + 1]) &&
                        !after_operand_)) {
      lex_number(t);
    } else if (is_ident_start(c)) {
      std::size_t start = pos_;
      while (pos_ < src_.size() && (is_ident_start(src_[pos_]) || is_digit(src_[pos_]))) ++pos_;
      std::string_view word = src_.substr(start, pos_ - start);
      // String prefixes: r, b and their combinations, directly before a quote.
      if (word.size() <= 2 && pos_ < src_.size() && (src_[pos_] == '"' || src_[pos_] == '\'')) {
        bool raw = false, bytes = false, ok = true;
        for (char p : word) {
          if ((p == 'r' || p == 'R') && !raw) raw = true;
          else if ((p == 'b' || p == 'B') && !bytes) bytes = true;
          else ok = false;
        }
        if (ok) {
          lex_string(t, raw, bytes);
          // This return skips the update at the end of the method, so the flag is set here.
          after_operand_ = true;
          return t;
        }
      }
      // The text is kept for true, false, null and in as well, since after a dot it becomes the
      // field name, as in a.in.
      t.text = std::string(word);
      if (word == "true") t.kind = Tok::True;
      else if (word == "false") t.kind = Tok::False;
      else if (word == "null") t.kind = Tok::Null;
      else if (word == "in") t.kind = Tok::In;
      else t.kind = Tok::Ident;
    } else if (c == '"' || c == '\'') {
      lex_string(t, false, false);
    } else if (c == '`') {
      std::size_t start = ++pos_;
      while (pos_ < src_.size() && src_[pos_] != '`') {
        char q = src_[pos_];
        if (!(is_ident_start(q) || is_digit(q) || q == '.' || q == '-' || q == '/' || q == ' ')) {
          fail(pos_, "invalid character in quoted identifier");
        }
        ++pos_;
      }
      if (pos_ >= src_.size()) fail(t.offset, "unterminated quoted identifier");
      t.text = std::string(src_.substr(start, pos_ - start));
      if (t.text.empty()) fail(t.offset, "empty quoted identifier");
      ++pos_;
      t.kind = Tok::QuotedIdent;
    } else {
      lex_punct(t);
    }
    // Exactly the kinds that can end an operand. A new token that can end one has to be added
    // here, or a dot and digit after it would be read as a number.
    after_operand_ = t.kind == Tok::Int || t.kind == Tok::Uint || t.kind == Tok::Double ||
                     t.kind == Tok::String || t.kind == Tok::Bytes || t.kind == Tok::Ident ||
                     t.kind == Tok::QuotedIdent || t.kind == Tok::RParen ||
                     t.kind == Tok::RBracket || t.kind == Tok::RBrace || t.kind == Tok::True ||
                     t.kind == Tok::False || t.kind == Tok::Null;
    return t;
  }

  // Static, so the parser can report an error at an earlier position than its current token.
  [[noreturn]] static void fail(std::size_t offset, std::string message) {
    throw SyntaxError{static_cast<std::uint32_t>(offset), std::move(message)};
  }

 private:
  // A // comment stops at the newline, which the next turn of the loop skips as space. A single
  // slash ends the loop and is left to become the division operator.
  void skip_space() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '/') {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  void lex_punct(Token& t) {
    char c = src_[pos_];
    // A zero stands in for the character past the end, so an operator at the end of the text is
    // read as its one-character form.
    char d = pos_ + 1 < src_.size() ? src_[pos_ + 1] : '\0';
    auto one = [&](Tok k) { t.kind = k; pos_ += 1; };
    auto two = [&](Tok k) { t.kind = k; pos_ += 2; };
    switch (c) {
      case '(': return one(Tok::LParen);
      case ')': return one(Tok::RParen);
      case '[': return one(Tok::LBracket);
      case ']': return one(Tok::RBracket);
      case '{': return one(Tok::LBrace);
      case '}': return one(Tok::RBrace);
      case '.': return one(Tok::Dot);
      case ',': return one(Tok::Comma);
      case ':': return one(Tok::Colon);
      case '?': return one(Tok::Question);
      case '-': return one(Tok::Minus);
      case '+': return one(Tok::Plus);
      case '*': return one(Tok::Star);
      case '/': return one(Tok::Slash);
      case '%': return one(Tok::Percent);
      case '!': return d == '=' ? two(Tok::Ne) : one(Tok::Not);
      case '<': return d == '=' ? two(Tok::Le) : one(Tok::Lt);
      case '>': return d == '=' ? two(Tok::Ge) : one(Tok::Gt);
      // A lone '=', '&' or '|' is no token: it leaves the switch and reaches the error below.
      case '=':
        if (d == '=') return two(Tok::EqEq);
        break;
      case '&':
        if (d == '&') return two(Tok::AndAnd);
        break;
      case '|':
        if (d == '|') return two(Tok::OrOr);
        break;
      default: break;
    }
    fail(pos_, fmt::format("unexpected character '{}'", printable(c)));
  }

  // Bytes outside printable ASCII are shown in hex, so that a single byte cut out of a UTF-8
  // sequence does not make the message invalid text; the first byte of é appears as \xc3.
  static std::string printable(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return std::string(1, c);
    return fmt::format("\\x{:02x}", u);
  }

  void lex_number(Token& t) {
    std::size_t start = pos_;
    if (src_[pos_] == '0' && pos_ + 1 < src_.size() && (src_[pos_ + 1] == 'x' || src_[pos_ + 1] == 'X')) {
      pos_ += 2;
      std::size_t digits = pos_;
      std::uint64_t v = 0;
      bool overflow = false;
      while (pos_ < src_.size() && is_hex(src_[pos_])) {
        // Tested before the shift: a value above max >> 4 has bits in its top four, which the
        // shift would drop. Sixteen F digits pass, because after fifteen the value equals max >>
        // 4; a seventeenth sets the flag. Leading zeros do no harm.
        if (v > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
        v = (v << 4) | static_cast<std::uint64_t>(hex_value(src_[pos_]));
        ++pos_;
      }
      if (pos_ == digits) fail(start, "invalid hexadecimal literal");
      if (overflow) fail(start, "integer literal out of range");
      finish_int(t, v);
      return;
    }
    while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
    bool is_double = false;
    // The dot belongs to the number only if a digit follows, so 1.f is the int 1, a dot and a
    // name, which allows a member call on a number.
    if (pos_ + 1 < src_.size() && src_[pos_] == '.' && is_digit(src_[pos_ + 1])) {
      is_double = true;
      ++pos_;
      while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
    }
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      // An exponent without digits is given back to the input. After an integer, as in 1e+,
      // finish_int then stops at the 'e' and reports it.
      std::size_t save = pos_;
      ++pos_;
      if (pos_ < src_.size() && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
      if (pos_ < src_.size() && is_digit(src_[pos_])) {
        is_double = true;
        while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
      } else {
        pos_ = save;
      }
    }
    std::string_view text = src_.substr(start, pos_ - start);
    if (is_double) {
      double d = 0;
      std::string buf(text);
      auto res = std::from_chars(buf.data(), buf.data() + buf.size(), d);
      // from_chars uses one error code for values too large and too small and leaves d unchanged,
      // so the sign of the exponent picks the result: 1e999 becomes infinity and 1e-999 becomes 0.
      if (res.ec == std::errc::result_out_of_range) {
        d = buf.find_first_of("eE") != std::string::npos && buf.find("e-") == std::string::npos &&
                    buf.find("E-") == std::string::npos
                ? std::numeric_limits<double>::infinity()
                : 0.0;
      } else if (res.ec != std::errc() || res.ptr != buf.data() + buf.size()) {
        fail(start, "invalid floating-point literal");
      }
      t.kind = Tok::Double;
      t.number = d;
      return;
    }
    // A single 0 is fine, but 007 is refused rather than read as decimal or octal.
    if (text.size() > 1 && text[0] == '0') fail(start, "invalid integer literal (leading zero)");
    std::uint64_t v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc()) fail(start, "integer literal out of range");
    finish_int(t, v);
  }

  // Common end of decimal and hexadecimal integers. The limit of a signed int is not checked here,
  // because whether a minus precedes the number is known only to the parser.
  void finish_int(Token& t, std::uint64_t v) {
    t.magnitude = v;
    if (pos_ < src_.size() && (src_[pos_] == 'u' || src_[pos_] == 'U')) {
      ++pos_;
      t.kind = Tok::Uint;
    } else {
      t.kind = Tok::Int;
    }
    // Without this check 12ab would split into a number and a name, and the error would appear
    // later and be less clear.
    if (pos_ < src_.size() && (is_ident_start(src_[pos_]) || is_digit(src_[pos_]))) {
      fail(pos_, "invalid character after number");
    }
  }

  // Expects the position on the opening quote, after any prefix, and leaves it just past the
  // closing one.
  void lex_string(Token& t, bool raw, bool bytes) {
    char q = src_[pos_];
    // Three equal quotes open a triple-quoted literal. The empty string "" has no third quote, so
    // it opens and closes as a plain one.
    bool triple = pos_ + 2 < src_.size() && src_[pos_ + 1] == q && src_[pos_ + 2] == q;
    pos_ += triple ? 3 : 1;
    std::string out;
    for (;;) {
      if (pos_ >= src_.size()) fail(t.offset, "unterminated string literal");
      char c = src_[pos_];
      if (c == q) {
        if (!triple) {
          ++pos_;
          break;
        }
        // One or two quotes inside a triple-quoted literal fall through and are copied as content;
        // the first three in a row close it.
        if (pos_ + 2 < src_.size() && src_[pos_ + 1] == q && src_[pos_ + 2] == q) {
          pos_ += 3;
          break;
        }
      }
      if (!triple && (c == '\n' || c == '\r')) fail(pos_, "line break in string literal");
      // In a raw literal the backslash is ordinary content, so r"\d" holds two characters. It also
      // cannot protect a quote: r"\" is already complete.
      if (c == '\\' && !raw) {
        escape(out, bytes);
        continue;
      }
      out += c;
      ++pos_;
    }
    t.kind = bytes ? Tok::Bytes : Tok::String;
    t.text = std::move(out);
  }

  // Decodes one escape starting at its backslash, appends the result and leaves the position after
  // it. Errors point at the backslash.
  void escape(std::string& out, bool bytes) {
    std::size_t at = pos_;
    ++pos_;  // backslash
    if (pos_ >= src_.size()) fail(at, "unterminated escape sequence");
    char c = src_[pos_++];
    switch (c) {
      case 'a': out += '\a'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'v': out += '\v'; return;
      case '\\': out += '\\'; return;
      case '\'': out += '\''; return;
      case '"': out += '"'; return;
      case '`': out += '`'; return;
      case '?': out += '?'; return;
      default: break;
    }
    std::uint32_t v = 0;
    // Octal escapes have exactly three digits, the first at most 3, so the largest, \377, is 255
    // and fits a byte. \101 gives (1 * 8 + 0) * 8 + 1 = 65, the letter A.
    if (c >= '0' && c <= '3') {
      v = static_cast<std::uint32_t>(c - '0');
      for (int i = 0; i < 2; ++i) {
        if (pos_ >= src_.size() || src_[pos_] < '0' || src_[pos_] > '7') {
          fail(at, "invalid octal escape");
        }
        v = v * 8 + static_cast<std::uint32_t>(src_[pos_++] - '0');
      }
    } else if (c == 'x' || c == 'X' || c == 'u' || c == 'U') {
      // The digit count is fixed by the letter, and the eight digits of \U just fill the 32 bits
      // of v.
      int n = (c == 'x' || c == 'X') ? 2 : (c == 'u' ? 4 : 8);
      if (bytes && (c == 'u' || c == 'U')) fail(at, "unicode escape in bytes literal");
      for (int i = 0; i < n; ++i) {
        if (pos_ >= src_.size() || !is_hex(src_[pos_])) fail(at, "invalid hexadecimal escape");
        v = v * 16 + static_cast<std::uint32_t>(hex_value(src_[pos_++]));
      }
    } else {
      fail(at, "invalid escape sequence");
    }
    // The same escape means different things here: \xff is the single byte FF in a bytes literal
    // but code point U+00FF, two bytes of UTF-8, in a string. The value is at most 255, since the
    // longer forms were refused above.
    if (bytes) {
      out += static_cast<char>(v);
      return;
    }
    // Surrogates and values past U+10FFFF have no valid UTF-8 form, so they must be stopped before
    // encoding.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) fail(at, "invalid code point in escape");
    support::append_utf8(out, v);
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  bool after_operand_ = false;
};

// Each parse method starts with the current token being the first of its construct and leaves it
// on the first token after it. Code that needs the position or text of a token therefore saves it
// before advancing.
class Parser {
 public:
  // Reads the first token, so construction can already throw a syntax error and has to happen
  // inside the try block of parse().
  Parser(std::string_view src, const ParseLimits& limits) : lex_(src), limits_(limits) {
    advance();
  }

  // Meant to be called once, as it moves the collected names out. Whatever remains after a
  // complete expression is an error, so a b is refused at b.
  ParseOutput run() {
    ParseOutput out;
    out.root = parse_expr();
    if (tok_.kind != Tok::End) fail("unexpected " + describe(tok_) + " after the expression");
    out.called = std::move(called_);
    return out;
  }

 private:
  using Ptr = std::unique_ptr<Expr>;

  // Reports at the current token; code that has already moved past the culprit passes a saved
  // offset to Lexer::fail instead.
  [[noreturn]] void fail(std::string message) { Lexer::fail(tok_.offset, std::move(message)); }

  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Tok::End: return "end of input";
      case Tok::Ident: return "'" + t.text + "'";
      case Tok::Int:
      case Tok::Uint:
      case Tok::Double: return "number";
      case Tok::String: return "string";
      case Tok::Bytes: return "bytes";
      default: return "token";
    }
  }

  void advance() { tok_ = lex_.next(); }

  void expect(Tok k, const char* what) {
    if (tok_.kind != k) fail(fmt::format("expected '{}' but found {}", what, describe(tok_)));
    advance();
  }

  Ptr node(ExprKind kind, std::uint32_t offset) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->offset = offset;
    return e;
  }

  // Attaches a child and enforces the nesting limit on the tree's height.
  void add(Expr& parent, Ptr child) {
    // A parent's height is its tallest child plus one. It is computed when the child is attached,
    // so a child must be complete by then; growing it later would leave the heights above it too
    // small. This catches chains such as a + b + c + d, which are built in a loop and gain a level
    // per operator without any recursion.
    if (child->height + 1 > parent.height) {
      parent.height = child->height + 1;
      if (parent.height > limits_.max_depth) {
        Lexer::fail(parent.offset, fmt::format("expression nested deeper than {} levels",
                                               limits_.max_depth));
      }
    }
    parent.args.push_back(std::move(child));
  }

  // Literal patterns of matches() are compiled here, once; their compiles
  // share one budget.
  void add_pattern_cost(Expr& call) {
    // The sum runs over the whole expression, so many moderate patterns are stopped like one huge
    // one. A total equal to the limit still passes.
    pattern_cost_ += precompile_pattern(call);
    if (pattern_cost_ > limits_.max_pattern_instructions) {
      Lexer::fail(call.offset, fmt::format("the patterns of matches() compile to more than {} instructions in all",
                                           limits_.max_pattern_instructions));
    }
  }

  // Bounds the recursion of the parser itself. The height check in add() is not enough for that,
  // as parentheses create no node: ((((a)))) recurses four times yet yields a tree of a single
  // node. If the constructor throws, the destructor does not run and the count stays raised, which
  // does not matter because the parse ends there.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) {
      if (++p.depth_ > p.limits_.max_depth) {
        p.fail(fmt::format("expression nested deeper than {} levels", p.limits_.max_depth));
      }
    }
    ~DepthGuard() { --p.depth_; }
  };

  Ptr parse_expr() {
    DepthGuard guard(*this);
    Ptr cond = parse_or();
    if (tok_.kind != Tok::Question) return cond;
    std::uint32_t at = tok_.offset;
    advance();
    // The middle operand is parsed one level down, so a conditional there needs parentheses. The
    // last one recurses, which groups to the right: a ? b : c ? d : e means a ? b : (c ? d : e).
    Ptr yes = parse_or();
    expect(Tok::Colon, ":");
    Ptr no = parse_expr();
    Ptr e = node(ExprKind::Conditional, at);
    add(*e, std::move(cond));
    add(*e, std::move(yes));
    add(*e, std::move(no));
    return e;
  }

  // a || b || c becomes one node with three operands.
  Ptr parse_or() {
    Ptr first = parse_and();
    if (tok_.kind != Tok::OrOr) return first;
    Ptr e = node(ExprKind::Or, tok_.offset);
    add(*e, std::move(first));
    // Collecting the operands in one node keeps a long chain flat: its height is one more than the
    // tallest operand, however many there are.
    while (tok_.kind == Tok::OrOr) {
      advance();
      add(*e, parse_and());
    }
    return e;
  }

  Ptr parse_and() {
    Ptr first = parse_relation();
    if (tok_.kind != Tok::AndAnd) return first;
    Ptr e = node(ExprKind::And, tok_.offset);
    add(*e, std::move(first));
    while (tok_.kind == Tok::AndAnd) {
      advance();
      add(*e, parse_relation());
    }
    return e;
  }

  Ptr binary(Op op, std::uint32_t at, Ptr lhs, Ptr rhs) {
    Ptr e = node(ExprKind::Operator, at);
    e->op = op;
    add(*e, std::move(lhs));
    add(*e, std::move(rhs));
    return e;
  }

  // All relations share one level and group to the left, so a < b == c is (a < b) == c.
  Ptr parse_relation() {
    Ptr lhs = parse_addition();
    for (;;) {
      Op op;
      switch (tok_.kind) {
        case Tok::Lt: op = Op::Lt; break;
        case Tok::Le: op = Op::Le; break;
        case Tok::Gt: op = Op::Gt; break;
        case Tok::Ge: op = Op::Ge; break;
        case Tok::EqEq: op = Op::Eq; break;
        case Tok::Ne: op = Op::Ne; break;
        case Tok::In: op = Op::In; break;
        default: return lhs;
      }
      std::uint32_t at = tok_.offset;
      advance();
      lhs = binary(op, at, std::move(lhs), parse_addition());
    }
  }

  // Left to right, so a - b - c is (a - b) - c.
  Ptr parse_addition() {
    Ptr lhs = parse_multiplication();
    while (tok_.kind == Tok::Plus || tok_.kind == Tok::Minus) {
      Op op = tok_.kind == Tok::Plus ? Op::Add : Op::Sub;
      std::uint32_t at = tok_.offset;
      advance();
      lhs = binary(op, at, std::move(lhs), parse_multiplication());
    }
    return lhs;
  }

  Ptr parse_multiplication() {
    Ptr lhs = parse_unary();
    for (;;) {
      Op op;
      switch (tok_.kind) {
        case Tok::Star: op = Op::Mul; break;
        case Tok::Slash: op = Op::Div; break;
        case Tok::Percent: op = Op::Mod; break;
        default: return lhs;
      }
      std::uint32_t at = tok_.offset;
      advance();
      lhs = binary(op, at, std::move(lhs), parse_unary());
    }
  }

  Ptr unary(Op op, std::uint32_t at, Ptr operand) {
    Ptr e = node(ExprKind::Operator, at);
    e->op = op;
    add(*e, std::move(operand));
    return e;
  }

  // Runs of one prefix operator are gathered in a loop instead of by recursion, with their number
  // limited before any node exists. The operators do not mix: after the run a member expression
  // must follow, so !-a is refused while !(-a) is accepted.
  Ptr parse_unary() {
    if (tok_.kind == Tok::Not) {
      std::vector<std::uint32_t> ops;
      while (tok_.kind == Tok::Not) {
        ops.push_back(tok_.offset);
        if (ops.size() > limits_.max_depth) fail(fmt::format("expression nested deeper than {} levels", limits_.max_depth));
        advance();
      }
      Ptr e = parse_member();
      // Walks the run backwards, so the operator nearest the operand becomes the innermost node
      // and each node keeps its own position.
      for (auto it = ops.rbegin(); it != ops.rend(); ++it) e = unary(Op::Not, *it, std::move(e));
      return e;
    }
    if (tok_.kind == Tok::Minus) {
      std::vector<std::uint32_t> ops;
      while (tok_.kind == Tok::Minus) {
        ops.push_back(tok_.offset);
        if (ops.size() > limits_.max_depth) fail(fmt::format("expression nested deeper than {} levels", limits_.max_depth));
        advance();
      }
      Ptr e;
      if (tok_.kind == Tok::Int || tok_.kind == Tok::Double) {
        // The innermost minus folds into a numeric literal, so that the most
        // negative int is writable.
        Token lit = tok_;
        advance();
        e = node(ExprKind::Literal, ops.back());
        if (lit.kind == Tok::Int) {
          // Allows one more than the largest positive int, as the lowest int has that magnitude.
          if (lit.magnitude > 9223372036854775808ull) {
            Lexer::fail(lit.offset, "integer literal out of range");
          }
          // Negating while still unsigned avoids signed overflow: 0 - 9223372036854775808 wraps to
          // the same bits, which as a signed value are the lowest int; for 5 the result is -5.
          e->literal = Value::from_int(static_cast<std::int64_t>(0 - lit.magnitude));
        } else {
          e->literal = Value::from_double(-lit.number);
        }
        // The folded minus must not be applied again: --5 becomes one negation around the literal
        // -5.
        ops.pop_back();
        // Suffixes attach to the negative literal, so -1.f() calls f on -1, whereas -a.f() negates
        // the result of the call.
        e = parse_postfix(std::move(e));
      } else {
        e = parse_member();
      }
      for (auto it = ops.rbegin(); it != ops.rend(); ++it) e = unary(Op::Neg, *it, std::move(e));
      return e;
    }
    return parse_member();
  }

  Ptr parse_member() { return parse_postfix(parse_primary()); }

  // Applies selections, calls and indexes left to right, each one wrapping what was built so far,
  // so a.b[0].c() becomes a call on an index on a selection.
  Ptr parse_postfix(Ptr e) {
    for (;;) {
      if (tok_.kind == Tok::Dot) {
        std::uint32_t at = tok_.offset;
        advance();
        if (tok_.kind != Tok::Ident && tok_.kind != Tok::QuotedIdent && tok_.kind != Tok::True &&
            tok_.kind != Tok::False && tok_.kind != Tok::Null && tok_.kind != Tok::In) {
          fail("expected a field name after '.'");
        }
        bool quoted = tok_.kind == Tok::QuotedIdent;
        std::string field = tok_.text;
        advance();
        if (tok_.kind == Tok::LParen && !quoted) {
          advance();
          std::vector<Ptr> args = parse_args(Tok::RParen, ")");
          e = member_call(at, std::move(field), std::move(e), std::move(args));
        } else {
          Ptr s = node(ExprKind::Select, at);
          s->name = std::move(field);
          // Has to be done before e is moved into the new node on the next line.
          if (!quoted) s->qualified = qualified_name(*e, s->name);
          add(*s, std::move(e));
          e = std::move(s);
        }
      } else if (tok_.kind == Tok::LBracket) {
        std::uint32_t at = tok_.offset;
        advance();
        Ptr index = parse_expr();
        expect(Tok::RBracket, "]");
        e = binary(Op::Index, at, std::move(e), std::move(index));
      } else if (tok_.kind == Tok::LBrace && (e->kind == ExprKind::Ident || !e->qualified.empty())) {
        fail("message construction is not supported");
      } else {
        return e;
      }
    }
  }

  // Builds the dotted name of a pure chain of names: a.b.c gets "a.b" and then "a.b.c". The result
  // is empty once the chain passes through a call, an index or a quoted field, and it stays empty
  // for the selections after that.
  static std::string qualified_name(const Expr& operand, const std::string& field) {
    if (operand.kind == ExprKind::Ident) return operand.name + "." + field;
    if (operand.kind == ExprKind::Select && !operand.qualified.empty()) {
      return operand.qualified + "." + field;
    }
    return {};
  }

  // The opening bracket is already consumed; the closing one is consumed here. [1, 2,] is
  // accepted, while in f(1,) the parser looks for another expression and fails at the parenthesis.
  std::vector<Ptr> parse_args(Tok close, const char* close_text) {
    std::vector<Ptr> args;
    if (tok_.kind == close) {
      advance();
      return args;
    }
    for (;;) {
      args.push_back(parse_expr());
      if (tok_.kind == Tok::Comma) {
        advance();
        // A trailing comma is allowed in list literals only.
        if (close == Tok::RBracket && tok_.kind == close) {
          advance();
          return args;
        }
        continue;
      }
      expect(close, close_text);
      return args;
    }
  }

  Ptr primary_call(std::uint32_t at, std::string name, std::vector<Ptr> args) {
    // has() is not an ordinary call: its argument is taken apart, so has(a.b.c) becomes a Has node
    // named c over a.b, with no Select node for c itself.
    if (name == "has") {
      called_.insert(name);
      if (args.size() != 1 || args[0]->kind != ExprKind::Select) {
        Lexer::fail(at, "has() requires one field selection argument, such as has(a.b)");
      }
      Ptr sel = std::move(args[0]);
      Ptr e = node(ExprKind::Has, at);
      e->name = sel->name;
      add(*e, std::move(sel->args[0]));
      return e;
    }
    called_.insert(name);
    Ptr e = node(ExprKind::Call, at);
    // Looked up before the name is moved away on the next line. An unknown name is not an error
    // here; the node just carries -1.
    e->builtin = builtin_index(name);
    e->name = std::move(name);
    for (auto& a : args) add(*e, std::move(a));
    // Comes after the arguments are attached, because the pattern is read from the call node.
    add_pattern_cost(*e);
    return e;
  }

  // A macro is recognised by name and argument count together, so x.map(a) with one argument is
  // treated as an ordinary call. Macro names are recorded among the called names too.
  Ptr member_call(std::uint32_t at, std::string name, Ptr target, std::vector<Ptr> args) {
    called_.insert(name);
    MacroKind macro;
    bool is_macro = true;
    if (name == "all" && args.size() == 2) macro = MacroKind::All;
    else if (name == "exists" && args.size() == 2) macro = MacroKind::Exists;
    else if ((name == "exists_one" || name == "existsOne") && args.size() == 2) macro = MacroKind::ExistsOne;
    else if (name == "map" && args.size() == 2) macro = MacroKind::Map;
    else if (name == "map" && args.size() == 3) macro = MacroKind::MapFilter;
    else if (name == "filter" && args.size() == 2) macro = MacroKind::Filter;
    else is_macro = false;
    if (is_macro) {
      // The first argument only declares the loop variable: its name is kept and its node dropped.
      // The children are the target and then the other arguments, so x.map(v, p, t) holds x, p, t.
      if (args[0]->kind != ExprKind::Ident) {
        Lexer::fail(args[0]->offset, fmt::format("{}() expects a variable name as its first argument", name));
      }
      Ptr e = node(ExprKind::Comprehension, at);
      e->macro = macro;
      e->name = args[0]->name;
      add(*e, std::move(target));
      for (std::size_t i = 1; i < args.size(); ++i) add(*e, std::move(args[i]));
      return e;
    }
    Ptr e = node(ExprKind::Call, at);
    e->member = true;
    e->builtin = builtin_index(name);
    e->name = std::move(name);
    add(*e, std::move(target));
    for (auto& a : args) add(*e, std::move(a));
    add_pattern_cost(*e);
    return e;
  }

  Ptr parse_primary() {
    // A copy, since advancing replaces the current token while its text and offset are still
    // needed.
    Token t = tok_;
    switch (t.kind) {
      case Tok::Int: {
        advance();
        // Only literals without a directly preceding minus get here, so the limit is the largest
        // positive int; -(9223372036854775808) is refused.
        if (t.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          Lexer::fail(t.offset, "integer literal out of range");
        }
        Ptr e = node(ExprKind::Literal, t.offset);
        e->literal = Value::from_int(static_cast<std::int64_t>(t.magnitude));
        return e;
      }
      case Tok::Uint: {
        advance();
        Ptr e = node(ExprKind::Literal, t.offset);
        e->literal = Value::from_uint(t.magnitude);
        return e;
      }
      case Tok::Double: {
        advance();
        Ptr e = node(ExprKind::Literal, t.offset);
        e->literal = Value::from_double(t.number);
        return e;
      }
      case Tok::String: {
        advance();
        // Checks the decoded content, after escapes. Bytes literals have no such check, as they
        // may hold any bytes.
        if (!valid_utf8(t.text)) Lexer::fail(t.offset, "string literal is not valid UTF-8");
        Ptr e = node(ExprKind::Literal, t.offset);
        e->literal = Value::from_string(std::move(t.text));
        return e;
      }
      case Tok::Bytes: {
        advance();
        Ptr e = node(ExprKind::Literal, t.offset);
        e->literal = Value::from_bytes(std::move(t.text));
        return e;
      }
      case Tok::True:
      case Tok::False: {
        advance();
        Ptr e = node(ExprKind::Literal, t.offset);
        e->literal = Value::from_bool(t.kind == Tok::True);
        return e;
      }
      case Tok::Null: {
        advance();
        return node(ExprKind::Literal, t.offset);
      }
      case Tok::Dot: {
        // A leading dot names the root scope: .a.b is resolved like a.b.
        advance();
        if (tok_.kind != Tok::Ident) fail("expected a name after '.'");
        // The current token is known to be a name, so this recurses just once. The root marker
        // itself leaves no trace in the tree.
        return parse_primary();
      }
      case Tok::Ident: {
        if (is_reserved(t.text)) fail("reserved word '" + t.text + "' cannot be used as a name");
        advance();
        if (tok_.kind == Tok::LParen) {
          advance();
          std::vector<Ptr> args = parse_args(Tok::RParen, ")");
          return primary_call(t.offset, std::move(t.text), std::move(args));
        }
        Ptr e = node(ExprKind::Ident, t.offset);
        e->name = std::move(t.text);
        return e;
      }
      // Parentheses shape the tree but add no node, so (a).b is the same as a.b, qualified name
      // included.
      case Tok::LParen: {
        advance();
        Ptr e = parse_expr();
        expect(Tok::RParen, ")");
        return e;
      }
      case Tok::LBracket: {
        advance();
        Ptr e = node(ExprKind::List, t.offset);
        for (auto& a : parse_args(Tok::RBracket, "]")) add(*e, std::move(a));
        return e;
      }
      case Tok::LBrace: {
        advance();
        Ptr e = node(ExprKind::Map, t.offset);
        // Keys and values alternate among the children: {k: v, m: w} gives k, v, m, w. After a
        // comma the loop tests for the brace again, which is what permits a trailing comma.
        while (tok_.kind != Tok::RBrace) {
          add(*e, parse_expr());
          expect(Tok::Colon, ":");
          add(*e, parse_expr());
          if (tok_.kind == Tok::Comma) {
            advance();
            continue;
          }
          if (tok_.kind != Tok::RBrace) fail("expected ',' or '}' but found " + describe(tok_));
        }
        advance();
        return e;
      }
      default:
        fail("unexpected " + describe(t));
    }
  }

  Lexer lex_;
  // A reference, so the limits must outlive the parser.
  const ParseLimits& limits_;
  Token tok_;
  std::uint32_t depth_ = 0;
  std::uint64_t pattern_cost_ = 0;
  // Names as written in calls, whether or not a standard function of that name exists; a set, so
  // repeated calls count once.
  std::set<std::string> called_;
};

// Both numbers start at 1, and columns count code points, as UTF-8 continuation bytes are skipped:
// in é+ the plus is at byte 2 but column 2, since the two bytes of é count once. An offset equal
// to the text size, used for errors at the end, is valid.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++col;
    }
  }
  return {line, col};
}

}  // namespace

Result<ParseOutput, std::string> parse(std::string_view text, const ParseLimits& limits) {
  // Checked first, so that an overlong text is refused before any pass over its content.
  if (text.size() > limits.max_length) {
    return Err{fmt::format("expression longer than {} bytes", limits.max_length)};
  }
  if (!valid_utf8(text)) return Err{std::string("expression text is not valid UTF-8")};
  // Only syntax errors become an error result; other exceptions, such as a failed allocation, pass
  // through to the caller.
  try {
    Parser parser(text, limits);
    return parser.run();
  } catch (const SyntaxError& e) {
    auto [line, col] = line_column(text, e.offset);
    return Err{fmt::format("syntax error at line {} column {}: {}", line, col, e.message)};
  }
}

}  // namespace stackvet::lang::cel::detail
