// The schema catalog of one schema validator: the compiled schemas of every
// built-in resource type and the side tables schema validation needs (Ref and
// GetAtt types, lifecycle data, Lambda runtimes, extension fragments, region
// availability and region-specific allowed values).
//
//   SchemaStore store = SchemaStore::load();
//   if (const CompiledSchema* s = store.schema("AWS::S3::Bucket")) ...
//
// The tables read from the embedded documents are built once per process
// into a base that every store shares. The compiled schemas of the embedded
// document are indexed by type name at that point and each is read when its
// type is first asked for (StoreTables::read reads and checks them all at
// once, as tests of the embedded documents do); the region availability sets
// and the regional enumerations are read on their first query. Whatever is read later never changes. Overlays (caller-supplied
// schemas) change a store through a private layer on top of that base: added
// or replaced schemas, changed Ref return types and a private copy of the
// GetAtt data, so neither the base nor any other store ever changes.
//
// A fault in the embedded data throws data_source::EmbeddedDataError whose
// text begins "Embedded".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/node_hash_map.h"
#include "absl/container/node_hash_set.h"
#include "data-source/src/keyed_document.h"
#include "schema-validator/src/store/compiled_schema.h"
#include "schema-validator/src/store/getatt_metadata.h"

namespace stackvet::schema_validator::store {

struct ResourceLifecycle {
  std::string status;
  std::optional<std::string> date;
};

struct RuntimeLifecycle {
  std::string deprecated;
  std::string create_block;
  std::string update_block;
  std::optional<std::string> successor;
};

template <class V>
using NameMap = absl::flat_hash_map<std::string, V>;

// The texts of the embedded documents a store is built from.
struct StoreDocuments {
  std::string_view compiled_schemas;
  std::string_view ref_types;
  std::string_view resource_lifecycle;
  std::string_view lambda_runtimes;
  std::string_view extensions;
  std::string_view region_enums;
  std::string_view region_resource_types;
  // Whether the texts stay alive and unchanged for the rest of the process,
  // so that the tables may point into them (true for the embedded ones).
  bool lasting = false;
  // When set, the region availability and regional enumeration texts are
  // fetched through these on their first use instead (read_lazily; the
  // texts above are then unused).
  std::string_view (*region_resource_types_on_use)() = nullptr;
  std::string_view (*region_enums_on_use)() = nullptr;
  // When set, the compiled schemas are read member by member from these
  // instead (read_lazily; compiled_schemas is then unused), and so are the
  // regional enumerations (the whole text is then read only to word a fault).
  const data_source::KeyedDocument* compiled_schema_members = nullptr;
  const data_source::KeyedDocument* region_enum_members = nullptr;
  // The embedded documents themselves.
  static StoreDocuments embedded();
};

// The built-in schemas by type name. A table either holds every schema read
// (read), or the extent of each schema's text in a document that lasts for
// the rest of the process (index), or the members of a split document
// (index of a KeyedDocument); such a schema is read on its first lookup, once
// even when threads ask at the same time, and kept.
class SchemaTable {
 public:
  SchemaTable() = default;
  SchemaTable(SchemaTable&&) = default;
  SchemaTable& operator=(SchemaTable&&) = default;

  // Every schema of the document, read and checked now.
  static SchemaTable read(std::string_view text, bool lasting);
  // The document's schemas by name, each read on first use. Only the
  // document's JSON form and its being a non-empty object are checked now;
  // a schema whose record cannot be read throws data_source::EmbeddedDataError
  // on its lookup.
  static SchemaTable index(std::string_view lasting_text);
  // The members of a split document by name, each read on first use.
  static SchemaTable index(const data_source::KeyedDocument& members);

  const CompiledSchema* find(std::string_view type_name) const;
  bool contains(std::string_view type_name) const;
  std::size_t size() const { return members_ ? members_->size() : entries_.size(); }
  bool empty() const { return size() == 0; }
  // The type names, in no particular order.
  template <class F>
  void for_each_name(F&& f) const {
    if (members_) {
      for (std::size_t i = 0; i < members_->size(); ++i) f(members_->name_at(i));
      return;
    }
    for (const auto& [name, _] : entries_) f(std::string_view(name));
  }

 private:
  struct Entry {
    std::string_view text;  // the schema's value in the document (unread)
    mutable std::once_flag once;
    mutable std::unique_ptr<const CompiledSchema> schema;
  };
  const CompiledSchema* read_once(const Entry& e, std::string_view document, std::string_view text) const;

  std::string_view document_;
  // Node-based: entries hold their once flags in place.
  absl::node_hash_map<std::string, Entry> entries_;
  // A split document and one entry per member (in its order).
  const data_source::KeyedDocument* members_ = nullptr;
  std::unique_ptr<Entry[]> member_entries_;
};

// The resource types offered in one region. The names point into
// StoreTables::type_names: every region lists mostly the same names.
using RegionTypeSet = absl::flat_hash_set<std::string_view>;

// Everything a store reads from the documents; immutable once built.
struct StoreTables {
  StoreTables() = default;
  StoreTables(StoreTables&&) = default;
  StoreTables& operator=(StoreTables&&) = default;
  StoreTables(const StoreTables&) = delete;
  StoreTables& operator=(const StoreTables&) = delete;

  std::vector<std::string> lambda_deprecated;
  std::vector<std::string> lambda_create_blocked;
  std::vector<std::string> lambda_eol;
  NameMap<ResourceLifecycle> resource_lifecycle;
  NameMap<RuntimeLifecycle> runtime_lifecycle;
  SchemaTable schemas;
  // Node-based: the views of region_resource_types point into its nodes.
  absl::node_hash_set<std::string> type_names;
  NameMap<RegionTypeSet> region_resource_types;
  NameMap<std::string> ref_returns;
  std::shared_ptr<const GetattData> getatt;
  NameMap<std::vector<std::string>> format_compatible_types;
  NameMap<std::vector<JsonData>> extensions;
  NameMap<NameMap<std::vector<std::string>>> region_enums;

