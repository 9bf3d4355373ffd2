// Streaming readers of the compiled schema model.
//
// The compiled-schema document is read once per schema store, so the records
// are read straight from the text in one pass: no intermediate JSON tree is
// built, only the values of "enum", "enum_case_insensitive", "not_enum" and
// "const" become JsonData. The cursor below is specific to these records.
#include <charconv>
#include <cstring>

#include "absl/container/flat_hash_map.h"
#include "fmt/format.h"
#include "schema-validator/src/store/compiled_schema.h"

namespace stackvet::schema_validator::store {

namespace {

// Records nest through properties, items, compositions and conditionals; the
// embedded document nests a handful of levels.
constexpr int kMaxDepth = 128;

struct Failure {
  std::string message;
  std::size_t pos;
};

class Cursor {
 public:
  explicit Cursor(std::string_view text) : s_(text) {}

  [[noreturn]] void fail(std::string message) const { throw Failure{std::move(message), pos_}; }
  [[noreturn]] void fail_at(std::string message, std::size_t pos) const {
    throw Failure{std::move(message), pos};
  }

  void ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++pos_;
    }
  }
  // Next significant character, or '\0' at the end.
  char peek() {
    ws();
    return pos_ < s_.size() ? s_[pos_] : '\0';
  }
  std::size_t pos() const { return pos_; }
  bool at_end() {
    ws();
    return pos_ == s_.size();
  }
  void expect(char c) {
    if (peek() != c) {
      if (pos_ >= s_.size()) fail("EOF while parsing a value");
      fail(fmt::format("expected `{}`", c));
    }
    ++pos_;
  }
  bool consume(char c) {
    if (peek() == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void expect_literal(std::string_view lit) {
    if (s_.substr(pos_, lit.size()) != lit) fail("expected value");
    pos_ += lit.size();
  }

  // Object iteration: call begin_object() after seeing '{', then next_key()
  // until it returns false.
  void begin_object() {
    expect('{');
    first_ = true;
  }
  bool next_key(std::string_view& key, std::string& scratch) {
    char c = peek();
    if (c == '}') {
      ++pos_;
      return false;
    }
    if (!first_) {
      if (c != ',') fail(c == '\0' ? "EOF while parsing an object" : "expected `,` or `}`");
      ++pos_;
      if (peek() != '"') fail("expected object key");
    } else if (c != '"') {
      fail(c == '\0' ? "EOF while parsing an object" : "key must be a string");
    }
    first_ = false;
    key = read_string_view(scratch);
    expect(':');
    return true;
  }
  // Array iteration: begin_array() after seeing '[', then next_element().
  void begin_array() {
    expect('[');
    first_ = true;
  }
  bool next_element() {
    char c = peek();
    if (c == ']') {
      ++pos_;
      return false;
    }
    if (!first_) {
      if (c != ',') fail(c == '\0' ? "EOF while parsing a list" : "expected `,` or `]`");
      ++pos_;
      if (peek() == ']') fail("trailing comma");
    }
    first_ = false;
    return true;
  }
  // Iteration state is per nesting level; callers save and restore it.
  bool first() const { return first_; }
  void set_first(bool f) { first_ = f; }

  // A string token; a view into the text when it has no escapes, else into scratch.
  std::string_view read_string_view(std::string& scratch) {
    expect('"');
    std::size_t start = pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '"') {
        std::string_view v = s_.substr(start, pos_ - start);
        ++pos_;
        return v;
      }
      if (c == '\\') break;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
      ++pos_;
    }
    scratch.assign(s_.data() + start, pos_ - start);
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return scratch;
      if (static_cast<unsigned char>(c) < 0x20) fail_at("control character in string", pos_ - 1);
      if (c != '\\') {
        scratch.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) break;
      char e = s_[pos_++];
      switch (e) {
        case '"': scratch.push_back('"'); break;
        case '\\': scratch.push_back('\\'); break;
        case '/': scratch.push_back('/'); break;
        case 'b': scratch.push_back('\b'); break;
        case 'f': scratch.push_back('\f'); break;
        case 'n': scratch.push_back('\n'); break;
        case 'r': scratch.push_back('\r'); break;
        case 't': scratch.push_back('\t'); break;
        case 'u': append_unicode_escape(scratch); break;
        default: fail_at("invalid escape", pos_ - 1);
      }
    }
    fail("EOF while parsing a string");
  }
  std::string read_string() {
    std::string scratch;
    std::string_view v = read_string_view(scratch);
    if (v.data() == scratch.data()) return scratch;
    return std::string(v);
  }

  struct Number {
    std::string_view text;
    bool integral;  // no fraction, no exponent
    bool negative;
  };
  Number read_number() {
    ws();
    std::size_t start = pos_;
    bool negative = false;
    if (pos_ < s_.size() && s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    std::size_t digits = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == digits) fail("invalid number");
    if (s_[digits] == '0' && pos_ - digits > 1) fail_at("invalid number", digits);
    bool integral = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      std::size_t f = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == f) fail("invalid number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      std::size_t f = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == f) fail("invalid number");
    }
    return Number{s_.substr(start, pos_ - start), integral, negative};
  }

  // Skips one well-formed value of any kind, without recursion.
  void skip_value() {
    std::vector<char> open;  // '{' or '[' per open container
    std::string scratch;
    for (;;) {
      char c = peek();
      bool opened = false;
      switch (c) {
        case '{':
        case '[':
          ++pos_;
          if (peek() == (c == '{' ? '}' : ']')) {
            ++pos_;
            break;
          }
          open.push_back(c);
          if (c == '{') {
            if (peek() != '"') fail("key must be a string");
            read_string_view(scratch);
            expect(':');
          }
          opened = true;
          break;
        case '"': read_string_view(scratch); break;
        case 't': expect_literal("true"); break;
        case 'f': expect_literal("false"); break;
        case 'n': expect_literal("null"); break;
        case '\0': fail("EOF while parsing a value");
        default:
          if (c != '-' && (c < '0' || c > '9')) fail("expected value");
          read_number();
      }
      if (opened) continue;
      // After a value: close containers or move on to the next element.
      for (;;) {
        if (open.empty()) return;
        char n = peek();
        if (n == ',') {
          ++pos_;
          if (open.back() == '{') {
            if (peek() != '"') fail("key must be a string");
            read_string_view(scratch);
            expect(':');
          }
          break;
        }
        if (n == (open.back() == '{' ? '}' : ']')) {
          ++pos_;
          open.pop_back();
          continue;
        }
        fail(n == '\0' ? "EOF while parsing a value" : "expected `,`");
      }
    }
  }

  // Description of the value at the cursor for invalid-type errors; consumes it.
  std::string describe_and_skip() {
    char c = peek();
    std::size_t start = pos_;
    switch (c) {
      case 'n': skip_value(); return "null";
      case 't': skip_value(); return "boolean `true`";
      case 'f': skip_value(); return "boolean `false`";
      case '"': {
        std::string v = read_string();
        return fmt::format("string \"{}\"", v);
      }
      case '[': skip_value(); return "sequence";
      case '{': skip_value(); return "map";
      default: {
        Number n = read_number();
        (void)start;
        return fmt::format("{} `{}`", n.integral ? "integer" : "floating point", n.text);
      }
    }
  }
  [[noreturn]] void invalid_type(std::string_view expected) {
    std::size_t at = pos_;
    std::string what = describe_and_skip();
    fail_at(fmt::format("invalid type: {}, expected {}", what, expected), at);
  }

 private:
  void append_unicode_escape(std::string& out) {
    auto hex4 = [this]() -> unsigned {
      if (pos_ + 4 > s_.size()) fail("EOF while parsing a string");
      unsigned v = 0;
      for (int i = 0; i < 4; ++i) {
        char h = s_[pos_++];
        v <<= 4;
        if (h >= '0' && h <= '9') v |= h - '0';
        else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
        else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
        else fail_at("invalid escape", pos_ - 1);
      }
      return v;
    };
    unsigned cp = hex4();
    if (cp >= 0xD800 && cp < 0xDC00) {
      if (s_.substr(pos_, 2) != "\\u") fail("lone leading surrogate in hex escape");
      pos_ += 2;
      unsigned lo = hex4();
      if (lo < 0xDC00 || lo > 0xDFFF) fail("invalid unicode code point");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    } else if (cp >= 0xDC00 && cp < 0xE000) {
      fail("invalid unicode code point");
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  bool first_ = true;
};

// ---------------------------------------------------------------- field readers

class Reader {
 public:
  explicit Reader(std::string_view text) : c_(text) {}
  Cursor& cursor() { return c_; }

  std::string text() {
    if (c_.peek() != '"') c_.invalid_type("a string");
    return c_.read_string();
  }
  std::optional<std::string> opt_text() {
    if (null()) return std::nullopt;
    return text();
  }
  bool boolean() {
    char ch = c_.peek();
    if (ch == 't') {
      c_.expect_literal("true");
      return true;
    }
    if (ch == 'f') {
      c_.expect_literal("false");
      return false;
    }
    c_.invalid_type("a boolean");
  }
  std::optional<bool> opt_bool() {
    if (null()) return std::nullopt;
    return boolean();
  }
  std::optional<double> opt_float() {
    if (null()) return std::nullopt;
    char ch = c_.peek();
    if (ch != '-' && (ch < '0' || ch > '9')) c_.invalid_type("f64");
    Cursor::Number n = c_.read_number();
    return to_double(n.text);
  }
  std::optional<std::uint64_t> opt_count() {
    if (null()) return std::nullopt;
    char ch = c_.peek();
    if (ch != '-' && (ch < '0' || ch > '9')) c_.invalid_type("u64");
    std::size_t at = c_.pos();
    Cursor::Number n = c_.read_number();
    if (!n.integral) c_.fail_at(fmt::format("invalid type: floating point `{}`, expected u64", n.text), at);
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (n.negative || ec != std::errc() || ptr != n.text.data() + n.text.size()) {
      c_.fail_at(fmt::format("invalid value: integer `{}`, expected u64", n.text), at);
    }
    return v;
  }
  std::vector<std::string> text_list() {
    if (c_.peek() != '[') c_.invalid_type("a sequence");
    std::vector<std::string> out;
    c_.begin_array();
    while (c_.next_element()) {
      bool first = c_.first();
      out.push_back(text());
      c_.set_first(first);
    }
    return out;
  }
  std::vector<JsonData> value_list() {
    if (c_.peek() != '[') c_.invalid_type("a sequence");
    std::vector<JsonData> out;
    c_.begin_array();
    while (c_.next_element()) {
      bool first = c_.first();
      out.push_back(value(0));
      c_.set_first(first);
    }
    return out;
  }
  std::optional<JsonData> opt_value() {
    if (null()) return std::nullopt;
    return value(0);
  }
  template <class V, class F>
  void map_of(absl::flat_hash_map<std::string, V>& out, F read_value) {
    if (c_.peek() != '{') c_.invalid_type("a map");
    c_.begin_object();
    std::string scratch;
    std::string_view key;
    while (c_.next_key(key, scratch)) {
      bool first = c_.first();
      std::string k(key);
      out.insert_or_assign(std::move(k), read_value());
      c_.set_first(first);
    }
  }
  std::optional<PropType> opt_prop_type() {
    if (null()) return std::nullopt;
    char ch = c_.peek();
    std::size_t at = c_.pos();
    if (ch == '"') return PropType::single(c_.read_string());
    if (ch == '[') {
      std::vector<std::string> names;
      bool all_text = true;
      c_.begin_array();
      while (c_.next_element()) {
        bool first = c_.first();
        if (c_.peek() == '"' && all_text) {
          names.push_back(c_.read_string());
        } else {
          all_text = false;
          c_.skip_value();
        }
        c_.set_first(first);
      }
      if (all_text) return PropType::multiple(std::move(names));
    } else {
      c_.skip_value();
    }
    c_.fail_at("data did not match any variant of untagged enum PropType", at);
  }

  // A general JSON value (only for enum and const values).
  JsonData value(int depth) {
    if (depth > kMaxDepth) c_.fail("recursion limit exceeded");
    char ch = c_.peek();
    switch (ch) {
      case 'n': c_.expect_literal("null"); return JsonData();
      case 't': c_.expect_literal("true"); return JsonData(true);
      case 'f': c_.expect_literal("false"); return JsonData(false);
      case '"': return JsonData(c_.read_string());
      case '[': {
        template_model::JsonArray a;
        c_.begin_array();
        while (c_.next_element()) {
          bool first = c_.first();
          a.push_back(value(depth + 1));
          c_.set_first(first);
        }
        return JsonData(std::move(a));
      }
      case '{': {
        template_model::JsonObject o;
        c_.begin_object();
        std::string scratch;
        std::string_view key;
        while (c_.next_key(key, scratch)) {
          bool first = c_.first();
          std::string k(key);
          o.set(std::move(k), value(depth + 1));
          c_.set_first(first);
        }
        return JsonData(std::move(o));
      }
      case '\0': c_.fail("EOF while parsing a value");
      default: {
        if (ch != '-' && (ch < '0' || ch > '9')) c_.fail("expected value");
        Cursor::Number n = c_.read_number();
        if (n.integral) {
          if (n.negative) {
            std::int64_t v = 0;
            auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
            if (ec == std::errc() && p == n.text.data() + n.text.size()) return JsonData(static_cast<long long>(v));
          } else {
            std::uint64_t v = 0;
            auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
            if (ec == std::errc() && p == n.text.data() + n.text.size()) return JsonData(static_cast<unsigned long long>(v));
          }
        }
        return JsonData(to_double(n.text));
      }
    }
  }

  bool null() {
    if (c_.peek() == 'n') {
      c_.expect_literal("null");
      return true;
    }
    return false;
  }

  double to_double(std::string_view t) {
    double d = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec == std::errc::result_out_of_range) c_.fail("number out of range");
    if (ec != std::errc() || p != t.data() + t.size()) c_.fail("invalid number");
    return d;
  }

  // ---------------------------------------------------------------- records

  // Reads an object by key or an array by position. `field(index)` reads the
  // value of field `index`; `keys` lists the JSON keys in declaration order.
  template <class F>
  void record(std::string_view name, const std::vector<std::string_view>& keys,
              const absl::flat_hash_map<std::string_view, int>& index, std::size_t min_positions,
              int depth, F field) {
    if (depth > kMaxDepth) c_.fail("recursion limit exceeded");
    char ch = c_.peek();
    if (ch == '{') {
      std::uint64_t seen = 0;
      c_.begin_object();
      std::string scratch;
      std::string_view key;
      while (c_.next_key(key, scratch)) {
        bool first = c_.first();
        auto it = index.find(key);
        if (it == index.end()) {
          c_.skip_value();
        } else {
          std::uint64_t bit = std::uint64_t{1} << it->second;
          if (seen & bit) c_.fail(fmt::format("duplicate field `{}`", keys[it->second]));
          seen |= bit;
          field(it->second);
        }
        c_.set_first(first);
      }
      return;
    }
    if (ch == '[') {
      std::size_t n = 0;
      c_.begin_array();
      while (c_.next_element()) {
        bool first = c_.first();
        if (n >= keys.size()) {
          c_.fail(fmt::format("invalid length {}, expected {}", n + 1, array_name(name, keys.size())));
        }
        field(static_cast<int>(n));
        ++n;
        c_.set_first(first);
      }
      if (n < min_positions) {
        c_.fail(fmt::format("invalid length {}, expected {}", n, array_name(name, keys.size())));
      }
      return;
    }
    c_.invalid_type(fmt::format("struct {}", name));
  }

  static std::string array_name(std::string_view name, std::size_t n) {
    return n == 1 ? fmt::format("struct {} with 1 element", name)
                  : fmt::format("struct {} with {} elements", name, n);
  }

  PropSchema prop_schema(int depth) {
    PropSchema p;
    prop_schema_into(p, depth);
    return p;
  }
  void prop_schema_into(PropSchema& p, int depth);
  ConditionSchema condition_schema(int depth);
  IfThenElse if_then_else(int depth);
  CompiledSchema compiled_schema(int depth);

  std::vector<PropSchema> prop_list(int depth) {
    if (c_.peek() != '[') c_.invalid_type("a sequence");
    std::vector<PropSchema> out;
    c_.begin_array();
    while (c_.next_element()) {
      bool first = c_.first();
      prop_schema_into(out.emplace_back(), depth);
      c_.set_first(first);
    }
    return out;
  }
  std::vector<IfThenElse> ite_list(int depth) {
    if (c_.peek() != '[') c_.invalid_type("a sequence");
    std::vector<IfThenElse> out;
    c_.begin_array();
    while (c_.next_element()) {
      bool first = c_.first();
      out.push_back(if_then_else(depth));
      c_.set_first(first);
    }
    return out;
  }
  std::vector<ConditionSchema> condition_list(int depth) {
    if (c_.peek() != '[') c_.invalid_type("a sequence");
    std::vector<ConditionSchema> out;
    c_.begin_array();
    while (c_.next_element()) {
      bool first = c_.first();
      out.push_back(condition_schema(depth));
      c_.set_first(first);
    }
    return out;
  }
  // Fills each map value in place: the records are large, moving them costs.
  void prop_map(HashMaps::Map<PropSchema>& out, int depth) {
    if (c_.peek() != '{') c_.invalid_type("a map");
    c_.begin_object();
    std::string scratch;
    std::string_view key;
    while (c_.next_key(key, scratch)) {
      bool first = c_.first();
      auto [it, inserted] = out.try_emplace(std::string(key));
      if (!inserted) it->second = PropSchema{};  // a repeated member keeps the later value
      prop_schema_into(it->second, depth);
      c_.set_first(first);
    }
  }
  void list_map(HashMaps::Map<std::vector<std::string>>& out) {
    map_of(out, [&] { return text_list(); });
  }

 private:
  Cursor c_;
};

