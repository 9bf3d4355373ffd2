// The compiled schema model: one CompiledSchema per resource type, whose
// properties, definitions and composition branches are PropSchema trees, with
// conditional sub-schemas (IfThenElse / ConditionSchema).
//
// The records come in two forms with the same fields: the catalog form
// (`CompiledSchema`, `PropSchema`, ...; compact containers) read from the
// embedded compiled-schema document, and the schema compiler's form (standard
// containers, maps ordered by key, `OrderedCompiledSchema`, ...) built from
// caller schemas.
//
//   auto schema = CompiledSchema::from_json(R"({"type_name":"AWS::S3::Bucket"})");
//   if (!schema.ok()) log(schema.error().to_string());
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "schema-validator/src/store/compact_containers.h"
#include "support/src/result.h"
#include "template-model/src/json/data.h"
#include "template-model/src/json/reader.h"

namespace stackvet::schema_validator::store {

using template_model::JsonData;

// Container flavours of the two forms. The catalog form keeps the member maps
// of a record in one sorted block, rarely stated keywords out of line,
// reference names as optional Texts, patterns and formats as optional Texts
// out of line (RareText), counts as OptCounts and name lists as Text lists
// (see compact_containers.h); the compiler's form uses the
// standard containers.
class RareText;
struct FlatMaps {
  template <class V>
  using Map = FlatMap<V>;
  using OptText = store::OptText;
  using RareText = store::RareText;
  using Count = store::OptCount;
  using TextList = store::TextList;
  template <class T>
  using RareList = SparseList<T>;
  template <class T>
  using Rare = SparseValue<T>;
};
struct OrderedMaps {
  template <class V>
  using Map = std::map<std::string, V, std::less<>>;
  using OptText = std::optional<std::string>;
  using RareText = std::optional<std::string>;
  using Count = std::optional<std::uint64_t>;
  using TextList = std::vector<std::string>;
  template <class T>
  using RareList = std::vector<T>;
  template <class T>
  using Rare = std::optional<T>;
};

// Owning pointer with value semantics: copying copies the pointee. The
// pointee lives on the heap, or in a slab of a reading (emplace_in) that its
// count of live blocks keeps alive; copies are always heap ones.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  explicit Boxed(T value) : n_(Node::create(std::move(value))) {}
  Boxed(const Boxed& o) : n_(o.n_ ? Node::create(o.n_->value) : nullptr) {}
  Boxed(Boxed&& o) noexcept : n_(std::exchange(o.n_, nullptr)) {}
  Boxed& operator=(const Boxed& o) {
    if (this != &o) *this = Boxed(o);
    return *this;
  }
  // The old pointee is freed last: `o` may live inside it.
  Boxed& operator=(Boxed&& o) noexcept {
    if (this != &o) {
      Node* old = std::exchange(n_, std::exchange(o.n_, nullptr));
      if (old) Node::destroy(old);
    }
    return *this;
  }
  ~Boxed() { reset(); }

  explicit operator bool() const { return n_ != nullptr; }
  bool has_value() const { return n_ != nullptr; }
  T& operator*() { return n_->value; }
  const T& operator*() const { return n_->value; }
  T* operator->() { return &n_->value; }
  const T* operator->() const { return &n_->value; }
  T* get() { return n_ ? &n_->value : nullptr; }
  const T* get() const { return n_ ? &n_->value : nullptr; }
  void reset() {
    if (n_) Node::destroy(std::exchange(n_, nullptr));
  }
  // A default value in place of the current one.
  T& emplace() {
    reset();
    n_ = Node::create(T());
    return n_->value;
  }
  // The same, placed in a slab of `run`.
  T& emplace_in(detail::SlabRun& run) {
    reset();
    detail::Slab* slab = nullptr;
    void* raw = run.allocate(sizeof(Node), slab);
    n_ = ::new (raw) Node{slab, T()};
    return n_->value;
  }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    return a.n_ ? (b.n_ && a.n_->value == b.n_->value) : !b.n_;
  }

 private:
  struct Node {
    detail::Slab* slab;
    T value;

    template <class U>
    static Node* create(U&& value) {
      void* raw = ::operator new(sizeof(Node));
      try {
        return ::new (raw) Node{nullptr, T(std::forward<U>(value))};
      } catch (...) {
        ::operator delete(raw);
        throw;
      }
    }
    static void destroy(Node* n) {
      detail::Slab* slab = n->slab;
      n->~Node();
      if (slab) {
        slab->release(1);
      } else {
        ::operator delete(static_cast<void*>(n));
      }
    }
  };

  Node* n_ = nullptr;
};

