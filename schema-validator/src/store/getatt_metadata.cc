/*
 * Turns JSON text about GetAtt attributes and per-type schema metadata into typed tables, by two
 * routes that share the templated record readers. The whole-text readers parse everything, return
 * a value or an error, and refuse empty tables. The two loaders instead build one process-wide
 * table each and hand it a callback that parses a single member through read_member and throws on
 * a fault. On both routes a FastCursor attempt normally comes first; when it gives up, its partial
 * result is dropped and JsonCursor starts again from the beginning of the text, so parse errors
 * are worded by JsonCursor.
 */
#include "schema-validator/src/store/getatt_metadata.h"

#include <atomic>
#include <mutex>

#include "data-source/src/embedded_data.h"
#include "fmt/format.h"
#include "template-model/src/json/fast_cursor.h"

namespace stackvet::schema_validator::store {

namespace {

using template_model::json_reader::FieldSet;
using template_model::json_reader::JsonCursor;
using template_model::json_reader::FastCursor;
using template_model::json_reader::Token;

// Both counters are raised inside the loaders' one-time initialisers, so they count table builds,
// not calls or record lookups.
std::atomic<std::size_t> g_getatt_reads{0};
std::atomic<std::size_t> g_metadata_reads{0};

// The readers below take JsonCursor or, for the GetAtt document, FastCursor.
template <class C>
std::vector<std::string> text_list(C& c) {
  // Elements are read straight into a new slot at the end, so order and duplicates are kept; []
  // gives an empty list.
  std::vector<std::string> out;
  c.begin_array();
  while (c.next_element()) c.read_string_into(out.emplace_back());
  c.end_array();
  return out;
}

// A repeated key keeps the last value. The value is read before the entry
// is looked up (the right side of an assignment comes first).
template <class C, class V, class F>
void read_map(C& c, absl::flat_hash_map<std::string, V>& out, F value) {
  c.begin_object();
  while (auto key = c.next_key()) out[std::move(*key)] = value(c);
  c.end_object();
}

// Overload for the lazily read tables, with the same last-value-wins rule: {"A": ["x"], "A":
// ["y"]} leaves A with ["y"].
template <class C, class V, class F>
void read_map(C& c, EntryTable<V>& out, F value) {
  c.begin_object();
  while (auto key = c.next_key()) {
    // The value is complete before the table is touched, so a reader that throws halfway leaves no
    // entry for this key.
    V read = value(c);
    out.insert_or_assign(std::move(*key), std::move(read));
  }
  c.end_object();
}

template <class C>
bool null_value(C& c) {
  // A value other than null is left unread, so the caller can go on to read it in its own type.
  if (c.peek() != Token::Null) return false;
  c.read_null();
  return true;
}

// The fields of a record: JsonCursor's FieldSet, or for FastCursor a plain
// table that leaves every fault (a repeated or missing field) to a reading
// with JsonCursor.
template <class C>
class Fields;

template <>
class Fields<JsonCursor> : public FieldSet {
 public:
  using FieldSet::FieldSet;
};

template <>
class Fields<FastCursor> {
 public:
  // The views are copied into a vector because the initializer list's own array ends with the
  // constructor call. The characters are not copied, so names must outlive this object; the
  // callers pass string literals.
  Fields(std::initializer_list<std::string_view> names) : names_(names) {}
  int take(std::string_view key, const FastCursor&) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] != key) continue;
      // Each name owns one bit of seen_, so a set bit means a repeat. The 32-bit mask limits a
      // record to 31 names, since require_all shifts by the name count.
      if (seen_ & (1u << i)) template_model::json_reader::cursor::unsupported();
      seen_ |= 1u << i;
      return static_cast<int>(i);
    }
    // An unknown key is not a fault at this level: the caller chooses between keeping its value
    // and skipping it.
    return -1;
  }
  void require_all(const FastCursor&) const {
    // The expected mask has one low bit per name: one name gives (1 << 1) - 1 = 1, three would
    // give 7.
    if (seen_ != (1u << names_.size()) - 1) template_model::json_reader::cursor::unsupported();
  }

 private:
  std::vector<std::string_view> names_;
  std::uint32_t seen_ = 0;
};

