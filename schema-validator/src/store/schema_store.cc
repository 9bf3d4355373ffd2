#include "schema-validator/src/store/schema_store.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "absl/container/node_hash_map.h"
#include "absl/functional/function_ref.h"
#include "data-source/src/embedded_data.h"
#include "fmt/format.h"
#include "template-model/src/json/cursor_common.h"
#include "template-model/src/json/fast_cursor.h"
#include "template-model/src/values/aws.h"
#include "unicode/locid.h"
#include "unicode/unistr.h"

namespace stackvet::schema_validator::store {

namespace {

using data_source::EmbeddedDataError;
using template_model::JsonObject;
namespace json_reader = template_model::json_reader;
using template_model::json_reader::FastCursor;

[[noreturn]] void fault(std::string text) { throw EmbeddedDataError(std::move(text)); }

JsonData parse_or_fault(std::string_view text, std::string_view message) {
  auto r = json_reader::parse_json(text);
  if (!r.ok()) fault(fmt::format("{}: {}", message, r.error().to_string()));
  return std::move(r).value();
}

// Heterogeneous lookups take abseil's own string view.
absl::string_view key(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// Unicode lower-case mapping (root locale).
std::string lower_case(std::string_view s) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::vector<std::string> read_runtime_list(const JsonObject& runtimes, std::string_view name) {
  const JsonData* v = runtimes.find(name);
  if (!v || !v->is_array()) fault(fmt::format("Embedded lambda_runtimes must contain a '{}' array", name));
  std::vector<std::string> out;
  for (const auto& e : v->as_array()) {
    if (!e.is_string()) fault(fmt::format("Embedded lambda_runtimes '{}' entries must be strings", name));
    out.push_back(e.as_string());
  }
  return out;
}

}  // namespace

StoreDocuments StoreDocuments::embedded() {
  StoreDocuments d;
  d.compiled_schemas = data_source::compiled_schemas();
  d.ref_types = data_source::ref_types();
  d.resource_lifecycle = data_source::resource_lifecycle();
  d.lambda_runtimes = data_source::lambda_runtimes();
  d.extensions = data_source::extensions();
  d.region_enums = data_source::region_enums();
  d.region_resource_types = data_source::region_resource_types();
  d.lasting = true;  // expanded once per process and never freed
  return d;
}

CompiledSchemaMap load_compiled_schemas(std::string_view text, bool lasting) {
  auto r = lasting ? read_lasting_compiled_schemas(text) : read_compiled_schemas(text);
  if (!r.ok()) fault(fmt::format("Embedded compiled schemas must be valid JSON: {}", r.error().to_string()));
  if (r->empty()) fault("Embedded compiled schemas must not be empty");
  return std::move(r).value();
}

void load_ref_types(std::string_view text, StoreTables& out) {
  JsonData doc = parse_or_fault(text, "Embedded ref_types must be valid JSON");
  const JsonData* returns = doc.get("ref_returns");
  if (!returns || !returns->is_object()) fault("Embedded ref_types must contain ref_returns");
  NameMap<std::string> ref_returns;
  for (const auto& m : returns->as_object()) {
    if (!m.value.is_string()) fault("Embedded ref_types must contain ref_returns");
    ref_returns.insert_or_assign(m.key, m.value.as_string());
  }
  const JsonData* formats = doc.get("format_compatible_types");
  if (!formats || !formats->is_object()) fault("Embedded ref_types must contain format_compatible_types");
  NameMap<std::vector<std::string>> compatible;
  for (const auto& m : formats->as_object()) {
    if (!m.value.is_array()) fault("Embedded ref_types must contain format_compatible_types");
    std::vector<std::string> types;
    for (const auto& e : m.value.as_array()) {
      if (!e.is_string()) fault("Embedded ref_types must contain format_compatible_types");
      types.push_back(e.as_string());
    }
    compatible.insert_or_assign(m.key, std::move(types));
  }
  auto getatt = getatt_data();
  if (!getatt.ok()) {
    fault(fmt::format("Embedded getatt_attributes must be valid and populated: {}",
                      load_error_debug(getatt.error())));
  }
  if (ref_returns.empty()) fault("Embedded ref_returns must not be empty");
  if (compatible.empty()) fault("Embedded format_compatible_types must not be empty");
  out.ref_returns = std::move(ref_returns);
  out.format_compatible_types = std::move(compatible);
  out.getatt = std::move(getatt).value();
}

NameMap<ResourceLifecycle> load_resource_lifecycle(std::string_view text) {
  JsonData doc = parse_or_fault(text, "Embedded resource_lifecycle must be valid JSON");
  const JsonData* table = doc.get("resource_lifecycle");
  if (!table || !table->is_object()) {
    fault("Embedded resource_lifecycle must contain a resource_lifecycle object");
  }
  if (table->as_object().empty()) fault("Embedded resource_lifecycle must not be empty");
  NameMap<ResourceLifecycle> out;
  for (const auto& m : table->as_object()) {
    const JsonData* status = m.value.get("status");
    if (!status || !status->is_string()) fault("Embedded resource lifecycle entries must contain a status");
    if (status->as_string().empty()) fault("Embedded resource lifecycle status must not be empty");
    ResourceLifecycle entry{status->as_string(), std::nullopt};
    if (const JsonData* date = m.value.get("date"); date && date->is_string()) entry.date = date->as_string();
    out.insert_or_assign(m.key, std::move(entry));
  }
  return out;
}

void load_lambda_runtimes(std::string_view text, StoreTables& out) {
  JsonData doc = parse_or_fault(text, "Embedded lambda_runtimes must be valid JSON");
  const JsonData* runtimes = doc.get("lambda_runtimes");
  if (!runtimes || !runtimes->is_object()) {
    fault("Embedded lambda_runtimes must contain a lambda_runtimes object");
  }
  const JsonObject& obj = runtimes->as_object();
  auto current = read_runtime_list(obj, "current");
  auto deprecated = read_runtime_list(obj, "deprecated");
  auto create_blocked = read_runtime_list(obj, "create_blocked");
  auto eol = read_runtime_list(obj, "eol");
  if (current.empty() && deprecated.empty() && create_blocked.empty() && eol.empty()) {
    fault("Embedded lambda_runtimes lists must not all be empty");
  }
  const JsonData* lifecycle = obj.find("lifecycle");
  if (!lifecycle || !lifecycle->is_object()) fault("Embedded lambda_runtimes must contain a lifecycle object");
  if (lifecycle->as_object().empty()) fault("Embedded lambda runtime lifecycle must not be empty");
  NameMap<RuntimeLifecycle> table;
  for (const auto& m : lifecycle->as_object()) {
    RuntimeLifecycle entry;
    std::string* fields[] = {&entry.deprecated, &entry.create_block, &entry.update_block};
    const char* names[] = {"deprecated", "create_block", "update_block"};
    for (int i = 0; i < 3; ++i) {
      const JsonData* v = m.value.get(names[i]);
      if (!v || !v->is_string()) {
        fault(fmt::format("Embedded runtime lifecycle must contain a '{}' string", names[i]));
      }
      *fields[i] = v->as_string();
    }
    if (const JsonData* s = m.value.get("successor"); s && s->is_string()) entry.successor = s->as_string();
    table.insert_or_assign(m.key, std::move(entry));
  }
  out.lambda_deprecated = std::move(deprecated);
  out.lambda_create_blocked = std::move(create_blocked);
  out.lambda_eol = std::move(eol);
  out.runtime_lifecycle = std::move(table);
}

NameMap<std::vector<JsonData>> load_extensions(std::string_view text) {
  auto r = json_reader::parse_json(text);
  if (r.ok() && !r->is_object()) {
    fault("Embedded extensions must be valid JSON: invalid type: expected a map");
  }
  if (!r.ok()) fault(fmt::format("Embedded extensions must be valid JSON: {}", r.error().to_string()));
  // The document as built carries no fragments (no source publishes them), so
  // an empty object gives an empty table rather than a fault.
  NameMap<std::vector<JsonData>> out;
  for (auto& m : r->as_object()) {
    if (!m.value.is_array()) fault("Embedded extension entries must be arrays");
    if (m.value.as_array().empty()) fault("Embedded extension arrays must not be empty");
    out.insert_or_assign(m.key, std::move(m.value.as_array()));
  }
  return out;
}

// ------------------------------------------------------------------ schemas

SchemaTable SchemaTable::read(std::string_view text, bool lasting) {
  CompiledSchemaMap schemas = load_compiled_schemas(text, lasting);
  SchemaTable t;
  t.entries_.reserve(schemas.size());
  for (auto& [name, schema] : schemas) {
    t.entries_[name].schema = std::make_unique<const CompiledSchema>(std::move(schema));
  }
  return t;
}

namespace {

namespace cursor = template_model::json_reader::cursor;

const char* skip_ws(const char* p, const char* end) {
  while (p != end && cursor::is_ws(*p)) ++p;
  return p;
}

// The end of the string whose body starts at `p` (after its closing quote),
// or nothing when it holds a control byte or runs to the end of the text.
const char* string_end(const char* p, const char* end) {
  for (;;) {
    p = cursor::plain_string_end<false>(p, end);
    if (p == end) return nullptr;
    if (*p == '"') return p + 1;
    if (*p != '\\' || end - p < 2) return nullptr;
    p += 2;
  }
}

// The end of the object or array at `p`: strings skipped whole, brackets
// counted (not matched: the schema's own reading finds a mismatch), or
// nothing when the value is something else or never ends.
const char* container_end(const char* p, const char* end) {
  if (p == end || (*p != '{' && *p != '[')) return nullptr;
  std::size_t depth = 0;
  while (p != end) {
    switch (*p) {
      case '"':
        p = string_end(p + 1, end);
        if (!p) return nullptr;
        continue;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        if (--depth == 0) return p + 1;
        break;
      default: break;
    }
    ++p;
  }
  return nullptr;
}

// One scan of the structure of a JSON object: each member's name and the
// text of its value, which must be an object or array. False when the text is
// not such an object or holds escapes in a name (the caller then reads it
// whole, which reports its fault exactly).
bool scan_members(std::string_view text, absl::FunctionRef<void(std::string_view, std::string_view)> member) {
  const char* const end = text.data() + text.size();
  const char* p = skip_ws(text.data(), end);
  if (p == end || *p != '{') return false;
  p = skip_ws(p + 1, end);
  if (p != end && *p == '}') return skip_ws(p + 1, end) == end;
  while (p != end && *p == '"') {
    const char* name = p + 1;
    const char* name_end = string_end(name, end);
    if (!name_end || std::string_view(name, name_end - 1 - name).find('\\') != std::string_view::npos) return false;
    p = skip_ws(name_end, end);
    if (p == end || *p != ':') return false;
    const char* value = skip_ws(p + 1, end);
    const char* value_end = container_end(value, end);
    if (!value_end) return false;
    member(std::string_view(name, name_end - 1 - name),
           text.substr(static_cast<std::size_t>(value - text.data()), static_cast<std::size_t>(value_end - value)));
    p = skip_ws(value_end, end);
    if (p != end && *p == ',') {
      p = skip_ws(p + 1, end);
      continue;
    }
    return p != end && *p == '}' && skip_ws(p + 1, end) == end;
  }
  return false;
}

}  // namespace

SchemaTable SchemaTable::index(std::string_view text) {
  // A text the scan does not read (malformed, or with escapes in a name) is
  // read whole at once, which reports its fault exactly.
  SchemaTable t;
  t.document_ = text;
  const bool indexed = scan_members(text, [&](std::string_view name, std::string_view value) {
    // A repeated member replaces the earlier schema.
    t.entries_[std::string(name)].text = value;
  });
  if (!indexed) return read(text, true);
  if (t.entries_.empty()) fault("Embedded compiled schemas must not be empty");
  // Names must be valid UTF-8, as a whole read requires.
  for (const auto& [name, _] : t.entries_) {
    if (!FastCursor::valid_utf8(name)) return read(text, true);
  }
  return t;
}

SchemaTable SchemaTable::index(const data_source::KeyedDocument& members) {
  SchemaTable t;
  t.members_ = &members;
  t.member_entries_.reset(new Entry[members.size()]);
  return t;
}

const CompiledSchema* SchemaTable::read_once(const Entry& e, std::string_view document, std::string_view text) const {
  // A fault leaves the flag unset: the next lookup reads and fails again.
  std::call_once(e.once, [&] {
    auto r = read_lasting_compiled_schema(document, text);
    if (!r.ok()) fault(fmt::format("Embedded compiled schemas must be valid JSON: {}", r.error().to_string()));
    e.schema = std::make_unique<const CompiledSchema>(std::move(r).value());
  });
  return e.schema.get();
}

const CompiledSchema* SchemaTable::find(std::string_view type_name) const {
  if (members_) {
    auto i = members_->index_of(type_name);
    if (!i) return nullptr;
    // The member's text lasts as its expanded chunk does: the schema may view it.
    std::string_view text = members_->value_at(*i);
    return read_once(member_entries_[*i], text, text);
  }
  auto it = entries_.find(key(type_name));
  if (it == entries_.end()) return nullptr;
  const Entry& e = it->second;
  if (e.text.empty()) return e.schema.get();  // read with the table
  return read_once(e, document_, e.text);
}

bool SchemaTable::contains(std::string_view type_name) const {
  if (members_) return members_->index_of(type_name).has_value();
  return entries_.contains(key(type_name));
}

void normalize_extension_keys(NameMap<std::vector<JsonData>>& extensions, const SchemaTable& schemas) {
  if (extensions.empty()) return;
  NameMap<std::string_view> lower;
  schemas.for_each_name([&](std::string_view name) { lower.try_emplace(lower_case(name), name); });
  std::vector<std::string> keys;
  keys.reserve(extensions.size());
  for (const auto& [key, _] : extensions) keys.push_back(key);
  for (const auto& key : keys) {
    if (schemas.contains(key)) continue;
    auto it = lower.find(lower_case(key));
    if (it == lower.end()) continue;
    auto node = extensions.extract(key);
    extensions.insert_or_assign(std::string(it->second), std::move(node.mapped()));
  }
}

namespace {

// Region value lists as read, before the shape is judged: a value of the wrong
// shape is kept as nothing, and a repeated key keeps its last value (as in a
// JSON tree), so the shape can only be judged once the whole text is read.
using RegionLists = NameMap<std::optional<std::vector<std::string>>>;
using RegionEnumsRead = std::optional<NameMap<std::optional<RegionLists>>>;  // nothing: no map at the root

template <class C>
RegionEnumsRead read_region_enums(C& c) {
  using json_reader::Token;
  if (c.peek() != Token::Object) {
    c.skip_value();
    return std::nullopt;
  }
  NameMap<std::optional<RegionLists>> keys;
  c.begin_object();
  while (auto key = c.next_key()) {
    std::optional<RegionLists>& entry = keys[std::move(*key)];
    entry.reset();
    if (c.peek() != Token::Object) {
      c.skip_value();
      continue;
    }
    RegionLists regions;
    c.begin_object();
    while (auto region = c.next_key()) {
      std::optional<std::vector<std::string>>& list = regions[std::move(*region)];
      list.reset();
      if (c.peek() != Token::Array) {
        c.skip_value();
        continue;
      }
      std::vector<std::string> values;
      bool all_text = true;
      c.begin_array();
      while (c.next_element()) {
        if (all_text && c.peek() == Token::String) {
          c.read_string_into(values.emplace_back());
        } else {
          all_text = false;
          c.skip_value();
        }
      }
      c.end_array();
      if (all_text) list = std::move(values);
    }
    c.end_object();
    entry = std::move(regions);
  }
  c.end_object();
  return keys;
}

}  // namespace

Result<NameMap<NameMap<std::vector<std::string>>>, std::string> parse_region_enums(std::string_view text) {
  // Streamed rather than built as a JSON tree; the fast cursor reads a
  // well-formed text, JsonCursor reads again anything else and reports the
  // fault, as the tree's reader would.
  std::optional<RegionEnumsRead> read;
  if (FastCursor::valid_utf8(text)) {
    try {
      FastCursor c(text);
      if (c.peek() != FastCursor::Token::End) {
        RegionEnumsRead r = read_region_enums(c);
        c.finish();
        read = std::move(r);
      }
    } catch (const FastCursor::Unsupported&) {
    }
  }
  if (!read) {
    auto r = json_reader::read_document(text, [](json_reader::JsonCursor& c) { return read_region_enums(c); });
    if (!r.ok()) return Err{fmt::format("region_enums must be valid JSON: {}", r.error().to_string())};
    read = std::move(r).value();
  }
  auto shape_error = [] {
    return Err{std::string("region_enums must be valid JSON: invalid type: expected a map of maps of string lists")};
  };
  if (!*read) return shape_error();
  NameMap<NameMap<std::vector<std::string>>> out;
  for (auto& [key, regions] : **read) {
    if (!regions) return shape_error();
    NameMap<std::vector<std::string>> lists;
    for (auto& [region, values] : *regions) {
      if (!values) return shape_error();
      lists.insert_or_assign(region, std::move(*values));
    }
    out.insert_or_assign(key, std::move(lists));
  }
  if (out.empty()) return Err{std::string("region_enums must not be empty")};
  for (const auto& [_, regions] : out) {
    if (regions.empty()) return Err{std::string("region_enums entries must not be empty")};
    for (const auto& [__, values] : regions) {
      if (values.empty()) return Err{std::string("region_enums entries must not be empty")};
    }
  }
  return out;
}

namespace {

// One pass of load_region_data over the text with cursor C: the region sets
// (their names entered in type_names) and the shape fault, if any. Faults of
// the text itself are the cursor's to throw.
template <class C>
std::optional<std::string> read_region_sets(C& c, absl::node_hash_set<std::string>& type_names,
                                            NameMap<RegionTypeSet>& collected) {
  using json_reader::Token;
  const std::string missing = "region_resource_types must contain a region_resource_types object";
  std::optional<std::string> error = missing;
  std::size_t last_region_size = 0;
  // The names of the last region read, in text order (views into type_names).
  std::vector<std::string_view> previous;
  std::vector<std::string_view> names;
  if (c.peek() != Token::Object) {
    c.skip_value();
    return error;
  }
  c.begin_object();
  while (auto member = c.next_key()) {
    if (*member != "region_resource_types") {
      c.skip_value();
      continue;
    }
    // A repeated member counts with its last value, as in a JSON tree.
    collected.clear();
    error.reset();
    if (c.peek() != Token::Object) {
      c.skip_value();
      error = missing;
      continue;
    }
    c.begin_object();
    while (auto region = c.next_key()) {
      if (error || c.peek() != Token::Object) {
        c.skip_value();
        if (!error) error = fmt::format("region_resource_types entry '{}' must be an object", *region);
        continue;
      }
      // Size each set like the last one so it is not rehashed while it fills.
      RegionTypeSet types;
      types.reserve(last_region_size);
      // Regions list mostly the same names in the same (sorted) order: walk
      // the previous region's names alongside and take the stored name when
      // it matches; any other name is looked up, and copied only when new.
      std::size_t next = 0;
      names.clear();
      c.begin_object();
      while (auto type = c.next_key_view()) {
        while (next < previous.size() && previous[next] < *type) ++next;
        std::string_view stored;
        if (next < previous.size() && previous[next] == *type) {
          stored = previous[next++];
        } else {
          auto known = type_names.find(key(*type));
          if (known == type_names.end()) known = type_names.emplace(*type).first;
          stored = *known;
        }
        types.insert(stored);
        names.push_back(stored);
        c.skip_value();  // only the presence of a name counts
      }
      c.end_object();
      previous.swap(names);
      if (types.empty()) {
        error = fmt::format("region_resource_types entry '{}' must not be empty", *region);
        continue;
      }
      last_region_size = types.size();
      collected.insert_or_assign(std::move(*region), std::move(types));
    }
    c.end_object();
    if (!error && collected.empty()) error = "region_resource_types must not be empty";
  }
  c.end_object();
  return error;
}

}  // namespace

std::optional<std::string> load_region_data(StoreTables& out, std::string_view text) {
  using json_reader::JsonCursor;
  // The text holds tens of thousands of members: it is read in one streaming
  // pass straight into the sets. The pass reads the whole text even after a
  // shape fault, so a malformed text is reported as such wherever the fault
  // sits. A well-formed text takes the fast cursor; on anything else the
  // pass is run again with JsonCursor, which reports the fault exactly.
  // Names are entered in a set of their own and handed over (nodes and all,
  // so the views stay valid) only when the pass succeeds.
  absl::node_hash_set<std::string> type_names;
  NameMap<RegionTypeSet> collected;
  std::optional<std::string> error;
  bool read = false;
  if (FastCursor::valid_utf8(text)) {
    try {
      FastCursor c(text);
      if (c.peek() != FastCursor::Token::End) {
        error = read_region_sets(c, type_names, collected);
        c.finish();
        read = true;
      }
    } catch (const FastCursor::Unsupported&) {
      type_names.clear();
      collected.clear();
    }
  }
  if (!read) {
    json_reader::ParseOptions options;
    auto stream = json_reader::read_document(
        text, [&](JsonCursor& c) { return read_region_sets(c, type_names, collected); }, options);
    if (!stream.ok()) {
      return fmt::format("region_resource_types must be valid JSON: {}", stream.error().to_string());
    }
    error = std::move(stream).value();
  }
  if (error) return error;
  out.type_names.merge(type_names);
  if (!type_names.empty()) {
    // Names the tables held already stay behind: point at the tables' copies.
    for (auto& [_, types] : collected) {
      RegionTypeSet moved;
      moved.reserve(types.size());
      for (std::string_view name : types) moved.insert(std::string_view(*out.type_names.find(key(name))));
      types = std::move(moved);
    }
  }
  for (auto& [region, types] : collected) out.region_resource_types.insert_or_assign(region, std::move(types));
  return std::nullopt;
}

struct StoreTables::LazyRegions {
  std::string_view text;
  std::string_view (*text_on_use)() = nullptr;
  std::once_flag once;
  // Node-based: the views of `sets` point into its nodes.
  absl::node_hash_set<std::string> type_names;
  NameMap<RegionTypeSet> sets;

