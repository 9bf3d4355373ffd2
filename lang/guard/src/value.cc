#include "lang/guard/src/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <yaml.h>

#include "support/src/number_text.h"
#include "support/src/utf8.h"

namespace stackvet::lang::guard {

namespace {

// Maps up to this size are searched linearly.
constexpr std::size_t kIndexThreshold = 12;
// Nodes one YAML document may hold.
constexpr std::size_t kMaxNodes = 8'000'000;

std::shared_ptr<Value> make(ValueKind kind, std::string path) {
  return std::make_shared<Value>(kind, std::move(path));
}

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void append_text(std::string& out, const Value& v, std::size_t limit) {
  if (out.size() > limit) return;
  switch (v.kind()) {
    case ValueKind::Null: out += "null"; break;
    case ValueKind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case ValueKind::Int: support::append_integer(out, v.as_int()); break;
    case ValueKind::Float: support::append_number_text(out, v.as_float()); break;
    case ValueKind::String: append_json_string(out, v.as_string()); break;
    case ValueKind::Regex: out += "/" + v.as_string() + "/"; break;
    case ValueKind::Range: {
      const RangeBounds& r = v.as_range();
      out += "r";
      out += r.lower_inclusive ? "[" : "(";
      support::append_number_text(out, r.lower);
      out += ",";
      support::append_number_text(out, r.upper);
      out += r.upper_inclusive ? "]" : ")";
      break;
    }
    case ValueKind::List: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_text(out, *item, limit);
      }
      out.push_back(']');
      break;
    }
    case ValueKind::Map: {
      out.push_back('{');
      bool first = true;
      for (const auto& e : v.entries()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, e.key);
        out.push_back(':');
        append_text(out, *e.value, limit);
      }
      out.push_back('}');
      break;
    }
  }
}

// Later duplicates of a key replace the earlier value, which keeps its
// position. Sorting indexes keeps this O(n log n) for large maps.
void dedupe_entries(std::vector<MapEntry>& entries) {
  if (entries.size() < 2) return;
  std::vector<std::uint32_t> order(entries.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return entries[a].key < entries[b].key; });
  std::vector<bool> drop(entries.size(), false);
  bool any = false;
  for (std::size_t i = 0; i + 1 < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && entries[order[j]].key == entries[order[i]].key) ++j;
    if (j - i > 1) {
      any = true;
      entries[order[i]].value = std::move(entries[order[j - 1]].value);
      for (std::size_t k = i + 1; k < j; ++k) drop[order[k]] = true;
    }
    i = j;
  }
  if (!any) return;
  std::size_t out = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (drop[i]) continue;
    if (out != i) entries[out] = std::move(entries[i]);
    ++out;
  }
  entries.resize(out);
}

}  // namespace

ValuePtr Value::null(std::string path) { return make(ValueKind::Null, std::move(path)); }
ValuePtr Value::boolean(bool b, std::string path) {
  auto v = make(ValueKind::Bool, std::move(path));
  v->bool_ = b;
  return v;
}
ValuePtr Value::integer(std::int64_t i, std::string path) {
  auto v = make(ValueKind::Int, std::move(path));
  v->int_ = i;
  return v;
}
ValuePtr Value::floating(double d, std::string path) {
  auto v = make(ValueKind::Float, std::move(path));
  v->float_ = d;
  return v;
}
ValuePtr Value::string(std::string s, std::string path) {
  auto v = make(ValueKind::String, std::move(path));
  v->text_ = std::move(s);
  return v;
}
ValuePtr Value::regex(std::string pattern, std::string path) {
  auto v = make(ValueKind::Regex, std::move(path));
  v->text_ = std::move(pattern);
  return v;
}
ValuePtr Value::range(RangeBounds bounds, std::string path) {
  auto v = make(ValueKind::Range, std::move(path));
  v->range_ = bounds;
  return v;
}
ValuePtr Value::list(std::vector<ValuePtr> items, std::string path) {
  auto v = make(ValueKind::List, std::move(path));
  v->items_ = std::move(items);
  return v;
}
ValuePtr Value::map(std::vector<MapEntry> entries, std::string path) {
  auto v = make(ValueKind::Map, std::move(path));
  dedupe_entries(entries);
  v->entries_ = std::move(entries);
  v->build_index();
  return v;
}

