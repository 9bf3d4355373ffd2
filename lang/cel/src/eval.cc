// Tree-walking evaluator. The tree's height is bounded when it is parsed, so
// the recursion here is bounded too.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "fmt/format.h"
#include "lang/cel/src/ast.h"
#include "lang/cel/src/cel.h"
#include "lang/cel/src/functions.h"
#include "lang/cel/src/parser.h"
#include "lang/cel/src/time.h"
#include "lang/cel/src/utf8.h"
#include "lang/cel/src/value_access.h"

namespace stackvet::lang::cel {

// ---- Activation ----------------------------------------------------------------

Activation::Activation(const Activation* parent) : parent_(parent) {}

bool Activation::has_dotted_names() const {
  for (const Activation* a = this; a; a = a->parent_) {
    if (a->dotted_) return true;
  }
  return false;
}

bool Activation::has_functions() const {
  for (const Activation* a = this; a; a = a->parent_) {
    if (a->functions_) return true;
  }
  return false;
}

void Activation::bind(std::string name, Value value) {
  if (name.find('.') != std::string::npos) dotted_ = true;
  variables_.insert_or_assign(std::move(name), std::move(value));
}

void Activation::add_function(std::string name, Function fn) {
  functions_ = true;
  functions_map_.insert_or_assign(std::move(name), std::move(fn));
}

const Value* Activation::find_variable(std::string_view name) const {
  for (const Activation* a = this; a; a = a->parent_) {
    if (a->variables_.empty()) continue;
    auto it = a->variables_.find(absl::string_view(name.data(), name.size()));
    if (it != a->variables_.end()) return &it->second;
  }
  return nullptr;
}

const Function* Activation::find_function(std::string_view name) const {
  for (const Activation* a = this; a; a = a->parent_) {
    if (a->functions_map_.empty()) continue;
    auto it = a->functions_map_.find(absl::string_view(name.data(), name.size()));
    if (it != a->functions_map_.end()) return &it->second;
  }
  return nullptr;
}

namespace detail {
namespace {

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

bool is_number(const Value& v) {
  return v.kind() == ValueKind::Int || v.kind() == ValueKind::Uint || v.kind() == ValueKind::Double;
}

const char* op_name(Op op) {
  switch (op) {
    case Op::Not: return "!_";
    case Op::Neg: return "-_";
    case Op::Mul: return "_*_";
    case Op::Div: return "_/_";
    case Op::Mod: return "_%_";
    case Op::Add: return "_+_";
    case Op::Sub: return "_-_";
    case Op::Lt: return "_<_";
    case Op::Le: return "_<=_";
    case Op::Gt: return "_>_";
    case Op::Ge: return "_>=_";
    case Op::Eq: return "_==_";
    case Op::Ne: return "_!=_";
    case Op::In: return "@in";
    case Op::Index: return "_[_]";
  }
  return "?";
}

Value overflow() { return error_value("integer overflow"); }

Value arithmetic(Op op, const Value& a, const Value& b) {
  const Value args[] = {a, b};
  if (a.kind() != b.kind()) {
    // The only mixed-kind arithmetic: timestamps and durations.
    if (op == Op::Add && a.kind() == ValueKind::Timestamp && b.kind() == ValueKind::Duration) {
      auto t = add_to_timestamp(a.as_timestamp(), b.as_duration());
      return t ? Value::from_timestamp(*t) : error_value("timestamp out of range");
    }
    if (op == Op::Add && a.kind() == ValueKind::Duration && b.kind() == ValueKind::Timestamp) {
      auto t = add_to_timestamp(b.as_timestamp(), a.as_duration());
      return t ? Value::from_timestamp(*t) : error_value("timestamp out of range");
    }
    if (op == Op::Sub && a.kind() == ValueKind::Timestamp && b.kind() == ValueKind::Duration) {
      auto n = negate_duration(b.as_duration());
      auto t = n ? add_to_timestamp(a.as_timestamp(), *n) : std::nullopt;
      return t ? Value::from_timestamp(*t) : error_value("timestamp out of range");
    }
    return no_overload(op_name(op), args);
  }
  switch (a.kind()) {
    case ValueKind::Int: {
      std::int64_t x = a.as_int(), y = b.as_int(), r = 0;
      switch (op) {
        case Op::Add: if (__builtin_add_overflow(x, y, &r)) return overflow(); break;
        case Op::Sub: if (__builtin_sub_overflow(x, y, &r)) return overflow(); break;
        case Op::Mul: if (__builtin_mul_overflow(x, y, &r)) return overflow(); break;
        case Op::Div:
          if (y == 0) return error_value("division by zero");
          if (x == kInt64Min && y == -1) return overflow();
          r = x / y;
          break;
        case Op::Mod:
          if (y == 0) return error_value("modulus by zero");
          if (x == kInt64Min && y == -1) return overflow();
          r = x % y;
          break;
        default: return no_overload(op_name(op), args);
      }
      return Value::from_int(r);
    }
    case ValueKind::Uint: {
      std::uint64_t x = a.as_uint(), y = b.as_uint(), r = 0;
      switch (op) {
        case Op::Add: if (__builtin_add_overflow(x, y, &r)) return overflow(); break;
        case Op::Sub: if (__builtin_sub_overflow(x, y, &r)) return overflow(); break;
        case Op::Mul: if (__builtin_mul_overflow(x, y, &r)) return overflow(); break;
        case Op::Div:
          if (y == 0) return error_value("division by zero");
          r = x / y;
          break;
        case Op::Mod:
          if (y == 0) return error_value("modulus by zero");
          r = x % y;
          break;
        default: return no_overload(op_name(op), args);
      }
      return Value::from_uint(r);
    }
    case ValueKind::Double: {
      double x = a.as_double(), y = b.as_double();
      switch (op) {
        case Op::Add: return Value::from_double(x + y);
        case Op::Sub: return Value::from_double(x - y);
        case Op::Mul: return Value::from_double(x * y);
        case Op::Div: return Value::from_double(x / y);
        default: return no_overload(op_name(op), args);
      }
    }
    case ValueKind::String:
    case ValueKind::Bytes:
      if (op != Op::Add) return no_overload(op_name(op), args);
      {
        std::string s;
        s.reserve(a.as_string().size() + b.as_string().size());
        s += a.as_string();
        s += b.as_string();
        return a.kind() == ValueKind::String ? Value::from_string(std::move(s))
                                             : Value::from_bytes(std::move(s));
      }
    case ValueKind::List: {
      if (op != Op::Add) return no_overload(op_name(op), args);
      if (a.list().empty()) return b;
      if (b.list().empty()) return a;
      std::vector<Value> items;
      items.reserve(a.list().size() + b.list().size());
      items.insert(items.end(), a.list().begin(), a.list().end());
      items.insert(items.end(), b.list().begin(), b.list().end());
      return Value::from_list(std::move(items));
    }
    case ValueKind::Duration: {
      std::optional<Duration> d;
      if (op == Op::Add) d = add_durations(a.as_duration(), b.as_duration());
      else if (op == Op::Sub) {
        auto n = negate_duration(b.as_duration());
        if (n) d = add_durations(a.as_duration(), *n);
      } else {
        return no_overload(op_name(op), args);
      }
      return d ? Value::from_duration(*d) : error_value("duration out of range");
    }
    case ValueKind::Timestamp: {
      if (op != Op::Sub) return no_overload(op_name(op), args);
      auto d = timestamp_difference(a.as_timestamp(), b.as_timestamp());
      return d ? Value::from_duration(*d) : error_value("duration out of range");
    }
    default: return no_overload(op_name(op), args);
  }
}

// -1, 0, 1; -2 when unordered (NaN); -3 when the kinds cannot be ordered.
int order(const Value& a, const Value& b) {
  if (is_number(a) && is_number(b)) return compare_numeric(a, b);
  if (a.kind() != b.kind()) return -3;
  switch (a.kind()) {
    case ValueKind::Bool: return static_cast<int>(a.as_bool()) - static_cast<int>(b.as_bool());
    case ValueKind::String:
    case ValueKind::Bytes: {
      int c = a.as_string().compare(b.as_string());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case ValueKind::Duration: return compare_durations(a.as_duration(), b.as_duration());
    case ValueKind::Timestamp: return compare_timestamps(a.as_timestamp(), b.as_timestamp());
    default: return -3;
  }
}

Value compare(Op op, const Value& a, const Value& b) {
  int c = order(a, b);
  if (c == -3) {
    const Value args[] = {a, b};
    return no_overload(op_name(op), args);
  }
  if (c == -2) return Value::from_bool(false);
  switch (op) {
    case Op::Lt: return Value::from_bool(c < 0);
    case Op::Le: return Value::from_bool(c <= 0);
    case Op::Gt: return Value::from_bool(c > 0);
    default: return Value::from_bool(c >= 0);
  }
}

Value index(const Value& container, const Value& key) {
  if (container.kind() == ValueKind::List) {
    const auto& items = container.list();
    std::int64_t i;
    if (key.kind() == ValueKind::Int) {
      i = key.as_int();
    } else if (key.kind() == ValueKind::Uint) {
      i = key.as_uint() > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(key.as_uint());
    } else if (key.kind() == ValueKind::Double) {
      double d = key.as_double();
      if (std::trunc(d) != d || !(d > -1e18 && d < 1e18)) {
        return error_value(fmt::format("invalid list index {}", key.debug_string()));
      }
      i = static_cast<std::int64_t>(d);
    } else {
      const Value args[] = {container, key};
      return no_overload("_[_]", args);
    }
    if (i < 0 || static_cast<std::uint64_t>(i) >= items.size()) {
      return error_value(fmt::format("index {} out of range for a list of size {}", i, items.size()));
    }
    return items[static_cast<std::size_t>(i)];
  }
  if (container.kind() == ValueKind::Map) {
    switch (key.kind()) {
      case ValueKind::Int:
      case ValueKind::Uint:
      case ValueKind::Double:
      case ValueKind::Bool:
      case ValueKind::String: break;
      default: return error_value(fmt::format("unsupported key type {}", kind_name(key.kind())));
    }
    const Value* v = container.map().find(key);
    if (!v) {
      // Only the start of a long key goes into the message.
      std::string shown = key.kind() == ValueKind::String ? fmt::format("\"{}\"", clip(key.as_string()))
                                                          : key.debug_string();
      return error_value(fmt::format("no such key: {}", shown));
    }
    return *v;
  }
  const Value args[] = {container, key};
  return no_overload("_[_]", args);
}

class Evaluator {
 public:
  Evaluator(const Activation& act, const EvalOptions& opt) : act_(act), opt_(opt) {}

  Value run(const Expr& root) { return eval(root); }

  // Set once a limit is hit; the result is then that limit's error whatever
  // the operators around it would have absorbed.
  const Value& fatal() const { return fatal_; }
  bool aborted() const { return aborted_; }
  std::uint64_t steps() const { return steps_; }
  bool out_of_steps() const { return out_of_steps_; }
  EvalLimit limit() const { return limit_; }

 private:
  Value abort(EvalLimit limit, std::string message) {
    if (!aborted_) {
      aborted_ = true;
      limit_ = limit;
      fatal_ = error_value(std::move(message));
    }
    return fatal_;
  }

  bool charge(std::uint64_t n) {
    if (n > opt_.max_steps - steps_) {
      exhausted();
      return false;
    }
    steps_ += n;
    return true;
  }

  void exhausted() {
    steps_ = opt_.max_steps;
    if (!aborted_) out_of_steps_ = true;
    abort(EvalLimit::Steps, fmt::format("evaluation exceeded its budget of {} steps", opt_.max_steps));
  }

  // Equality charged by the work it does; nullopt once the budget is spent.
  std::optional<bool> equal(const Value& a, const Value& b) {
    std::uint64_t spent = 0;
    std::optional<bool> r = equal_within(a, b, opt_.max_steps - steps_, spent);
    if (!r) {
      exhausted();
      return std::nullopt;
    }
    steps_ += spent;
    return r;
  }

  Value membership(const Value& item, const Value& container) {
    if (container.kind() == ValueKind::List) {
      for (const Value& v : container.list()) {
        std::optional<bool> same = equal(item, v);
        if (!same) return fatal_;
        if (*same) return Value::from_bool(true);
      }
      return Value::from_bool(false);
    }
    if (container.kind() == ValueKind::Map) {
      // Hashing the key reads all of it.
      if (!charge(size_of(item))) return fatal_;
      return Value::from_bool(container.map().find(item) != nullptr);
    }
    const Value args[] = {item, container};
    return no_overload("@in", args);
  }

  // Concatenation is the only way evaluation grows a string or a list; the
  // result is checked against its limit before it is built, and costs in
  // proportion to what it copies (strings a step per 16 bytes, lists a step
  // per element).
  bool check_growth(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return true;
    if (a.kind() == ValueKind::String || a.kind() == ValueKind::Bytes) {
      std::uint64_t n = a.as_string().size() + b.as_string().size();
      if (n > opt_.max_string_size) {
        abort(EvalLimit::StringSize,
              fmt::format("concatenation would make a {} of {} bytes, more than the limit of {} bytes",
                          a.kind() == ValueKind::String ? "string" : "bytes value", n, opt_.max_string_size));
        return false;
      }
      return charge(n / 16);
    }
    if (a.kind() == ValueKind::List) {
      std::uint64_t n = a.list().size() + b.list().size();
      if (n > opt_.max_list_size) {
        abort(EvalLimit::ListSize,
              fmt::format("concatenation would make a list of {} elements, more than the limit of {} elements", n,
                          opt_.max_list_size));
        return false;
      }
      return charge(n);
    }
    return true;
  }

  const Value* scoped(std::string_view name) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (*it->first == name) return &it->second;
    }
    return nullptr;
  }