  std::string_view enums_text;
  std::string_view (*enums_text_on_use)() = nullptr;
  std::once_flag enums_once;
  NameMap<NameMap<std::vector<std::string>>> enums;

  // The regional enumerations by key, each read on its first lookup.
  struct EnumEntry {
    std::string_view text;
    std::once_flag once;
    NameMap<std::vector<std::string>> lists;
    std::string fault;  // non-empty once reading failed
  };
  std::once_flag enum_index_once;
  bool enums_indexed = false;  // false: the text is read whole (enums())
  absl::node_hash_map<std::string, EnumEntry> enum_entries;
  // The document split at build time, when given: one entry per member.
  const data_source::KeyedDocument* enum_members = nullptr;
  std::unique_ptr<EnumEntry[]> enum_member_entries;

  std::string_view enums_document() const { return enums_text_on_use ? enums_text_on_use() : enums_text; }
};

namespace {

// Everything but the compiled schemas and the regional tables, in the order
// of the checks.
void read_side_tables(const StoreDocuments& d, StoreTables& t) {
  load_ref_types(d.ref_types, t);
  t.resource_lifecycle = load_resource_lifecycle(d.resource_lifecycle);
  load_lambda_runtimes(d.lambda_runtimes, t);
  t.extensions = load_extensions(d.extensions);
  normalize_extension_keys(t.extensions, t.schemas);
}

NameMap<NameMap<std::vector<std::string>>> read_enums(std::string_view text) {
  auto enums = parse_region_enums(text);
  if (!enums.ok()) {
    fault(fmt::format("Embedded region_enums data must be valid and populated: \"{}\"", enums.error()));
  }
  return std::move(enums).value();
}

void read_regions(StoreTables& t, std::string_view text) {
  if (auto error = load_region_data(t, text)) {
    fault(fmt::format("Embedded region_resource_types data must be valid and populated: \"{}\"", *error));
  }
}

}  // namespace

StoreTables StoreTables::read(const StoreDocuments& d) {
  StoreTables t;
  t.schemas = SchemaTable::read(d.compiled_schemas, d.lasting);
  read_side_tables(d, t);
  t.region_enums = read_enums(d.region_enums);
  read_regions(t, d.region_resource_types);
  return t;
}

StoreTables StoreTables::read_lazily(const StoreDocuments& d) {
  if (!d.lasting) return read(d);
  StoreTables t;
  t.schemas = d.compiled_schema_members ? SchemaTable::index(*d.compiled_schema_members)
                                       : SchemaTable::index(d.compiled_schemas);
  read_side_tables(d, t);
  t.lazy_regions_ = std::make_shared<LazyRegions>();
  t.lazy_regions_->text = d.region_resource_types;
  t.lazy_regions_->text_on_use = d.region_resource_types_on_use;
  t.lazy_regions_->enums_text = d.region_enums;
  t.lazy_regions_->enums_text_on_use = d.region_enums_on_use;
  if (d.region_enum_members) {
    t.lazy_regions_->enum_members = d.region_enum_members;
    t.lazy_regions_->enum_member_entries.reset(new LazyRegions::EnumEntry[d.region_enum_members->size()]);
  }
  return t;
}

const NameMap<NameMap<std::vector<std::string>>>& StoreTables::enums() const {
  if (!lazy_regions_) return region_enums;
  LazyRegions& lazy = *lazy_regions_;
  std::call_once(lazy.enums_once, [&] { lazy.enums = read_enums(lazy.enums_document()); });
  return lazy.enums;
}

const NameMap<std::vector<std::string>>* StoreTables::enum_lists(std::string_view name) const {
  auto find_in = [&](const NameMap<NameMap<std::vector<std::string>>>& all) {
    auto it = all.find(key(name));
    return it == all.end() ? nullptr : &it->second;
  };
  if (!lazy_regions_) return find_in(region_enums);
  LazyRegions& lazy = *lazy_regions_;
  LazyRegions::EnumEntry* entry = nullptr;
  std::string_view text;
  if (lazy.enum_members) {
    auto i = lazy.enum_members->index_of(name);
    if (!i) return nullptr;
    entry = &lazy.enum_member_entries[*i];
    text = lazy.enum_members->value_at(*i);
  } else {
    // One scan of the document's structure; a text the scan does not read
  // (malformed, empty, names with escapes or not UTF-8) is read whole, which
  // reports its fault.
    std::call_once(lazy.enum_index_once, [&] {
      std::string_view whole = lazy.enums_document();
      absl::node_hash_map<std::string, LazyRegions::EnumEntry> entries;
      bool indexed = scan_members(whole, [&](std::string_view name, std::string_view value) {
        entries[std::string(name)].text = value;  // a repeated key keeps its last value
      });
      indexed = indexed && !entries.empty() && std::all_of(entries.begin(), entries.end(), [](const auto& e) {
                  return FastCursor::valid_utf8(e.first);
                });
      if (indexed) lazy.enum_entries = std::move(entries);
      lazy.enums_indexed = indexed;
    });
    if (!lazy.enums_indexed) return find_in(enums());
    auto it = lazy.enum_entries.find(key(name));
    if (it == lazy.enum_entries.end()) return nullptr;
    entry = &it->second;
    text = entry->text;
  }
  LazyRegions::EnumEntry& e = *entry;
  std::call_once(e.once, [&] {
    std::string one = "{\"k\":";
    one.append(text);
    one += '}';
    auto read = parse_region_enums(one);
    if (read.ok()) {
      e.lists = std::move(read->begin()->second);
      return;
    }
    // The fault as a whole read reports it.
    auto whole = parse_region_enums(lazy.enums_document());
    e.fault = fmt::format("Embedded region_enums data must be valid and populated: \"{}\"",
                          whole.ok() ? read.error() : whole.error());
  });
  if (!e.fault.empty()) fault(e.fault);
  return &e.lists;
}

const NameMap<RegionTypeSet>& StoreTables::regions() const {
  if (!lazy_regions_) return region_resource_types;
  LazyRegions& lazy = *lazy_regions_;
  // A fault leaves the flag unset: the next query reads and fails again.
  std::call_once(lazy.once, [&] {
    StoreTables read;
    read_regions(read, lazy.text_on_use ? lazy.text_on_use() : lazy.text);
    lazy.type_names = std::move(read.type_names);
    lazy.sets = std::move(read.region_resource_types);
  });
  return lazy.sets;
}

// ------------------------------------------------------------------ store

SchemaStore SchemaStore::load() {
  // The tables of the embedded documents are read once; a fault is not
  // remembered (the next load reads again and fails the same way).
  // Never freed, like every process-wide table.
  static std::mutex* mutex = new std::mutex;
  static auto* tables = new std::shared_ptr<const StoreTables>;
  std::lock_guard lock(*mutex);
  if (!*tables) {
    // The region availability text is expanded only when first queried.
    StoreDocuments d;
    d.compiled_schema_members = &data_source::compiled_schema_members();
    d.region_enum_members = &data_source::region_enum_members();
    d.ref_types = data_source::ref_types();
    d.resource_lifecycle = data_source::resource_lifecycle();
    d.lambda_runtimes = data_source::lambda_runtimes();
    d.extensions = data_source::extensions();
    d.region_enums_on_use = &data_source::region_enums;
    d.region_resource_types_on_use = &data_source::region_resource_types;
    d.lasting = true;
    *tables = std::make_shared<const StoreTables>(StoreTables::read_lazily(d));
  }
  return SchemaStore(*tables);
}

SchemaStore SchemaStore::load_from(const StoreDocuments& documents) {
  return SchemaStore(std::make_shared<const StoreTables>(StoreTables::read(documents)));
}

const CompiledSchema* SchemaStore::schema(std::string_view type_name) const {
  if (!overlay_schemas_.empty()) {
    auto it = overlay_schemas_.find(key(type_name));
    if (it != overlay_schemas_.end()) return &it->second;
  }
  return base_->schemas.find(type_name);
}

std::uint32_t SchemaStore::schema_count() const {
  return static_cast<std::uint32_t>(base_->schemas.size() + added_types_);
}

void SchemaStore::put_schema(std::string type_name, CompiledSchema schema) {
  bool known = base_->schemas.contains(type_name) || overlay_schemas_.contains(key(type_name));
  if (!known) ++added_types_;
  overlay_schemas_.insert_or_assign(std::move(type_name), std::move(schema));
}

std::optional<std::string_view> SchemaStore::ref_return_type(std::string_view type_name) const {
  if (!ref_overrides_.empty()) {
    auto it = ref_overrides_.find(key(type_name));
    if (it != ref_overrides_.end()) {
      if (!it->second) return std::nullopt;
      return std::string_view(*it->second);
    }
  }
  auto it = base_->ref_returns.find(key(type_name));
  if (it == base_->ref_returns.end()) return std::nullopt;
  return std::string_view(it->second);
}

void SchemaStore::set_ref_return_type(std::string_view type_name, std::optional<std::string> type) {
  ref_overrides_.insert_or_assign(std::string(type_name), std::move(type));
}

GetattData& SchemaStore::mutable_getatt() {
  if (!private_getatt_) {
    private_getatt_ = std::make_shared<GetattData>(*getatt_);
    getatt_ = private_getatt_;
  }
  return *private_getatt_;
}

const std::vector<JsonData>* SchemaStore::extension_fragments(std::string_view type_name) const {
  auto it = base_->extensions.find(key(type_name));
  return it == base_->extensions.end() ? nullptr : &it->second;
}

std::optional<std::string_view> SchemaStore::getatt_attribute_type(std::string_view type_name,
                                                                   std::string_view attribute) const {
  const auto& types = getatt_->getatt_attribute_types;
  auto it = types.find(key(type_name));
  if (it == types.end() || it->second.empty()) return std::nullopt;
  auto a = it->second.find(key(attribute));
  if (a == it->second.end()) return std::nullopt;
  return std::string_view(a->second);
}

bool SchemaStore::is_available_in_region(std::string_view type_name, std::string_view region) const {
  const auto& regions = base_->regions();
  if (regions.empty()) return true;
  auto it = regions.find(key(region));
  if (it == regions.end()) return true;
  if (it->second.empty()) return false;
  return it->second.contains(type_name);
}

bool SchemaStore::is_known_in_any_region(std::string_view type_name) const {
  for (const auto& [_, types] : base_->regions()) {
    if (types.contains(type_name)) return true;
  }
  return false;
}

std::optional<std::vector<std::string>> SchemaStore::region_enum_values(
    std::string_view type_name, std::string_view property_path,
    std::optional<std::string_view> region) const {
  const NameMap<std::vector<std::string>>* lists = base_->enum_lists(fmt::format("{}::{}", type_name, property_path));
  if (lists == nullptr) return std::nullopt;
  if (region) {
    auto r = lists->find(key(*region));
    if (r == lists->end()) return std::nullopt;
    return r->second;
  }
  std::set<std::string, std::less<>> all;
  for (std::string_view name : known_regions()) {
    auto r = lists->find(key(name));
    if (r == lists->end()) continue;
    all.insert(r->second.begin(), r->second.end());
  }
  if (all.empty()) return std::nullopt;
  return std::vector<std::string>(all.begin(), all.end());
}

const std::vector<std::string_view>& known_regions() {
  static const std::vector<std::string_view> regions(template_model::aws::KNOWN_REGIONS.begin(),
                                                     template_model::aws::KNOWN_REGIONS.end());
  return regions;
}

}  // namespace stackvet::schema_validator::store
