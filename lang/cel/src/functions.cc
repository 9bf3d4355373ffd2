#include "lang/cel/src/functions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fmt/format.h"
#include "lang/cel/src/time.h"
#include "lang/cel/src/utf8.h"
#include "lang/cel/src/value_access.h"
#include "re2/re2.h"
#include "support/src/number_text.h"

namespace stackvet::lang::cel::detail {
namespace {

using Args = std::span<const Value>;
using Fn = Value (*)(const Expr& call, Args args);

Value range_error(std::string_view what) { return error_value(fmt::format("{} out of range", what)); }

std::string type_list(Args args) {
  std::string out = "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += kind_name(args[i].kind());
  }
  out += ')';
  return out;
}

bool is_kind(const Value& v, ValueKind k) { return v.kind() == k; }

// ---- strings ----------------------------------------------------------------

Value fn_size(const Expr& call, Args a) {
  if (a.size() == 1) {
    switch (a[0].kind()) {
      case ValueKind::String:
        return Value::from_int(static_cast<std::int64_t>(code_point_count(a[0].as_string())));
      case ValueKind::Bytes: return Value::from_int(static_cast<std::int64_t>(a[0].as_string().size()));
      case ValueKind::List: return Value::from_int(static_cast<std::int64_t>(a[0].list().size()));
      case ValueKind::Map: return Value::from_int(static_cast<std::int64_t>(a[0].map().size()));
      default: break;
    }
  }
  return no_overload(call.name, a);
}

template <typename Test>
Value string_test(const Expr& call, Args a, Test test) {
  if (a.size() == 2 && is_kind(a[0], ValueKind::String) && is_kind(a[1], ValueKind::String)) {
    return Value::from_bool(test(a[0].as_string(), a[1].as_string()));
  }
  return no_overload(call.name, a);
}

// Substring search in linear time (Knuth-Morris-Pratt) for long needles, so
// that untrusted text cannot make it quadratic.
bool contains_text(std::string_view s, std::string_view t) {
  if (t.size() <= 16 || s.size() < 1024) return s.find(t) != std::string_view::npos;
  std::vector<std::size_t> fail(t.size(), 0);
  for (std::size_t i = 1, k = 0; i < t.size(); ++i) {
    while (k > 0 && t[i] != t[k]) k = fail[k - 1];
    if (t[i] == t[k]) ++k;
    fail[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < s.size(); ++i) {
    while (k > 0 && s[i] != t[k]) k = fail[k - 1];
    if (s[i] == t[k]) ++k;
    if (k == t.size()) return true;
  }
  return false;
}

Value fn_contains(const Expr& call, Args a) { return string_test(call, a, contains_text); }
Value fn_starts_with(const Expr& call, Args a) {
  return string_test(call, a, [](std::string_view s, std::string_view t) { return s.starts_with(t); });
}
Value fn_ends_with(const Expr& call, Args a) {
  return string_test(call, a, [](std::string_view s, std::string_view t) { return s.ends_with(t); });
}

// Patterns come from callers: their programs and automaton caches share one
// megabyte, which bounds a compile to some tens of milliseconds (the
// engine's default of eight megabytes lets one compile take several hundred).
constexpr std::int64_t kPatternMemory = 1 << 20;

RE2::Options pattern_options() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_max_mem(kPatternMemory);
  return o;
}

// What compiling cost, in program instructions (about a microsecond each at
// worst): the program's size, or the memory ceiling's worth when the
// program outgrew it.
std::uint64_t compile_cost(const RE2& re, std::size_t pattern_size) {
  if (re.ok()) return static_cast<std::uint64_t>(re.ProgramSize());
  if (re.error_code() == RE2::ErrorPatternTooLarge) return kPatternMemory / 16;
  return pattern_size;
}

Value invalid_pattern(const RE2& re) {
  return error_value(fmt::format("invalid regular expression: {}", clip(re.error(), 200)));
}

// A search runs in time linear in the text while the pattern's automaton
// fits its cache; past that the engine falls back to simulating the program,
// text length times program size. The charge assumes the fallback: a step
// per 128 units of that product (a unit is a few nanoseconds).
std::uint64_t search_cost(const RE2& re, std::size_t text_size) {
  auto program = static_cast<std::uint64_t>(std::max(re.ProgramSize(), 1));
  return static_cast<std::uint64_t>(text_size) * program / 128;
}

Value fn_matches(const Expr& call, Args a, Charge charge) {
  if (a.size() != 2 || !is_kind(a[0], ValueKind::String) || !is_kind(a[1], ValueKind::String)) {
    return no_overload(call.name, a);
  }
  std::string_view text = a[0].as_string();
  if (call.pattern) {
    if (!call.pattern->ok()) return invalid_pattern(*call.pattern);
    if (!charge(search_cost(*call.pattern, text.size()))) return Value();
    return Value::from_bool(RE2::PartialMatch(text, *call.pattern));
  }
  // A pattern compiled at run time: reading it costs a step per byte before
  // the compile, the compile four steps per instruction after it.
  std::string_view pattern = a[1].as_string();
  if (!charge(pattern.size())) return Value();
  RE2 re(pattern, pattern_options());
  if (!charge(4 * compile_cost(re, pattern.size()))) return Value();
  if (!re.ok()) return invalid_pattern(re);
  if (!charge(search_cost(re, text.size()))) return Value();
  return Value::from_bool(RE2::PartialMatch(text, re));
}

// ---- conversions ------------------------------------------------------------

Value fn_int(const Expr& call, Args a) {
  if (a.size() != 1) return no_overload(call.name, a);
  const Value& v = a[0];
  switch (v.kind()) {
    case ValueKind::Int: return v;
    case ValueKind::Uint:
      if (v.as_uint() > static_cast<std::uint64_t>(INT64_MAX)) return range_error("int");
      return Value::from_int(static_cast<std::int64_t>(v.as_uint()));
    case ValueKind::Double: {
      double d = v.as_double();
      // Both ends exclusive: -2^63 and 2^63 - 1 do not survive the round trip.
      if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return range_error("int");
      return Value::from_int(static_cast<std::int64_t>(d));
    }
    case ValueKind::String: {
      std::string_view s = v.as_string();
      if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
      std::int64_t out = 0;
      auto res = std::from_chars(s.data(), s.data() + s.size(), out);
      if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
        return error_value(fmt::format("cannot convert '{}' to int", clip(s)));
      }
      return Value::from_int(out);
    }
    case ValueKind::Timestamp: return Value::from_int(v.as_timestamp().seconds);
    default: return no_overload(call.name, a);
  }
}