  Value eval(const Expr& e) {
    if (aborted_ || !charge(1)) return fatal_;
    switch (e.kind) {
      case ExprKind::Literal: return e.literal;
      case ExprKind::Ident: return ident(e);
      case ExprKind::Select: return select(e);
      case ExprKind::Has: return has(e);
      case ExprKind::Operator: return op(e);
      case ExprKind::Call: return call(e);
      case ExprKind::List: return list(e);
      case ExprKind::Map: return map(e);
      case ExprKind::And: return logic(e, false);
      case ExprKind::Or: return logic(e, true);
      case ExprKind::Conditional: {
        Value c = eval(*e.args[0]);
        if (is_error(c)) return c;
        if (c.kind() != ValueKind::Bool) {
          const Value args[] = {c};
          return no_overload("_?_:_", args);
        }
        return eval(*e.args[c.as_bool() ? 1 : 2]);
      }
      case ExprKind::Comprehension: return comprehension(e);
    }
    return error_value("unknown expression");
  }

  Value ident(const Expr& e) {
    if (const Value* v = scoped(e.name)) return *v;
    if (const Value* v = act_.find_variable(e.name)) return *v;
    Value type;
    if (type_by_name(e.name, type)) return type;
    return error_value(fmt::format("undeclared reference to '{}'", clip(e.name)));
  }