void Value::build_index() {
  index_.clear();
  if (entries_.size() <= kIndexThreshold) return;
  index_.reserve(entries_.size());
  for (std::uint32_t i = 0; i < entries_.size(); ++i) index_.emplace_back(entries_[i].key, i);
  std::sort(index_.begin(), index_.end());
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != ValueKind::Map) return nullptr;
  if (!index_.empty()) {
    auto it = std::lower_bound(index_.begin(), index_.end(), key,
                               [](const auto& p, std::string_view k) { return p.first < k; });
    if (it != index_.end() && it->first == key) return entries_[it->second].value.get();
    return nullptr;
  }
  for (const auto& e : entries_) {
    if (e.key == key) return e.value.get();
  }
  return nullptr;
}

ValuePtr Value::find_ptr(std::string_view key) const {
  if (kind_ != ValueKind::Map) return nullptr;
  if (!index_.empty()) {
    auto it = std::lower_bound(index_.begin(), index_.end(), key,
                               [](const auto& p, std::string_view k) { return p.first < k; });
    if (it != index_.end() && it->first == key) return entries_[it->second].value;
    return nullptr;
  }
  for (const auto& e : entries_) {
    if (e.key == key) return e.value;
  }
  return nullptr;
}

std::string Value::to_text() const {
  std::string out;
  append_text(out, *this, std::string::npos);
  return out;
}

std::string Value::to_text(std::size_t max_chars) const {
  std::string out;
  append_text(out, *this, max_chars);
  if (out.size() > max_chars) {
    out.resize(max_chars);
    out += "...";
  }
  return out;
}

ValuePtr Value::with_path(std::string path) const {
  ValueBuilder b(std::move(path));
  b.value(*this);
  auto r = b.finish();
  if (!r.ok()) return nullptr;
  return std::move(r).value();
}

bool values_equal(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.kind() == ValueKind::Int && b.kind() == ValueKind::Int) return a.as_int() == b.as_int();
    return a.as_number() == b.as_number();
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Bool: return a.as_bool() == b.as_bool();
    case ValueKind::String:
    case ValueKind::Regex: return a.as_string() == b.as_string();
    case ValueKind::Range: {
      const auto& x = a.as_range();
      const auto& y = b.as_range();
      return x.lower == y.lower && x.upper == y.upper && x.lower_inclusive == y.lower_inclusive &&
             x.upper_inclusive == y.upper_inclusive;
    }
    case ValueKind::List: {
      if (a.items().size() != b.items().size()) return false;
      for (std::size_t i = 0; i < a.items().size(); ++i) {
        if (!values_equal(*a.items()[i], *b.items()[i])) return false;
      }
      return true;
    }
    case ValueKind::Map: {
      if (a.entries().size() != b.entries().size()) return false;
      for (const auto& e : a.entries()) {
        const Value* other = b.find(e.key);
        if (!other || !values_equal(*e.value, *other)) return false;
      }
      return true;
    }
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// ValueBuilder

struct ValueBuilder::Frame {
  std::shared_ptr<Value> node;
  std::vector<MapEntry> entries;
  std::vector<ValuePtr> items;
  std::string pending_key;
  bool has_key = false;
};

ValueBuilder::ValueBuilder(std::string root_path, std::size_t max_depth)
    : root_path_(std::move(root_path)), max_depth_(max_depth) {}
ValueBuilder::~ValueBuilder() = default;

std::size_t ValueBuilder::depth() const { return stack_.size(); }