Value fn_uint(const Expr& call, Args a) {
  if (a.size() != 1) return no_overload(call.name, a);
  const Value& v = a[0];
  switch (v.kind()) {
    case ValueKind::Uint: return v;
    case ValueKind::Int:
      if (v.as_int() < 0) return range_error("uint");
      return Value::from_uint(static_cast<std::uint64_t>(v.as_int()));
    case ValueKind::Double: {
      double d = v.as_double();
      if (!(d > -1.0 && d < 18446744073709551616.0)) return range_error("uint");
      return Value::from_uint(static_cast<std::uint64_t>(d));
    }
    case ValueKind::String: {
      std::string_view s = v.as_string();
      if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
      std::uint64_t out = 0;
      auto res = std::from_chars(s.data(), s.data() + s.size(), out);
      if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
        return error_value(fmt::format("cannot convert '{}' to uint", clip(s)));
      }
      return Value::from_uint(out);
    }
    default: return no_overload(call.name, a);
  }
}

Value fn_double(const Expr& call, Args a) {
  if (a.size() != 1) return no_overload(call.name, a);
  const Value& v = a[0];
  switch (v.kind()) {
    case ValueKind::Double: return v;
    case ValueKind::Int: return Value::from_double(static_cast<double>(v.as_int()));
    case ValueKind::Uint: return Value::from_double(static_cast<double>(v.as_uint()));
    case ValueKind::String: {
      std::string s(v.as_string());
      double out = 0;
      const char* begin = s.data();
      const char* end = s.data() + s.size();
      if (!s.empty() && s[0] == '+') ++begin;
      auto res = std::from_chars(begin, end, out);
      if (res.ec == std::errc::result_out_of_range) {
        return error_value(fmt::format("cannot convert '{}' to double: out of range", clip(s)));
      }
      if (res.ec != std::errc() || res.ptr != end || begin == end) {
        // Accept the spelled-out special values as well.
        if (s == "NaN") return Value::from_double(std::numeric_limits<double>::quiet_NaN());
        if (s == "Infinity" || s == "+Infinity" || s == "inf" || s == "+inf") {
          return Value::from_double(std::numeric_limits<double>::infinity());
        }
        if (s == "-Infinity" || s == "-inf") {
          return Value::from_double(-std::numeric_limits<double>::infinity());
        }
        return error_value(fmt::format("cannot convert '{}' to double", clip(s)));
      }
      return Value::from_double(out);
    }
    default: return no_overload(call.name, a);
  }
}

