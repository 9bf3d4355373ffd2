/*
 * Builds, looks up, compares and prints tagged values. Scalars sit inside the value, while text,
 * lists and maps live behind a shared pointer whose real type only the kind tells. Map keys are
 * normalised to a KeyRef, so a lookup treats 1, 1u and 1.0 as the same key, and larger maps keep a
 * hash index over these. Equality walks both values with its own stack and a work budget, using
 * the numeric comparison and the map lookup on the way. Debug text is made by recursion with a
 * depth cap.
 */
#include "lang/cel/src/value.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "lang/cel/src/value_access.h"
#include "support/src/number_text.h"

namespace stackvet::lang::cel {

std::string_view kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return "bool";
    case ValueKind::Int: return "int";
    case ValueKind::Uint: return "uint";
    case ValueKind::Double: return "double";
    case ValueKind::String: return "string";
    case ValueKind::Bytes: return "bytes";
    case ValueKind::List: return "list";
    case ValueKind::Map: return "map";
    case ValueKind::Duration: return "duration";
    case ValueKind::Timestamp: return "timestamp";
    case ValueKind::Type: return "type";
  }
  // Reached only for a kind that no case above names; a switch without a default lets the compiler
  // warn about a missing case.
  return "unknown";
}

Value Value::from_bool(bool v) {
  Value out;
  out.kind_ = ValueKind::Bool;
  out.scalar_.b = v;
  return out;
}
Value Value::from_int(std::int64_t v) {
  Value out;
  out.kind_ = ValueKind::Int;
  out.scalar_.i = v;
  return out;
}
Value Value::from_uint(std::uint64_t v) {
  Value out;
  out.kind_ = ValueKind::Uint;
  out.scalar_.u = v;
  return out;
}
Value Value::from_double(double v) {
  Value out;
  out.kind_ = ValueKind::Double;
  out.scalar_.d = v;
  return out;
}
Value Value::from_string(std::string v) {
  Value out;
  out.kind_ = ValueKind::String;
  out.heap_ = std::make_shared<const std::string>(std::move(v));
  return out;
}
Value Value::from_bytes(std::string v) {
  // Bytes use the same storage as strings and differ only in the kind, which is why as_string
  // reads both, and type names too.
  Value out = from_string(std::move(v));
  out.kind_ = ValueKind::Bytes;
  return out;
}
Value Value::from_type_name(std::string name) {
  Value out = from_string(std::move(name));
  out.kind_ = ValueKind::Type;
  return out;
}
Value Value::from_list(std::vector<Value> items) {
  Value out;
  out.kind_ = ValueKind::List;
  out.heap_ = std::make_shared<const std::vector<Value>>(std::move(items));
  return out;
}
Value Value::from_duration(Duration d) {
  Value out;
  out.kind_ = ValueKind::Duration;
  out.scalar_.t = {d.seconds, d.nanos};
  return out;
}
Value Value::from_timestamp(Timestamp t) {
  Value out;
  out.kind_ = ValueKind::Timestamp;
  out.scalar_.t = {t.seconds, t.nanos};
  return out;
}

std::string_view Value::as_string() const {
  // The cast is unchecked, so the caller must have tested the kind first; the same holds for
  // list() and map(). The returned view points into the shared string and is valid only while some
  // value still holds it.
  return *static_cast<const std::string*>(heap_.get());
}
const std::vector<Value>& Value::list() const {
  return *static_cast<const std::vector<Value>*>(heap_.get());
}
const MapValue& Value::map() const { return *static_cast<const MapValue*>(heap_.get()); }

// ---- maps -----------------------------------------------------------------