struct KeyTable {
  std::vector<std::string_view> keys;
  absl::flat_hash_map<std::string_view, int> index;
  explicit KeyTable(std::vector<std::string_view> k) : keys(std::move(k)) {
    for (std::size_t i = 0; i < keys.size(); ++i) index.emplace(keys[i], static_cast<int>(i));
  }
};

const KeyTable& prop_keys() {
  static const KeyTable t({"ref_name", "type", "enum", "enum_case_insensitive", "not_enum", "const",
                           "pattern", "minimum", "maximum", "exclusive_minimum", "exclusive_maximum",
                           "multiple_of", "min_length", "max_length", "min_items", "max_items",
                           "unique_items", "min_properties", "max_properties", "format", "properties",
                           "required", "additional_properties", "pattern_properties", "items",
                           "all_of", "any_of", "one_of", "if_then_else", "dependent_required",
                           "dependent_excluded", "required_or", "required_xor"});
  return t;
}
const KeyTable& condition_keys() {
  static const KeyTable t({"properties", "required", "absent", "type", "any_of", "one_of", "not"});
  return t;
}
const KeyTable& ite_keys() {
  static const KeyTable t({"condition", "then_schema", "else_schema"});
  return t;
}
const KeyTable& schema_keys() {
  static const KeyTable t({"type_name", "properties", "definitions", "required",
                           "additional_properties", "read_only_properties", "write_only_properties",
                           "create_only_properties", "deprecated_properties",
                           "conditional_create_only_properties", "primary_identifier",
                           "replacement_strategy", "documentation_url", "source_url", "all_of",
                           "any_of", "one_of", "if_then_else", "dependent_required",
                           "dependent_excluded", "required_or", "required_xor"});
  return t;
}

