// GetAtt attribute data and per-type schema metadata. The embedded ones are
// tables made once per process and handed out through shared handles, whose
// records are read type by type on first lookup (EntryTable over the split
// documents); a record that cannot be read throws
// data_source::EmbeddedDataError at its lookup. The readers of whole texts
// (read_getatt_data, read_schema_metadata) check and read everything at once;
// a failed read is an error value.
//
//   auto getatt = store::getatt_data();
//   if (!getatt.ok()) return getatt.error().display();
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "schema-validator/src/store/entry_table.h"
#include "support/src/result.h"
#include "template-model/src/json/data.h"
#include "template-model/src/json/reader.h"

namespace stackvet::schema_validator::store {

using template_model::JsonData;

struct GetattData {
  EntryTable<std::vector<std::string>> getatt_attributes;
  EntryTable<absl::flat_hash_map<std::string, std::string>> getatt_attribute_types;
};

struct SchemaPropertyConstraints {
  std::optional<std::uint64_t> minLength;
  std::optional<std::uint64_t> maxLength;
  std::optional<std::string> pattern;
  std::optional<std::string> format;
  std::optional<JsonData> minimum;
  std::optional<JsonData> maximum;
  std::optional<std::uint64_t> minItems;
  std::optional<std::uint64_t> maxItems;
  std::optional<bool> uniqueItems;
  std::map<std::string, JsonData, std::less<>> extra;
  friend bool operator==(const SchemaPropertyConstraints&, const SchemaPropertyConstraints&) = default;
};

struct SchemaMetadataEntry {
  std::vector<std::string> properties;
  std::vector<std::string> required;
  absl::flat_hash_map<std::string, std::string> property_types;
  absl::flat_hash_map<std::string, std::vector<JsonData>> property_enums;
  absl::flat_hash_map<std::string, SchemaPropertyConstraints> property_constraints;
  absl::flat_hash_map<std::string, std::vector<std::string>> dependent_required;
  absl::flat_hash_map<std::string, std::vector<std::string>> dependent_excluded;
  std::vector<std::string> required_or;
  std::vector<std::string> required_xor;
  std::map<std::string, JsonData, std::less<>> extra;
  friend bool operator==(const SchemaMetadataEntry&, const SchemaMetadataEntry&) = default;
};

// Metadata by type name, as read whole (and as overlays make it).
using SchemaMetadataMap = absl::flat_hash_map<std::string, SchemaMetadataEntry>;
// The same as the engines see it: the built-in records read on first lookup.
using SchemaMetadataTable = EntryTable<SchemaMetadataEntry>;

struct SchemaMetadataDocument {
  SchemaMetadataTable schema_metadata;
};

// The two loaders' errors share their shape.
struct LoadError {
  enum class Kind : std::uint8_t { Parse, Empty };
  Kind kind = Kind::Empty;
  template_model::json_reader::JsonParseError parse;  // for Parse
};
struct GetattLoadError : LoadError {
  // "Failed to parse embedded getatt_attributes: {}" /
  // "Embedded getatt_attributes must not be empty"
  std::string display() const;
};
struct SchemaMetadataLoadError : LoadError {
  std::string display() const;
};
// "Empty", or "Parse(<reader error>)".
std::string load_error_debug(const LoadError& error);

Result<std::shared_ptr<const GetattData>, GetattLoadError> getatt_data();
Result<std::shared_ptr<const SchemaMetadataDocument>, SchemaMetadataLoadError> schema_metadata();

// The readers behind the loaders, over any text (no process-wide cell).
Result<GetattData, GetattLoadError> read_getatt_data(std::string_view text);
Result<SchemaMetadataDocument, SchemaMetadataLoadError> read_schema_metadata(std::string_view text);

namespace detail {
// read_schema_metadata without its fast pass (for tests that hold the two
// passes to the same results).
Result<SchemaMetadataDocument, SchemaMetadataLoadError> read_schema_metadata_with_cursor(std::string_view text);
// Number of reads of each embedded document so far (for tests).
std::size_t getatt_reads();
std::size_t schema_metadata_reads();
}  // namespace detail

}  // namespace stackvet::schema_validator::store