namespace {

// Map keys normalised so that equal CEL keys hash and compare alike.
struct KeyRef {
  // The tag keeps apart keys whose bits agree: -1 and 18446744073709551615u have the same 64 bits
  // but tags 2 and 1.
  std::uint8_t tag = 0;  // 0 bool, 1 non-negative number, 2 negative int, 3 string
  std::uint64_t bits = 0;
  // A view, not a copy: the key string must outlive every KeyRef made from it, including those in
  // an index.
  std::string_view text;
  friend bool operator==(const KeyRef& a, const KeyRef& b) {
    return a.tag == b.tag && a.bits == b.bits && a.text == b.text;
  }
  template <typename H>
  friend H AbslHashValue(H h, const KeyRef& k) {
    // Hashes the same three fields that equality compares, so equal keys get equal hashes.
    return H::combine(std::move(h), k.tag, k.bits, k.text);
  }
};

// Returns false when the value cannot be a key (or a double with a fraction).
bool key_ref(const Value& v, KeyRef& out) {
  switch (v.kind()) {
    case ValueKind::Bool: out = {0, v.as_bool() ? 1u : 0u, {}}; return true;
    case ValueKind::Int:
      // A non-negative int shares its tag with uint, so 1 and 1u are one key.
      if (v.as_int() >= 0) out = {1, static_cast<std::uint64_t>(v.as_int()), {}};
      else out = {2, static_cast<std::uint64_t>(v.as_int()), {}};
      return true;
    case ValueKind::Uint: out = {1, v.as_uint(), {}}; return true;
    case ValueKind::Double: {
      double d = v.as_double();
      // NaN, infinities and fractions equal no integer key, so they are turned away before the
      // casts below.
      if (!std::isfinite(d) || std::trunc(d) != d) return false;
      // The bound is 2^64, which a double holds exactly, and it is excluded because casting it to
      // 64 bits would be undefined. Negative zero passes the test and becomes key 0.
      if (d >= 0 && d < 18446744073709551616.0) {
        out = {1, static_cast<std::uint64_t>(d), {}};
        return true;
      }
      // Here -2^63 itself is included, since it fits a signed 64-bit integer.
      if (d < 0 && d >= -9223372036854775808.0) {
        out = {2, static_cast<std::uint64_t>(static_cast<std::int64_t>(d)), {}};
        return true;
      }
      return false;
    }
    case ValueKind::String: out = {3, 0, v.as_string()}; return true;
    default: return false;
  }
}

// Maps with up to this many entries are searched in order; building a hash index starts above it.
constexpr std::size_t kIndexThreshold = 8;

}  // namespace

struct MapValue::Index {
  // Maps each normalised key to its place in entries_, so entries_ must not be reordered or
  // shortened once the index exists.
  absl::flat_hash_map<KeyRef, std::size_t> positions;
};

// Call this once entries_ is final: the index stores positions and views of the key strings. Small
// maps get no index, and position() then scans.
void MapValue::build_index() {
  if (entries_.size() <= kIndexThreshold) return;
  auto index = std::make_shared<Index>();
  index->positions.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    KeyRef k;
    if (key_ref(entries_[i].first, k)) index->positions.emplace(k, i);
  }
  index_ = std::move(index);
}

