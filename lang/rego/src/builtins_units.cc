// units.parse and units.parse_bytes: amounts with SI or binary suffixes,
// computed in decimal so that "0.0005K" is exactly 0.5.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "lang/rego/src/builtins_util.h"

namespace stackvet::lang::rego::detail {
namespace {

// Turns a string such as "1.5Gi" into a number value by splitting it into an amount and a unit
// suffix. parse_units strips quotes, cuts the string after the leading digits and dots, and looks
// the suffix up in one of two tables. parse_amount then makes the amount a digit string with a
// decimal exponent, and amount_value applies the scale to those digits, going through a double
// only at the end. Both builtins share this path and differ by one flag.
struct Scale {
  const char* unit;
  int pow10;     // decimal exponent
  int pow1024;   // binary factor 1024^n
};

// An amount as decimal digits times 10^exp.
struct Decimal {
  std::string digits;
  int exp = 0;
};

// Expects only digits and dots, which the scan in parse_units ensures. A second dot or a lone "."
// gives false. "0.0005" becomes digits "00005" with exp -4; leading zeros are harmless.
bool parse_amount(const std::string& num, Decimal& out) {
  std::size_t dot = num.find('.');
  if (dot != std::string::npos && num.find('.', dot + 1) != std::string::npos) return false;
  std::string digits;
  for (char c : num) {
    if (c != '.') digits.push_back(c);
  }
  if (digits.empty()) return false;
  out.digits = digits;
  out.exp = dot == std::string::npos ? 0 : -static_cast<int>(num.size() - dot - 1);
  return true;
}

// digits * 10^exp * 1024^pow1024 as a number: an integer when exact and in
// range, else the closest float; `truncate` drops any fraction.
Value amount_value(Decimal d, int pow10, int pow1024, bool truncate) {
  d.exp += pow10;
  // Multiply the digit string by 1024 as many times as asked.
  for (int i = 0; i < pow1024; ++i) {
    std::string out;
    int carry = 0;
    // Long multiplication from the last digit, so out is built in reverse. For "15", 5 gives 5120
    // (write 0, carry 512), then 1 gives 1536 (write 6, carry 153), and the leftover carry
    // completes "15360".
    for (auto it = d.digits.rbegin(); it != d.digits.rend(); ++it) {
      int v = (*it - '0') * 1024 + carry;
      out.push_back(static_cast<char>('0' + v % 10));
      carry = v / 10;
    }
    while (carry) {
      out.push_back(static_cast<char>('0' + carry % 10));
      carry /= 10;
    }
    d.digits.assign(out.rbegin(), out.rend());
  }
  // Must follow the scaling, or "1.5kib" would lose its half: 15360 with exp -1 is cut to 1536. If
  // no digits remain before the point, as with ".5", the result is "0".
  if (truncate && d.exp < 0) {
    std::size_t keep = d.digits.size() > static_cast<std::size_t>(-d.exp) ? d.digits.size() - static_cast<std::size_t>(-d.exp) : 0;
    d.digits = keep ? d.digits.substr(0, keep) : "0";
    d.exp = 0;
  }
  std::string text = d.digits + "e" + std::to_string(d.exp);
  double v = std::strtod(text.c_str(), nullptr);
  return num(v);
}

Value parse_units(const std::string& raw, bool bytes) {
  std::string prefix = bytes ? "byte amount" : "amount";
  std::string s;
  for (char c : raw) {
    if (c != '"') s.push_back(c);
  }
  if (s.find(' ') != std::string::npos) builtin_error("spaces not allowed in resource strings");
  // Signs are not consumed, so "-1" fails as having no amount. An "e" starts the unit: "1e" means
  // 10^18, while "1e3" has the unknown unit "e3".
  std::size_t i = 0;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
  std::string num_text = s.substr(0, i);
  std::string unit = s.substr(i);
  if (num_text.empty()) builtin_error("no " + prefix + " provided");
  if (bytes) {
    for (auto& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } else if (unit.size() > 1) {
    // Only the first letter keeps its case: "m" is milli, "M" mega.
    for (std::size_t k = 1; k < unit.size(); ++k) unit[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(unit[k])));
  }
  static const Scale kUnits[] = {
      {"", 0, 0},   {"m", -3, 0},  {"k", 3, 0},   {"K", 3, 0},   {"ki", 0, 1},  {"Ki", 0, 1}, {"M", 6, 0},
      {"mi", 0, 2}, {"Mi", 0, 2},  {"g", 9, 0},   {"G", 9, 0},   {"gi", 0, 3},  {"Gi", 0, 3}, {"t", 12, 0},
      {"T", 12, 0}, {"ti", 0, 4},  {"Ti", 0, 4},  {"p", 15, 0},  {"P", 15, 0},  {"pi", 0, 5}, {"Pi", 0, 5},
      {"e", 18, 0}, {"E", 18, 0},  {"ei", 0, 6},  {"Ei", 0, 6},
  };
  // Entries must be lowercase, because unit has been lowercased by now.
  static const Scale kBytes[] = {
      {"", 0, 0},    {"k", 3, 0},   {"kb", 3, 0},  {"ki", 0, 1},  {"kib", 0, 1}, {"m", 6, 0},   {"mb", 6, 0},
      {"mi", 0, 2},  {"mib", 0, 2}, {"g", 9, 0},   {"gb", 9, 0},  {"gi", 0, 3},  {"gib", 0, 3}, {"t", 12, 0},
      {"tb", 12, 0}, {"ti", 0, 4},  {"tib", 0, 4}, {"p", 15, 0},  {"pb", 15, 0}, {"pi", 0, 5},  {"pib", 0, 5},
      {"e", 18, 0},  {"eb", 18, 0}, {"ei", 0, 6},  {"eib", 0, 6},
  };
  const Scale* scale = nullptr;
  if (bytes) {
    for (const auto& u : kBytes) {
      if (unit == u.unit) scale = &u;
    }
  } else {
    for (const auto& u : kUnits) {
      if (unit == u.unit) scale = &u;
    }
  }
  Decimal d;
  if (!parse_amount(num_text, d)) builtin_error("could not parse " + prefix + " to a number");
  // Relies on builtin_error not returning, since scale is dereferenced next. A bad number is
  // reported ahead of a bad unit.
  if (!scale) builtin_error("unit not recognized: " + unit);
  return amount_value(d, scale->pow10, scale->pow1024, bytes);
}

// The flag selects the suffix table, case folding, error wording and whether fractions are
// dropped.
Value b_units_parse(const std::vector<Value>& a, BuiltinContext&) { return parse_units(str_arg(a, 0), false); }
Value b_units_parse_bytes(const std::vector<Value>& a, BuiltinContext&) { return parse_units(str_arg(a, 0), true); }

const Builtin kUnitsTable[] = {
    {"units.parse", 1, b_units_parse},
    {"units.parse_bytes", 1, b_units_parse_bytes},
};

}  // namespace

BuiltinTable units_builtins() { return table_of(kUnitsTable); }

}  // namespace stackvet::lang::rego::detail