void ValueBuilder::set_position(std::uint32_t line, std::uint32_t column) {
  line_ = line;
  column_ = column;
}

void ValueBuilder::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

std::string ValueBuilder::next_path() {
  if (stack_.empty()) return root_path_;
  Frame& f = stack_.back();
  const std::string& parent = f.node->path();
  std::string p;
  if (f.node->kind() == ValueKind::Map) {
    p.reserve(parent.size() + 1 + f.pending_key.size());
    p = parent;
    p.push_back('/');
    p += f.pending_key;
  } else {
    p = parent;
    p.push_back('/');
    support::append_integer(p, static_cast<std::uint64_t>(f.items.size()));
  }
  return p;
}

void ValueBuilder::add(std::shared_ptr<Value> node) {
  if (error_) return;
  node->line_ = line_;
  node->column_ = column_;
  if (stack_.empty()) {
    if (root_) return fail("more than one root value");
    root_ = std::move(node);
    return;
  }
  Frame& f = stack_.back();
  if (f.node->kind() == ValueKind::Map) {
    if (!f.has_key) return fail("map value without a key");
    f.has_key = false;
    f.entries.push_back(MapEntry{std::move(f.pending_key), std::move(node)});
    f.pending_key.clear();
  } else {
    f.items.push_back(std::move(node));
  }
}

void ValueBuilder::key(std::string k) {
  if (error_) return;
  if (stack_.empty() || stack_.back().node->kind() != ValueKind::Map || stack_.back().has_key) {
    return fail("key outside a map");
  }
  stack_.back().pending_key = std::move(k);
  stack_.back().has_key = true;
}

void ValueBuilder::null() { add(make(ValueKind::Null, next_path())); }
void ValueBuilder::boolean(bool b) {
  auto v = std::const_pointer_cast<Value>(Value::boolean(b, next_path()));
  add(std::move(v));
}
void ValueBuilder::integer(std::int64_t i) {
  add(std::const_pointer_cast<Value>(Value::integer(i, next_path())));
}
void ValueBuilder::floating(double d) {
  add(std::const_pointer_cast<Value>(Value::floating(d, next_path())));
}
void ValueBuilder::string(std::string s) {
  add(std::const_pointer_cast<Value>(Value::string(std::move(s), next_path())));
}

void ValueBuilder::value(const Value& v) {
  if (error_) return;
  switch (v.kind()) {
    case ValueKind::Null: null(); break;
    case ValueKind::Bool: boolean(v.as_bool()); break;
    case ValueKind::Int: integer(v.as_int()); break;
    case ValueKind::Float: floating(v.as_float()); break;
    case ValueKind::String: string(v.as_string()); break;
    case ValueKind::Regex: add(std::const_pointer_cast<Value>(Value::regex(v.as_string(), next_path()))); break;
    case ValueKind::Range: add(std::const_pointer_cast<Value>(Value::range(v.as_range(), next_path()))); break;
    case ValueKind::List:
      begin_list();
      for (const auto& item : v.items()) {
        if (error_) return;
        value(*item);
      }
      end_list();
      break;
    case ValueKind::Map:
      begin_map();
      for (const auto& e : v.entries()) {
        if (error_) return;
        key(e.key);
        value(*e.value);
      }
      end_map();
      break;
  }
}

void ValueBuilder::begin_list() {
  if (error_) return;
  if (stack_.size() >= max_depth_) return fail("nesting deeper than " + std::to_string(max_depth_) + " levels");
  Frame f;
  f.node = make(ValueKind::List, next_path());
  f.node->line_ = line_;
  f.node->column_ = column_;
  stack_.push_back(std::move(f));
}

void ValueBuilder::begin_map() {
  if (error_) return;
  if (stack_.size() >= max_depth_) return fail("nesting deeper than " + std::to_string(max_depth_) + " levels");
  Frame f;
  f.node = make(ValueKind::Map, next_path());
  f.node->line_ = line_;
  f.node->column_ = column_;
  stack_.push_back(std::move(f));
}