std::ptrdiff_t MapValue::position(const Value& key) const {
  KeyRef k;
  // A value that can never be a key, such as 1.5 or a list, is reported as absent, not as an
  // error.
  if (!key_ref(key, k)) return -1;
  if (index_) {
    auto it = index_->positions.find(k);
    return it == index_->positions.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    KeyRef e;
    // Compares normalised keys, so the scan gives the same answer as the index would.
    if (key_ref(entries_[i].first, e) && e == k) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

const Value* MapValue::find(const Value& key) const {
  std::ptrdiff_t p = position(key);
  // The pointer leads into entries_, so it lives only as long as the map.
  return p < 0 ? nullptr : &entries_[static_cast<std::size_t>(p)].second;
}

const Value* MapValue::find_string(std::string_view key) const {
  // Builds the normalised key straight from the text, which saves allocating a string value for
  // each lookup. Tag 3 and zero bits must match what key_ref gives for strings.
  KeyRef k{3, 0, key};
  if (index_) {
    auto it = index_->positions.find(k);
    return it == index_->positions.end() ? nullptr : &entries_[it->second].second;
  }
  for (const auto& [ek, ev] : entries_) {
    if (ek.kind() == ValueKind::String && ek.as_string() == key) return &ev;
  }
  return nullptr;
}

// A repeated key is not an error here, unlike in from_map: the last value wins but stays at the
// first one's position. The entries a=1, b=2, a=3 give a=3, b=2. The size test uses the number of
// entries passed in, before repeats are merged.
Value Value::from_string_map(std::vector<std::pair<std::string, Value>> entries) {
  auto data = std::make_shared<MapValue>();
  data->entries_.reserve(entries.size());
  if (entries.size() <= kIndexThreshold) {
    for (auto& [k, v] : entries) {
      // (A structured binding is named through a reference: older clang
      // cannot capture one.)
      const std::string& key = k;
      auto same = std::find_if(data->entries_.begin(), data->entries_.end(),
                               [&](const auto& e) { return e.first.as_string() == key; });
      if (same != data->entries_.end()) {
        same->second = std::move(v);
        continue;
      }
      data->entries_.emplace_back(Value::from_string(std::move(k)), std::move(v));
    }
  } else {
    // The lookup index doubles as the check for repeated keys, so a large
    // map is hashed once. Index keys view the key strings, which stay put
    // when their Value handles move.
    auto index = std::make_shared<MapValue::Index>();
    index->positions.reserve(entries.size());
    for (auto& [k, v] : entries) {
      Value key = Value::from_string(std::move(k));
      // The current size is the position the new entry will take when it is appended below. On a
      // repeat nothing is inserted, and the iterator gives the entry to overwrite.
      auto [it, inserted] = index->positions.try_emplace(KeyRef{3, 0, key.as_string()}, data->entries_.size());
      if (!inserted) {
        data->entries_[it->second].second = std::move(v);
        continue;
      }
      data->entries_.emplace_back(std::move(key), std::move(v));
    }
    data->index_ = std::move(index);
  }
  Value out;
  out.kind_ = ValueKind::Map;
  out.heap_ = std::move(data);
  return out;
}

Result<Value, std::string> Value::from_map(std::vector<std::pair<Value, Value>> entries) {
  auto data = std::make_shared<MapValue>();
  absl::flat_hash_map<KeyRef, std::size_t> seen;
  // The entries move into their final place first, because the keys gathered in seen view the
  // strings held there.
  data->entries_ = std::move(entries);
  for (std::size_t i = 0; i < data->entries_.size(); ++i) {
    const Value& key = data->entries_[i].first;
    KeyRef k;
    // Doubles are refused as keys of a new map, although key_ref accepts whole ones so that a
    // lookup with 1.0 can find key 1.
    if (key.kind() == ValueKind::Double || !key_ref(key, k)) {
      return Err{std::string("unsupported key type")};
    }
    // Repeats are judged on normalised keys, so a map with both 1 and 1u fails.
    if (!seen.emplace(k, i).second) return Err{std::string("Failed with repeated key")};
  }
  data->build_index();
  Value out;
  out.kind_ = ValueKind::Map;
  out.heap_ = std::move(data);
  return out;
}

// ---- equality ---------------------------------------------------------------

namespace {

// Compares numbers of any two numeric kinds exactly; returns -2 if unordered
// (NaN involved), else -1, 0 or 1.
int compare_numbers(const Value& a, const Value& b);

bool is_number(ValueKind k) {
  return k == ValueKind::Int || k == ValueKind::Uint || k == ValueKind::Double;
}

// Expects two values of the same kind, which equal_within has checked; that is why two nulls are
// equal without a look. Numbers, lists and maps are handled there before this call.
bool scalar_equal(const Value& a, const Value& b) {
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Bool: return a.as_bool() == b.as_bool();
    case ValueKind::String:
    case ValueKind::Bytes:
    case ValueKind::Type: return a.as_string() == b.as_string();
    case ValueKind::Duration: return a.as_duration() == b.as_duration();
    case ValueKind::Timestamp: return a.as_timestamp() == b.as_timestamp();
    default: return false;
  }
}

}  // namespace

// Both arguments must be numbers, since any kind other than Int and Uint is read as a double.
int compare_numeric(const Value& a, const Value& b) { return compare_numbers(a, b); }

namespace {

// For a NaN both tests are false and the result would be 0, meaning equal, so callers must rule
// NaN out first.
int cmp3(auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); }

// Integers meet doubles as doubles: the integer is converted (rounding to
// nearest), as the language defines mixed comparisons.
int compare_int_double(std::int64_t i, double d) {
  if (std::isnan(d)) return -2;
  // Large integers can lose their low bits here: 9007199254740993 becomes 9007199254740992.0 and
  // so compares equal to that double.
  return cmp3(static_cast<double>(i), d);
}

int compare_uint_double(std::uint64_t u, double d) {
  if (std::isnan(d)) return -2;
  return cmp3(static_cast<double>(u), d);
}

int compare_numbers(const Value& a, const Value& b) {
  switch (a.kind()) {
    case ValueKind::Int:
      switch (b.kind()) {
        case ValueKind::Int: return cmp3(a.as_int(), b.as_int());
        case ValueKind::Uint:
          // A negative int is below every uint. Without this test the cast would turn -1 into the
          // largest uint.
          if (a.as_int() < 0) return -1;
          return cmp3(static_cast<std::uint64_t>(a.as_int()), b.as_uint());
        default: return compare_int_double(a.as_int(), b.as_double());
      }
    case ValueKind::Uint:
      switch (b.kind()) {
        case ValueKind::Int:
          if (b.as_int() < 0) return 1;
          return cmp3(a.as_uint(), static_cast<std::uint64_t>(b.as_int()));
        case ValueKind::Uint: return cmp3(a.as_uint(), b.as_uint());
        default: return compare_uint_double(a.as_uint(), b.as_double());
      }
    default:
      switch (b.kind()) {
        case ValueKind::Int: {
          int r = compare_int_double(b.as_int(), a.as_double());
          // The operands were swapped for the call, so the sign is turned back, while -2 must stay
          // as the mark for unordered.
          return r == -2 ? -2 : -r;
        }
        case ValueKind::Uint: {
          int r = compare_uint_double(b.as_uint(), a.as_double());
          return r == -2 ? -2 : -r;
        }
        default: {
          double x = a.as_double(), y = b.as_double();
          if (std::isnan(x) || std::isnan(y)) return -2;
          return cmp3(x, y);
        }
      }
  }
}

}  // namespace