void Reader::prop_schema_into(PropSchema& p, int depth) {
  const KeyTable& t = prop_keys();
  record("PropSchema", t.keys, t.index, 0, depth, [&](int f) {
    switch (f) {
      case 0: p.ref_name = opt_text(); break;
      case 1: p.type = opt_prop_type(); break;
      case 2: p.enum_values = value_list(); break;
      case 3: p.enum_case_insensitive = value_list(); break;
      case 4: p.not_enum = value_list(); break;
      case 5: p.const_value = opt_value(); break;
      case 6: p.pattern = opt_text(); break;
      case 7: p.minimum = opt_float(); break;
      case 8: p.maximum = opt_float(); break;
      case 9: p.exclusive_minimum = opt_float(); break;
      case 10: p.exclusive_maximum = opt_float(); break;
      case 11: p.multiple_of = opt_float(); break;
      case 12: p.min_length = opt_count(); break;
      case 13: p.max_length = opt_count(); break;
      case 14: p.min_items = opt_count(); break;
      case 15: p.max_items = opt_count(); break;
      case 16: p.unique_items = opt_bool(); break;
      case 17: p.min_properties = opt_count(); break;
      case 18: p.max_properties = opt_count(); break;
      case 19: p.format = opt_text(); break;
      case 20: prop_map(p.properties, depth + 1); break;
      case 21: p.required = text_list(); break;
      case 22: p.additional_properties = opt_bool(); break;
      case 23: prop_map(p.pattern_properties, depth + 1); break;
      case 24:
        if (null()) p.items.reset();
        else {
          p.items = Boxed<PropSchema>(PropSchema{});
          prop_schema_into(*p.items, depth + 1);
        }
        break;
      case 25: p.all_of = prop_list(depth + 1); break;
      case 26: p.any_of = prop_list(depth + 1); break;
      case 27: p.one_of = prop_list(depth + 1); break;
      case 28: p.if_then_else = ite_list(depth + 1); break;
      case 29: list_map(p.dependent_required); break;
      case 30: list_map(p.dependent_excluded); break;
      case 31: p.required_or = text_list(); break;
      case 32: p.required_xor = text_list(); break;
    }
  });
}

