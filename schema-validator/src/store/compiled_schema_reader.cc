// Streaming readers of the compiled schema model.
//
// The compiled-schema document is read once per schema store, so the records
// are read straight from the text with the JSON reader's pull cursor: no
// intermediate JSON tree is built, only the values of "enum",
// "enum_case_insensitive", "not_enum" and "const" become JsonData. Records are
// filled in place because they are large and moving them costs.
#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <iterator>
#include <stdexcept>

#include "absl/container/flat_hash_map.h"
#include "fmt/format.h"
#include "schema-validator/src/store/compiled_schema.h"
#include "schema-validator/src/store/lean_json_cursor.h"
#include "template-model/src/json/fast_cursor.h"

namespace stackvet::schema_validator::store {

namespace {

using template_model::json_reader::JsonCursor;
using template_model::json_reader::FastCursor;
using template_model::json_reader::Token;

// The field names of one record in declaration order, found through a
// perfect hash: each name's first and last word (bytes 0-7 and the last
// eight, or 0-3 and the last four for names under eight bytes) and length,
// multiplied by a factor chosen when the table is built so that no two names
// share a slot. A lookup hashes the name once and compares it with the one
// name its slot holds.
struct KeyTable {
  static constexpr int kBits = 7;
  static constexpr std::size_t kSlots = std::size_t{1} << kBits;
  std::string_view record;
  std::vector<std::string_view> keys;
  // A slot holds its name's words as slot() computes them (for names of up
  // to 16 bytes, the whole name) and length, so that a lookup compares them
  // with the ones it hashed; names of other lengths compare the middle too.
  struct Slot {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::size_t size = 0;
    int index = -1;
  };
  Slot slots[kSlots];
  std::uint64_t factor = 0;
  std::string array_name;
  KeyTable(std::string_view name, std::vector<std::string_view> k) : record(name), keys(std::move(k)) {
    // Odd factors from a fixed sequence until one spreads the names over
    // distinct slots (for a few dozen names in 128 slots, one in a few
    // dozen does).
    std::uint64_t candidate = 0x9E3779B97F4A7C15ULL;
    for (int attempt = 0; attempt < 1 << 16; ++attempt) {
      factor = candidate | 1;
      if (place()) break;
      factor = 0;
      candidate = candidate * 6364136223846793005ULL + 1442695040888963407ULL;
    }
    if (factor == 0) throw std::logic_error("no perfect hash for the field names");
    array_name = fmt::format("{} with {} elements", record, keys.size());
  }
  // Fills the slots with the current factor; false on a collision.
  bool place() {
    std::fill(std::begin(slots), std::end(slots), Slot{});
    for (std::size_t i = 0; i < keys.size(); ++i) {
      Words w = words(keys[i]);
      Slot& s = slots[slot(w, keys[i].size())];
      if (s.index >= 0) return false;
      s = Slot{w.head, w.tail, keys[i].size(), static_cast<int>(i)};
    }
    return true;
  }
  struct Words {
    std::uint64_t head;
    std::uint64_t tail;
  };
  [[gnu::always_inline]] static Words words(std::string_view key) {
    std::size_t n = key.size();
    const char* p = key.data();
    std::uint64_t head;
    std::uint64_t tail;
    if (n >= 8) {
      head = word<std::uint64_t>(p);
      tail = word<std::uint64_t>(p + n - 8);
    } else if (n >= 4) {
      head = word<std::uint32_t>(p);
      tail = word<std::uint32_t>(p + n - 4);
    } else {
      head = 0;
      for (std::size_t i = 0; i < n; ++i) head = head << 8 | static_cast<unsigned char>(p[i]);
      tail = 0;
    }
    return {head, tail};
  }
  [[gnu::always_inline]] std::size_t slot(Words w, std::size_t n) const {
    std::uint64_t mixed = w.head ^ std::rotl(w.tail, 29) ^ n;
    return static_cast<std::size_t>((mixed * factor) >> (64 - kBits));
  }
  // Field names are short: compared eight bytes at a time, in line, the last
  // word overlapping the one before it; names under eight bytes as two
  // overlapping four-byte words (or bytes).
  [[gnu::always_inline]] static bool same(std::string_view a, std::string_view b) {
    std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (n >= 8) {
      for (std::size_t i = 0; i + 8 < n; i += 8) {
        if (word<std::uint64_t>(x + i) != word<std::uint64_t>(y + i)) return false;
      }
      return word<std::uint64_t>(x + n - 8) == word<std::uint64_t>(y + n - 8);
    }
    if (n >= 4) {
      return word<std::uint32_t>(x) == word<std::uint32_t>(y) &&
             word<std::uint32_t>(x + n - 4) == word<std::uint32_t>(y + n - 4);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (x[i] != y[i]) return false;
    }
    return true;
  }
  template <class W>
  static W word(const char* p) {
    W w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  // Position of the field, or -1 for a name that is no field.
  [[gnu::always_inline]] int find(std::string_view key) const {
    std::size_t n = key.size();
    Words w = words(key);
    const Slot& s = slots[slot(w, n)];
    if (s.size != n || s.head != w.head || s.tail != w.tail) return -1;
    if (n > 16 && !same(keys[static_cast<std::size_t>(s.index)], key)) return -1;
    return s.index;
  }
};

const KeyTable& prop_keys() {
  static const KeyTable t("struct PropSchema",
                          {"ref_name", "type", "enum", "enum_case_insensitive", "not_enum", "const",
                           "pattern", "minimum", "maximum", "exclusive_minimum", "exclusive_maximum",
                           "multiple_of", "min_length", "max_length", "min_items", "max_items",
                           "unique_items", "min_properties", "max_properties", "format", "properties",
                           "required", "additional_properties", "pattern_properties", "items",
                           "all_of", "any_of", "one_of", "if_then_else", "dependent_required",
                           "dependent_excluded", "required_or", "required_xor"});
  return t;
}
const KeyTable& condition_keys() {
  static const KeyTable t("struct ConditionSchema",
                          {"properties", "required", "absent", "type", "any_of", "one_of", "not"});
  return t;
}
const KeyTable& ite_keys() {
  static const KeyTable t("struct IfThenElse", {"condition", "then_schema", "else_schema"});
  return t;
}
const KeyTable& schema_keys() {
  static const KeyTable t("struct CompiledSchema",
                          {"type_name", "properties", "definitions", "required",
                           "additional_properties", "read_only_properties", "write_only_properties",
                           "create_only_properties", "deprecated_properties",
                           "conditional_create_only_properties", "primary_identifier",
                           "replacement_strategy", "documentation_url", "source_url", "all_of",
                           "any_of", "one_of", "if_then_else", "dependent_required",
                           "dependent_excluded", "required_or", "required_xor"});
  return t;
}

// Reads the records from either cursor: JsonCursor, or LeanCursor for the
// first attempt at the whole compiled-schema document.
template <class C>
class Reader {
 public:
  // `text` is the text the cursor reads: views into it stay valid for the
  // whole reading (others are copied, see stable()). With `borrow`, the text
  // outlives the records read and their copies, so their texts may point
  // into it (see key_text()).
  explicit Reader(C& c, std::string_view text = {}, bool borrow = false) : c_(c), text_(text), borrow_(borrow) {}