// Gives true or false once the answer is known, and nullopt when the work passes the budget first.
// The work done is left in spent, whose old value is overwritten. Two equal lists of three ints
// cost 1 + 3 = 4.
std::optional<bool> equal_within(const Value& a, const Value& b, std::uint64_t budget,
                                 std::uint64_t& spent) {
  // Explicit stack: values from outside may nest deeply. A pair is counted
  // when it is pushed, since pushing the elements of two lists is itself
  // work in proportion to their length.
  spent = 1;
  if (spent > budget) return std::nullopt;
  std::vector<std::pair<const Value*, const Value*>> stack{{&a, &b}};
  while (!stack.empty()) {
    // Copies the two pointers, so they remain usable after the pop.
    auto [x, y] = stack.back();
    stack.pop_back();
    if (is_number(x->kind()) && is_number(y->kind())) {
      // An unordered result of -2 also counts as different, so NaN is not equal to itself, while 1
      // equals 1.0.
      if (compare_numbers(*x, *y) != 0) return false;
      continue;
    }
    if (x->kind() != y->kind()) return false;
    if (x->kind() == ValueKind::List) {
      const auto& l = x->list();
      const auto& r = y->list();
      // Equal sizes are needed before the loop, which indexes both lists with one counter.
      if (l.size() != r.size()) return false;
      // The cost is charged before the pushes, so a huge list runs out of budget without first
      // filling the stack.
      spent += l.size();
      if (spent > budget) return std::nullopt;
      for (std::size_t i = 0; i < l.size(); ++i) stack.emplace_back(&l[i], &r[i]);
      continue;
    }
    if (x->kind() == ValueKind::Map) {
      const auto& l = x->map();
      const auto& r = y->map();
      if (l.size() != r.size()) return false;
      spent += l.size();
      if (spent > budget) return std::nullopt;
      // Entry order does not matter. With equal sizes and no repeated keys, finding each key of
      // one map in the other is enough, and no check the other way is needed.
      for (const auto& [k, v] : l.entries()) {
        const Value* other = r.find(k);
        if (!other) return false;
        stack.emplace_back(&v, other);
      }
      continue;
    }
    // Text costs one unit per full 64 bytes, so comparing two 6400-byte strings adds 100 and texts
    // under 64 bytes add nothing.
    if (x->kind() == ValueKind::String || x->kind() == ValueKind::Bytes) {
      // Texts of different lengths differ at once; equal lengths are compared
      // byte by byte.
      if (x->as_string().size() == y->as_string().size()) spent += x->as_string().size() / 64;
      if (spent > budget) return std::nullopt;
    }
    if (!scalar_equal(*x, *y)) return false;
  }
  return true;
}