// An optional Text held out of line (one pointer while unset), for texts that
// few records state (patterns, formats); placed in a slab of a reading
// (emplace_in) or on the heap, copies always on the heap. It reads as OptText
// does.
class RareText {
 public:
  using value_type = Text;

  RareText() = default;
  RareText(std::nullopt_t) {}
  RareText(Text t) : b_(std::move(t)) {}
  template <class S>
    requires(!std::is_same_v<std::remove_cvref_t<S>, Text> && std::is_convertible_v<const S&, std::string_view>)
  RareText(const S& s) : b_(Text(s)) {}
  RareText(const std::optional<std::string>& o) {
    if (o) b_ = Boxed<Text>(Text(*o));
  }
  RareText& operator=(std::nullopt_t) {
    reset();
    return *this;
  }

  explicit operator bool() const { return b_.has_value(); }
  bool has_value() const { return b_.has_value(); }
  const Text& operator*() const { return *b_; }
  const Text* operator->() const { return b_.get(); }
  const Text& value() const {
    if (!b_) throw std::bad_optional_access();
    return *b_;
  }
  template <class U>
  std::string value_or(U&& fallback) const {
    return b_ ? b_->str() : std::string(std::forward<U>(fallback));
  }
  void reset() { b_.reset(); }
  Text& emplace(Text::Source s) {
    Text& t = b_.emplace();
    t.assign(s);
    return t;
  }
  // The same, placed in a slab of `run`.
  Text& emplace_in(detail::SlabRun& run, Text::Source s) {
    Text& t = b_.emplace_in(run);
    t.assign(s);
    return t;
  }
  std::optional<std::string> optional() const {
    return b_ ? std::optional<std::string>(b_->str()) : std::nullopt;
  }
  operator std::optional<std::string>() const { return optional(); }  // NOLINT: implicit
  operator OptText() const { return b_ ? OptText(*b_) : OptText(); }  // NOLINT: implicit

  friend bool operator==(const RareText& a, const RareText& b) { return a.b_ == b.b_; }
  friend bool operator==(const RareText& a, std::nullopt_t) { return !a.has_value(); }
  template <class S>
    requires(!std::is_same_v<std::remove_cvref_t<S>, RareText> && !std::is_same_v<std::remove_cvref_t<S>, std::nullopt_t> &&
             std::is_convertible_v<const S&, std::string_view>)
  friend bool operator==(const RareText& a, const S& b) {
    return a.has_value() && *a == std::string_view(b);
  }

 private:
  Boxed<Text> b_;
};

// JSON type of a value: one name ("string") or a list of names (maybe empty).
struct PropType {
  struct Single {
    Text name;
    friend bool operator==(const Single&, const Single&) = default;
  };
  struct Multiple {
    // Held out of line: a list of types is rare, and a single name sets the
    // size of the type.
    SparseList<std::string> names;
    friend bool operator==(const Multiple&, const Multiple&) = default;
  };
  std::variant<Single, Multiple> value;

  static PropType single(Text name) { return PropType{Single{std::move(name)}}; }
  static PropType multiple(std::vector<std::string> names) {
    return PropType{Multiple{std::move(names)}};
  }
  bool is_single() const { return value.index() == 0; }
  // True when the type is "object" or a list holding "object".
  bool names_object() const;
  friend bool operator==(const PropType&, const PropType&) = default;
};