  // ---------------------------------------------------------------- fields

  [[gnu::always_inline]] bool null() {
    if constexpr (requires { c_.read_null_if(); }) {
      return c_.read_null_if();
    } else {
      if (c_.peek() != Token::Null) return false;
      c_.read_null();
      return true;
    }
  }
  std::string text() { return c_.read_string(); }
  std::optional<std::string> opt_text() {
    if (null()) return std::nullopt;
    return c_.read_string();
  }
  // Whether the next value is of kind `t`, which `first` starts (a string,
  // object or array).
  [[gnu::always_inline]] bool next_is(Token t, char first) {
    if constexpr (requires { c_.next_is(first); }) {
      return c_.next_is(first);
    } else {
      return c_.peek() == t;
    }
  }
  // Reads a text or null straight into an optional text (std::optional or
  // SparseValue).
  [[gnu::noinline]] void opt_text_into(OptText& out) {
    if (null()) {
      out.reset();
    } else if constexpr (requires { c_.read_escaped_string_view(); }) {
      // Patterns are the texts with escapes.
      out.emplace(key_text(c_.read_escaped_string_view()));
    } else {
      out.emplace(key_text(c_.read_string_view()));
    }
  }
  // The same for a text held out of line, placed in the reading's slabs.
  [[gnu::noinline]] void opt_text_into(RareText& out) {
    if (null()) {
      out.reset();
    } else if constexpr (requires { c_.read_escaped_string_view(); }) {
      out.emplace_in(lists_, key_text(c_.read_escaped_string_view()));
    } else {
      out.emplace_in(lists_, key_text(c_.read_string_view()));
    }
  }
  std::optional<bool> opt_bool() {
    if (null()) return std::nullopt;
    return c_.read_bool();
  }
  std::optional<double> opt_float() {
    if (null()) return std::nullopt;
    return c_.read_number("f64").number_as_double();
  }
  [[gnu::always_inline]] std::optional<std::uint64_t> opt_count() {
    if (null()) return std::nullopt;
    return c_.read_u64("u64");
  }
  std::optional<JsonData> opt_value() {
    if (null()) return std::nullopt;
    return c_.read_value();
  }
  // Lists are read into a reused buffer (texts as views), then built into one
  // exactly sized vector (lists hold no lists, so one buffer of each kind
  // serves).
  std::vector<std::string> text_list() {
    c_.begin_array();
    texts_.clear();
    while (c_.next_element()) texts_.push_back(stable(c_.read_string_view()));
    c_.end_array();
    std::vector<std::string> out;
    out.reserve(texts_.size());
    for (std::string_view t : texts_) out.emplace_back(t);
    return out;
  }
  // The same as one block of Texts (borrowed where key_text() borrows). The
  // names are gathered as sources, each Text is built where it stays.
  void text_list_into(TextList& out) {
    c_.begin_array();
    list_texts_.clear();
    while (c_.next_element()) list_texts_.push_back(stable_text(c_.read_string_view()));
    c_.end_array();
    out = TextList::from_range(list_texts_.data(), list_texts_.data() + list_texts_.size(), &lists_);
  }
  // A view that stays valid until the reading ends: one into the text as it
  // is, any other (a decoded string in the cursor's scratch buffer) copied.
  std::string_view stable(std::string_view v) {
    if (in_text(v)) return v;
    return copies_.emplace_back(v);
  }
  // key_text() of a view that stays valid until the reading ends.
  Text::Source stable_text(std::string_view v) {
    Text::Source s = key_text(v);
    if (!s.borrow && !in_text(v)) s.view = copies_.emplace_back(v);
    return s;
  }
  // The value read next, built where it is placed (the vector's construction
  // of an element calls the conversion, so no value is built elsewhere and
  // moved in).
  struct NextValue {
    C& c;
    operator JsonData() const { return c.read_value(); }  // NOLINT: implicit by design
  };
  std::vector<JsonData> value_list() {
    c_.begin_array();
    values_.clear();
    while (c_.next_element()) values_.emplace_back(NextValue{c_});
    c_.end_array();
    return std::vector<JsonData>(std::make_move_iterator(values_.begin()), std::make_move_iterator(values_.end()));
  }
  void list_map(FlatMaps::Map<std::vector<std::string>>& out) {
    out.clear();
    c_.begin_object();
    while (auto key = c_.next_key_view()) {
      auto& e = out.append(key_text(*key));
      e.second = text_list();
    }
    c_.end_object();
    out.end_appending();
  }
  // The value of a "type" key: a text, or a list of texts; null gives none.
  [[gnu::always_inline]] void prop_type_into(std::optional<PropType>& out) {
    if (next_is(Token::String, '"')) {
      // The common case, read in place: a default type is a single name.
      single_type_into(out, c_.read_string_view());
      return;
    }
    out = opt_prop_type();
  }
  [[gnu::always_inline]] void single_type_into(std::optional<PropType>& out, std::string_view name) {
    if (!out || !out->is_single()) out.emplace();
    std::get<PropType::Single>(out->value).name.assign(key_text(name));
  }
  [[gnu::noinline]] std::optional<PropType> opt_prop_type() {
    Token t = c_.peek();
    if (t == Token::Null) {
      c_.read_null();
      return std::nullopt;
    }
    if (t == Token::String) return PropType::single(c_.read_string());
    if (t == Token::Array) {
      std::vector<std::string> names;
      bool all_text = true;
      c_.begin_array();
      while (c_.next_element()) {
        if (all_text && c_.peek() == Token::String) {
          names.push_back(c_.read_string());
        } else {
          all_text = false;
          c_.skip_value();
        }
      }
      c_.end_array();
      if (all_text) return PropType::multiple(std::move(names));
    } else {
      c_.skip_value();
    }
    c_.fail("data did not match any variant of untagged enum PropType");
  }

