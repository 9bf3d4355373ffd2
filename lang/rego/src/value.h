// Rego values: null, boolean, number (64-bit integer or finite 64-bit float),
// string, array, set, object, and undefined (the absence of a value).
//
// Values are immutable and cheap to copy: composites share their payload.
// All kinds are totally ordered (null < boolean < number < string < array <
// object < set); sets keep their members and objects their keys sorted by
// that order, so iteration order never depends on hashing or insertion.
// Integral floats that fit 64 bits are stored as integers, so 1 and 1.0 are
// the same value; NaN and infinities are never stored (number() rejects them).
//
//   Value v = Value::from_json(R"({"a": [1, 2.5, "x"]})").value();
//   auto obj = v.as_object();            // Result: fails with "not an object"
//   const Value* a = v.get(Value::string("a"));
//   std::string text = v.to_json().value();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/src/result.h"

namespace stackvet::lang::rego {

enum class Kind : std::uint8_t { Undefined, Null, Bool, Number, String, Array, Object, Set };

// Deepest nesting of composite values accepted anywhere (JSON input, values
// built during evaluation); deeper values are refused rather than recursed into.
inline constexpr std::uint32_t kMaxValueDepth = 1000;

// Largest text written for one value (JSON or Rego text).
inline constexpr std::uint64_t kMaxTextBytes = std::uint64_t{1} << 30;

class Value;
using Array = std::vector<Value>;
using ObjectEntries = std::vector<std::pair<Value, Value>>;

// Thrown by constructors of composite values nested deeper than kMaxValueDepth.
struct ValueDepthError {
};

class Value {
 public:
  Value() = default;  // undefined

  static Value null();
  static Value boolean(bool b);
  static Value integer(std::int64_t i);
  // A float: integral values that fit 64 bits become integers; NaN and
  // infinities give nullopt.
  static std::optional<Value> number(double d);
  static Value string(std::string s);
  static Value array(Array items);
  // Sorts and removes duplicates.
  static Value set(std::vector<Value> members);
  // Sorts by key; for a repeated key the last entry wins.
  static Value object(ObjectEntries entries);
  // Callers that already hold sorted, unique input.
  static Value set_sorted(std::vector<Value> members);
  static Value object_sorted(ObjectEntries entries);

