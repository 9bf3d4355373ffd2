#include "lang/rego/src/builtins.h"

#include <re2/re2.h>

#include <string.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_set>

#include "lang/rego/src/builtins_util.h"
#include "support/src/utf8.h"

namespace stackvet::lang::rego::detail {

namespace {

// Sets of values by hash (lookups only: nothing iterates them into output
// without sorting).
struct BuiltinValueHash {
  std::size_t operator()(const Value& v) const { return hash_value(v); }
};
using ValueSet = std::unordered_set<Value, BuiltinValueHash>;

constexpr std::size_t kRegexCacheSize = 64;
// Memory one compiled pattern may use (program and matching caches).
constexpr std::int64_t kRegexMaxMem = std::int64_t{2} << 20;

// RE2's error codes in the words that policy authors know from Go's regexp.
const char* regex_error_text(re2::RE2::ErrorCode code) {
  switch (code) {
    case re2::RE2::ErrorBadEscape: return "invalid escape sequence";
    case re2::RE2::ErrorBadCharClass: return "invalid character class";
    case re2::RE2::ErrorBadCharRange: return "invalid character class range";
    case re2::RE2::ErrorMissingBracket: return "missing closing ]";
    case re2::RE2::ErrorMissingParen: return "missing closing )";
    case re2::RE2::ErrorUnexpectedParen: return "unexpected )";
    case re2::RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
    case re2::RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
    case re2::RE2::ErrorRepeatSize: return "invalid repeat count";
    case re2::RE2::ErrorRepeatOp: return "invalid nested repetition operator";
    case re2::RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
    case re2::RE2::ErrorBadUTF8: return "invalid UTF-8";
    case re2::RE2::ErrorBadNamedCapture: return "invalid named capture";
    case re2::RE2::ErrorPatternTooLarge: return "expression too large";
    default: return "invalid pattern";
  }
}

}  // namespace

BuiltinContext::BuiltinContext() = default;
BuiltinContext::~BuiltinContext() = default;

void BuiltinContext::charge(std::uint64_t units) {
  work_ = units > UINT64_MAX - work_ ? UINT64_MAX : work_ + units;
  const ValueBudget* values = current_budget();
  std::uint64_t built = values ? values->built : 0;
  std::uint64_t work = built > UINT64_MAX - work_ ? UINT64_MAX : built + work_;
  std::uint64_t steps = steps_ ? *steps_ : 0;
  if (work / kWorkPerStep > max_steps_ || steps > max_steps_ - work / kWorkPerStep) throw StepBudgetExhausted{};
}

// An array searched once is scanned; searched again, it is indexed (the
// index kept with the array) when the index fits in half of what is left of
// the memory budget; its bytes are held for the rest of the evaluation.
bool BuiltinContext::array_contains(const Value& array, const Value& v) {
  Value::ArraySearch search;
  const ValueBudget* budget = current_budget();
  const std::uint64_t bytes = array.index_bytes();
  search.may_index = !budget || (budget->live_bytes <= budget->max_memory_bytes &&
                                 2 * bytes <= budget->max_memory_bytes - budget->live_bytes);
  const bool found = array.array_contains(v, search);
  if (search.indexed_now) {
    if (!index_memory_) index_memory_ = std::make_unique<ScratchMemory>();
    index_memory_->hold(bytes);
  }
  charge(search.work);
  return found;
}

const re2::RE2* BuiltinContext::regex(const std::string& pattern, std::string& error) {
  auto it = regex_cache_.find(pattern);
  if (it != regex_cache_.end()) return it->second.get();
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_max_mem(kRegexMaxMem);
  auto re = std::make_unique<re2::RE2>(pattern, opts);
  if (!re->ok()) {
    error = std::string("error parsing regexp: ") + regex_error_text(re->error_code()) + ": `" + re->error_arg() + "`";
    return nullptr;
  }
  if (regex_cache_.size() >= kRegexCacheSize) {
    regex_cache_.erase(regex_order_.front());
    regex_order_.pop_front();
  }
  regex_order_.push_back(pattern);
  return regex_cache_.emplace(pattern, std::move(re)).first->second.get();
}

// ---- helpers shared by the builtin files -----------------------------------

void type_error(int operand, std::string_view expected, const Value& got) {
  throw BuiltinError{true, "operand " + std::to_string(operand) + " must be " + std::string(expected) + " but got " +
                               std::string(type_name(got))};
}
void builtin_error(std::string msg) { throw BuiltinError{false, std::move(msg)}; }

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

const Array& collection_arg(const std::vector<Value>& a, int i) {
  if (!a[i].is_array() && !a[i].is_set()) type_error(i + 1, "one of {array, set}", a[i]);
  return a[i].items();
}

Value num(double d) {
  auto v = Value::number(d);
  if (!v) builtin_error("arithmetic result is not a finite number");
  return *v;
}

std::size_t find_text(std::string_view s, std::string_view sub, std::size_t from) {
  if (from > s.size()) return std::string_view::npos;
  if (sub.empty()) return from;
  // glibc's memmem runs the two-way algorithm: linear in the text.
  const void* hit = memmem(s.data() + from, s.size() - from, sub.data(), sub.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : std::string_view::npos;
}

ScratchMemory::ScratchMemory() : budget_(current_budget()) {}

ScratchMemory::~ScratchMemory() { release(held_); }

void ScratchMemory::hold(std::uint64_t bytes) {
  if (!budget_) return;
  held_ += bytes;
  budget_->live_bytes += bytes;
  if (budget_->live_bytes > budget_->max_memory_bytes) {
    throw ValueLimitError{"evaluation memory limit exceeded (max_memory_bytes = " +
                          std::to_string(budget_->max_memory_bytes) + ")"};
  }
}

void ScratchMemory::release(std::uint64_t bytes) {
  if (!budget_) return;
  bytes = std::min(bytes, held_);
  held_ -= bytes;
  budget_->live_bytes -= std::min(bytes, budget_->live_bytes);
}

// ---- UTF-8 helpers -----------------------------------------------------------

std::vector<std::uint32_t> decode_utf8(std::string_view s) {
  std::vector<std::uint32_t> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp;
    i += next_rune(s, i, cp);
    out.push_back(cp);
  }
  return out;
}

std::string encode_utf8(const std::vector<std::uint32_t>& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) support::append_utf8(out, cps[i]);
  return out;
}