void ValueBuilder::end_list() {
  if (error_) return;
  if (stack_.empty() || stack_.back().node->kind() != ValueKind::List) return fail("unbalanced end of list");
  Frame f = std::move(stack_.back());
  stack_.pop_back();
  f.node->items_ = std::move(f.items);
  std::uint32_t l = line_, c = column_;
  line_ = f.node->line_;
  column_ = f.node->column_;
  add(std::move(f.node));
  line_ = l;
  column_ = c;
}

void ValueBuilder::end_map() {
  if (error_) return;
  if (stack_.empty() || stack_.back().node->kind() != ValueKind::Map) return fail("unbalanced end of map");
  if (stack_.back().has_key) return fail("map key without a value");
  Frame f = std::move(stack_.back());
  stack_.pop_back();
  dedupe_entries(f.entries);
  f.node->entries_ = std::move(f.entries);
  f.node->build_index();
  std::uint32_t l = line_, c = column_;
  line_ = f.node->line_;
  column_ = f.node->column_;
  add(std::move(f.node));
  line_ = l;
  column_ = c;
}

Result<ValuePtr, std::string> ValueBuilder::finish() {
  if (error_) return Err{*error_};
  if (!stack_.empty()) return Err{std::string("unterminated list or map")};
  if (!root_) return Err{std::string("no value")};
  return root_;
}

// ---------------------------------------------------------------------------
// JSON

namespace {

class JsonReader {
 public:
  JsonReader(std::string_view text, ValueBuilder& b) : s_(text), b_(b) {}

  // Whether run() failed on the nesting limit.
  bool too_deep() const { return too_deep_; }

  std::optional<std::string> run() {
    // Containers open on the builder, innermost last.
    struct Ctx {
      bool is_map;
      bool first;
    };
    std::vector<Ctx> ctx;
    skip_ws();
    for (;;) {
      // Read one value start (or a container end).
      if (!ctx.empty()) {
        Ctx& c = ctx.back();
        skip_ws();
        if (at_end()) return error("unexpected end of text");
        char close = c.is_map ? '}' : ']';
        if (peek() == close) {
          if (!c.first && trailing_comma_) return error("trailing comma");
          ++pos_;
          if (c.is_map) b_.end_map(); else b_.end_list();
          ctx.pop_back();
          trailing_comma_ = false;
          if (ctx.empty()) break;
          after_value();
          continue;
        }
        if (!c.first && !trailing_comma_) return error("expected ',' or closing bracket");
        trailing_comma_ = false;
        c.first = false;
        if (c.is_map) {
          if (peek() != '"') return error("expected a string key");
          std::string k;
          if (auto e = read_string(k)) return e;
          skip_ws();
          if (at_end() || peek() != ':') return error("expected ':'");
          ++pos_;
          skip_ws();
          b_.key(std::move(k));
        }
      }
      if (at_end()) return error("unexpected end of text");
      track();
      char ch = peek();
      if (ch == '{' || ch == '[') {
        ++pos_;
        if (ch == '{') b_.begin_map(); else b_.begin_list();
        if (ctx.size() >= static_cast<std::size_t>(kMaxValueDepth)) {
          too_deep_ = true;
          return "nesting deeper than " + std::to_string(kMaxValueDepth) + " levels";
        }
        ctx.push_back(Ctx{ch == '{', true});
        continue;
      }
      if (auto e = read_scalar()) return e;
      if (ctx.empty()) break;
      after_value();
    }
    skip_ws();
    if (!at_end()) return error("unexpected text after the value");
    return std::nullopt;
  }