  Kind kind() const { return kind_; }
  bool is_undefined() const { return kind_ == Kind::Undefined; }
  bool is_defined() const { return kind_ != Kind::Undefined; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::Number; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_set() const { return kind_ == Kind::Set; }
  bool is_false() const { return kind_ == Kind::Bool && !b_; }
  bool is_int() const { return kind_ == Kind::Number && is_int_; }

  // Typed accessors; the texts are part of the embedding contract.
  Result<bool, std::string> as_bool() const;                   // "not a bool"
  Result<std::string_view, std::string> as_string() const;     // "not a string"
  Result<const Array*, std::string> as_array() const;          // "not an array"
  Result<const ObjectEntries*, std::string> as_object() const; // "not an object"
  Result<const Array*, std::string> as_set() const;            // "not a set"
  Result<double, std::string> as_double() const;               // "not a number"

  // Unchecked views; only valid for the matching kind.
  bool bool_value() const { return b_; }
  std::int64_t int_value() const { return i_; }
  double double_value() const { return is_int_ ? static_cast<double>(i_) : d_; }
  const std::string& str() const;
  const Array& items() const;               // array elements or set members
  const ObjectEntries& entries() const;     // object entries, sorted by key
  std::uint32_t depth() const;              // 0 for scalars
  // Elements through every nesting level, shared parts counted each time they
  // appear (saturates); 0 for scalars.
  std::uint64_t weight() const;

  // Object member lookup (binary search, or a hash index kept with a large
  // object); nullptr when absent or not an object.
  const Value* get(const Value& key) const;
  const Value* get(std::string_view key) const;
  // The same, first trying the member at position `hint` (a caller that asks
  // objects of one layout for the same key keeps the position it was last
  // found at); `hint` becomes the position of the member found.
  const Value* get(const Value& key, std::uint32_t& hint) const;
  // Set membership; false when not a set.
  bool contains(const Value& member) const;
  // Whether an array holds an element equal to `element` (a large array
  // asked more than once answers through a hash index kept with it); false
  // when not an array.
  bool array_contains(const Value& element) const;
  // The same for a caller that counts the work: `may_index` false keeps a
  // scan when the array has no index yet; `work` is the elements compared
  // (or indexed, then probed); `indexed_now` tells that this call built the
  // index, of index_bytes().
  struct ArraySearch {
    bool may_index = true;
    std::uint64_t work = 0;
    bool indexed_now = false;
  };
  bool array_contains(const Value& element, ArraySearch& search) const;
  // Bytes of the membership index of this array (made or to be made).
  std::uint64_t index_bytes() const;
  // Number of elements, members or entries; 0 for scalars.
  std::size_t size() const;

  // JSON text: sets become arrays, object keys that are not strings are
  // written as their JSON text, undefined becomes the string "<undefined>".
  // Fails when the text would pass max_bytes (and, while a budget is
  // installed, its string limit): a value that shares its parts can stand
  // for a text far larger than its memory.
  Result<std::string, std::string> to_json(std::uint64_t max_bytes = kMaxTextBytes) const;
  // Reads one JSON text (whitespace around it allowed). Integers that fit
  // int64 stay integers; larger ones become floats.
  static Result<Value, std::string> from_json(std::string_view text);
  // The same, for a text whose values may nest at most `max_depth` levels (at
  // most kMaxValueDepth - 1): a deeper one throws ValueDepthError.
  static Result<Value, std::string> from_json_within(std::string_view text, std::uint32_t max_depth);

 private:
  friend std::size_t hash_value(const Value& v);
  friend int compare(const Value& a, const Value& b);
  // Member whose key `cmp` finds equal (cmp gives the key's order against
  // the one looked for); defined and used in value.cc.
  template <typename Cmp>
  const Value* find_entry(std::size_t key_hash, const Cmp& cmp) const;
  struct Composite;
  Kind kind_ = Kind::Undefined;
  bool b_ = false;
  bool is_int_ = false;
  union {
    std::int64_t i_ = 0;
    double d_;
  };
  // A std::string for strings, a Composite for arrays, sets and objects.
  std::shared_ptr<const void> p_;
  const Composite* composite() const;
};

// Total order across kinds; -1, 0 or 1.
int compare(const Value& a, const Value& b);
inline bool operator==(const Value& a, const Value& b) { return compare(a, b) == 0; }
inline bool operator!=(const Value& a, const Value& b) { return compare(a, b) != 0; }
inline bool operator<(const Value& a, const Value& b) { return compare(a, b) < 0; }

// Hash consistent with equality (equal values hash equally).
std::size_t hash_value(const Value& v);

struct ValueLess {
  bool operator()(const Value& a, const Value& b) const { return compare(a, b) < 0; }
};

// Rego text form of a value (strings quoted, sets as {..}); used in messages.
// A text that would pass the text limit is cut and ends in "...".
std::string to_rego_text(const Value& v);

// The type name Rego reports for a value: "null", "boolean", "number",
// "string", "array", "object", "set" ("undefined" for undefined).
std::string_view type_name(const Value& v);

// An extension function registered by the embedder: it receives the
// argument values (never undefined) and returns a value (undefined for no
// result) or an error text, which fails the query that made the call. It may
// be called from several threads at once when interpreters are cloned.
using Extension = std::function<Result<Value, std::string>(const std::vector<Value>& args)>;

// Receives each line that a policy's print() writes. It may be called from
// several threads at once when interpreters are cloned.
using PrintHook = std::function<void(std::string_view line)>;

// Number of Unicode code points of UTF-8 text (each byte that does not start
// a valid encoding counts as one).
std::size_t utf8_length(std::string_view s);
// Decodes the code point at s[i] (U+FFFD for an invalid byte) and returns
// the number of bytes it takes (1 for an invalid byte).
std::size_t next_rune(std::string_view s, std::size_t i, std::uint32_t& cp);

namespace detail {

// What the values built on one thread may use while a budget is installed
// (see BudgetScope): an evaluation installs one so that a hostile policy
// cannot build values without bound. Values built without a budget (input,
// data, values built by the embedder) are not limited.
struct ValueBudget {
  ValueBudget();
  std::uint64_t max_string_bytes = 0;    // bytes of one string
  std::uint64_t max_value_elements = 0;  // elements of one value, counted through every nesting level
  std::uint64_t max_memory_bytes = 0;    // bytes of the strings and collections built and still held
  std::uint64_t live_bytes = 0;
  // Work done building values: collection slots filled plus string bytes / 64.
  std::uint64_t built = 0;
  std::uint32_t id;  // tells this budget's values from others' when they are freed
};

// Thrown when a value would exceed its budget; the text names the limit.
struct ValueLimitError {
  std::string message;
};

// Installs a budget for the values built on this thread until destroyed
// (the previous budget, or none, is restored). A null budget suspends
// checking, e.g. while an embedder's function runs.
class BudgetScope {
 public:
  explicit BudgetScope(ValueBudget* budget);
  ~BudgetScope();
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  ValueBudget* saved_;
};

// The budget installed on this thread, or nullptr.
ValueBudget* current_budget();
// Checks the length of a string before it is built; throws ValueLimitError.
void check_string_size(std::uint64_t bytes);
// Checks the element count of a collection being accumulated.
void check_elements(std::uint64_t elements);

}  // namespace detail

}  // namespace stackvet::lang::rego