  // Reads every document in the store's order of checks; throws
  // data_source::EmbeddedDataError on the first fault.
  static StoreTables read(const StoreDocuments& documents);
  // The same for documents that last, leaving the compiled schemas, the
  // region availability and the regional enumerations to be read on first
  // use.
  static StoreTables read_lazily(const StoreDocuments& documents);

  // The region availability sets: region_resource_types, or the sets read
  // on the first call when read_lazily left them; throws
  // data_source::EmbeddedDataError on a fault (and again on later calls).
  const NameMap<RegionTypeSet>& regions() const;
  // The regional enumerations: region_enums, or those read on the first call
  // (as regions()).
  const NameMap<NameMap<std::vector<std::string>>>& enums() const;
  // The regional enumeration of one key ("Type::Property"), or null. When
  // read_lazily left the enumerations, the document's structure is scanned
  // on the first call and each key's lists are read on its first lookup; a
  // fault in them throws data_source::EmbeddedDataError (with the text a
  // whole read reports) at that lookup and every later one.
  const NameMap<std::vector<std::string>>* enum_lists(std::string_view key) const;

 private:
  struct LazyRegions;
  std::shared_ptr<LazyRegions> lazy_regions_;
};

// Move-only: the private layer of a store is never shared with another.
class SchemaStore {
 public:
  SchemaStore(SchemaStore&&) = default;
  SchemaStore& operator=(SchemaStore&&) = default;
  SchemaStore(const SchemaStore&) = delete;
  SchemaStore& operator=(const SchemaStore&) = delete;

  // A store over the process-wide tables of the embedded documents (read on
  // the first call).
  static SchemaStore load();
  // A store over tables read from the given texts (no process-wide sharing).
  static SchemaStore load_from(const StoreDocuments& documents);

  // ---- schemas
  const CompiledSchema* schema(std::string_view type_name) const;
  bool has_schema(std::string_view type_name) const { return schema(type_name) != nullptr; }
  std::uint32_t schema_count() const;

  // ---- queries
  std::optional<std::string_view> ref_return_type(std::string_view type_name) const;
  const std::vector<JsonData>* extension_fragments(std::string_view type_name) const;
  std::optional<std::string_view> getatt_attribute_type(std::string_view type_name,
                                                        std::string_view attribute) const;
  bool is_available_in_region(std::string_view type_name, std::string_view region) const;
  bool is_known_in_any_region(std::string_view type_name) const;
  std::optional<std::vector<std::string>> region_enum_values(
      std::string_view type_name, std::string_view property_path,
      std::optional<std::string_view> region) const;

  // ---- tables read by schema validation
  const std::vector<std::string>& lambda_deprecated() const { return base_->lambda_deprecated; }
  const std::vector<std::string>& lambda_create_blocked() const { return base_->lambda_create_blocked; }
  const std::vector<std::string>& lambda_eol() const { return base_->lambda_eol; }
  const NameMap<ResourceLifecycle>& resource_lifecycle() const { return base_->resource_lifecycle; }
  const NameMap<RuntimeLifecycle>& runtime_lifecycle() const { return base_->runtime_lifecycle; }
  const NameMap<std::vector<std::string>>& format_compatible_types() const {
    return base_->format_compatible_types;
  }
  const std::shared_ptr<const GetattData>& getatt() const { return getatt_; }

  // ---- changes made by overlay application (before the store is shared)
  // Adds or replaces the schema of a type.
  void put_schema(std::string type_name, CompiledSchema schema);
  // Removes the Ref return type of a type, or sets it.
  void set_ref_return_type(std::string_view type_name, std::optional<std::string> type);
  // The GetAtt data to change: the store's private copy (made on first use).
  GetattData& mutable_getatt();

 private:
  explicit SchemaStore(std::shared_ptr<const StoreTables> base)
      : base_(std::move(base)), getatt_(base_->getatt) {}

  std::shared_ptr<const StoreTables> base_;
  // Overlaid schemas; node-based so that returned pointers stay valid.
  absl::node_hash_map<std::string, CompiledSchema> overlay_schemas_;
  std::uint32_t added_types_ = 0;
  // Ref return types changed by overlays: none = removed.
  NameMap<std::optional<std::string>> ref_overrides_;
  std::shared_ptr<const GetattData> getatt_;
  std::shared_ptr<GetattData> private_getatt_;
};

// ---- the steps of reading, exposed for tests; each throws on a fault.
// `lasting`: the text stays alive and unchanged for the rest of the process.
CompiledSchemaMap load_compiled_schemas(std::string_view text, bool lasting = false);
void load_ref_types(std::string_view text, StoreTables& out);
NameMap<ResourceLifecycle> load_resource_lifecycle(std::string_view text);
void load_lambda_runtimes(std::string_view text, StoreTables& out);
NameMap<std::vector<JsonData>> load_extensions(std::string_view text);
void normalize_extension_keys(NameMap<std::vector<JsonData>>& extensions, const SchemaTable& schemas);
// Nothing, or an error text ("region_enums must not be empty", ...).
Result<NameMap<NameMap<std::vector<std::string>>>, std::string> parse_region_enums(
    std::string_view text);
std::optional<std::string> load_region_data(StoreTables& out, std::string_view text);

// The fixed list of regions whose values make up the all-regions answer.
const std::vector<std::string_view>& known_regions();

}  // namespace stackvet::schema_validator::store