  // ---------------------------------------------------------------- records

  // Reads a record given as an object (by key) or an array (by position);
  // `field(i)` reads the value of field i. Unknown keys are skipped; a key
  // met twice fails. With `opened`, the object is open already and the
  // fields in `seen` are read.
  template <class F>
  void record(const KeyTable& table, std::size_t min_positions, F field, std::uint64_t seen = 0, bool opened = false) {
    if (opened || next_is(Token::Object, '{')) {
      if (!opened) c_.begin_object();
      while (auto key = c_.next_key_view()) {
        int index = table.find(*key);
        if (index < 0) {
          c_.skip_value();
          continue;
        }
        std::uint64_t bit = std::uint64_t{1} << index;
        if (seen & bit) c_.fail_duplicate_field(table.keys[index]);
        seen |= bit;
        field(index);
      }
      c_.end_object();
      return;
    }
    if (next_is(Token::Array, '[')) {
      std::size_t n = 0;
      c_.begin_array();
      while (c_.next_element()) {
        if (n >= table.keys.size()) c_.fail_invalid_length(n + 1, table.array_name);
        field(static_cast<int>(n++));
      }
      if (n < min_positions) c_.fail_invalid_length(n, table.array_name);
      c_.end_array();
      return;
    }
    c_.fail_invalid_type(table.record);
  }