bool values_equal(const Value& a, const Value& b) {
  std::uint64_t spent = 0;
  // No 64-bit count can exceed this budget, so the result always holds a value and can be
  // dereferenced.
  return *equal_within(a, b, std::numeric_limits<std::uint64_t>::max(), spent);
}

// ---- debug text -------------------------------------------------------------

namespace {

void append_debug(std::string& out, const Value& v, int depth) {
  // Bounds the recursion for deeply nested values: depth 32 is still printed and anything below it
  // becomes dots. The number of elements at one level is not limited.
  if (depth > 32) {
    out += "...";
    return;
  }
  switch (v.kind()) {
    case ValueKind::Null: out += "null"; break;
    case ValueKind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case ValueKind::Int: support::append_integer(out, v.as_int()); break;
    case ValueKind::Uint:
      support::append_integer(out, v.as_uint());
      // The suffix tells the uint 1u from the int 1.
      out += 'u';
      break;
    case ValueKind::Double: support::append_number_text(out, v.as_double()); break;
    case ValueKind::String:
      out += '"';
      out += v.as_string();
      out += '"';
      break;
    case ValueKind::Bytes: {
      out += "b\"";
      static const char* hex = "0123456789abcdef";
      // Bytes are taken as unsigned so that c >> 4 stays in 0..15 and is a valid index into the
      // hex digits.
      for (unsigned char c : v.as_string()) {
        // Quotes and backslashes are escaped along with unprintable bytes, so the output can be
        // read back without doubt: a newline byte becomes \x0a.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
          out += static_cast<char>(c);
        } else {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        }
      }
      out += '"';
      break;
    }
    case ValueKind::List: {
      out += '[';
      bool first = true;
      for (const Value& e : v.list()) {
        if (!first) out += ", ";
        first = false;
        append_debug(out, e, depth + 1);
      }
      out += ']';
      break;
    }
    case ValueKind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.map().entries()) {
        if (!first) out += ", ";
        first = false;
        // A key and its value are both one level deeper than their map.
        append_debug(out, k, depth + 1);
        out += ": ";
        append_debug(out, e, depth + 1);
      }
      out += '}';
      break;
    }
    case ValueKind::Duration: {
      // Prints the stored parts as they are, not the usual text form: seconds -1 with nanos
      // -500000000 gives "duration(-1s -500000000ns)".
      Duration d = v.as_duration();
      out += "duration(" + std::to_string(d.seconds) + "s " + std::to_string(d.nanos) + "ns)";
      break;
    }
    case ValueKind::Timestamp: {
      Timestamp t = v.as_timestamp();
      out += "timestamp(" + std::to_string(t.seconds) + "s " + std::to_string(t.nanos) + "ns)";
      break;
    }
    case ValueKind::Type:
      out += "type(";
      out += v.as_string();
      out += ')';
      break;
  }
}

}  // namespace

std::string Value::debug_string() const {
  std::string out;
  append_debug(out, *this, 0);
  return out;
}

}  // namespace stackvet::lang::cel