  Value select(const Expr& e) {
    if (!e.qualified.empty() && act_.has_dotted_names()) {
      std::string_view root = std::string_view(e.qualified).substr(0, e.qualified.find('.'));
      if (!scoped(root)) {
        if (const Value* v = act_.find_variable(e.qualified)) return *v;
      }
    }
    if (!e.qualified.empty() && e.qualified.starts_with("google.protobuf.")) {
      Value type;
      if (type_by_name(e.qualified, type) && !scoped("google") && !act_.find_variable("google")) {
        return type;
      }
    }
    Value operand = eval(*e.args[0]);
    if (is_error(operand)) return operand;
    if (operand.kind() == ValueKind::Map) {
      const Value* v = operand.map().find_string(e.name);
      if (!v) return error_value(fmt::format("no such key: '{}'", clip(e.name)));
      return *v;
    }
    return error_value(fmt::format("type '{}' does not support field selection", kind_name(operand.kind())));
  }

  Value has(const Expr& e) {
    Value operand = eval(*e.args[0]);
    if (is_error(operand)) return operand;
    if (operand.kind() == ValueKind::Map) {
      return Value::from_bool(operand.map().find_string(e.name) != nullptr);
    }
    return error_value(fmt::format("has() does not apply to a value of type '{}'", kind_name(operand.kind())));
  }

