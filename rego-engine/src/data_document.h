// The data document of a Rego engine: the union of the members of 32
// embedded reference documents, in a fixed order, as one JSON text.
//
//   auto text = data_document::assemble(validator.overlay_indexes());
//   if (!text.ok()) return Err{text.error()};        // "Embedded JSON data '...' must ..."
//   auto data = lang::rego::Value::from_json(*text);
//
// Three documents change when caller schemas add resource types: the known
// resource types, the GetAtt attributes and the primary identifiers are read
// and rewritten with the overlay's entries; every other document is copied
// as its text, between its outer braces, without being read.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "schema-validator/src/overlay/overlay.h"
#include "support/src/result.h"

namespace stackvet::rego_engine::data_document {

struct DataDocument {
  std::string_view name;  // used in error texts, e.g. "data/rule_tables"
  std::string_view text;  // the expanded JSON text
};

inline constexpr std::size_t kDataDocumentCount = 32;

// The documents in the order their members enter the data document; built
// (and every document expanded) once per process.
const std::array<DataDocument, kDataDocumentCount>& rego_data_documents();

// {"known_resource_types": [...]} with the overlay types that the embedded
// list (an array, or an object with that one list) lacks appended in overlay
// order; none when there are no overlay types.
Result<std::optional<std::string>, std::string> rebuild_known_resource_types(
    std::string_view embedded, const schema_validator::overlay::OverlayIndexes& overlay);
// The GetAtt document with the overlay's attribute names merged into each
// type's sorted list and its attribute types set; none without overlay GetAtt data.
Result<std::optional<std::string>, std::string> rebuild_getatt_attributes(
    std::string_view embedded, const schema_validator::overlay::OverlayIndexes& overlay);
// The primary-identifier document with the overlay types' identifiers
// replacing the embedded ones; none without overlay identifiers.
Result<std::optional<std::string>, std::string> rebuild_primary_identifiers(
    std::string_view embedded, const schema_validator::overlay::OverlayIndexes& overlay);

// One JSON object holding the members of every document in table order,
// with the rebuilt documents in place of the embedded ones.
Result<std::string, std::string> assemble(const schema_validator::overlay::OverlayIndexes& overlay);

// The same over any list of documents (for tests of the checks).
Result<std::string, std::string> assemble_documents(std::span<const DataDocument> documents,
                                                    const schema_validator::overlay::OverlayIndexes& overlay);

}  // namespace stackvet::rego_engine::data_document