// A reading failure: the JSON reader's description, line and column.
using ReadError = template_model::json_reader::JsonParseError;

template <class M>
struct BasicPropSchema;
template <class M>
struct BasicIfThenElse;

template <class M>
struct BasicConditionSchema {
  typename M::template Map<BasicPropSchema<M>> properties;
  std::vector<std::string> required;
  std::vector<std::string> absent;
  std::optional<PropType> type;
  std::vector<BasicConditionSchema> any_of;
  std::vector<BasicConditionSchema> one_of;
  // JSON key "not".
  Boxed<BasicConditionSchema> not_condition;

  static Result<BasicConditionSchema, ReadError> from_json(std::string_view text);

  bool empty() const {
    return properties.empty() && required.empty() && absent.empty() && !type &&
           any_of.empty() && one_of.empty() && !not_condition;
  }
  friend bool operator==(const BasicConditionSchema&, const BasicConditionSchema&) = default;
};

template <class M>
struct BasicPropSchema {
  // Every member initializes itself. The constructor is user-provided so
  // that value-initialization (`PropSchema{}`, map entries made by readers)
  // runs the members' initializers alone instead of first zeroing the whole
  // record.
  BasicPropSchema() {}

  // Keywords most records state are held in place; the others (M::Rare,
  // M::RareList) take one pointer each until stated.
  typename M::OptText ref_name;
  std::optional<PropType> type;
  typename M::template RareList<JsonData> enum_values;  // JSON key "enum"
  typename M::template RareList<JsonData> enum_case_insensitive;
  typename M::template RareList<JsonData> not_enum;
  typename M::template Rare<JsonData> const_value;  // JSON key "const"
  typename M::RareText pattern;
  typename M::template Rare<double> minimum;
  typename M::template Rare<double> maximum;
  typename M::template Rare<double> exclusive_minimum;
  typename M::template Rare<double> exclusive_maximum;
  typename M::template Rare<double> multiple_of;
  typename M::Count min_length;
  typename M::Count max_length;
  typename M::Count min_items;
  typename M::Count max_items;
  // The small members sit together so that they share one word.
  std::optional<bool> unique_items;
  std::optional<bool> additional_properties;
  // Runtime only: an overlay stated "required" on this node.
  bool required_stated = false;
  typename M::template Rare<std::uint64_t> min_properties;
  typename M::template Rare<std::uint64_t> max_properties;
  typename M::RareText format;
  typename M::template Map<BasicPropSchema> properties;
  typename M::TextList required;
  typename M::template Map<BasicPropSchema> pattern_properties;
  Boxed<BasicPropSchema> items;
  typename M::template RareList<BasicPropSchema> all_of;
  typename M::template RareList<BasicPropSchema> any_of;
  typename M::template RareList<BasicPropSchema> one_of;
  typename M::template RareList<BasicIfThenElse<M>> if_then_else;
  typename M::template Map<std::vector<std::string>> dependent_required;
  typename M::template Map<std::vector<std::string>> dependent_excluded;
  typename M::TextList required_or;
  typename M::TextList required_xor;

  static Result<BasicPropSchema, ReadError> from_json(std::string_view text);
  friend bool operator==(const BasicPropSchema&, const BasicPropSchema&) = default;
};

template <class M>
struct BasicIfThenElse {
  BasicConditionSchema<M> condition;
  std::optional<BasicPropSchema<M>> then_schema;
  std::optional<BasicPropSchema<M>> else_schema;
  // Runtime only: the conditional comes from a caller-supplied schema.
  bool from_overlay = false;

  static Result<BasicIfThenElse, ReadError> from_json(std::string_view text);
  friend bool operator==(const BasicIfThenElse&, const BasicIfThenElse&) = default;
};