  Value logic(const Expr& e, bool is_or) {
    // The first operand that decides the result wins; otherwise the first
    // error, otherwise the neutral value.
    Value first_error;
    bool have_error = false;
    for (const auto& arg : e.args) {
      Value v = eval(*arg);
      if (aborted_) return fatal_;
      if (!is_error(v) && v.kind() == ValueKind::Bool) {
        if (v.as_bool() == is_or) return v;
        continue;
      }
      if (!have_error) {
        have_error = true;
        if (is_error(v)) {
          first_error = std::move(v);
        } else {
          const Value args[] = {v};
          first_error = no_overload(is_or ? "_||_" : "_&&_", args);
        }
      }
    }
    if (have_error) return first_error;
    return Value::from_bool(!is_or);
  }

  Value op(const Expr& e) {
    Value a = eval(*e.args[0]);
    if (is_error(a)) return a;
    if (e.op == Op::Not) {
      if (a.kind() == ValueKind::Bool) return Value::from_bool(!a.as_bool());
      const Value args[] = {a};
      return no_overload("!_", args);
    }
    if (e.op == Op::Neg) {
      if (a.kind() == ValueKind::Int) {
        if (a.as_int() == kInt64Min) return overflow();
        return Value::from_int(-a.as_int());
      }
      if (a.kind() == ValueKind::Double) return Value::from_double(-a.as_double());
      if (a.kind() == ValueKind::Duration) {
        auto d = negate_duration(a.as_duration());
        return d ? Value::from_duration(*d) : error_value("duration out of range");
      }
      const Value args[] = {a};
      return no_overload("-_", args);
    }
    Value b = eval(*e.args[1]);
    if (is_error(b)) return b;
    switch (e.op) {
      case Op::Eq:
      case Op::Ne: {
        std::optional<bool> same = equal(a, b);
        if (!same) return fatal_;
        return Value::from_bool(*same == (e.op == Op::Eq));
      }
      case Op::Lt:
      case Op::Le:
      case Op::Gt:
      case Op::Ge:
        if (!charge(std::min(size_of(a), size_of(b)))) return fatal_;
        return compare(e.op, a, b);
      case Op::In: return membership(a, b);
      case Op::Index:
        // A map lookup hashes the whole key.
        if (a.kind() == ValueKind::Map && !charge(size_of(b))) return fatal_;
        return index(a, b);
      case Op::Add:
        if (!check_growth(a, b)) return fatal_;
        return arithmetic(e.op, a, b);
      default: return arithmetic(e.op, a, b);
    }
  }