ConditionSchema Reader::condition_schema(int depth) {
  ConditionSchema c;
  const KeyTable& t = condition_keys();
  record("ConditionSchema", t.keys, t.index, 0, depth, [&](int f) {
    switch (f) {
      case 0: prop_map(c.properties, depth + 1); break;
      case 1: c.required = text_list(); break;
      case 2: c.absent = text_list(); break;
      case 3: c.type = opt_prop_type(); break;
      case 4: c.any_of = condition_list(depth + 1); break;
      case 5: c.one_of = condition_list(depth + 1); break;
      case 6:
        if (null()) c.not_condition.reset();
        else c.not_condition = Boxed<ConditionSchema>(condition_schema(depth + 1));
        break;
    }
  });
  return c;
}

IfThenElse Reader::if_then_else(int depth) {
  IfThenElse ite;
  bool has_condition = false;
  const KeyTable& t = ite_keys();
  record("IfThenElse", t.keys, t.index, 1, depth, [&](int f) {
    switch (f) {
      case 0:
        ite.condition = condition_schema(depth + 1);
        has_condition = true;
        break;
      case 1:
        if (null()) ite.then_schema.reset();
        else ite.then_schema = prop_schema(depth + 1);
        break;
      case 2:
        if (null()) ite.else_schema.reset();
        else ite.else_schema = prop_schema(depth + 1);
        break;
    }
  });
  if (!has_condition) cursor().fail("missing field `condition`");
  ite.from_overlay = false;
  return ite;
}

