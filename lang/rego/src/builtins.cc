#include "lang/rego/src/builtins.h"

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/src/number_text.h"
#include "support/src/utf8.h"

namespace stackvet::lang::rego::detail {

BuiltinContext::BuiltinContext() = default;
BuiltinContext::~BuiltinContext() = default;

const re2::RE2* BuiltinContext::regex(const std::string& pattern, std::string& error) {
  auto it = regex_cache_.find(pattern);
  if (it != regex_cache_.end()) return it->second.get();
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(pattern, opts);
  if (!re->ok()) {
    error = re->error();
    return nullptr;
  }
  if (regex_cache_.size() >= 256) regex_cache_.clear();
  return regex_cache_.emplace(pattern, std::move(re)).first->second.get();
}

namespace {

constexpr std::size_t kMaxRangeSize = 1'000'000;

[[noreturn]] void type_error(int operand, std::string_view expected, const Value& got) {
  throw BuiltinError{true, "operand " + std::to_string(operand) + " must be " + std::string(expected) + " but got " +
                               std::string(type_name(got))};
}
[[noreturn]] void builtin_error(std::string msg) { throw BuiltinError{false, std::move(msg)}; }

const std::string& str_arg(const std::vector<Value>& a, int i) {
  if (!a[i].is_string()) type_error(i + 1, "string", a[i]);
  return a[i].str();
}
const Value& num_arg(const std::vector<Value>& a, int i) {
  if (!a[i].is_number()) type_error(i + 1, "number", a[i]);
  return a[i];
}
const Value& set_arg(const std::vector<Value>& a, int i) {
  if (!a[i].is_set()) type_error(i + 1, "set", a[i]);
  return a[i];
}
const Value& array_arg(const std::vector<Value>& a, int i) {
  if (!a[i].is_array()) type_error(i + 1, "array", a[i]);
  return a[i];
}
const Value& object_arg(const std::vector<Value>& a, int i) {
  if (!a[i].is_object()) type_error(i + 1, "object", a[i]);
  return a[i];
}
std::int64_t int_arg(const std::vector<Value>& a, int i) {
  const Value& v = num_arg(a, i);
  if (!v.is_int()) type_error(i + 1, "integer", v);
  return v.int_value();
}

Value num(double d) {
  auto v = Value::number(d);
  if (!v) builtin_error("arithmetic result is not a finite number");
  return *v;
}

// ---- UTF-8 helpers -----------------------------------------------------------

std::vector<std::uint32_t> decode(std::string_view s) {
  std::vector<std::uint32_t> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::uint32_t cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
    bool ok = true;
    for (int j = 1; j < len; ++j) {
      unsigned char cc = static_cast<unsigned char>(s[i + j]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}


std::string encode(const std::vector<std::uint32_t>& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) support::append_utf8(out, cps[i]);
  return out;
}

// ---- arithmetic ----------------------------------------------------------------

Value arith(const Value& a, const Value& b, char op) {
  if (a.is_int() && b.is_int()) {
    std::int64_t x = a.int_value(), y = b.int_value(), r;
    bool overflow = false;
    switch (op) {
      case '+': overflow = __builtin_add_overflow(x, y, &r); break;
      case '-': overflow = __builtin_sub_overflow(x, y, &r); break;
      default: overflow = __builtin_mul_overflow(x, y, &r); break;
    }
    if (!overflow) return Value::integer(r);
  }
  double x = a.double_value(), y = b.double_value();
  switch (op) {
    case '+': return num(x + y);
    case '-': return num(x - y);
    default: return num(x * y);
  }
}

Value b_plus(const std::vector<Value>& a, BuiltinContext&) { return arith(num_arg(a, 0), num_arg(a, 1), '+'); }
Value b_mul(const std::vector<Value>& a, BuiltinContext&) { return arith(num_arg(a, 0), num_arg(a, 1), '*'); }

Value set_difference(const Value& x, const Value& y) {
  std::vector<Value> out;
  for (const auto& m : x.items()) {
    if (!y.contains(m)) out.push_back(m);
  }
  return Value::set_sorted(std::move(out));
}

Value b_minus(const std::vector<Value>& a, BuiltinContext&) {
  if (a[0].is_number()) {
    if (!a[1].is_number()) type_error(2, "number", a[1]);
    return arith(a[0], a[1], '-');
  }
  if (a[0].is_set()) {
    if (!a[1].is_set()) type_error(2, "set", a[1]);
    return set_difference(a[0], a[1]);
  }
  type_error(1, "one of {number, set}", a[0]);
}

Value b_div(const std::vector<Value>& a, BuiltinContext&) {
  const Value& x = num_arg(a, 0);
  const Value& y = num_arg(a, 1);
  if (y.double_value() == 0) builtin_error("divide by zero");
  if (x.is_int() && y.is_int() && y.int_value() != -1 && x.int_value() % y.int_value() == 0) {
    return Value::integer(x.int_value() / y.int_value());
  }
  return num(x.double_value() / y.double_value());
}

Value b_rem(const std::vector<Value>& a, BuiltinContext&) {
  const Value& x = num_arg(a, 0);
  const Value& y = num_arg(a, 1);
  if (!x.is_int() || !y.is_int()) builtin_error("modulo on floating-point number");
  if (y.int_value() == 0) builtin_error("modulo by zero");
  if (y.int_value() == -1) return Value::integer(0);
  return Value::integer(x.int_value() % y.int_value());
}

Value b_and(const std::vector<Value>& a, BuiltinContext&) {
  const Value& x = set_arg(a, 0);
  const Value& y = set_arg(a, 1);
  std::vector<Value> out;
  for (const auto& m : x.items()) {
    if (y.contains(m)) out.push_back(m);
  }
  return Value::set_sorted(std::move(out));
}

Value b_or(const std::vector<Value>& a, BuiltinContext&) {
  const Value& x = set_arg(a, 0);
  const Value& y = set_arg(a, 1);
  std::vector<Value> out;
  std::set_union(x.items().begin(), x.items().end(), y.items().begin(), y.items().end(), std::back_inserter(out),
                 ValueLess{});
  return Value::set_sorted(std::move(out));
}

Value b_equal(const std::vector<Value>& a, BuiltinContext&) { return Value::boolean(a[0] == a[1]); }
Value b_neq(const std::vector<Value>& a, BuiltinContext&) { return Value::boolean(a[0] != a[1]); }
Value b_lt(const std::vector<Value>& a, BuiltinContext&) { return Value::boolean(compare(a[0], a[1]) < 0); }
Value b_lte(const std::vector<Value>& a, BuiltinContext&) { return Value::boolean(compare(a[0], a[1]) <= 0); }
Value b_gt(const std::vector<Value>& a, BuiltinContext&) { return Value::boolean(compare(a[0], a[1]) > 0); }
Value b_gte(const std::vector<Value>& a, BuiltinContext&) { return Value::boolean(compare(a[0], a[1]) >= 0); }

Value b_member(const std::vector<Value>& a, BuiltinContext&) {
  const Value& c = a[1];
  switch (c.kind()) {
    case Kind::Set:
      return Value::boolean(c.contains(a[0]));
    case Kind::Array:
      for (const auto& e : c.items()) {
        if (e == a[0]) return Value::boolean(true);
      }
      return Value::boolean(false);
    case Kind::Object:
      for (const auto& [k, v] : c.entries()) {
        if (v == a[0]) return Value::boolean(true);
      }
      return Value::boolean(false);
    default:
      return Value::boolean(false);
  }
}

Value b_member3(const std::vector<Value>& a, BuiltinContext&) {
  const Value& c = a[2];
  switch (c.kind()) {
    case Kind::Array: {
      if (!a[0].is_int()) return Value::boolean(false);
      std::int64_t i = a[0].int_value();
      if (i < 0 || static_cast<std::size_t>(i) >= c.items().size()) return Value::boolean(false);
      return Value::boolean(c.items()[static_cast<std::size_t>(i)] == a[1]);
    }
    case Kind::Object: {
      const Value* v = c.get(a[0]);
      return Value::boolean(v && *v == a[1]);
    }
    case Kind::Set:
      return Value::boolean(a[0] == a[1] && c.contains(a[0]));
    default:
      return Value::boolean(false);
  }
}

// ---- aggregates -----------------------------------------------------------------

Value b_count(const std::vector<Value>& a, BuiltinContext&) {
  switch (a[0].kind()) {
    case Kind::String:
      return Value::integer(static_cast<std::int64_t>(utf8_length(a[0].str())));
    case Kind::Array:
    case Kind::Set:
    case Kind::Object:
      return Value::integer(static_cast<std::int64_t>(a[0].size()));
    default:
      type_error(1, "one of {array, object, set, string}", a[0]);
  }
}

const Array& collection_arg(const std::vector<Value>& a, int i) {
  if (!a[i].is_array() && !a[i].is_set()) type_error(i + 1, "one of {array, set}", a[i]);
  return a[i].items();
}

Value b_sum(const std::vector<Value>& a, BuiltinContext&) {
  Value total = Value::integer(0);
  for (const auto& e : collection_arg(a, 0)) {
    if (!e.is_number()) type_error(1, "array of numbers", a[0]);
    total = arith(total, e, '+');
  }
  return total;
}

Value b_product(const std::vector<Value>& a, BuiltinContext&) {
  Value total = Value::integer(1);
  for (const auto& e : collection_arg(a, 0)) {
    if (!e.is_number()) type_error(1, "array of numbers", a[0]);
    total = arith(total, e, '*');
  }
  return total;
}

Value b_max(const std::vector<Value>& a, BuiltinContext&) {
  const auto& items = collection_arg(a, 0);
  if (items.empty()) return Value();
  return *std::max_element(items.begin(), items.end(), ValueLess{});
}

Value b_min(const std::vector<Value>& a, BuiltinContext&) {
  const auto& items = collection_arg(a, 0);
  if (items.empty()) return Value();
  return *std::min_element(items.begin(), items.end(), ValueLess{});
}

Value b_sort(const std::vector<Value>& a, BuiltinContext&) {
  Array items = collection_arg(a, 0);
  std::stable_sort(items.begin(), items.end(), ValueLess{});
  return Value::array(std::move(items));
}

Value b_abs(const std::vector<Value>& a, BuiltinContext&) {
  const Value& x = num_arg(a, 0);
  if (x.is_int() && x.int_value() != std::numeric_limits<std::int64_t>::min()) {
    return Value::integer(x.int_value() < 0 ? -x.int_value() : x.int_value());
  }
  return num(std::fabs(x.double_value()));
}
Value b_ceil(const std::vector<Value>& a, BuiltinContext&) { return num(std::ceil(num_arg(a, 0).double_value())); }
Value b_floor(const std::vector<Value>& a, BuiltinContext&) { return num(std::floor(num_arg(a, 0).double_value())); }
Value b_round(const std::vector<Value>& a, BuiltinContext&) { return num(std::round(num_arg(a, 0).double_value())); }

Value b_range(const std::vector<Value>& a, BuiltinContext&) {
  std::int64_t lo = int_arg(a, 0), hi = int_arg(a, 1);
  std::uint64_t span = lo <= hi ? static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo)
                                : static_cast<std::uint64_t>(lo) - static_cast<std::uint64_t>(hi);
  if (span >= kMaxRangeSize) builtin_error("range too large");
  Array out;
  out.reserve(span + 1);
  for (std::uint64_t i = 0; i <= span; ++i) {
    out.push_back(Value::integer(lo <= hi ? lo + static_cast<std::int64_t>(i) : lo - static_cast<std::int64_t>(i)));
  }
  return Value::array(std::move(out));
}

// ---- strings ----------------------------------------------------------------------

std::string plain_text(const Value& v) {
  if (v.is_string()) return v.str();
  return v.to_json().value();
}

Value b_sprintf(const std::vector<Value>& a, BuiltinContext&) {
  const std::string& fmt = str_arg(a, 0);
  if (!a[1].is_array()) type_error(2, "array", a[1]);
  const Array& args = a[1].items();
  std::string out;
  std::size_t argi = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    if (fmt[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool left = false, zero = false, plus = false;
    while (j < fmt.size() && std::string_view("-+ #0").find(fmt[j]) != std::string_view::npos) {
      if (fmt[j] == '-') left = true;
      if (fmt[j] == '0') zero = true;
      if (fmt[j] == '+') plus = true;
      ++j;
    }
    int width = 0, prec = -1;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && width < 10000) width = width * 10 + (fmt[j++] - '0');
    if (j < fmt.size() && fmt[j] == '.') {
      ++j;
      prec = 0;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && prec < 10000) prec = prec * 10 + (fmt[j++] - '0');
    }
    if (j >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = fmt[j];
    i = j;
    if (argi >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    const Value& v = args[argi++];
    std::string piece;
    switch (verb) {
      case 's':
      case 'v':
        piece = plain_text(v);
        if (verb == 's' && prec >= 0 && v.is_string()) {
          auto cps = decode(piece);
          if (cps.size() > static_cast<std::size_t>(prec)) piece = encode(cps, 0, static_cast<std::size_t>(prec));
        }
        break;
      case 'd':
        if (v.is_int()) {
          piece = std::to_string(v.int_value());
          if (plus && v.int_value() >= 0) piece = "+" + piece;
        } else {
          piece = std::string("%!d(") + std::string(type_name(v)) + "=" + plain_text(v) + ")";
        }
        break;
      case 'f':
      case 'e':
      case 'g':
        if (v.is_number()) {
          char buf[512];
          std::string spec = std::string("%") + (plus ? "+" : "") + "." + std::to_string(prec < 0 ? 6 : std::min(prec, 100)) + verb;
          if (verb == 'g' && prec < 0) spec = "%g";
          std::snprintf(buf, sizeof buf, spec.c_str(), v.double_value());
          piece = buf;
        } else {
          piece = std::string("%!") + verb + "(" + std::string(type_name(v)) + "=" + plain_text(v) + ")";
        }
        break;
      case 'x':
      case 'X': {
        char buf[64];
        if (v.is_int()) {
          std::int64_t n = v.int_value();
          std::snprintf(buf, sizeof buf, verb == 'x' ? "%llx" : "%llX",
                        static_cast<unsigned long long>(n < 0 ? -n : n));
          piece = (n < 0 ? "-" : "") + std::string(buf);
        } else if (v.is_string()) {
          for (unsigned char ch : v.str()) {
            std::snprintf(buf, sizeof buf, verb == 'x' ? "%02x" : "%02X", ch);
            piece += buf;
          }
        } else {
          piece = plain_text(v);
        }
        break;
      }
      case 'q':
        piece = v.is_string() ? v.to_json().value() : plain_text(v);
        break;
      case 't':
        piece = v.is_bool() ? (v.bool_value() ? "true" : "false") : plain_text(v);
        break;
      default:
        piece = std::string("%!") + verb + "(" + plain_text(v) + ")";
    }
    std::size_t len = utf8_length(piece);
    if (static_cast<std::size_t>(width) > len) {
      std::string pad(static_cast<std::size_t>(width) - len, zero && !left ? '0' : ' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += std::string(type_name(args[k])) + "=" + plain_text(args[k]);
    }
    out += ")";
  }
  return Value::string(std::move(out));
}

Value b_startswith(const std::vector<Value>& a, BuiltinContext&) {
  const auto& s = str_arg(a, 0);
  const auto& p = str_arg(a, 1);
  return Value::boolean(s.compare(0, p.size(), p) == 0 && s.size() >= p.size());
}
Value b_endswith(const std::vector<Value>& a, BuiltinContext&) {
  const auto& s = str_arg(a, 0);
  const auto& p = str_arg(a, 1);
  return Value::boolean(s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0);
}
Value b_contains(const std::vector<Value>& a, BuiltinContext&) {
  return Value::boolean(str_arg(a, 0).find(str_arg(a, 1)) != std::string::npos);
}

Value b_indexof(const std::vector<Value>& a, BuiltinContext&) {
  const auto& s = str_arg(a, 0);
  const auto& p = str_arg(a, 1);
  std::size_t pos = s.find(p);
  if (pos == std::string::npos) return Value::integer(-1);
  return Value::integer(static_cast<std::int64_t>(utf8_length(std::string_view(s).substr(0, pos))));
}

Value b_indexof_n(const std::vector<Value>& a, BuiltinContext&) {
  const auto& s = str_arg(a, 0);
  const auto& p = str_arg(a, 1);
  Array out;
  if (p.empty()) return Value::array({});
  std::size_t pos = s.find(p);
  while (pos != std::string::npos) {
    out.push_back(Value::integer(static_cast<std::int64_t>(utf8_length(std::string_view(s).substr(0, pos)))));
    pos = s.find(p, pos + 1);
  }
  return Value::array(std::move(out));
}

Value b_split(const std::vector<Value>& a, BuiltinContext&) {
  const auto& s = str_arg(a, 0);
  const auto& d = str_arg(a, 1);
  Array out;
  if (d.empty()) {
    auto cps = decode(s);
    for (std::size_t i = 0; i < cps.size(); ++i) out.push_back(Value::string(encode(cps, i, i + 1)));
    return Value::array(std::move(out));
  }
  std::size_t start = 0;
  while (true) {
    std::size_t pos = s.find(d, start);
    if (pos == std::string::npos) {
      out.push_back(Value::string(s.substr(start)));
      break;
    }
    out.push_back(Value::string(s.substr(start, pos - start)));
    start = pos + d.size();
  }
  return Value::array(std::move(out));
}

Value b_concat(const std::vector<Value>& a, BuiltinContext&) {
  const auto& d = str_arg(a, 0);
  if (!a[1].is_array() && !a[1].is_set()) type_error(2, "one of {array, set}", a[1]);
  std::string out;
  bool first = true;
  for (const auto& e : a[1].items()) {
    if (!e.is_string()) type_error(2, "array of strings", a[1]);
    if (!first) out += d;
    first = false;
    out += e.str();
  }
  return Value::string(std::move(out));
}

Value b_lower(const std::vector<Value>& a, BuiltinContext&) {
  std::string s = str_arg(a, 0);
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return Value::string(std::move(s));
}
Value b_upper(const std::vector<Value>& a, BuiltinContext&) {
  std::string s = str_arg(a, 0);
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return Value::string(std::move(s));
}

Value b_substring(const std::vector<Value>& a, BuiltinContext&) {
  const auto& s = str_arg(a, 0);
  std::int64_t start = int_arg(a, 1);
  std::int64_t len = int_arg(a, 2);
  if (start < 0) builtin_error("negative offset");
  auto cps = decode(s);
  std::size_t n = cps.size();
  if (static_cast<std::uint64_t>(start) >= n) return Value::string("");
  std::size_t from = static_cast<std::size_t>(start);
  std::size_t to = len < 0 || static_cast<std::uint64_t>(len) >= n - from ? n : from + static_cast<std::size_t>(len);
  return Value::string(encode(cps, from, to));
}

Value b_trim_prefix(const std::vector<Value>& a, BuiltinContext&) {
  const auto& s = str_arg(a, 0);
  const auto& p = str_arg(a, 1);
  if (s.compare(0, p.size(), p) == 0 && s.size() >= p.size()) return Value::string(s.substr(p.size()));
  return a[0];
}
Value b_trim_suffix(const std::vector<Value>& a, BuiltinContext&) {
  const auto& s = str_arg(a, 0);
  const auto& p = str_arg(a, 1);
  if (s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0) {
    return Value::string(s.substr(0, s.size() - p.size()));
  }
  return a[0];
}

Value trim_impl(const std::vector<Value>& a, bool left, bool right) {
  auto cps = decode(str_arg(a, 0));
  auto cut = decode(str_arg(a, 1));
  auto in_cut = [&](std::uint32_t c) { return std::find(cut.begin(), cut.end(), c) != cut.end(); };
  std::size_t from = 0, to = cps.size();
  if (left) {
    while (from < to && in_cut(cps[from])) ++from;
  }
  if (right) {
    while (to > from && in_cut(cps[to - 1])) --to;
  }
  return Value::string(encode(cps, from, to));
}
Value b_trim(const std::vector<Value>& a, BuiltinContext&) { return trim_impl(a, true, true); }
Value b_trim_left(const std::vector<Value>& a, BuiltinContext&) { return trim_impl(a, true, false); }
Value b_trim_right(const std::vector<Value>& a, BuiltinContext&) { return trim_impl(a, false, true); }

bool is_space(std::uint32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
Value b_trim_space(const std::vector<Value>& a, BuiltinContext&) {
  auto cps = decode(str_arg(a, 0));
  std::size_t from = 0, to = cps.size();
  while (from < to && is_space(cps[from])) ++from;
  while (to > from && is_space(cps[to - 1])) --to;
  return Value::string(encode(cps, from, to));
}

Value b_replace(const std::vector<Value>& a, BuiltinContext&) {
  const auto& s = str_arg(a, 0);
  const auto& old = str_arg(a, 1);
  const auto& rep = str_arg(a, 2);
  if (old.empty()) {
    // Insert the replacement around every character, as an empty match does.
    auto cps = decode(s);
    std::string out = rep;
    for (std::size_t i = 0; i < cps.size(); ++i) {
      support::append_utf8(out, cps[i]);
      out += rep;
    }
    return Value::string(std::move(out));
  }
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = s.find(old, start);
    if (pos == std::string::npos) break;
    out.append(s, start, pos - start);
    out += rep;
    start = pos + old.size();
  }
  out.append(s, start, std::string::npos);
  return Value::string(std::move(out));
}

Value b_reverse(const std::vector<Value>& a, BuiltinContext&) {
  auto cps = decode(str_arg(a, 0));
  std::reverse(cps.begin(), cps.end());
  return Value::string(encode(cps, 0, cps.size()));
}

std::vector<std::string> string_or_strings(const std::vector<Value>& a, int i) {
  const Value& v = a[i];
  if (v.is_string()) return {v.str()};
  if (!v.is_array() && !v.is_set()) type_error(i + 1, "one of {string, set, array}", v);
  std::vector<std::string> out;
  for (const auto& e : v.items()) {
    if (!e.is_string()) {
      throw BuiltinError{true, "operand " + std::to_string(i + 1) + " must be " + (v.is_array() ? "array" : "set") +
                                   " of strings but got " + (v.is_array() ? "array" : "set") + " containing " +
                                   std::string(type_name(e))};
    }
    out.push_back(e.str());
  }
  return out;
}

Value any_match(const std::vector<Value>& a, bool prefix) {
  auto xs = string_or_strings(a, 0);
  auto ps = string_or_strings(a, 1);
  for (const auto& x : xs) {
    for (const auto& p : ps) {
      if (x.size() < p.size()) continue;
      if (prefix ? x.compare(0, p.size(), p) == 0 : x.compare(x.size() - p.size(), p.size(), p) == 0) {
        return Value::boolean(true);
      }
    }
  }
  return Value::boolean(false);
}
Value b_any_prefix(const std::vector<Value>& a, BuiltinContext&) { return any_match(a, true); }
Value b_any_suffix(const std::vector<Value>& a, BuiltinContext&) { return any_match(a, false); }

Value b_to_number(const std::vector<Value>& a, BuiltinContext&) {
  const Value& v = a[0];
  switch (v.kind()) {
    case Kind::Null: return Value::integer(0);
    case Kind::Bool: return Value::integer(v.bool_value() ? 1 : 0);
    case Kind::Number: return v;
    case Kind::String: {
      const std::string& t = v.str();
      if (t.empty() || t.front() == ' ' || t.back() == ' ' || t.front() == '\t' || t.front() == '\n' ||
          t.back() == '\n' || t.back() == '\t' || t.front() == '\r' || t.back() == '\r') {
        builtin_error("invalid syntax");
      }
      auto parsed = Value::from_json(t);
      if (!parsed.ok() || !parsed.value().is_number()) builtin_error("invalid syntax");
      return parsed.value();
    }
    default:
      type_error(1, "one of {null, boolean, number, string}", v);
  }
}

Value b_format_int(const std::vector<Value>& a, BuiltinContext&) {
  const Value& n = num_arg(a, 0);
  const Value& b = num_arg(a, 1);
  if (!b.is_int() || (b.int_value() != 2 && b.int_value() != 8 && b.int_value() != 10 && b.int_value() != 16)) {
    throw BuiltinError{true, "operand 2 must be one of {2, 8, 10, 16}"};
  }
  double d = std::trunc(n.double_value());
  if (std::fabs(d) >= 9.2e18) builtin_error("number too large");
  std::int64_t i = n.is_int() ? n.int_value() : static_cast<std::int64_t>(d);
  bool neg = i < 0;
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(i + 1)) + 1 : static_cast<std::uint64_t>(i);
  int base = static_cast<int>(b.int_value());
  std::string out;
  do {
    out.push_back("0123456789abcdef"[u % static_cast<std::uint64_t>(base)]);
    u /= static_cast<std::uint64_t>(base);
  } while (u);
  if (neg) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return Value::string(std::move(out));
}

// ---- objects ----------------------------------------------------------------------

Value b_object_get(const std::vector<Value>& a, BuiltinContext&) {
  const Value& obj = object_arg(a, 0);
  const Value& key = a[1];
  if (key.is_array()) {
    const Value* cur = &obj;
    for (const auto& k : key.items()) {
      const Value* next = nullptr;
      if (cur->is_object()) {
        next = cur->get(k);
      } else if (cur->is_array() && k.is_int() && k.int_value() >= 0 &&
                 static_cast<std::uint64_t>(k.int_value()) < cur->items().size()) {
        next = &cur->items()[static_cast<std::size_t>(k.int_value())];
      } else if (cur->is_set() && cur->contains(k)) {
        next = &k;
      }
      if (!next) return a[2];
      cur = next;
    }
    return *cur;
  }
  const Value* v = obj.get(key);
  return v ? *v : a[2];
}

Value b_object_keys(const std::vector<Value>& a, BuiltinContext&) {
  std::vector<Value> keys;
  for (const auto& [k, v] : object_arg(a, 0).entries()) keys.push_back(k);
  return Value::set_sorted(std::move(keys));
}

Value merge_objects(const Value& x, const Value& y) {
  ObjectEntries out = x.entries();
  ObjectEntries add;
  for (const auto& [k, v] : y.entries()) {
    auto it = std::lower_bound(out.begin(), out.end(), k,
                               [](const auto& e, const Value& key) { return compare(e.first, key) < 0; });
    if (it != out.end() && it->first == k) {
      it->second = (it->second.is_object() && v.is_object()) ? merge_objects(it->second, v) : v;
    } else {
      add.emplace_back(k, v);
    }
  }
  out.insert(out.end(), add.begin(), add.end());
  return Value::object(std::move(out));
}

Value b_object_union(const std::vector<Value>& a, BuiltinContext&) {
  return merge_objects(object_arg(a, 0), object_arg(a, 1));
}

// ---- arrays and sets ----------------------------------------------------------------

Value b_array_slice(const std::vector<Value>& a, BuiltinContext&) {
  const Value& arr = array_arg(a, 0);
  std::int64_t start = int_arg(a, 1), stop = int_arg(a, 2);
  std::int64_t n = static_cast<std::int64_t>(arr.items().size());
  start = std::clamp<std::int64_t>(start, 0, n);
  stop = std::clamp<std::int64_t>(stop, 0, n);
  if (stop < start) stop = start;
  return Value::array(Array(arr.items().begin() + start, arr.items().begin() + stop));
}

Value b_array_concat(const std::vector<Value>& a, BuiltinContext&) {
  Array out = array_arg(a, 0).items();
  const Value& b = array_arg(a, 1);
  out.insert(out.end(), b.items().begin(), b.items().end());
  return Value::array(std::move(out));
}

Value b_union(const std::vector<Value>& a, BuiltinContext&) {
  std::vector<Value> out;
  for (const auto& s : set_arg(a, 0).items()) {
    if (!s.is_set()) type_error(1, "set of sets", a[0]);
    out.insert(out.end(), s.items().begin(), s.items().end());
  }
  return Value::set(std::move(out));
}

Value b_intersection(const std::vector<Value>& a, BuiltinContext&) {
  const auto& sets = set_arg(a, 0).items();
  if (sets.empty()) return Value::set({});
  for (const auto& s : sets) {
    if (!s.is_set()) type_error(1, "set of sets", a[0]);
  }
  std::vector<Value> out;
  for (const auto& m : sets[0].items()) {
    bool all = true;
    for (std::size_t i = 1; i < sets.size() && all; ++i) all = sets[i].contains(m);
    if (all) out.push_back(m);
  }
  return Value::set_sorted(std::move(out));
}

// ---- types ---------------------------------------------------------------------------

Value b_is_string(const std::vector<Value>& a, BuiltinContext&) { return Value::boolean(a[0].is_string()); }
Value b_is_number(const std::vector<Value>& a, BuiltinContext&) { return Value::boolean(a[0].is_number()); }
Value b_is_array(const std::vector<Value>& a, BuiltinContext&) { return Value::boolean(a[0].is_array()); }
Value b_is_object(const std::vector<Value>& a, BuiltinContext&) { return Value::boolean(a[0].is_object()); }
Value b_is_set(const std::vector<Value>& a, BuiltinContext&) { return Value::boolean(a[0].is_set()); }
Value b_is_boolean(const std::vector<Value>& a, BuiltinContext&) { return Value::boolean(a[0].is_bool()); }
Value b_is_null(const std::vector<Value>& a, BuiltinContext&) { return Value::boolean(a[0].is_null()); }
Value b_type_name(const std::vector<Value>& a, BuiltinContext&) { return Value::string(std::string(type_name(a[0]))); }

// ---- regex and JSON --------------------------------------------------------------------

Value b_regex_match(const std::vector<Value>& a, BuiltinContext& ctx) {
  const auto& pattern = str_arg(a, 0);
  const auto& value = str_arg(a, 1);
  std::string error;
  const re2::RE2* re = ctx.regex(pattern, error);
  if (!re) builtin_error("error parsing regexp: " + error);
  return Value::boolean(re2::RE2::PartialMatch(value, *re));
}

Value b_json_marshal(const std::vector<Value>& a, BuiltinContext&) {
  auto text = a[0].to_json();
  if (!text.ok()) builtin_error(text.error());
  return Value::string(std::move(text.value()));
}

const Builtin kBuiltins[] = {
    // Sorted by name (binary search).
    {"abs", 1, b_abs},
    {"and", 2, b_and},
    {"array.concat", 2, b_array_concat},
    {"array.slice", 3, b_array_slice},
    {"ceil", 1, b_ceil},
    {"concat", 2, b_concat},
    {"contains", 2, b_contains},
    {"count", 1, b_count},
    {"div", 2, b_div},
    {"endswith", 2, b_endswith},
    {"equal", 2, b_equal},
    {"floor", 1, b_floor},
    {"format_int", 2, b_format_int},
    {"gt", 2, b_gt},
    {"gte", 2, b_gte},
    {"indexof", 2, b_indexof},
    {"indexof_n", 2, b_indexof_n},
    {"internal.member_2", 2, b_member},
    {"internal.member_3", 3, b_member3},
    {"intersection", 1, b_intersection},
    {"is_array", 1, b_is_array},
    {"is_boolean", 1, b_is_boolean},
    {"is_null", 1, b_is_null},
    {"is_number", 1, b_is_number},
    {"is_object", 1, b_is_object},
    {"is_set", 1, b_is_set},
    {"is_string", 1, b_is_string},
    {"json.marshal", 1, b_json_marshal},
    {"lower", 1, b_lower},
    {"lt", 2, b_lt},
    {"lte", 2, b_lte},
    {"max", 1, b_max},
    {"min", 1, b_min},
    {"minus", 2, b_minus},
    {"mul", 2, b_mul},
    {"neq", 2, b_neq},
    {"numbers.range", 2, b_range},
    {"object.get", 3, b_object_get},
    {"object.keys", 1, b_object_keys},
    {"object.union", 2, b_object_union},
    {"or", 2, b_or},
    {"plus", 2, b_plus},
    {"product", 1, b_product},
    {"re_match", 2, b_regex_match},
    {"regex.match", 2, b_regex_match},
    {"rem", 2, b_rem},
    {"replace", 3, b_replace},
    {"round", 1, b_round},
    {"sort", 1, b_sort},
    {"split", 2, b_split},
    {"sprintf", 2, b_sprintf},
    {"startswith", 2, b_startswith},
    {"strings.any_prefix_match", 2, b_any_prefix},
    {"strings.any_suffix_match", 2, b_any_suffix},
    {"strings.reverse", 1, b_reverse},
    {"substring", 3, b_substring},
    {"sum", 1, b_sum},
    {"to_number", 1, b_to_number},
    {"trim", 2, b_trim},
    {"trim_left", 2, b_trim_left},
    {"trim_prefix", 2, b_trim_prefix},
    {"trim_right", 2, b_trim_right},
    {"trim_space", 1, b_trim_space},
    {"trim_suffix", 2, b_trim_suffix},
    {"type_name", 1, b_type_name},
    {"union", 1, b_union},
    {"upper", 1, b_upper},
};

}  // namespace

const Builtin* find_builtin(std::string_view name) {
  auto begin = std::begin(kBuiltins), end = std::end(kBuiltins);
  auto it = std::lower_bound(begin, end, name, [](const Builtin& b, std::string_view n) { return b.name < n; });
  if (it == end || it->name != name) return nullptr;
  return &*it;
}

}  // namespace stackvet::lang::rego::detail