  static std::uint64_t size_of(const Value& v) {
    switch (v.kind()) {
      case ValueKind::String:
      case ValueKind::Bytes: return v.as_string().size() / 64;
      case ValueKind::List: return v.list().size();
      case ValueKind::Map: return v.map().size();
      default: return 0;
    }
  }

  Value call(const Expr& e) {
    absl::InlinedVector<Value, 4> args;
    for (const auto& a : e.args) {
      Value v = eval(*a);
      if (is_error(v)) return v;
      args.push_back(std::move(v));
    }
    if (act_.has_functions()) {
      if (const Function* fn = act_.find_function(e.name)) {
        Result<Value, std::string> r = (*fn)(std::span<const Value>(args.data(), args.size()));
        if (!r) return error_value(std::move(r.error()));
        return std::move(r.value());
      }
    }
    if (e.builtin < 0) return error_value(fmt::format("unknown function '{}'", clip(e.name)));
    std::span<const Value> in(args.data(), args.size());
    if (!charge(builtin_cost(e, in))) return fatal_;
    Value r = call_builtin(e, in, [this](std::uint64_t steps) { return charge(steps); });
    return aborted_ ? fatal_ : r;
  }

  Value list(const Expr& e) {
    std::vector<Value> items;
    items.reserve(e.args.size());
    for (const auto& a : e.args) {
      Value v = eval(*a);
      if (is_error(v)) return v;
      items.push_back(std::move(v));
    }
    return Value::from_list(std::move(items));
  }