CompiledSchema Reader::compiled_schema(int depth) {
  CompiledSchema s;
  const KeyTable& t = schema_keys();
  record("CompiledSchema", t.keys, t.index, 0, depth, [&](int f) {
    switch (f) {
      case 0: s.type_name = text(); break;
      case 1: prop_map(s.properties, depth + 1); break;
      case 2: prop_map(s.definitions, depth + 1); break;
      case 3: s.required = text_list(); break;
      case 4: s.additional_properties = opt_bool(); break;
      case 5: s.read_only_properties = text_list(); break;
      case 6: s.write_only_properties = text_list(); break;
      case 7: s.create_only_properties = text_list(); break;
      case 8: s.deprecated_properties = text_list(); break;
      case 9: s.conditional_create_only_properties = text_list(); break;
      case 10: s.primary_identifier = text_list(); break;
      case 11: s.replacement_strategy = opt_text(); break;
      case 12: s.documentation_url = opt_text(); break;
      case 13: s.source_url = opt_text(); break;
      case 14: s.all_of = prop_list(depth + 1); break;
      case 15: s.any_of = prop_list(depth + 1); break;
      case 16: s.one_of = prop_list(depth + 1); break;
      case 17: s.if_then_else = ite_list(depth + 1); break;
      case 18: list_map(s.dependent_required); break;
      case 19: list_map(s.dependent_excluded); break;
      case 20: s.required_or = text_list(); break;
      case 21: s.required_xor = text_list(); break;
    }
  });
  return s;
}