  void prop_schema(PropSchema& p);
  void condition_schema(ConditionSchema& c);
  void if_then_else(IfThenElse& ite);
  void compiled_schema(CompiledSchema& s);

  // The members are read straight into the map's block, each schema filled
  // where it stays (see MapSlabs; keys in the embedded document are already
  // in order, so the block needs no sorting).
  //
  // The order of the keys is checked as they are read, against the one read
  // before while both are at hand. A key decoded into the cursor's buffer
  // (which the next decoding overwrites) leaves the check to the map, so
  // `last` is only ever a key in the text.
  void prop_map(FlatMaps::Map<PropSchema>& out) {
    std::size_t depth = map_depth_++;
    slabs_.begin(depth);
    c_.begin_object();
    std::string_view last;
    bool in_order = true;
    bool first = true;
    while (auto key = c_.next_key_view()) {
      if (in_order) in_order = in_text(*key) && (first || detail::text_less(last, *key));
      first = false;
      last = *key;
      prop_schema(slabs_.append(depth, key_text(*key)).second);
    }
    c_.end_object();
    out = slabs_.end(depth, in_order);
    --map_depth_;
  }
  // How to build a member name or text as a Text: borrowed when the reading
  // borrows and the view lies in the text as it is, otherwise copied.
  Text::Source key_text(std::string_view v) {
    if constexpr (requires { c_.decoded(v); }) {
      return Text::Source{v, borrow_ && !c_.decoded(v)};
    } else {
      return Text::Source{v, borrow_ && in_text(v)};
    }
  }
  bool in_text(std::string_view v) const {
    auto at = reinterpret_cast<std::uintptr_t>(v.data());
    auto begin = reinterpret_cast<std::uintptr_t>(text_.data());
    return at >= begin && at + v.size() <= begin + text_.size();
  }
  std::vector<PropSchema> prop_list() {
    std::vector<PropSchema> out;
    c_.begin_array();
    while (c_.next_element()) prop_schema(out.emplace_back());
    c_.end_array();
    return out;
  }
  std::vector<IfThenElse> ite_list() {
    std::vector<IfThenElse> out;
    c_.begin_array();
    while (c_.next_element()) if_then_else(out.emplace_back());
    c_.end_array();
    return out;
  }
  std::vector<ConditionSchema> condition_list() {
    std::vector<ConditionSchema> out;
    c_.begin_array();
    while (c_.next_element()) condition_schema(out.emplace_back());
    c_.end_array();
    return out;
  }