bool is_unicode_space(std::uint32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string plain_text(const Value& v) {
  if (v.is_string()) return v.str();
  auto text = v.to_json();
  if (!text.ok()) builtin_error(text.error());
  return std::move(text.value());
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

namespace {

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

Value set_difference(const Value& x, const Value& y, BuiltinContext& ctx) {
  ctx.charge(x.size());
  std::vector<Value> out;
  for (const auto& m : x.items()) {
    if (!y.contains(m)) out.push_back(m);
  }
  return Value::set_sorted(std::move(out));
}

Value b_minus(const std::vector<Value>& a, BuiltinContext& ctx) {
  if (a[0].is_number()) {
    if (!a[1].is_number()) type_error(2, "number", a[1]);
    return arith(a[0], a[1], '-');
  }
  if (a[0].is_set()) {
    if (!a[1].is_set()) type_error(2, "set", a[1]);
    return set_difference(a[0], a[1], ctx);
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

Value b_and(const std::vector<Value>& a, BuiltinContext& ctx) {
  const Value& x = set_arg(a, 0);
  const Value& y = set_arg(a, 1);
  ctx.charge(x.size());
  std::vector<Value> out;
  for (const auto& m : x.items()) {
    if (y.contains(m)) out.push_back(m);
  }
  return Value::set_sorted(std::move(out));
}

Value b_or(const std::vector<Value>& a, BuiltinContext& ctx) {
  const Value& x = set_arg(a, 0);
  const Value& y = set_arg(a, 1);
  ctx.charge(x.size() + y.size());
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

Value b_member(const std::vector<Value>& a, BuiltinContext& ctx) {
  const Value& c = a[1];
  switch (c.kind()) {
    case Kind::Set:
      return Value::boolean(c.contains(a[0]));
    case Kind::Array:
      return Value::boolean(ctx.array_contains(c, a[0]));
    case Kind::Object: {
      const auto& entries = c.entries();
      auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.second == a[0]; });
      ctx.charge(static_cast<std::uint64_t>(found - entries.begin()) + 1);
      return Value::boolean(found != entries.end());
    }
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

Value b_sort(const std::vector<Value>& a, BuiltinContext& ctx) {
  Array items = collection_arg(a, 0);
  ctx.charge(items.size() * static_cast<std::uint64_t>(std::bit_width(items.size())));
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

// Integers from lo to hi inclusive (descending when hi < lo), step apart.
Value int_range(std::int64_t lo, std::int64_t hi, std::uint64_t step) {
  std::uint64_t span = lo <= hi ? static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo)
                                : static_cast<std::uint64_t>(lo) - static_cast<std::uint64_t>(hi);
  std::uint64_t n = span / step + 1;
  check_elements(n);
  Array out;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t d = i * step;
    out.push_back(Value::integer(lo <= hi ? static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + d)
                                          : static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) - d)));
  }
  return Value::array(std::move(out));
}

Value b_range(const std::vector<Value>& a, BuiltinContext&) { return int_range(int_arg(a, 0), int_arg(a, 1), 1); }

Value b_range_step(const std::vector<Value>& a, BuiltinContext&) {
  std::int64_t lo = int_arg(a, 0), hi = int_arg(a, 1), step = int_arg(a, 2);
  if (step <= 0) builtin_error("step must be a positive number above zero");
  return int_range(lo, hi, static_cast<std::uint64_t>(step));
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

Value b_union(const std::vector<Value>& a, BuiltinContext& ctx) {
  std::vector<Value> out;
  for (const auto& s : set_arg(a, 0).items()) {
    if (!s.is_set()) type_error(1, "set of sets", a[0]);
    ctx.charge(s.size() + 1);
    out.insert(out.end(), s.items().begin(), s.items().end());
  }
  return Value::set(std::move(out));
}

Value b_intersection(const std::vector<Value>& a, BuiltinContext& ctx) {
  const auto& sets = set_arg(a, 0).items();
  if (sets.empty()) return Value::set({});
  for (const auto& s : sets) {
    if (!s.is_set()) type_error(1, "set of sets", a[0]);
  }
  std::vector<Value> out;
  for (const auto& m : sets[0].items()) {
    ctx.charge(sets.size());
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


Value b_array_reverse(const std::vector<Value>& a, BuiltinContext&) {
  Array out = array_arg(a, 0).items();
  std::reverse(out.begin(), out.end());
  return Value::array(std::move(out));
}

// ---- bits ---------------------------------------------------------------------

Value b_bits_or(const std::vector<Value>& a, BuiltinContext&) { return Value::integer(int_arg(a, 0) | int_arg(a, 1)); }
Value b_bits_and(const std::vector<Value>& a, BuiltinContext&) { return Value::integer(int_arg(a, 0) & int_arg(a, 1)); }
Value b_bits_xor(const std::vector<Value>& a, BuiltinContext&) { return Value::integer(int_arg(a, 0) ^ int_arg(a, 1)); }
Value b_bits_negate(const std::vector<Value>& a, BuiltinContext&) { return Value::integer(~int_arg(a, 0)); }
Value b_bits_lsh(const std::vector<Value>& a, BuiltinContext&) {
  std::int64_t x = int_arg(a, 0), s = int_arg(a, 1);
  if (s < 0) builtin_error("shift must be a non-negative integer");
  if (x == 0) return Value::integer(0);
  if (s >= 63) builtin_error("result does not fit a 64-bit integer");
  std::int64_t r = static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << s);
  if ((r >> s) != x) builtin_error("result does not fit a 64-bit integer");
  return Value::integer(r);
}
Value b_bits_rsh(const std::vector<Value>& a, BuiltinContext&) {
  std::int64_t x = int_arg(a, 0), s = int_arg(a, 1);
  if (s < 0) builtin_error("shift must be a non-negative integer");
  return Value::integer(s >= 63 ? (x < 0 ? -1 : 0) : x >> s);
}

// ---- graphs ---------------------------------------------------------------------


// Bytes a search holds per node it remembers (the value and its slot).
constexpr std::uint64_t kNodeBytes = 2 * sizeof(Value) + 16;

// The neighbours of a graph node (an array or a set of them), or none.
const Array* edges_of(const Value& graph, const Value& node) {
  const Value* edges = graph.get(node);
  if (!edges || !(edges->is_array() || edges->is_set())) return nullptr;
  return &edges->items();
}

// Nodes reachable from the initial nodes (themselves included) of a graph
// given as node -> array or set of neighbours.
Value b_graph_reachable(const std::vector<Value>& a, BuiltinContext& ctx) {
  const Value& graph = object_arg(a, 0);
  const Array& initial = collection_arg(a, 1);
  ScratchMemory scratch;
  ValueSet found;
  std::vector<Value> todo(initial.begin(), initial.end());
  scratch.hold(todo.size() * sizeof(Value));
  while (!todo.empty()) {
    Value node = std::move(todo.back());
    todo.pop_back();
    ctx.charge(1);
    if (!graph.get(node) || found.contains(node)) continue;
    found.insert(node);
    check_elements(found.size());
    scratch.hold(kNodeBytes);
    if (const Array* edges = edges_of(graph, node)) {
      ctx.charge(edges->size());
      scratch.hold(edges->size() * sizeof(Value));
      todo.insert(todo.end(), edges->begin(), edges->end());
    }
  }
  return Value::set(std::vector<Value>(found.begin(), found.end()));
}

// All paths from the initial nodes, each followed until a node without
// onward edges or one already on the path.
Value b_graph_reachable_paths(const std::vector<Value>& a, BuiltinContext& ctx) {
  const Value& graph = object_arg(a, 0);
  const Array& initial = collection_arg(a, 1);
  ScratchMemory scratch;
  std::vector<Value> paths;
  // One path at a time, extended and cut back in place; per node on it, the
  // onward nodes still to follow.
  struct Level {
    std::vector<Value> next;
    std::size_t i = 0;
  };
  std::vector<Value> path;
  ValueSet on_path;
  std::vector<Level> levels;
  auto leave = [&] {
    on_path.erase(path.back());
    path.pop_back();
    scratch.release(levels.back().next.size() * sizeof(Value) + kNodeBytes);
    levels.pop_back();
  };
  auto enter = [&](const Value& node) {
    path.push_back(node);
    on_path.insert(node);
    Level level;
    if (const Array* edges = edges_of(graph, node)) {
      ctx.charge(edges->size());
      for (const auto& n : *edges) {
        if (graph.get(n) && !on_path.contains(n)) level.next.push_back(n);
      }
    }
    scratch.hold(level.next.size() * sizeof(Value) + kNodeBytes);
    levels.push_back(std::move(level));
    if (levels.back().next.empty()) {
      ctx.charge(path.size());
      paths.push_back(Value::array(path));
      check_elements(paths.size());
      leave();
    }
  };
  for (const auto& start : initial) {
    ctx.charge(1);
    if (!graph.get(start)) continue;
    enter(start);
    while (!levels.empty()) {
      Level& top = levels.back();
      if (top.i == top.next.size()) {
        leave();
        continue;
      }
      Value next = top.next[top.i++];
      enter(next);
    }
  }
  return Value::set(std::move(paths));
}

// ---- semantic versions -------------------------------------------------------------

struct SemVer {
  std::int64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

bool numeric_id(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool parse_semver(const std::string& text, SemVer& out) {
  std::string s = text;
  std::size_t plus = s.find('+');
  if (plus != std::string::npos) {
    std::string build = s.substr(plus + 1);
    if (build.empty()) return false;
    s.resize(plus);
  }
  std::size_t dash = s.find('-');
  std::string core = s.substr(0, dash);
  if (dash != std::string::npos) {
    std::string pre = s.substr(dash + 1);
    if (pre.empty()) return false;
    std::size_t start = 0;
    while (true) {
      std::size_t dot = pre.find('.', start);
      std::string id = pre.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      if (id.empty()) return false;
      for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
      }
      if (numeric_id(id) && id.size() > 1 && id[0] == '0') return false;
      out.pre.push_back(id);
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  std::int64_t* parts[] = {&out.major, &out.minor, &out.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.', start);
    if ((i < 2) != (dot != std::string::npos)) return false;
    std::string num = core.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!numeric_id(num) || (num.size() > 1 && num[0] == '0') || num.size() > 18) return false;
    *parts[i] = std::stoll(num);
    start = dot + 1;
  }
  return true;
}

int compare_semver(const SemVer& x, const SemVer& y) {
  for (auto [a, b] : {std::pair{x.major, y.major}, std::pair{x.minor, y.minor}, std::pair{x.patch, y.patch}}) {
    if (a != b) return a < b ? -1 : 1;
  }
  // A pre-release sorts before its release.
  if (x.pre.empty() != y.pre.empty()) return x.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(x.pre.size(), y.pre.size()); ++i) {
    const std::string& a = x.pre[i];
    const std::string& b = y.pre[i];
    if (a == b) continue;
    bool an = numeric_id(a), bn = numeric_id(b);
    if (an && bn) {
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
      return a < b ? -1 : 1;
    }
    if (an != bn) return an ? -1 : 1;
    return a < b ? -1 : 1;
  }
  if (x.pre.size() != y.pre.size()) return x.pre.size() < y.pre.size() ? -1 : 1;
  return 0;
}

Value b_semver_is_valid(const std::vector<Value>& a, BuiltinContext&) {
  SemVer v;
  return Value::boolean(a[0].is_string() && parse_semver(a[0].str(), v));
}

Value b_semver_compare(const std::vector<Value>& a, BuiltinContext&) {
  SemVer x, y;
  if (!parse_semver(str_arg(a, 0), x)) builtin_error("string \"" + a[0].str() + "\" is not a valid SemVer");
  if (!parse_semver(str_arg(a, 1), y)) builtin_error("string \"" + a[1].str() + "\" is not a valid SemVer");
  return Value::integer(compare_semver(x, y));
}

const Builtin kCore[] = {
    {"abs", 1, b_abs},
    {"and", 2, b_and},
    {"array.concat", 2, b_array_concat},
    {"array.reverse", 1, b_array_reverse},
    {"array.slice", 3, b_array_slice},
    {"bits.and", 2, b_bits_and},
    {"bits.lsh", 2, b_bits_lsh},
    {"bits.negate", 1, b_bits_negate},
    {"bits.or", 2, b_bits_or},
    {"bits.rsh", 2, b_bits_rsh},
    {"bits.xor", 2, b_bits_xor},
    {"ceil", 1, b_ceil},
    {"count", 1, b_count},
    {"div", 2, b_div},
    {"equal", 2, b_equal},
    {"floor", 1, b_floor},
    {"graph.reachable", 2, b_graph_reachable},
    {"graph.reachable_paths", 2, b_graph_reachable_paths},
    {"gt", 2, b_gt},
    {"gte", 2, b_gte},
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
    {"lt", 2, b_lt},
    {"lte", 2, b_lte},
    {"max", 1, b_max},
    {"min", 1, b_min},
    {"minus", 2, b_minus},
    {"mul", 2, b_mul},
    {"neq", 2, b_neq},
    {"numbers.range", 2, b_range},
    {"numbers.range_step", 3, b_range_step},
    {"or", 2, b_or},
    {"plus", 2, b_plus},
    {"product", 1, b_product},
    {"rem", 2, b_rem},
    {"round", 1, b_round},
    {"semver.compare", 2, b_semver_compare},
    {"semver.is_valid", 1, b_semver_is_valid},
    {"sort", 1, b_sort},
    {"sum", 1, b_sum},
    {"type_name", 1, b_type_name},
    {"union", 1, b_union},
    {"walk", 1, nullptr},  // a relation: one result per node, run by the evaluator
};

}  // namespace

BuiltinTable core_builtins() { return table_of(kCore); }

const Builtin* find_builtin(std::string_view name) {
  static const std::vector<Builtin>* all = [] {
    auto* rows = new std::vector<Builtin>();
    for (BuiltinTable t : {core_builtins(), object_builtins(), string_builtins(), regex_builtins(),
                           encoding_builtins(), net_builtins(), time_builtins(), units_builtins()}) {
      rows->insert(rows->end(), t.rows, t.rows + t.size);
    }
    std::sort(rows->begin(), rows->end(), [](const Builtin& a, const Builtin& b) { return a.name < b.name; });
    return rows;
  }();
  auto it = std::lower_bound(all->begin(), all->end(), name, [](const Builtin& b, std::string_view n) { return b.name < n; });
  if (it == all->end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace stackvet::lang::rego::detail