ReadError to_read_error(std::string_view text, const Failure& f) {
  ReadError e;
  e.message = f.message;
  std::size_t end = std::min(f.pos, text.size());
  e.line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = end - line_start + 1;
  return e;
}

// Reads one whole document with `read`, rejecting anything after the value.
template <class T, class F>
Result<T, ReadError> read_document(std::string_view text, F read) {
  Reader r(text);
  try {
    if (r.cursor().at_end()) r.cursor().fail("EOF while parsing a value");
    T value = read(r);
    if (!r.cursor().at_end()) r.cursor().fail("trailing characters");
    return value;
  } catch (const Failure& f) {
    return Err{to_read_error(text, f)};
  }
}

}  // namespace

std::string ReadError::to_string() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

bool PropType::names_object() const {
  if (const auto* s = std::get_if<Single>(&value)) return s->name == "object";
  for (const auto& n : std::get<Multiple>(value).names) {
    if (n == "object") return true;
  }
  return false;
}

template <>
Result<PropSchema, ReadError> PropSchema::from_json(std::string_view text) {
  return read_document<PropSchema>(text, [](Reader& r) { return r.prop_schema(0); });
}

template <>
Result<ConditionSchema, ReadError> ConditionSchema::from_json(std::string_view text) {
  return read_document<ConditionSchema>(text, [](Reader& r) { return r.condition_schema(0); });
}

template <>
Result<IfThenElse, ReadError> IfThenElse::from_json(std::string_view text) {
  return read_document<IfThenElse>(text, [](Reader& r) { return r.if_then_else(0); });
}

template <>
Result<CompiledSchema, ReadError> CompiledSchema::from_json(std::string_view text) {
  return read_document<CompiledSchema>(text, [](Reader& r) { return r.compiled_schema(0); });
}

Result<std::optional<PropType>, ReadError> prop_type_from_json(std::string_view text) {
  return read_document<std::optional<PropType>>(text, [](Reader& r) { return r.opt_prop_type(); });
}

Result<CompiledSchemaMap, ReadError> read_compiled_schemas(std::string_view text) {
  return read_document<CompiledSchemaMap>(text, [](Reader& r) {
    CompiledSchemaMap out;
    if (r.cursor().peek() != '{') r.cursor().invalid_type("a map");
    r.map_of(out, [&] { return r.compiled_schema(0); });
    return out;
  });
}

}  // namespace stackvet::schema_validator::store