 private:
  C& c_;
  std::string_view text_;
  bool borrow_;
  const KeyTable& prop_keys_ = prop_keys();
  std::vector<std::string_view> texts_;
  std::vector<Text::Source> list_texts_;
  // Decoded strings that are not in the text, kept until the reading ends.
  std::deque<std::string> copies_;
  std::vector<JsonData> values_;
  // Blocks of the member maps being read, one open map per nesting level,
  // and of the name lists and item schemas.
  MapSlabs<PropSchema> slabs_;
  detail::SlabRun lists_;
  std::size_t map_depth_ = 0;
};

// The whole-document pass reads the commonest records at once (a check that
// the requirement below keeps matching the cursor).
static_assert(requires(detail::LeanCursor& c) { c.read_first_text_member("{\"type\":\""); });

template <class C>
void Reader<C>::prop_schema(PropSchema& p) {
  std::uint64_t seen = 0;
  bool opened = false;
  if constexpr (requires { c_.read_first_text_member("{\"type\":\""); }) {
    // Most records state a type name first, many nothing else, and most
    // others only a reference name: that first member is read at once (as
    // the loop below would read it), and the loop reads the rest.
    if (auto first = c_.read_first_text_member("{\"type\":\"")) {
      single_type_into(p.type, first->value);
      if (first->closed) return;
      seen = std::uint64_t{1} << 1;  // "type", field 1
      opened = true;
    } else if (auto first = c_.read_first_text_member("{\"ref_name\":\"")) {
      p.ref_name.emplace(key_text(first->value));
      if (first->closed) return;
      seen = std::uint64_t{1} << 0;  // "ref_name", field 0
      opened = true;
    }
  }
  // The fields are read in line in the loop: one call per record rather than
  // per field.
  record(prop_keys_, 0, [&](int f) __attribute__((always_inline)) {
    switch (f) {
      case 0: opt_text_into(p.ref_name); break;
      case 1: prop_type_into(p.type); break;
      case 2: p.enum_values = value_list(); break;
      case 3: p.enum_case_insensitive = value_list(); break;
      case 4: p.not_enum = value_list(); break;
      case 5: p.const_value = opt_value(); break;
      case 6: opt_text_into(p.pattern); break;
      case 7: p.minimum = opt_float(); break;
      case 8: p.maximum = opt_float(); break;
      case 9: p.exclusive_minimum = opt_float(); break;
      case 10: p.exclusive_maximum = opt_float(); break;
      case 11: p.multiple_of = opt_float(); break;
      case 12: p.min_length = opt_count(); break;
      case 13: p.max_length = opt_count(); break;
      case 14: p.min_items = opt_count(); break;
      case 15: p.max_items = opt_count(); break;
      case 16: p.unique_items = opt_bool(); break;
      case 17: p.min_properties = opt_count(); break;
      case 18: p.max_properties = opt_count(); break;
      case 19: opt_text_into(p.format); break;
      case 20: prop_map(p.properties); break;
      case 21: text_list_into(p.required); break;
      case 22: p.additional_properties = opt_bool(); break;
      case 23: prop_map(p.pattern_properties); break;
      case 24:
        if (null()) {
          p.items.reset();
        } else {
          prop_schema(p.items.emplace_in(lists_));
        }
        break;
      case 25: p.all_of = prop_list(); break;
      case 26: p.any_of = prop_list(); break;
      case 27: p.one_of = prop_list(); break;
      case 28: p.if_then_else = ite_list(); break;
      case 29: list_map(p.dependent_required); break;
      case 30: list_map(p.dependent_excluded); break;
      case 31: text_list_into(p.required_or); break;
      case 32: text_list_into(p.required_xor); break;
    }
  }, seen, opened);
}

template <class C>
void Reader<C>::condition_schema(ConditionSchema& c) {
  record(condition_keys(), 0, [&](int f) {
    switch (f) {
      case 0: prop_map(c.properties); break;
      case 1: c.required = text_list(); break;
      case 2: c.absent = text_list(); break;
      case 3: prop_type_into(c.type); break;
      case 4: c.any_of = condition_list(); break;
      case 5: c.one_of = condition_list(); break;
      case 6:
        if (null()) {
          c.not_condition.reset();
        } else {
          c.not_condition = Boxed<ConditionSchema>(ConditionSchema{});
          condition_schema(*c.not_condition);
        }
        break;
    }
  });
}

template <class C>
void Reader<C>::if_then_else(IfThenElse& ite) {
  bool has_condition = false;
  record(ite_keys(), 1, [&](int f) {
    switch (f) {
      case 0:
        condition_schema(ite.condition);
        has_condition = true;
        break;
      case 1:
        if (null()) {
          ite.then_schema.reset();
        } else {
          prop_schema(ite.then_schema.emplace());
        }
        break;
      case 2:
        if (null()) {
          ite.else_schema.reset();
        } else {
          prop_schema(ite.else_schema.emplace());
        }
        break;
    }
  });
  if (!has_condition) c_.fail_missing_field("condition");
  ite.from_overlay = false;
}

template <class C>
void Reader<C>::compiled_schema(CompiledSchema& s) {
  record(schema_keys(), 0, [&](int f) {
    switch (f) {
      case 0: s.type_name = text(); break;
      case 1: prop_map(s.properties); break;
      case 2: prop_map(s.definitions); break;
      case 3: text_list_into(s.required); break;
      case 4: s.additional_properties = opt_bool(); break;
      case 5: text_list_into(s.read_only_properties); break;
      case 6: text_list_into(s.write_only_properties); break;
      case 7: text_list_into(s.create_only_properties); break;
      case 8: text_list_into(s.deprecated_properties); break;
      case 9: text_list_into(s.conditional_create_only_properties); break;
      case 10: text_list_into(s.primary_identifier); break;
      case 11: s.replacement_strategy = opt_text(); break;
      case 12: s.documentation_url = opt_text(); break;
      case 13: s.source_url = opt_text(); break;
      case 14: s.all_of = prop_list(); break;
      case 15: s.any_of = prop_list(); break;
      case 16: s.one_of = prop_list(); break;
      case 17: s.if_then_else = ite_list(); break;
      case 18: list_map(s.dependent_required); break;
      case 19: list_map(s.dependent_excluded); break;
      case 20: text_list_into(s.required_or); break;
      case 21: text_list_into(s.required_xor); break;
    }
  });
}

// Reads one whole document; only whitespace may follow the value.
template <class T, class F>
Result<T, ReadError> read(std::string_view text, F fill) {
  return template_model::json_reader::read_document(text, [&](JsonCursor& c) {
    T value{};
    Reader<JsonCursor> r(c, text);
    fill(r, value);
    return value;
  });
}

}  // namespace

bool PropType::names_object() const {
  if (const auto* s = std::get_if<Single>(&value)) return s->name == "object";
  for (const auto& n : std::get<Multiple>(value).names) {
    if (n == "object") return true;
  }
  return false;
}

template <>
Result<PropSchema, ReadError> PropSchema::from_json(std::string_view text) {
  return read<PropSchema>(text, [](Reader<JsonCursor>& r, PropSchema& p) { r.prop_schema(p); });
}

template <>
Result<ConditionSchema, ReadError> ConditionSchema::from_json(std::string_view text) {
  return read<ConditionSchema>(text, [](Reader<JsonCursor>& r, ConditionSchema& c) { r.condition_schema(c); });
}

template <>
Result<IfThenElse, ReadError> IfThenElse::from_json(std::string_view text) {
  return read<IfThenElse>(text, [](Reader<JsonCursor>& r, IfThenElse& i) { r.if_then_else(i); });
}

template <>
Result<CompiledSchema, ReadError> CompiledSchema::from_json(std::string_view text) {
  return read<CompiledSchema>(text, [](Reader<JsonCursor>& r, CompiledSchema& s) { r.compiled_schema(s); });
}

Result<std::optional<PropType>, ReadError> prop_type_from_json(std::string_view text) {
  return template_model::json_reader::read_document(text, [](JsonCursor& c) {
    Reader<JsonCursor> r(c);
    return r.opt_prop_type();
  });
}

namespace {

// The member names and schemas of the whole document; a repeated member
// replaces the earlier schema. Each schema is read where it stays in the map
// (the map does not change while one is read). The map is sized from the
// text at the outset, at about 2 KB of text per schema (the catalog's
// schemas average more), so that it rarely grows; the estimate is capped, as
// any text may be read.
template <class C>
CompiledSchemaMap read_schema_map(C& c, std::string_view text, bool borrow) {
  CompiledSchemaMap out;
  out.reserve(std::min<std::size_t>(text.size() / 2048, 4096));
  Reader<C> r(c, text, borrow);
  c.begin_object();
  while (auto key = c.next_key_view()) {
    auto [it, inserted] = out.try_emplace(absl::string_view(key->data(), key->size()));
    if (!inserted) it->second = CompiledSchema{};
    r.compiled_schema(it->second);
  }
  c.end_object();
  return out;
}

// The fast pass over a whole document: the schemas, or nothing when it
// leaves the text to JsonCursor (which it does with invalid UTF-8 too).
std::optional<CompiledSchemaMap> read_schemas_fast(std::string_view text, bool borrow) {
  try {
    detail::LeanCursor c(text);
    if (c.peek() != Token::End) {
      std::optional<CompiledSchemaMap> out(read_schema_map(c, text, borrow));
      c.finish();
      return out;
    }
  } catch (const FastCursor::Unsupported&) {
  }
  return std::nullopt;
}

Result<CompiledSchemaMap, ReadError> read_schemas(std::string_view text, bool borrow) {
  // A well-formed document is read in one fast pass; anything else is read
  // again by JsonCursor, which reports the fault where it sits.
  if (auto out = read_schemas_fast(text, borrow)) return std::move(*out);
  // One UTF-8 check of the whole text lets the cursor skip it per string.
  template_model::json_reader::ParseOptions options;
  options.text_is_valid_utf8 = FastCursor::valid_utf8(text);
  return template_model::json_reader::read_document(
      text, [text, borrow](JsonCursor& c) { return read_schema_map(c, text, borrow); }, options);
}

}  // namespace

Result<CompiledSchemaMap, ReadError> read_compiled_schemas(std::string_view text) {
  return read_schemas(text, false);
}

Result<CompiledSchemaMap, ReadError> read_lasting_compiled_schemas(std::string_view text) {
  return read_schemas(text, true);
}

Result<CompiledSchema, ReadError> read_lasting_compiled_schema(std::string_view document, std::string_view value) {
  // As for the whole document: the fast pass, and JsonCursor for anything
  // the fast pass leaves.
  try {
    detail::LeanCursor c(value);
    if (c.peek() != Token::End) {
      CompiledSchema schema{};
      Reader<detail::LeanCursor> r(c, document, true);
      r.compiled_schema(schema);
      c.finish();
      return schema;
    }
  } catch (const FastCursor::Unsupported&) {
  }
  return template_model::json_reader::read_document(value, [document](JsonCursor& c) {
    CompiledSchema schema{};
    Reader<JsonCursor> r(c, document, true);
    r.compiled_schema(schema);
    return schema;
  });
}

namespace detail {
Result<CompiledSchemaMap, ReadError> read_compiled_schemas_with_cursor(std::string_view text) {
  return template_model::json_reader::read_document(text,
                                                    [text](JsonCursor& c) { return read_schema_map(c, text, false); });
}
std::optional<CompiledSchemaMap> read_compiled_schemas_fast_pass(std::string_view text) {
  return read_schemas_fast(text, false);
}
}  // namespace detail

}  // namespace stackvet::schema_validator::store