template <class C>
SchemaPropertyConstraints read_constraints(C& c) {
  SchemaPropertyConstraints out;
  // A name's position here is its case number in the switch below, so the two must change
  // together. require_all is not called, which makes each of these fields optional.
  Fields<C> seen({"minLength", "maxLength", "pattern", "format", "minimum", "maximum", "minItems",
                 "maxItems", "uniqueItems"});
  c.begin_object("struct SchemaPropertyConstraints");
  while (auto key = c.next_key()) {
    int f = seen.take(*key, c);
    // A null leaves a known field unset, yet take has already marked it, so a later repeat still
    // counts as one. An unknown key skips this test and keeps its null: {"pattern": null, "note":
    // null} leaves pattern unset and stores note in extra.
    if (f >= 0 && null_value(c)) continue;
    switch (f) {
      case 0: out.minLength = c.read_u64("u64"); break;
      case 1: out.maxLength = c.read_u64("u64"); break;
      case 2: out.pattern = c.read_string(); break;
      case 3: out.format = c.read_string(); break;
      // The bounds stay JsonData instead of being forced into one numeric type; the length and
      // item counts are read as unsigned integers.
      case 4: out.minimum = c.read_number(); break;
      case 5: out.maximum = c.read_number(); break;
      case 6: out.minItems = c.read_u64("u64"); break;
      case 7: out.maxItems = c.read_u64("u64"); break;
      case 8: out.uniqueItems = c.read_bool(); break;
      default: out.extra.insert_or_assign(std::move(*key), c.read_value());
    }
  }
  c.end_object();
  return out;
}

template <class C>
SchemaMetadataEntry read_entry(C& c) {
  SchemaMetadataEntry out;
  // Positions match the case numbers below, as in read_constraints. An absent field stays an empty
  // container, so absent and empty cannot be told apart afterwards. There is no null test here: a
  // null goes to the field's own reader.
  Fields<C> seen({"properties", "required", "property_types", "property_enums",
                 "property_constraints", "dependent_required", "dependent_excluded", "required_or",
                 "required_xor"});
  c.begin_object("struct SchemaMetadataEntry");
  while (auto key = c.next_key()) {
    switch (seen.take(*key, c)) {
      case 0: out.properties = text_list(c); break;
      case 1: out.required = text_list(c); break;
      case 2: read_map(c, out.property_types, [](C& c) { return c.read_string(); }); break;
      case 3:
        // Enum values may be any JSON value, so they are kept as JsonData in document order.
        read_map(c, out.property_enums, [](C& c) {
          std::vector<JsonData> values;
          c.begin_array();
          while (c.next_element()) values.push_back(c.read_value());
          c.end_array();
          return values;
        });
        break;
      case 4: read_map(c, out.property_constraints, read_constraints<C>); break;
      case 5: read_map(c, out.dependent_required, text_list<C>); break;
      case 6: read_map(c, out.dependent_excluded, text_list<C>); break;
      case 7: out.required_or = text_list(c); break;
      case 8: out.required_xor = text_list(c); break;
      // Unknown keys are kept with their values rather than dropped; a repeated one keeps its last
      // value.
      default: out.extra.insert_or_assign(std::move(*key), c.read_value());
    }
  }
  c.end_object();
  return out;
}

template <class C>
absl::flat_hash_map<std::string, std::string> text_map(C& c) {
  absl::flat_hash_map<std::string, std::string> types;
  read_map(c, types, [](C& c) { return c.read_string(); });
  return types;
}

template <class C>
void read_getatt_field(C& c, GetattData& out, int f) {
  // Callers pass only 0 or 1, which is both the position in the array form and the index into
  // kFields.
  if (f == 0) {
    read_map(c, out.getatt_attributes, text_list<C>);
  } else {
    read_map(c, out.getatt_attribute_types, text_map<C>);
  }
}

template <class C>
GetattData read_getatt(C& c) {
  GetattData out;
  // The record may also be written as an array, with position standing for the field name:
  // [attributes, types] equals the object form.
  if (c.peek() == Token::Array) {
    int n = 0;
    c.begin_array();
    while (c.next_element()) {
      // Tested before a third element is read, so the reported length is 3 however many follow.
      if (n >= 2) c.fail_invalid_length(3, "struct GetattData with 2 elements");
      read_getatt_field(c, out, n++);
    }
    // Here n is 0 or 1, the number of elements actually found.
    if (n < 2) c.fail_invalid_length(n, "struct GetattData with 2 elements");
    c.end_array();
    return out;
  }
  // The two fields, each once, in any order; other keys are skipped.
  constexpr std::string_view kFields[] = {"getatt_attributes", "getatt_attribute_types"};
  bool seen[2] = {false, false};
  c.begin_object("struct GetattData");
  while (auto key = c.next_key()) {
    int f = *key == kFields[0] ? 0 : *key == kFields[1] ? 1 : -1;
    if (f < 0) {
      c.skip_value();
      continue;
    }
    // Checked before the value is read, so a repeat stops the reading at its key instead of
    // overwriting or merging into the first table.
    if (seen[f]) c.fail_duplicate_field(*key);
    seen[f] = true;
    read_getatt_field(c, out, f);
  }
  // Runs while the object is still open, before its closing brace is consumed. With both fields
  // absent, getatt_attributes is the one named.
  for (int f = 0; f < 2; ++f) {
    if (!seen[f]) c.fail_missing_field(kFields[f]);
  }
  c.end_object();
  return out;
}

}  // namespace