template <class M>
struct BasicCompiledSchema {
  std::string type_name;
  typename M::template Map<BasicPropSchema<M>> properties;
  typename M::template Map<BasicPropSchema<M>> definitions;
  typename M::TextList required;
  std::optional<bool> additional_properties;
  typename M::TextList read_only_properties;
  typename M::TextList write_only_properties;
  typename M::TextList create_only_properties;
  typename M::TextList deprecated_properties;
  typename M::TextList conditional_create_only_properties;
  typename M::TextList primary_identifier;
  std::optional<std::string> replacement_strategy;
  std::optional<std::string> documentation_url;
  std::optional<std::string> source_url;
  std::vector<BasicPropSchema<M>> all_of;
  std::vector<BasicPropSchema<M>> any_of;
  std::vector<BasicPropSchema<M>> one_of;
  std::vector<BasicIfThenElse<M>> if_then_else;
  typename M::template Map<std::vector<std::string>> dependent_required;
  typename M::template Map<std::vector<std::string>> dependent_excluded;
  typename M::TextList required_or;
  typename M::TextList required_xor;
  // Runtime only: an overlay stated "required" at the top level.
  bool required_stated = false;

  static Result<BasicCompiledSchema, ReadError> from_json(std::string_view text);
  friend bool operator==(const BasicCompiledSchema&, const BasicCompiledSchema&) = default;
};

// Catalog form. The readers below (from_json) exist for this form only.
using PropSchema = BasicPropSchema<FlatMaps>;
using ConditionSchema = BasicConditionSchema<FlatMaps>;
using IfThenElse = BasicIfThenElse<FlatMaps>;
using CompiledSchema = BasicCompiledSchema<FlatMaps>;
template <>
Result<PropSchema, ReadError> PropSchema::from_json(std::string_view text);
template <>
Result<ConditionSchema, ReadError> ConditionSchema::from_json(std::string_view text);
template <>
Result<IfThenElse, ReadError> IfThenElse::from_json(std::string_view text);
template <>
Result<CompiledSchema, ReadError> CompiledSchema::from_json(std::string_view text);

// Reads the value of a "type" key: null gives no type.
Result<std::optional<PropType>, ReadError> prop_type_from_json(std::string_view text);

// Reads the whole compiled-schema document (type name -> compiled schema) in one
// streaming pass, without a generic JSON tree; a repeated member replaces the
// earlier schema.
using CompiledSchemaMap = absl::flat_hash_map<std::string, CompiledSchema>;
Result<CompiledSchemaMap, ReadError> read_compiled_schemas(std::string_view text);
// The same for a text that stays alive and unchanged for the rest of the
// process (an expanded embedded document): member names and other texts of
// the records may point into it instead of being copied, in the records read
// and in every copy of them.
Result<CompiledSchemaMap, ReadError> read_lasting_compiled_schemas(std::string_view text);
// One schema of such a document: `value` is the schema's value, a part of
// `document`.
Result<CompiledSchema, ReadError> read_lasting_compiled_schema(std::string_view document, std::string_view value);

namespace detail {
// read_compiled_schemas without its fast pass: JsonCursor reads the whole text
// (for tests that hold the two passes to the same results).
Result<CompiledSchemaMap, ReadError> read_compiled_schemas_with_cursor(std::string_view text);
// read_compiled_schemas' fast pass alone: nothing when it leaves the text to
// JsonCursor (for tests that check which texts it reads itself).
std::optional<CompiledSchemaMap> read_compiled_schemas_fast_pass(std::string_view text);
}  // namespace detail

// The schema compiler's form (maps ordered by key).
using OrderedPropSchema = BasicPropSchema<OrderedMaps>;
using OrderedConditionSchema = BasicConditionSchema<OrderedMaps>;
using OrderedIfThenElse = BasicIfThenElse<OrderedMaps>;
using OrderedCompiledSchema = BasicCompiledSchema<OrderedMaps>;

}  // namespace stackvet::schema_validator::store