  Value map(const Expr& e) {
    std::vector<std::pair<Value, Value>> entries;
    entries.reserve(e.args.size() / 2);
    for (std::size_t i = 0; i + 1 < e.args.size(); i += 2) {
      Value k = eval(*e.args[i]);
      if (is_error(k)) return k;
      // Building the map hashes the whole key.
      if (!charge(size_of(k))) return fatal_;
      Value v = eval(*e.args[i + 1]);
      if (is_error(v)) return v;
      entries.emplace_back(std::move(k), std::move(v));
    }
    auto m = Value::from_map(std::move(entries));
    if (!m) return error_value(std::move(m.error()));
    return std::move(m.value());
  }

  struct ScopeGuard {
    std::vector<std::pair<const std::string*, Value>>& scopes;
    ScopeGuard(std::vector<std::pair<const std::string*, Value>>& s, const std::string* name) : scopes(s) {
      scopes.emplace_back(name, Value());
    }
    ~ScopeGuard() { scopes.pop_back(); }
  };

  Value comprehension(const Expr& e) {
    static constexpr const char* kNames[] = {"all", "exists", "exists_one", "map", "map", "filter"};
    const char* name = kNames[static_cast<int>(e.macro)];
    Value range = eval(*e.args[0]);
    if (is_error(range)) return range;
    std::size_t size;
    if (range.kind() == ValueKind::List) {
      size = range.list().size();
    } else if (range.kind() == ValueKind::Map) {
      size = range.map().size();
    } else {
      const Value args[] = {range};
      return no_overload(name, args);
    }
    if (size > opt_.max_comprehension_size) {
      return abort(EvalLimit::ComprehensionSize, fmt::format("{}() ranges over {} elements, more than the limit of {}",
                                                             name, size, opt_.max_comprehension_size));
    }
    // A map range iterates over its keys, read in place.
    const bool is_list = range.kind() == ValueKind::List;
    auto item_at = [&](std::size_t i) -> const Value& {
      return is_list ? range.list()[i] : range.map().entries()[i].first;
    };
    ScopeGuard guard(scopes_, &e.name);
    // Nested macros grow scopes_, so the slot is addressed by position.
    const std::size_t slot = scopes_.size() - 1;
    auto set_var = [&](const Value& item) { scopes_[slot].second = item; };
    switch (e.macro) {
      case MacroKind::All:
      case MacroKind::Exists: {
        bool decisive = e.macro == MacroKind::Exists;
        Value first_error;
        bool have_error = false;
        for (std::size_t i = 0; i < size; ++i) {
          const Value& item = item_at(i);
          set_var(item);
          Value v = eval(*e.args[1]);
          if (aborted_) return fatal_;
          if (!is_error(v) && v.kind() == ValueKind::Bool) {
            if (v.as_bool() == decisive) return v;
            continue;
          }
          if (!have_error) {
            have_error = true;
            if (is_error(v)) {
              first_error = std::move(v);
            } else {
              const Value args[] = {v};
              first_error = no_overload(name, args);
            }
          }
        }
        if (have_error) return first_error;
        return Value::from_bool(!decisive);
      }
      case MacroKind::ExistsOne: {
        std::size_t count = 0;
        for (std::size_t i = 0; i < size; ++i) {
          const Value& item = item_at(i);
          set_var(item);
          Value v = eval(*e.args[1]);
          if (is_error(v)) return v;
          if (v.kind() != ValueKind::Bool) {
            const Value args[] = {v};
            return no_overload(name, args);
          }
          if (v.as_bool()) ++count;
        }
        return Value::from_bool(count == 1);
      }
      case MacroKind::Map:
      case MacroKind::MapFilter:
      case MacroKind::Filter: {
        std::vector<Value> out;
        for (std::size_t i = 0; i < size; ++i) {
          const Value& item = item_at(i);
          set_var(item);
          if (e.macro != MacroKind::Map) {
            Value keep = eval(*e.args[1]);
            if (is_error(keep)) return keep;
            if (keep.kind() != ValueKind::Bool) {
              const Value args[] = {keep};
              return no_overload(name, args);
            }
            if (!keep.as_bool()) continue;
            if (e.macro == MacroKind::Filter) {
              out.push_back(item);
              continue;
            }
          }
          Value v = eval(*e.args[e.macro == MacroKind::Map ? 1 : 2]);
          if (is_error(v)) return v;
          out.push_back(std::move(v));
        }
        return Value::from_list(std::move(out));
      }
    }
    return error_value("unknown macro");
  }