Value fn_string(const Expr& call, Args a) {
  if (a.size() != 1) return no_overload(call.name, a);
  const Value& v = a[0];
  switch (v.kind()) {
    case ValueKind::String: return v;
    case ValueKind::Bool: return Value::from_string(v.as_bool() ? "true" : "false");
    case ValueKind::Int: return Value::from_string(std::to_string(v.as_int()));
    case ValueKind::Uint: return Value::from_string(std::to_string(v.as_uint()));
    case ValueKind::Double: return Value::from_string(support::number_text(v.as_double()));
    case ValueKind::Bytes:
      if (!valid_utf8(v.as_string())) return error_value("invalid UTF-8 in bytes converted to string");
      return ValueAccess::with_text_kind(v, ValueKind::String);
    case ValueKind::Timestamp: return Value::from_string(format_timestamp(v.as_timestamp()));
    case ValueKind::Duration: return Value::from_string(format_duration(v.as_duration()));
    default: return no_overload(call.name, a);
  }
}

Value fn_bytes(const Expr& call, Args a) {
  if (a.size() == 1 && is_kind(a[0], ValueKind::Bytes)) return a[0];
  if (a.size() == 1 && is_kind(a[0], ValueKind::String)) {
    return ValueAccess::with_text_kind(a[0], ValueKind::Bytes);
  }
  return no_overload(call.name, a);
}

Value fn_bool(const Expr& call, Args a) {
  if (a.size() == 1 && is_kind(a[0], ValueKind::Bool)) return a[0];
  if (a.size() == 1 && is_kind(a[0], ValueKind::String)) {
    std::string_view s = a[0].as_string();
    if (s == "1" || s == "t" || s == "true" || s == "TRUE" || s == "True") return Value::from_bool(true);
    if (s == "0" || s == "f" || s == "false" || s == "FALSE" || s == "False") return Value::from_bool(false);
    return error_value(fmt::format("cannot convert '{}' to bool", clip(s)));
  }
  return no_overload(call.name, a);
}

Value fn_dyn(const Expr& call, Args a) {
  if (a.size() == 1) return a[0];
  return no_overload(call.name, a);
}

Value fn_type(const Expr& call, Args a) {
  if (a.size() == 1) return type_of(a[0]);
  return no_overload(call.name, a);
}

Value fn_duration(const Expr& call, Args a) {
  if (a.size() == 1 && is_kind(a[0], ValueKind::Duration)) return a[0];
  if (a.size() == 1 && is_kind(a[0], ValueKind::String)) {
    auto d = parse_duration(a[0].as_string());
    if (!d) return error_value(fmt::format("invalid duration '{}' (malformed or out of range)", clip(a[0].as_string())));
    return Value::from_duration(*d);
  }
  return no_overload(call.name, a);
}