 private:
  // After a value inside a container: consume a separating comma.
  void after_value() {
    skip_ws();
    if (!at_end() && peek() == ',') {
      ++pos_;
      trailing_comma_ = true;
    }
  }

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  void skip_ws() {
    while (!at_end()) {
      char c = peek();
      if (c == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
      ++pos_;
    }
  }
  void track() {
    b_.set_position(static_cast<std::uint32_t>(line_),
                    static_cast<std::uint32_t>(pos_ - line_start_ + 1));
  }
  std::string error(std::string_view what) const {
    return std::string(what) + " at line " + std::to_string(line_) + ", column " +
           std::to_string(pos_ - line_start_ + 1);
  }


  bool read_hex4(std::uint32_t& out) {
    if (s_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  std::optional<std::string> read_string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (at_end()) return error("unterminated string");
      unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return std::nullopt;
      if (c < 0x20) return error("control character in string");
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (at_end()) return error("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp;
          if (!read_hex4(cp)) return error("bad \\u escape");
          if (cp >= 0xD800 && cp < 0xDC00) {
            std::uint32_t lo;
            if (s_.size() - pos_ >= 6 && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
              pos_ += 2;
              if (!read_hex4(lo) || lo < 0xDC00 || lo >= 0xE000) return error("bad surrogate pair");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              return error("lone surrogate");
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return error("lone surrogate");
          }
          support::append_utf8(out, cp);
          break;
        }
        default: return error("bad escape");
      }
    }
  }

  std::optional<std::string> read_scalar() {
    char c = peek();
    if (c == '"') {
      std::string s;
      if (auto e = read_string(s)) return e;
      b_.string(std::move(s));
      return std::nullopt;
    }
    if (s_.substr(pos_, 4) == "true") {
      pos_ += 4;
      b_.boolean(true);
      return std::nullopt;
    }
    if (s_.substr(pos_, 5) == "false") {
      pos_ += 5;
      b_.boolean(false);
      return std::nullopt;
    }
    if (s_.substr(pos_, 4) == "null") {
      pos_ += 4;
      b_.null();
      return std::nullopt;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return read_number();
    return error("unexpected character");
  }

  std::optional<std::string> read_number() {
    std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (at_end() || !(peek() >= '0' && peek() <= '9')) return error("bad number");
    if (peek() == '0') {
      ++pos_;
    } else {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end() || !(peek() >= '0' && peek() <= '9')) return error("bad number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end() || !(peek() >= '0' && peek() <= '9')) return error("bad number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + pos_;
    if (!is_float) {
      std::int64_t i;
      auto r = std::from_chars(b, e, i);
      if (r.ec == std::errc() && r.ptr == e) {
        b_.integer(i);
        return std::nullopt;
      }
    }
    double d;
    auto r = std::from_chars(b, e, d);
    if (r.ptr != e) return error("bad number");
    if (r.ec == std::errc::result_out_of_range) d = (*b == '-') ? -HUGE_VAL : HUGE_VAL;
    b_.floating(d);
    return std::nullopt;
  }

  std::string_view s_;
  ValueBuilder& b_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  bool trailing_comma_ = false;
  bool too_deep_ = false;
};

}  // namespace

Result<ValuePtr, LoadError> load_json(std::string_view text, std::string root_path) {
  ValueBuilder b(std::move(root_path));
  JsonReader reader(text, b);
  if (auto e = reader.run()) return Err{LoadError{*e, reader.too_deep()}};
  auto r = b.finish();
  if (!r.ok()) return Err{LoadError{r.error()}};
  return std::move(r).value();
}

// ---------------------------------------------------------------------------
// YAML

namespace {

bool all_of(std::string_view s, std::size_t from, bool (*pred)(char)) {
  if (from >= s.size()) return false;
  for (std::size_t i = from; i < s.size(); ++i) {
    if (!pred(s[i])) return false;
  }
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_oct(char c) { return c >= '0' && c <= '7'; }

bool is_float_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false;
  while (i < s.size() && is_digit(s[i])) ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, digits = true;
  }
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !is_digit(s[i])) return false;
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  return i == s.size();
}

// Plain scalar resolution (YAML 1.2 core schema).
void emit_plain(ValueBuilder& b, std::string text) {
  std::string_view s = text;
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return b.null();
  if (s == "true" || s == "True" || s == "TRUE") return b.boolean(true);
  if (s == "false" || s == "False" || s == "FALSE") return b.boolean(false);
  std::size_t sign = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (all_of(s, sign, is_digit)) {
    std::int64_t i;
    std::string_view digits = s[0] == '+' ? s.substr(1) : s;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) return b.integer(i);
    double d;
    auto r2 = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (r2.ptr == digits.data() + digits.size()) return b.floating(d);
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s, 2, is_hex)) {
    std::int64_t i;
    auto r = std::from_chars(s.data() + 2, s.data() + s.size(), i, 16);
    if (r.ec == std::errc()) return b.integer(i);
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s, 2, is_oct)) {
    std::int64_t i;
    auto r = std::from_chars(s.data() + 2, s.data() + s.size(), i, 8);
    if (r.ec == std::errc()) return b.integer(i);
  }
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") {
    return b.floating(HUGE_VAL);
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return b.floating(-HUGE_VAL);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return b.floating(std::nan(""));
  if (is_float_text(s)) {
    std::string_view digits = s[0] == '+' ? s.substr(1) : s;
    double d;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (r.ptr == digits.data() + digits.size()) {
      if (r.ec == std::errc::result_out_of_range) d = digits[0] == '-' ? -HUGE_VAL : HUGE_VAL;
      return b.floating(d);
    }
  }
  b.string(std::move(text));
}