  const Activation& act_;
  const EvalOptions& opt_;
  std::uint64_t steps_ = 0;
  bool out_of_steps_ = false;
  bool aborted_ = false;
  EvalLimit limit_ = EvalLimit::None;
  Value fatal_;
  std::vector<std::pair<const std::string*, Value>> scopes_;
};

}  // namespace
}  // namespace detail

Result<Value, Error> Program::evaluate(const Activation& variables, const EvalOptions& options) const {
  EvalStats stats;
  return evaluate(variables, options, stats);
}

Result<Value, Error> Program::evaluate(const Activation& variables, const EvalOptions& options,
                                       EvalStats& stats) const {
  detail::Evaluator ev(variables, options);
  Value v = ev.run(*root_);
  stats.steps = ev.steps();
  stats.out_of_steps = ev.out_of_steps();
  stats.limit = ev.limit();
  if (ev.aborted()) return Err{Error{ValueAccess::error_message(ev.fatal())}};
  if (is_error(v)) return Err{Error{ValueAccess::error_message(v)}};
  return v;
}

Result<Program, Error> compile(std::string_view text, const CompileOptions& options) {
  detail::ParseLimits limits{std::min(options.max_depth, CompileOptions::kDepthCeiling), options.max_length,
                             options.max_pattern_instructions};
  auto parsed = detail::parse(text, limits);
  if (!parsed) return Err{Error{std::move(parsed.error())}};
  Program p;
  p.root_ = std::shared_ptr<const detail::Expr>(std::move(parsed->root));
  p.called_ = std::make_shared<const std::vector<std::string>>(parsed->called.begin(), parsed->called.end());
  // Every identifier of the tree, walked with an explicit stack.
  std::set<std::string> names;
  std::vector<const detail::Expr*> stack{p.root_.get()};
  while (!stack.empty()) {
    const detail::Expr* e = stack.back();
    stack.pop_back();
    if (e->kind == detail::ExprKind::Ident) names.insert(e->name);
    for (const auto& arg : e->args) stack.push_back(arg.get());
  }
  p.referenced_ = std::make_shared<const std::vector<std::string>>(names.begin(), names.end());
  return p;
}

}  // namespace stackvet::lang::cel