Value fn_timestamp(const Expr& call, Args a) {
  if (a.size() == 1 && is_kind(a[0], ValueKind::Timestamp)) return a[0];
  if (a.size() == 1 && is_kind(a[0], ValueKind::String)) {
    auto t = parse_timestamp(a[0].as_string());
    if (!t) return error_value(fmt::format("invalid timestamp '{}' (malformed or out of range)", clip(a[0].as_string())));
    return Value::from_timestamp(*t);
  }
  if (a.size() == 1 && is_kind(a[0], ValueKind::Int)) {
    auto t = make_timestamp(a[0].as_int(), 0);
    if (!t) return range_error("timestamp");
    return Value::from_timestamp(*t);
  }
  return no_overload(call.name, a);
}

// ---- time accessors ----------------------------------------------------------

enum class Part { FullYear, Month, DayOfYear, DayOfMonth, Date, DayOfWeek, Hours, Minutes, Seconds, Milliseconds };

Value time_part(const Expr& call, Args a, Part part) {
  if (!a.empty() && is_kind(a[0], ValueKind::Duration) && a.size() == 1) {
    Duration d = a[0].as_duration();
    switch (part) {
      case Part::Hours: return Value::from_int(d.seconds / 3600);
      case Part::Minutes: return Value::from_int(d.seconds / 60);
      case Part::Seconds: return Value::from_int(d.seconds);
      case Part::Milliseconds: return Value::from_int(d.nanos / 1000000);
      default: return no_overload(call.name, a);
    }
  }
  if (a.empty() || a.size() > 2 || !is_kind(a[0], ValueKind::Timestamp)) return no_overload(call.name, a);
  std::int64_t offset = 0;
  if (a.size() == 2) {
    if (!is_kind(a[1], ValueKind::String)) return no_overload(call.name, a);
    auto z = zone_offset_seconds(a[1].as_string());
    if (!z) return error_value(fmt::format("unsupported time zone '{}'", clip(a[1].as_string())));
    offset = *z;
  }
  Timestamp t = a[0].as_timestamp();
  CivilTime c = civil_time(t.seconds + offset);
  switch (part) {
    case Part::FullYear: return Value::from_int(c.year);
    case Part::Month: return Value::from_int(c.month - 1);
    case Part::DayOfYear: return Value::from_int(c.day_of_year);
    case Part::DayOfMonth: return Value::from_int(c.day - 1);
    case Part::Date: return Value::from_int(c.day);
    case Part::DayOfWeek: return Value::from_int(c.day_of_week);
    case Part::Hours: return Value::from_int(c.hour);
    case Part::Minutes: return Value::from_int(c.minute);
    case Part::Seconds: return Value::from_int(c.second);
    case Part::Milliseconds: return Value::from_int(t.nanos / 1000000);
  }
  return no_overload(call.name, a);
}

template <Part P>
Value fn_part(const Expr& call, Args a) {
  return time_part(call, a, P);
}

// ---- max / min -------------------------------------------------------------

bool is_number(const Value& v) {
  return v.kind() == ValueKind::Int || v.kind() == ValueKind::Uint || v.kind() == ValueKind::Double;
}

Value extreme(const Expr& call, Args a, int want) {
  Args items = a;
  if (a.size() == 1 && is_kind(a[0], ValueKind::List)) items = Args(a[0].list());
  if (items.empty()) return error_value(fmt::format("{}() needs at least one number", call.name));
  const Value* best = nullptr;
  for (const Value& v : items) {
    if (!is_number(v)) return no_overload(call.name, a);
    if (v.kind() == ValueKind::Double && std::isnan(v.as_double())) return v;
    if (!best || compare_numeric(v, *best) == want) best = &v;
  }
  return *best;
}

Value fn_max(const Expr& call, Args a) { return extreme(call, a, 1); }
Value fn_min(const Expr& call, Args a) { return extreme(call, a, -1); }

