// Path-aware values: the document that Guard rules read, and the literals
// that rules write.
//
// Every node of a loaded document knows the path that leads to it from the
// root: the keys and list indexes, each preceded by "/" ("" for the root,
// "/Resources/Bucket/Properties/Tags/0" further down). Literals written in a
// rules file have the empty path. Nodes are immutable and shared through
// `ValuePtr`; maps keep the insertion order of their keys.
//
//   auto doc = guard::load_json(R"({"Resources": {"B": {"Type": "T"}}})");
//   if (!doc.ok()) ... doc.error().message
//   const guard::Value* b = doc.value()->find("Resources")->find("B");
//   b->path();   // "/Resources/B"
//
// Callers holding a value in another form build one with `ValueBuilder`
// (events in document order, like a streaming parser), which sets the paths.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/src/result.h"

namespace stackvet::lang::guard {

class Value;
using ValuePtr = std::shared_ptr<const Value>;

// Regex and Range occur only in rule literals, never in a loaded document.
enum class ValueKind : std::uint8_t { Null, Bool, Int, Float, String, Regex, Range, List, Map };

// Bounds of a range literal r[lower, upper] / r(lower, upper); numbers are
// compared as doubles.
struct RangeBounds {
  double lower = 0;
  double upper = 0;
  bool lower_inclusive = true;
  bool upper_inclusive = true;
  bool contains(double v) const {
    return (lower_inclusive ? v >= lower : v > lower) && (upper_inclusive ? v <= upper : v < upper);
  }
};

struct MapEntry {
  std::string key;
  ValuePtr value;
};

// Deepest nesting of lists and maps that the loaders (and json_parse) accept.
inline constexpr int kMaxValueDepth = 256;

class Value {
 public:
  static ValuePtr null(std::string path = {});
  static ValuePtr boolean(bool b, std::string path = {});
  static ValuePtr integer(std::int64_t i, std::string path = {});
  static ValuePtr floating(double d, std::string path = {});
  static ValuePtr string(std::string s, std::string path = {});
  // Pattern text as written between the slashes.
  static ValuePtr regex(std::string pattern, std::string path = {});
  static ValuePtr range(RangeBounds bounds, std::string path = {});
  static ValuePtr list(std::vector<ValuePtr> items, std::string path = {});
  // Later duplicates of a key replace the earlier value in its position.
  static ValuePtr map(std::vector<MapEntry> entries, std::string path = {});

  ValueKind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  // Source position of the node (1-based), 0 when unknown.
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }

  bool is_null() const { return kind_ == ValueKind::Null; }
  bool is_number() const { return kind_ == ValueKind::Int || kind_ == ValueKind::Float; }
  bool as_bool() const { return bool_; }
  std::int64_t as_int() const { return int_; }
  double as_float() const { return float_; }
  // Int or Float as a double.
  double as_number() const { return kind_ == ValueKind::Int ? static_cast<double>(int_) : float_; }
  // String text, or the pattern of a Regex.
  const std::string& as_string() const { return text_; }
  const RangeBounds& as_range() const { return range_; }
  const std::vector<ValuePtr>& items() const { return items_; }
  const std::vector<MapEntry>& entries() const { return entries_; }
  // Map member by key, nullptr when absent or not a map.
  const Value* find(std::string_view key) const;
  ValuePtr find_ptr(std::string_view key) const;

  // Compact JSON-like text (regexes as /pattern/, ranges as r[a,b]); floats
  // follow the library's number convention. For messages and records.
  std::string to_text() const;
  // The same, cut after about `max_chars` characters (ending in "...").
  std::string to_text(std::size_t max_chars) const;

  // Copy of this value re-rooted at `path` (children's paths follow).
  ValuePtr with_path(std::string path) const;

  Value(ValueKind kind, std::string path) : kind_(kind), path_(std::move(path)) {}

 private:
  friend class ValueBuilder;
  void build_index();

  ValueKind kind_;
  bool bool_ = false;
  std::int64_t int_ = 0;
  double float_ = 0;
  std::uint32_t line_ = 0;
  std::uint32_t column_ = 0;
  std::string path_;
  std::string text_;
  RangeBounds range_;
  std::vector<ValuePtr> items_;
  std::vector<MapEntry> entries_;
  // Sorted (key, entry index) pairs for maps large enough to need it.
  std::vector<std::pair<std::string_view, std::uint32_t>> index_;
};

// Structural equality: numbers compare by value across Int and Float, maps
// regardless of key order, regexes by pattern text. Paths are ignored.
bool values_equal(const Value& a, const Value& b);

// Builds a document from events in document order and assigns every node its
// path. Throws nothing: misuse (a value where a key is expected, unbalanced
// ends, too deep) is reported by `finish`.
class ValueBuilder {
 public:
  // `root_path` is the path of the root node ("" for a document);
  // `max_depth` the deepest nesting of lists and maps it builds.
  explicit ValueBuilder(std::string root_path = {}, std::size_t max_depth = kMaxValueDepth);
  ~ValueBuilder();
  ValueBuilder(const ValueBuilder&) = delete;
  ValueBuilder& operator=(const ValueBuilder&) = delete;

  // Position of the next node (for source-tracking loaders).
  void set_position(std::uint32_t line, std::uint32_t column);
  void key(std::string k);  // inside a map: the key of the next value
  void null();
  void boolean(bool b);
  void integer(std::int64_t i);
  void floating(double d);
  void string(std::string s);
  // Inserts an existing subtree (copied with the paths of its new place).
  void value(const Value& v);
  void begin_list();
  void end_list();
  void begin_map();
  void end_map();

  // The finished root, or an error text.
  Result<ValuePtr, std::string> finish();
  // Nesting currently open.
  std::size_t depth() const;

 private:
  struct Frame;
  std::string next_path();
  void add(std::shared_ptr<Value> node);
  void fail(std::string message);

  std::string root_path_;
  std::size_t max_depth_;
  std::vector<Frame> stack_;
  ValuePtr root_;
  std::optional<std::string> error_;
  std::uint32_t line_ = 0;
  std::uint32_t column_ = 0;
};

struct LoadError {
  std::string message;
  // The text nests deeper than kMaxValueDepth (a limit, not malformed text).
  bool too_deep = false;
};

// Loads JSON text. Rejects malformed text and nesting deeper than kMaxValueDepth.
Result<ValuePtr, LoadError> load_json(std::string_view text, std::string root_path = {});

// Loads the first document of YAML text (libyaml events). Short-form
// template tags become their long form: !Ref x -> {"Ref": x}, !Condition x ->
// {"Condition": x}, !GetAtt a.b -> {"Fn::GetAtt": ["a", "b"]}, any other !Name
// -> {"Fn::Name": ...}. Plain scalars resolve to null, booleans, integers and
// floats as in YAML 1.2's core schema; aliases are rejected.
// An empty text is a null document.
Result<ValuePtr, LoadError> load_yaml(std::string_view text);

// Loads text as JSON when it starts (after white space) with '{' or '[' and
// parses as JSON, else as YAML.
Result<ValuePtr, LoadError> load_document(std::string_view text);

}  // namespace stackvet::lang::guard