// Long-form key of a short-form template tag, or empty for other tags.
std::string intrinsic_key(std::string_view tag) {
  if (tag.size() < 2 || tag[0] != '!' || tag[1] == '!') return {};
  std::string_view name = tag.substr(1);
  if (name == "Ref" || name == "Condition") return std::string(name);
  return "Fn::" + std::string(name);
}

class YamlReader {
 public:
  explicit YamlReader(ValueBuilder& b) : b_(b) {}

  std::optional<std::string> run(std::string_view text) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return std::string("cannot initialise the YAML parser");
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::optional<std::string> err = loop(parser);
    yaml_parser_delete(&parser);
    return err;
  }

 private:
  struct Frame {
    bool is_map;
    bool expect_key;
    bool tagged;  // a short-form tag map wraps this container
  };

  std::optional<std::string> loop(yaml_parser_t& parser) {
    bool saw_document = false;
    for (;;) {
      yaml_event_t ev;
      if (!yaml_parser_parse(&parser, &ev)) {
        std::string msg = parser.problem ? parser.problem : "malformed YAML";
        msg += " at line " + std::to_string(parser.problem_mark.line + 1) + ", column " +
               std::to_string(parser.problem_mark.column + 1);
        return msg;
      }
      std::optional<std::string> err;
      bool done = false;
      b_.set_position(static_cast<std::uint32_t>(ev.start_mark.line + 1),
                      static_cast<std::uint32_t>(ev.start_mark.column + 1));
      switch (ev.type) {
        case YAML_STREAM_END_EVENT: done = true; break;
        case YAML_DOCUMENT_START_EVENT: saw_document = true; break;
        case YAML_DOCUMENT_END_EVENT: done = true; break;
        case YAML_SCALAR_EVENT: err = scalar(ev); break;
        case YAML_ALIAS_EVENT: err = alias(ev); break;
        case YAML_SEQUENCE_START_EVENT: err = start(ev, false); break;
        case YAML_MAPPING_START_EVENT: err = start(ev, true); break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: err = end(); break;
        default: break;
      }
      yaml_event_delete(&ev);
      if (err) return err;
      if (done) break;
    }
    if (!saw_document) b_.null();
    return std::nullopt;
  }

  // A map key is expected at this point; scalars become the key.
  bool at_key() const { return !frames_.empty() && frames_.back().is_map && frames_.back().expect_key; }
  void value_done() {
    if (!frames_.empty() && frames_.back().is_map) frames_.back().expect_key = true;
  }

  std::optional<std::string> check_budget() {
    if (++nodes_ > kMaxNodes) return std::string("document has too many nodes");
    return std::nullopt;
  }

  std::optional<std::string> scalar(const yaml_event_t& ev) {
    if (auto e = check_budget()) return e;
    std::string text(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
    std::string tag = ev.data.scalar.tag ? reinterpret_cast<const char*>(ev.data.scalar.tag) : "";
    if (at_key()) {
      if (!tag.empty() && !intrinsic_key(tag).empty()) return std::string("tagged map key");
      frames_.back().expect_key = false;
      b_.key(std::move(text));
      return std::nullopt;
    }
    std::string wrap = intrinsic_key(tag);
    if (!wrap.empty()) {
      b_.begin_map();
      b_.key(wrap);
      if (wrap == "Fn::GetAtt") {
        auto dot = text.find('.');
        if (dot != std::string::npos) {
          b_.begin_list();
          b_.string(text.substr(0, dot));
          b_.string(text.substr(dot + 1));
          b_.end_list();
        } else {
          b_.string(std::move(text));
        }
      } else {
        b_.string(std::move(text));
      }
      b_.end_map();
    } else if (ev.data.scalar.style != YAML_PLAIN_SCALAR_STYLE || tag == "tag:yaml.org,2002:str") {
      b_.string(std::move(text));
    } else {
      emit_plain(b_, std::move(text));
    }
    value_done();
    return std::nullopt;
  }

  std::optional<std::string> start(const yaml_event_t& ev, bool is_map) {
    if (auto e = check_budget()) return e;
    if (at_key()) return std::string("complex map keys are not supported");
    const unsigned char* tag_p = is_map ? ev.data.mapping_start.tag : ev.data.sequence_start.tag;
    std::string tag = tag_p ? reinterpret_cast<const char*>(tag_p) : "";
    std::string wrap = intrinsic_key(tag);
    if (!wrap.empty()) {
      b_.begin_map();
      b_.key(wrap);
    }
    if (is_map) b_.begin_map(); else b_.begin_list();
    if (frames_.size() >= static_cast<std::size_t>(kMaxValueDepth)) {
      return "nesting deeper than " + std::to_string(kMaxValueDepth) + " levels";
    }
    frames_.push_back(Frame{is_map, true, !wrap.empty()});
    return std::nullopt;
  }

  std::optional<std::string> end() {
    if (frames_.empty()) return std::string("unbalanced YAML events");
    Frame f = frames_.back();
    frames_.pop_back();
    if (f.is_map) b_.end_map(); else b_.end_list();
    if (f.tagged) b_.end_map();
    value_done();
    return std::nullopt;
  }

  // Aliases would let a small text expand into a huge document; templates
  // do not need them.
  std::optional<std::string> alias(const yaml_event_t&) {
    return std::string("YAML aliases are not supported");
  }

  ValueBuilder& b_;
  std::vector<Frame> frames_;
  std::size_t nodes_ = 0;
};

}  // namespace

Result<ValuePtr, LoadError> load_yaml(std::string_view text) {
  ValueBuilder b;
  YamlReader reader(b);
  if (auto e = reader.run(text)) return Err{LoadError{*e}};
  auto r = b.finish();
  if (!r.ok()) return Err{LoadError{r.error()}};
  return std::move(r).value();
}

Result<ValuePtr, LoadError> load_document(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  if (i < text.size() && (text[i] == '{' || text[i] == '[')) {
    auto r = load_json(text);
    if (r.ok()) return r;
  }
  return load_yaml(text);
}

}  // namespace stackvet::lang::guard
