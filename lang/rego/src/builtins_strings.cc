/*
 * Implements the builtins on text: formatting, searching, splitting, trimming, replacing, case
 * mapping and conversion to and from numbers. string_builtins hands out a table of functions that
 * share no state; they read their operands from a vector, return a value, and report bad operands
 * through a thrown error. Searches work on UTF-8 bytes, while the positions, lengths and cuts that
 * a policy sees are in code points, so the functions convert between the two. Several charge the
 * context before they scan, and several test the size of a result while it grows.
 */
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "lang/rego/src/builtins_util.h"
#include "support/src/utf8.h"

namespace stackvet::lang::rego::detail {
namespace {

// ---- strings ----------------------------------------------------------------------

Value b_sprintf(const std::vector<Value>& a, BuiltinContext&) {
  const std::string& fmt = str_arg(a, 0);
  if (!a[1].is_array()) type_error(2, "array", a[1]);
  const Array& args = a[1].items();
  std::string out;
  // Room for the format and the string arguments: a message is made in one
  // allocation (a longer text grows as it is written, within the text limit).
  constexpr std::size_t kReservedAtMost = 64 * 1024;
  std::size_t room = fmt.size();
  for (const Value& v : args) {
    if (v.is_string()) room += v.str().size();
    if (room > kReservedAtMost) break;
  }
  out.reserve(std::min(room, kReservedAtMost));
  std::size_t argi = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    // The text up to the next verb, at once.
    if (fmt[i] != '%') {
      const std::size_t verb_at = std::min(fmt.find('%', i), fmt.size());
      out.append(fmt, i, verb_at - i);
      if (verb_at == fmt.size()) break;
      i = verb_at;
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
    // Space and # are accepted as flags and have no effect.
    while (j < fmt.size() && std::string_view("-+ #0").find(fmt[j]) != std::string_view::npos) {
      if (fmt[j] == '-') left = true;
      if (fmt[j] == '0') zero = true;
      if (fmt[j] == '+') plus = true;
      ++j;
    }
    // prec of -1 means that none was given, which differs from "%.f", where it is 0. Both loops
    // stop once the number reaches 10000, so neither value goes above 99999 and the int cannot
    // overflow.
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
    // Too few arguments do not fail the call: the place is marked, as in %!d(MISSING), and so are
    // the verbs after it.
    if (argi >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    const Value& v = args[argi++];
    // A string as it is, with no width or precision to apply.
    if ((verb == 's' || verb == 'v') && v.is_string() && width == 0 && prec < 0) {
      out += v.str();
      check_string_size(out.size());
      continue;
    }
    std::string piece;
    switch (verb) {
      case 's':
      case 'v':
        piece = plain_text(v);
        // Precision cuts in code points, so a character of several bytes is not split: %.2s of
        // "héllo" gives "hé".
        if (verb == 's' && prec >= 0 && v.is_string()) {
          auto cps = decode_utf8(piece);
          if (cps.size() > static_cast<std::size_t>(prec)) piece = encode_utf8(cps, 0, static_cast<std::size_t>(prec));
        }
        break;
      case 'd':
        // A value of the wrong type is written into the text with its type name, and the call
        // still succeeds.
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
          // Large enough for a finite double: at most 309 digits before the point, and the
          // precision is capped at 100 after it.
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
          // The sign is written apart from the digits, so -255 gives -ff and not a two's
          // complement pattern.
          std::snprintf(buf, sizeof buf, verb == 'x' ? "%llx" : "%llX",
                        static_cast<unsigned long long>(n < 0 ? -n : n));
          piece = (n < 0 ? "-" : "") + std::string(buf);
        } else if (v.is_string()) {
          // unsigned char keeps bytes above 0x7F from being sign extended; "hi" gives 6869.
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
    // Width counts code points, not bytes. Padding goes in front, or behind with the - flag, which
    // also turns off zeros: %05d of 42 gives 00042, %-5d gives 42 and three spaces.
    std::size_t len = utf8_length(piece);
    if (static_cast<std::size_t>(width) > len) {
      std::string pad(static_cast<std::size_t>(width) - len, zero && !left ? '0' : ' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
    check_string_size(out.size());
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
  // The size test has to come first: with a longer suffix s.size() - p.size() would wrap round and
  // compare would throw.
  return Value::boolean(s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0);
}
// Work units of scanning `bytes` bytes of text.
std::uint64_t scan_units(std::size_t bytes) { return bytes / 64 + 1; }

Value b_contains(const std::vector<Value>& a, BuiltinContext& ctx) {
  const auto& s = str_arg(a, 0);
  ctx.charge(scan_units(s.size()));
  return Value::boolean(find_text(s, str_arg(a, 1)) != std::string::npos);
}

Value b_indexof(const std::vector<Value>& a, BuiltinContext& ctx) {
  const auto& s = str_arg(a, 0);
  const auto& p = str_arg(a, 1);
  ctx.charge(scan_units(s.size()));
  std::size_t pos = find_text(s, p);
  if (pos == std::string::npos) return Value::integer(-1);
  // The byte offset becomes a count of code points: in "héllo" the first l is at byte 3 but has
  // index 2.
  return Value::integer(static_cast<std::int64_t>(utf8_length(std::string_view(s).substr(0, pos))));
}

Value b_indexof_n(const std::vector<Value>& a, BuiltinContext& ctx) {
  const auto& s = str_arg(a, 0);
  const auto& p = str_arg(a, 1);
  Array out;
  // An empty search text gives an empty array here, whereas b_strings_count counts it around the
  // characters.
  if (p.empty()) return Value::array({});
  ctx.charge(scan_units(s.size()));
  // Code points before each match, counted on from the previous one.
  std::size_t counted = 0;
  std::int64_t code_points = 0;
  std::size_t pos = find_text(s, p);
  while (pos != std::string::npos) {
    ctx.charge(1);
    code_points += static_cast<std::int64_t>(utf8_length(std::string_view(s).substr(counted, pos - counted)));
    counted = pos;
    out.push_back(Value::integer(code_points));
    check_elements(out.size());
    // One byte on, not past the match, so overlapping matches are reported: "aa" in "aaa" is at 0
    // and 1.
    pos = find_text(s, p, pos + 1);
  }
  return Value::array(std::move(out));
}

Value b_split(const std::vector<Value>& a, BuiltinContext& ctx) {
  const auto& s = str_arg(a, 0);
  const auto& d = str_arg(a, 1);
  ctx.charge(scan_units(s.size()));
  Array out;
  // An empty delimiter splits into single code points, and an empty text then gives an empty
  // array; with a real delimiter it gives one empty string.
  if (d.empty()) {
    auto cps = decode_utf8(s);
    for (std::size_t i = 0; i < cps.size(); ++i) out.push_back(Value::string(encode_utf8(cps, i, i + 1)));
    return Value::array(std::move(out));
  }
  std::size_t start = 0;
  while (true) {
    std::size_t pos = find_text(s, d, start);
    if (pos == std::string::npos) {
      out.push_back(Value::string(s.substr(start)));
      break;
    }
    out.push_back(Value::string(s.substr(start, pos - start)));
    check_elements(out.size());
    start = pos + d.size();
  }
  return Value::array(std::move(out));
}

Value b_concat(const std::vector<Value>& a, BuiltinContext&) {
  const auto& d = str_arg(a, 0);
  if (!a[1].is_array() && !a[1].is_set()) type_error(2, "one of {array, set}", a[1]);
  std::uint64_t total = 0;
  for (const auto& e : a[1].items()) {
    if (!e.is_string()) type_error(2, "array of strings", a[1]);
    // Counts a delimiter for every element, one more than is written, so total is an upper bound
    // for both the limit and the reservation. This pass also checks the types before any text is
    // built.
    total += e.str().size() + d.size();
  }
  check_string_size(total);
  std::string out;
  out.reserve(total);
  bool first = true;
  for (const auto& e : a[1].items()) {
    if (!first) out += d;
    first = false;
    out += e.str();
  }
  return Value::string(std::move(out));
}

Value b_substring(const std::vector<Value>& a, BuiltinContext&) {
  const auto& s = str_arg(a, 0);
  std::int64_t start = int_arg(a, 1);
  std::int64_t len = int_arg(a, 2);
  if (start < 0) builtin_error("negative offset");
  auto cps = decode_utf8(s);
  std::size_t n = cps.size();
  // A start at or past the end gives the empty text, not an error. Past this test n - from is
  // positive.
  if (static_cast<std::uint64_t>(start) >= n) return Value::string("");
  std::size_t from = static_cast<std::size_t>(start);
  // A negative length means up to the end. Comparing len with n - from avoids the overflow that
  // from + len could have; "hello", 1, 3 gives from 1, to 4 and "ell".
  std::size_t to = len < 0 || static_cast<std::uint64_t>(len) >= n - from ? n : from + static_cast<std::size_t>(len);
  return Value::string(encode_utf8(cps, from, to));
}

Value b_trim_prefix(const std::vector<Value>& a, BuiltinContext&) {
  const auto& s = str_arg(a, 0);
  const auto& p = str_arg(a, 1);
  // The prefix is removed once at most; without a match the operand itself comes back.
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
  auto cps = decode_utf8(str_arg(a, 0));
  auto cut = decode_utf8(str_arg(a, 1));
  // The second operand is a set of characters, not a word, so their order and repeats do not
  // matter: "abba" trimmed by "a" leaves "bb". binary_search needs them sorted.
  std::sort(cut.begin(), cut.end());
  auto in_cut = [&](std::uint32_t c) { return std::binary_search(cut.begin(), cut.end(), c); };
  std::size_t from = 0, to = cps.size();
  if (left) {
    while (from < to && in_cut(cps[from])) ++from;
  }
  // to stops at from, so a text made up of cut characters ends as the empty text.
  if (right) {
    while (to > from && in_cut(cps[to - 1])) --to;
  }
  return Value::string(encode_utf8(cps, from, to));
}
Value b_trim(const std::vector<Value>& a, BuiltinContext&) { return trim_impl(a, true, true); }
Value b_trim_left(const std::vector<Value>& a, BuiltinContext&) { return trim_impl(a, true, false); }
Value b_trim_right(const std::vector<Value>& a, BuiltinContext&) { return trim_impl(a, false, true); }

Value b_trim_space(const std::vector<Value>& a, BuiltinContext&) {
  auto cps = decode_utf8(str_arg(a, 0));
  std::size_t from = 0, to = cps.size();
  while (from < to && is_unicode_space(cps[from])) ++from;
  while (to > from && is_unicode_space(cps[to - 1])) --to;
  return Value::string(encode_utf8(cps, from, to));
}

Value b_replace(const std::vector<Value>& a, BuiltinContext& ctx) {
  const auto& s = str_arg(a, 0);
  const auto& old = str_arg(a, 1);
  const auto& rep = str_arg(a, 2);
  ctx.charge(scan_units(s.size()));
  if (old.empty()) {
    // Insert the replacement around every character, as an empty match does.
    auto cps = decode_utf8(s);
    std::string out = rep;
    // One replacement goes before the first character and one after each, so "ab" with "-" gives
    // "-a-b-", which is 2 + 3 * 1 bytes. The size is tested before the loop builds the text.
    check_string_size(s.size() + (cps.size() + 1) * rep.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
      support::append_utf8(out, cps[i]);
      out += rep;
    }
    return Value::string(std::move(out));
  }
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = find_text(s, old, start);
    if (pos == std::string::npos) break;
    // Charged by the length of the replacement, since a short text with many matches can produce a
    // long result.
    ctx.charge(scan_units(rep.size()));
    out.append(s, start, pos - start);
    out += rep;
    check_string_size(out.size());
    // Scanning goes on after the match in s, so inserted text is not searched again.
    start = pos + old.size();
  }
  out.append(s, start, std::string::npos);
  return Value::string(std::move(out));
}

Value b_reverse(const std::vector<Value>& a, BuiltinContext&) {
  auto cps = decode_utf8(str_arg(a, 0));
  // Code points are reversed one by one, so a combining mark ends up in front of its base letter.
  std::reverse(cps.begin(), cps.end());
  return Value::string(encode_utf8(cps, 0, cps.size()));
}

Value any_match(const std::vector<Value>& a, bool prefix, BuiltinContext& ctx) {
  auto xs = string_or_strings(a, 0);
  auto ps = string_or_strings(a, 1);
  for (const auto& x : xs) {
    ctx.charge(ps.size());
    for (const auto& p : ps) {
      // Guards the subtraction in the suffix case. An empty prefix or suffix matches every text,
      // and an empty list on either side gives false.
      if (x.size() < p.size()) continue;
      if (prefix ? x.compare(0, p.size(), p) == 0 : x.compare(x.size() - p.size(), p.size(), p) == 0) {
        return Value::boolean(true);
      }
    }
  }
  return Value::boolean(false);
}
Value b_any_prefix(const std::vector<Value>& a, BuiltinContext& ctx) { return any_match(a, true, ctx); }
Value b_any_suffix(const std::vector<Value>& a, BuiltinContext& ctx) { return any_match(a, false, ctx); }

Value b_to_number(const std::vector<Value>& a, BuiltinContext&) {
  const Value& v = a[0];
  switch (v.kind()) {
    case Kind::Null: return Value::integer(0);
    case Kind::Bool: return Value::integer(v.bool_value() ? 1 : 0);
    case Kind::Number: return v;
    case Kind::String: {
      const std::string& t = v.str();
      // JSON allows white space around a value, so it is refused here before the text is parsed as
      // JSON.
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
  // Keeps the cast to a 64-bit integer in range. The limit lies a little below 2^63, about
  // 9.223e18, and holds for integer operands as well.
  if (std::fabs(d) >= 9.2e18) builtin_error("number too large");
  std::int64_t i = n.is_int() ? n.int_value() : static_cast<std::int64_t>(d);
  bool neg = i < 0;
  // Takes the magnitude without negating the lowest integer, which has no positive counterpart:
  // for -10 it is -(-9) + 1 = 10.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(i + 1)) + 1 : static_cast<std::uint64_t>(i);
  int base = static_cast<int>(b.int_value());
  std::string out;
  // Digits come out lowest first and are reversed at the end. The do loop runs once even for 0,
  // which gives "0".
  do {
    out.push_back("0123456789abcdef"[u % static_cast<std::uint64_t>(base)]);
    u /= static_cast<std::uint64_t>(base);
  } while (u);
  if (neg) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return Value::string(std::move(out));
}


// Each code point mapped by its simple (one to one) case mapping.
Value map_case(const std::vector<Value>& a, bool upper) {
  // A character without a one to one mapping stays as it is, so upper leaves ß unchanged. The
  // number of code points is kept, though the number of bytes may not be.
  auto cps = decode_utf8(str_arg(a, 0));
  for (auto& c : cps) c = static_cast<std::uint32_t>(upper ? u_toupper(static_cast<UChar32>(c)) : u_tolower(static_cast<UChar32>(c)));
  return Value::string(encode_utf8(cps, 0, cps.size()));
}

Value b_replace_n(const std::vector<Value>& a, BuiltinContext& ctx) {
  const Value& patterns = a[0];
  if (!patterns.is_object()) type_error(1, "object", patterns);
  const std::string& s = str_arg(a, 1);
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (const auto& [k, v] : patterns.entries()) {
    if (!k.is_string()) throw BuiltinError{true, "operand 1 non-string key found in pattern object"};
    if (!v.is_string()) throw BuiltinError{true, "operand 1 non-string value found in pattern object"};
    pairs.emplace_back(k.str(), v.str());
  }
  // At each position the first pattern (in key order) that matches is
  // replaced; matches do not overlap.
  std::string out;
  std::size_t i = 0;
  // compare accepts i equal to s.size(), where no pattern with text can match, so the loop ends
  // through the break below.
  while (i <= s.size()) {
    ctx.charge(pairs.size());
    bool replaced = false;
    for (const auto& [old, rep] : pairs) {
      // An empty key would match everywhere without moving i on. With "a" to "b" and "b" to "c",
      // "ab" becomes "bc", since replaced text is not looked at again.
      if (old.empty() || s.compare(i, old.size(), old) != 0) continue;
      out.append(rep);
      check_string_size(out.size());
      i += old.size();
      replaced = true;
      break;
    }
    if (replaced) continue;
    if (i == s.size()) break;
    out.push_back(s[i++]);
  }
  return Value::string(std::move(out));
}

Value b_strings_count(const std::vector<Value>& a, BuiltinContext& ctx) {
  const std::string& s = str_arg(a, 0);
  const std::string& sub = str_arg(a, 1);
  ctx.charge(scan_units(s.size()));
  // The empty text is found before each character and at the end, hence length plus one.
  if (sub.empty()) return Value::integer(static_cast<std::int64_t>(utf8_length(s) + 1));
  std::int64_t n = 0;
  for (std::size_t pos = find_text(s, sub); pos != std::string::npos; pos = find_text(s, sub, pos + sub.size())) ++n;
  return Value::integer(n);
}

// The number is the count of operands the function reads without testing the vector's size. lower
// and upper differ in the flag they pass to map_case.
const Builtin kStrings[] = {
    {"concat", 2, b_concat},
    {"contains", 2, b_contains},
    {"endswith", 2, b_endswith},
    {"format_int", 2, b_format_int},
    {"indexof", 2, b_indexof},
    {"indexof_n", 2, b_indexof_n},
    {"lower", 1, [](const std::vector<Value>& a, BuiltinContext&) { return map_case(a, false); }},
    {"replace", 3, b_replace},
    {"split", 2, b_split},
    {"sprintf", 2, b_sprintf},
    {"startswith", 2, b_startswith},
    {"strings.any_prefix_match", 2, b_any_prefix},
    {"strings.any_suffix_match", 2, b_any_suffix},
    {"strings.count", 2, b_strings_count},
    {"strings.replace_n", 2, b_replace_n},
    {"strings.reverse", 1, b_reverse},
    {"substring", 3, b_substring},
    {"to_number", 1, b_to_number},
    {"trim", 2, b_trim},
    {"trim_left", 2, b_trim_left},
    {"trim_prefix", 2, b_trim_prefix},
    {"trim_right", 2, b_trim_right},
    {"trim_space", 1, b_trim_space},
    {"trim_suffix", 2, b_trim_suffix},
    {"upper", 1, [](const std::vector<Value>& a, BuiltinContext&) { return map_case(a, true); }},
};

}  // namespace

BuiltinTable string_builtins() { return table_of(kStrings); }

}  // namespace stackvet::lang::rego::detail
