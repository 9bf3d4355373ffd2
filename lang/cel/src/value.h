// Values of the CEL language layer.
//
// A Value is a small handle: scalars are held inline, strings, bytes, lists and
// maps are immutable and shared by reference count, so copying a Value is cheap
// and one converted document can back the variables of many evaluations.
//
//   Value n = Value::from_int(3);
//   Value s = Value::from_string("abc");
//   Value l = Value::from_list({n, s});
//   Value m = Value::from_string_map({{"Key", l}});   // later duplicate keys win
//   m.map().find(Value::from_string("Key"));          // -> const Value* or nullptr
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/src/result.h"

namespace stackvet::lang::cel {

enum class ValueKind : std::uint8_t {
  Null,
  Bool,
  Int,
  Uint,
  Double,
  String,
  Bytes,
  List,
  Map,
  Duration,
  Timestamp,
  Type,
};

// The lower-case name of a kind: "null", "bool", "int", "uint", "double",
// "string", "bytes", "list", "map", "duration", "timestamp", "type".
std::string_view kind_name(ValueKind kind);

// A signed span of time; seconds and nanos carry the same sign and
// |nanos| < 1e9. Range: about +-10000 years.
struct Duration {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

// A point in time (UTC) from 0001-01-01 to 9999-12-31T23:59:59.999999999;
// 0 <= nanos < 1e9.
struct Timestamp {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

class Value;
class MapValue;

class Value {
 public:
  Value() = default;  // null

  static Value from_bool(bool v);
  static Value from_int(std::int64_t v);
  static Value from_uint(std::uint64_t v);
  static Value from_double(double v);
  static Value from_string(std::string v);  // must be valid UTF-8
  static Value from_bytes(std::string v);
  static Value from_list(std::vector<Value> items);
  // A map with string keys; when a key repeats, the later value wins (at the
  // position of the first occurrence).
  static Value from_string_map(std::vector<std::pair<std::string, Value>> entries);
  // A map with keys of kind int, uint, bool or string. Fails with
  // "unsupported key type" or "Failed with repeated key" (keys 1 and 1u are
  // the same key).
  static Result<Value, std::string> from_map(std::vector<std::pair<Value, Value>> entries);
  static Value from_duration(Duration d);
  static Value from_timestamp(Timestamp t);
  // A type value, named as type() names it ("int", "list", "null_type",
  // "google.protobuf.Timestamp", ...).
  static Value from_type_name(std::string name);

  ValueKind kind() const { return kind_; }
  bool is_null() const { return kind_ == ValueKind::Null; }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return scalar_.b; }
  std::int64_t as_int() const { return scalar_.i; }
  std::uint64_t as_uint() const { return scalar_.u; }
  double as_double() const { return scalar_.d; }
  std::string_view as_string() const;  // String, Bytes and Type
  const std::vector<Value>& list() const;
  const MapValue& map() const;
  Duration as_duration() const { return {scalar_.t.seconds, scalar_.t.nanos}; }
  Timestamp as_timestamp() const { return {scalar_.t.seconds, scalar_.t.nanos}; }

  // A short readable form for messages and test output (not a CEL literal
  // grammar guarantee): 1, 2u, 1.5, "s", b"..", [..], {..}.
  std::string debug_string() const;

 private:
  friend struct ValueAccess;
  struct Time {
    std::int64_t seconds;
    std::int32_t nanos;
  };
  union Scalar {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double d;
    Time t;
  };

  ValueKind kind_ = ValueKind::Null;
  bool error_ = false;  // evaluator-internal error marker, never handed out
  Scalar scalar_{.i = 0};
  std::shared_ptr<const void> heap_;
};

// An immutable map: entries in insertion order, looked up by CEL key
// equality (numeric keys compare by value across int and uint; a double key
// finds the integer key of the same value).
class MapValue {
 public:
  const std::vector<std::pair<Value, Value>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  const Value* find(const Value& key) const;
  const Value* find_string(std::string_view key) const;

 private:
  friend class Value;
  friend struct ValueAccess;
  struct Index;
  std::vector<std::pair<Value, Value>> entries_;
  std::shared_ptr<const Index> index_;  // built for larger maps only
  void build_index();
  std::ptrdiff_t position(const Value& key) const;
};

// CEL equality: numbers compare by value across int, uint and double (NaN is
// never equal); values of different kinds are unequal; lists and maps compare
// element by element.
bool values_equal(const Value& a, const Value& b);

}  // namespace stackvet::lang::cel
