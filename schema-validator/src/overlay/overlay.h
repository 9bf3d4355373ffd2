// Caller-supplied schemas laid over the schema store.
//
// Building the catalog of a schema validator with additional schemas:
//
//   auto catalog = overlay::build_catalog(sources);   // read, load, apply, finish
//   if (!catalog.ok()) return catalog.error().display();
//
// Each schema is checked strictly first (constructs the compiled model cannot
// hold are refused), compiled, checked again in compiled form, then
// registered as a new type or merged into the stored one. Problems that do
// not stop the construction are Warn records on the target
// "schema_validator::overlay".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema-validator/src/overlay/errors.h"
#include "schema-validator/src/sources/additional_schema_source.h"
#include "schema-validator/src/store/getatt_metadata.h"
#include "schema-validator/src/store/schema_store.h"
#include "support/src/result.h"
#include "template-model/src/json/data.h"

namespace stackvet::schema_validator::overlay {

using store::CompiledSchema;
using store::GetattData;
using store::PropSchema;
using template_model::JsonData;

inline constexpr std::string_view kLogTarget = "schema_validator::overlay";
inline constexpr std::uint64_t kMaxNesting = 128;

// ---- strict checks of the caller's document
Result<std::monostate, OverlayError> check_overlay_schema(std::string_view type_name, const JsonData& schema);

// ---- checks of the compiled form
Result<std::monostate, OverlayError> check_compiled_schema(const CompiledSchema& schema);
struct UnresolvedRef {
  std::string path;
  std::string definition;
  friend bool operator==(const UnresolvedRef&, const UnresolvedRef&) = default;
};
std::vector<UnresolvedRef> collect_unresolved_refs(const CompiledSchema& schema);
void warn_unresolved_refs(const CompiledSchema& schema);

// ---- indexes for the rule engines
struct OverlayIndexes {
  std::vector<std::string> names;
  absl::flat_hash_map<std::string, std::vector<std::string>> getatt_attributes;
  absl::flat_hash_map<std::string, absl::flat_hash_map<std::string, std::string>> getatt_attribute_types;
  absl::flat_hash_map<std::string, std::vector<std::string>> primary_identifiers;
  store::SchemaMetadataMap schema_metadata;

  static OverlayIndexes empty() { return {}; }
  static OverlayIndexes build(const store::SchemaStore& store, const std::vector<std::string>& applied);

  Result<std::shared_ptr<const GetattData>, store::GetattLoadError> merged_getatt_data() const;
  Result<std::shared_ptr<const store::SchemaMetadataTable>, store::SchemaMetadataLoadError>
  merged_schema_metadata() const;
};

// Refreshes the store's Ref return type and GetAtt data of the schema's type.
void refresh_ref_and_getatt(store::SchemaStore& store, const CompiledSchema& schema);
absl::flat_hash_map<std::string, std::string> derive_attribute_types(const CompiledSchema& schema);
std::optional<std::string> derive_ref_return_type(const CompiledSchema& schema);
std::optional<std::string> property_path_type(const CompiledSchema& schema, std::string_view path);
store::SchemaMetadataEntry metadata_entry(const CompiledSchema& schema);

// ---- application
// True when the type was new, false when merged into a stored type. After an
// error the store is as it was.
Result<bool, OverlayError> apply_overlay(store::SchemaStore& store, std::string_view type_name,
                                         const JsonData& schema);
Result<OverlayIndexes, OverlayError> finish_overlays(const store::SchemaStore& store,
                                                     const std::vector<std::string>& applied);

// The compiled schema in catalog form (hash maps, flags false).
CompiledSchema catalog_schema(store::OrderedCompiledSchema compiled);

// A store with every additional schema applied, and its indexes.
struct Catalog {
  store::SchemaStore store;
  OverlayIndexes indexes;
  std::size_t applied_sources = 0;
};
Result<Catalog, SchemaValidatorError> build_catalog(
    const std::vector<data_source::AdditionalSchemaSource>& sources);

}  // namespace stackvet::schema_validator::overlay