using MeteredFn = Value (*)(const Expr& call, Args args, Charge charge);

struct Builtin {
  std::string_view name;
  Fn fn;
  MeteredFn metered = nullptr;  // in place of fn
};

constexpr Builtin kBuiltins[] = {
    {"size", fn_size},
    {"contains", fn_contains},
    {"startsWith", fn_starts_with},
    {"endsWith", fn_ends_with},
    {"matches", nullptr, fn_matches},
    {"int", fn_int},
    {"uint", fn_uint},
    {"double", fn_double},
    {"string", fn_string},
    {"bytes", fn_bytes},
    {"bool", fn_bool},
    {"dyn", fn_dyn},
    {"type", fn_type},
    {"duration", fn_duration},
    {"timestamp", fn_timestamp},
    {"getFullYear", fn_part<Part::FullYear>},
    {"getMonth", fn_part<Part::Month>},
    {"getDayOfYear", fn_part<Part::DayOfYear>},
    {"getDayOfMonth", fn_part<Part::DayOfMonth>},
    {"getDate", fn_part<Part::Date>},
    {"getDayOfWeek", fn_part<Part::DayOfWeek>},
    {"getHours", fn_part<Part::Hours>},
    {"getMinutes", fn_part<Part::Minutes>},
    {"getSeconds", fn_part<Part::Seconds>},
    {"getMilliseconds", fn_part<Part::Milliseconds>},
    {"max", fn_max},
    {"min", fn_min},
};

}  // namespace

Value no_overload(std::string_view function, std::span<const Value> args) {
  return error_value(fmt::format("no matching overload for '{}' applied to {}", function, type_list(args)));
}

std::uint64_t builtin_cost(const Expr& call, std::span<const Value> args) {
  std::uint64_t cost = 0;
  for (const Value& a : args) {
    if (a.kind() == ValueKind::String || a.kind() == ValueKind::Bytes) cost += a.as_string().size() / 64;
  }
  std::string_view name = kBuiltins[static_cast<std::size_t>(call.builtin)].name;
  if ((name == "max" || name == "min") && args.size() == 1 && is_kind(args[0], ValueKind::List)) {
    cost += args[0].list().size();
  }
  return cost;
}

int builtin_index(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kBuiltins); ++i) {
    if (kBuiltins[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

Value call_builtin(const Expr& call, std::span<const Value> args, Charge charge) {
  const Builtin& b = kBuiltins[static_cast<std::size_t>(call.builtin)];
  return b.metered ? b.metered(call, args, charge) : b.fn(call, args);
}

std::uint64_t precompile_pattern(Expr& call) {
  if (call.name != "matches" || call.args.size() != 2) return 0;
  const Expr& pattern = *call.args[1];
  if (pattern.kind != ExprKind::Literal || pattern.literal.kind() != ValueKind::String) return 0;
  std::string_view text = pattern.literal.as_string();
  auto re = std::make_shared<const RE2>(text, pattern_options());
  std::uint64_t cost = compile_cost(*re, text.size());
  call.pattern = std::move(re);
  return cost;
}

Value type_of(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: return Value::from_type_name("null_type");
    case ValueKind::Duration: return Value::from_type_name("google.protobuf.Duration");
    case ValueKind::Timestamp: return Value::from_type_name("google.protobuf.Timestamp");
    default: return Value::from_type_name(std::string(kind_name(v.kind())));
  }
}

bool type_by_name(std::string_view name, Value& out) {
  static constexpr std::string_view kNames[] = {
      "null_type", "bool", "int", "uint", "double", "string", "bytes", "list", "map", "type",
      "google.protobuf.Duration", "google.protobuf.Timestamp"};
  for (auto n : kNames) {
    if (n == name) {
      out = Value::from_type_name(std::string(n));
      return true;
    }
  }
  return false;
}

}  // namespace stackvet::lang::cel::detail