std::string GetattLoadError::display() const {
  if (kind == Kind::Empty) return "Embedded getatt_attributes must not be empty";
  return fmt::format("Failed to parse embedded getatt_attributes: {}", parse.to_string());
}

std::string SchemaMetadataLoadError::display() const {
  if (kind == Kind::Empty) return "Embedded schema_metadata must not be empty";
  return fmt::format("Failed to parse embedded schema_metadata: {}", parse.to_string());
}

std::string load_error_debug(const LoadError& error) {
  // The parse member carries nothing for Empty, so the kind is tested before its fields are used.
  if (error.kind == LoadError::Kind::Empty) return "Empty";
  return fmt::format("Parse(Error(\"{}\", line: {}, column: {}))", error.parse.description,
                     error.parse.line, error.parse.column);
}

Result<GetattData, GetattLoadError> read_getatt_data(std::string_view text) {
  // A well-formed text is read in one fast pass; anything else is read again
  // by JsonCursor, which reports the fault where it sits.
  std::optional<Result<GetattData, template_model::json_reader::JsonParseError>> fast;
  // FastCursor does not check the encoding itself, so the whole text must pass this test first.
  // Failing it is no error yet: JsonCursor gets the text next.
  if (FastCursor::valid_utf8(text)) {
    try {
      FastCursor c(text);
      // A blank text is left to JsonCursor too, by keeping fast unset.
      if (c.peek() != FastCursor::Token::End) {
        GetattData data = read_getatt(c);
        // Must come before the result is stored: text left over after the value throws Unsupported
        // here, fast stays unset, and the second reading decides.
        c.finish();
        fast.emplace(std::move(data));
      }
    } catch (const FastCursor::Unsupported&) {
    }
  }
  auto r = fast ? std::move(*fast)
                : template_model::json_reader::read_document(text, [](JsonCursor& c) { return read_getatt(c); });
  // The kind starts as Empty, which is why the emptiness check below can return this object
  // unchanged.
  GetattLoadError error;
  if (!r.ok()) {
    error.kind = LoadError::Kind::Parse;
    error.parse = std::move(r).error();
    return Err{std::move(error)};
  }
  // One empty table is enough to refuse the document, even when the other has entries. Only the
  // outer tables count; a type with an empty list is accepted.
  if (r->getatt_attributes.empty() || r->getatt_attribute_types.empty()) return Err{std::move(error)};
  return std::move(r).value();
}

namespace {

template <class C>
SchemaMetadataDocument read_metadata_document(C& c) {
  SchemaMetadataDocument out;
  if (c.peek() == Token::Array) {
    int n = 0;
    c.begin_array();
    while (c.next_element()) {
      // The array form holds just the table, as [{...}]; a second element is refused before it is
      // read.
      if (n >= 1) c.fail_invalid_length(2, "struct SchemaMetadataDocument with 1 element");
      read_map(c, out.schema_metadata, read_entry<C>);
      ++n;
    }
    if (n < 1) c.fail_invalid_length(0, "struct SchemaMetadataDocument with 1 element");
    c.end_array();
    return out;
  }
  Fields<C> seen({"schema_metadata"});
  c.begin_object("struct SchemaMetadataDocument");
  while (auto key = c.next_key()) {
    // Unlike unknown keys inside an entry, those at the top level are skipped and leave no trace
    // in the result.
    if (seen.take(*key, c) < 0) {
      c.skip_value();
    } else {
      read_map(c, out.schema_metadata, read_entry<C>);
    }
  }
  // An absent schema_metadata is a fault of its own, while a present but empty {} passes here and
  // becomes the Empty error in read_metadata.
  seen.require_all(c);
  c.end_object();
  return out;
}

Result<SchemaMetadataDocument, SchemaMetadataLoadError> read_metadata(std::string_view text, bool fast_pass) {
  // A well-formed text is read in one fast pass; anything else is read again
  // by JsonCursor, which reports the fault where it sits.
  std::optional<Result<SchemaMetadataDocument, template_model::json_reader::JsonParseError>> fast;
  // With fast_pass false the text goes straight to JsonCursor; the checks after the reading are
  // the same for both settings.
  if (fast_pass && FastCursor::valid_utf8(text)) {
    try {
      FastCursor c(text);
      if (c.peek() != FastCursor::Token::End) {
        SchemaMetadataDocument document = read_metadata_document(c);
        c.finish();
        fast.emplace(std::move(document));
      }
    } catch (const FastCursor::Unsupported&) {
    }
  }
  auto r = fast ? std::move(*fast)
                : template_model::json_reader::read_document(
                      text, [](JsonCursor& c) { return read_metadata_document(c); });
  SchemaMetadataLoadError error;
  if (!r.ok()) {
    error.kind = LoadError::Kind::Parse;
    error.parse = std::move(r).error();
    return Err{std::move(error)};
  }
  if (r->schema_metadata.empty()) return Err{std::move(error)};
  return std::move(r).value();
}

}  // namespace

