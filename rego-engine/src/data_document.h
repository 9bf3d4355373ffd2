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
#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/rego/src/value.h"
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
// with the rebuilt documents in place of the embedded ones. Documents that
// `leave_out` names are checked but their members not written.
Result<std::string, std::string> assemble(const schema_validator::overlay::OverlayIndexes& overlay,
                                          std::span<const std::string_view> leave_out = {});

// The same over any list of documents (for tests of the checks).
Result<std::string, std::string> assemble_documents(std::span<const DataDocument> documents,
                                                    const schema_validator::overlay::OverlayIndexes& overlay,
                                                    std::span<const std::string_view> leave_out = {});

// The documents an engine reads only when a policy first asks for them: the
// large ones that caller schemas never rewrite, each of which holds one
// member named like the document ("data/iam_action_resource_patterns" holds
// iam_action_resource_patterns). Most templates need few of them.
std::vector<DataDocument> on_demand_documents();

// The member that a document read on demand holds.
std::string_view member_name(const DataDocument& document);

// A document read on demand: its member's value, read once when first asked
// for (every engine without caller schemas shares them).
class OnDemandMember {
 public:
  explicit OnDemandMember(DataDocument document) : document_(document) {}
  std::string_view name() const { return member_name(document_); }
  // The member's value, or why the document cannot be read (it is not JSON,
  // or holds another member).
  Result<lang::rego::Value, std::string> value() const;
  // The value when it was read already; null otherwise (nothing is read).
  const lang::rego::Value* loaded() const;

 private:
  DataDocument document_;
  mutable std::once_flag once_;
  mutable std::atomic<bool> done_{false};
  mutable Result<lang::rego::Value, std::string> value_ = lang::rego::Value();
};

}  // namespace stackvet::rego_engine::data_document