Result<SchemaMetadataDocument, SchemaMetadataLoadError> read_schema_metadata(std::string_view text) {
  return read_metadata(text, true);
}

namespace detail {
Result<SchemaMetadataDocument, SchemaMetadataLoadError> read_schema_metadata_with_cursor(std::string_view text) {
  return read_metadata(text, false);
}
}  // namespace detail

namespace {

// One member of a split document with a reader that takes either cursor: the
// fast pass, and JsonCursor for anything it leaves, which reports a fault
// where it sits; a fault throws EmbeddedDataError with `what` before it.
template <class V, class Read>
V read_member(std::string_view text, std::string_view what, Read read) {
  // The text must be exactly one value. It is returned only after finish() has accepted the end,
  // so trailing text falls through to the second reading.
  if (FastCursor::valid_utf8(text)) {
    try {
      FastCursor c(text);
      if (c.peek() != FastCursor::Token::End) {
        V value = read(c);
        c.finish();
        return value;
      }
    } catch (const FastCursor::Unsupported&) {
    }
  }
  // The same generic reader is instantiated for both cursors, so it must use only operations that
  // both provide.
  auto r = template_model::json_reader::read_document(text, [&](JsonCursor& c) { return read(c); });
  if (!r.ok()) throw data_source::EmbeddedDataError(fmt::format("{}: {}", what, r.error().to_string()));
  return std::move(r).value();
}

// Serves both GetAtt tables, so a fault in an attribute type record is also reported under
// getatt_attributes. The wording matches the prefix in display().
constexpr std::string_view kGetattFault = "Failed to parse embedded getatt_attributes";
constexpr std::string_view kMetadataFault = "Failed to parse embedded schema_metadata";

}  // namespace

Result<std::shared_ptr<const GetattData>, GetattLoadError> getatt_data() {
  // A function-local static is initialised once, with concurrent first callers waiting for it.
  // Should the initialiser throw, the next call runs it again and raises the counter again.
  static const auto* data = [] {
    ++g_getatt_reads;
    // Keeping the handle on the heap means no destructor runs for it at exit, so the tables stay
    // usable during static destruction.
    auto* d = new std::shared_ptr<const GetattData>;  // never freed
    GetattData tables;
    tables.getatt_attributes = EntryTable<std::vector<std::string>>(
        std::make_shared<const EntryBase<std::vector<std::string>>>(
            data_source::getatt_attribute_members(), [](std::string_view text) {
              // A member's text is the bare value for one type, such as ["Arn", "Name"], with no
              // surrounding key.
              return read_member<std::vector<std::string>>(text, kGetattFault,
                                                           [](auto& c) { return text_list(c); });
            }));
    tables.getatt_attribute_types = EntryTable<absl::flat_hash_map<std::string, std::string>>(
        std::make_shared<const EntryBase<absl::flat_hash_map<std::string, std::string>>>(
            data_source::getatt_attribute_type_members(), [](std::string_view text) {
              return read_member<absl::flat_hash_map<std::string, std::string>>(
                  text, kGetattFault, [](auto& c) { return text_map(c); });
            }));
    *d = std::make_shared<const GetattData>(std::move(tables));
    return d;
  }();
  // Copies the shared handle, not the tables. No error value is made here: a malformed record
  // surfaces as EmbeddedDataError from read_member.
  return *data;
}

Result<std::shared_ptr<const SchemaMetadataDocument>, SchemaMetadataLoadError> schema_metadata() {
  static const auto* document = [] {
    ++g_metadata_reads;
    auto* d = new std::shared_ptr<const SchemaMetadataDocument>;  // never freed
    SchemaMetadataDocument tables;
    // Each member is one type's whole entry, so a fault in one type's text does not keep other
    // types from being read.
    tables.schema_metadata = SchemaMetadataTable(std::make_shared<const EntryBase<SchemaMetadataEntry>>(
        data_source::schema_metadata_members(), [](std::string_view text) {
          return read_member<SchemaMetadataEntry>(text, kMetadataFault, [](auto& c) { return read_entry(c); });
        }));
    *d = std::make_shared<const SchemaMetadataDocument>(std::move(tables));
    return d;
  }();
  return *document;
}

namespace detail {
// Reads 0 before the first getatt_data() call and stays at 1 after a successful one, however many
// calls follow.
std::size_t getatt_reads() { return g_getatt_reads.load(); }
std::size_t schema_metadata_reads() { return g_metadata_reads.load(); }
}  // namespace detail

}  // namespace stackvet::schema_validator::store
