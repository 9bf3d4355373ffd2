// The operation catalog: for each catalogued AWS API operation, the
// CloudFormation resource type it acts on, which request parameter becomes
// which top-level property, which inputs carry no resource state, and where
// the API accepts values the resource's schema forbids.
//
// The catalog is the embedded document AWS_CLI_OPERATION_CATALOG, read once
// per process into OPERATION_ADAPTERS on the first lookup:
//
//   auto adapter = aws_cli::find_adapter("EC2", "CreateVpc");  // service case-insensitive
//   if (!adapter.ok()) return Err{EngineError::message(adapter.error())};
//   if (const OperationAdapter* a = *adapter) ... a->cfn_type ...
//
// A document that fails to load is a stored fault: every lookup, the first
// and all later ones, fails with the same text; the document is not read
// again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "support/src/result.h"
#include "template-model/src/json/data.h"

namespace stackvet::validation_engine::aws_cli {

// What an operation does to its resource, in declaration order.
enum class AdapterPhase : std::uint8_t { Create = 0, Update, Delete };

struct PatternDivergence {
  std::optional<std::string> api{};  // the pattern the API applies, if any
  std::string cloudformation;        // the pattern of the CloudFormation property
  friend bool operator==(const PatternDivergence&, const PatternDivergence&) = default;
};

// Values the API accepts for a parameter that the CloudFormation schema
// rejects. Every field is optional; an empty allowed_values constrains nothing.
struct UnrepresentableDomain {
  std::vector<template_model::JsonData> rejected_values;
  std::vector<template_model::JsonData> allowed_values;
  std::optional<double> minimum{};
  std::optional<double> maximum{};
  std::optional<std::uint64_t> min_length{};
  std::optional<std::uint64_t> max_length{};
  std::optional<PatternDivergence> pattern{};
  std::shared_ptr<const UnrepresentableDomain> items{};      // each array element
  std::shared_ptr<const UnrepresentableDomain> tag_key{};    // each object entry's name
  std::shared_ptr<const UnrepresentableDomain> tag_value{};  // each object entry's value
};

struct PropertyMapping {
  std::string source;  // request parameter name, compared exactly
  std::string target;  // top-level property name of the adapter's type
  std::optional<UnrepresentableDomain> unrepresentable{};
};

struct OperationAdapter {
  std::string service;
  std::string operation;
  AdapterPhase phase = AdapterPhase::Create;
  std::string cfn_type;
  std::vector<PropertyMapping> mappings;   // applied in this order
  std::vector<std::string> ignored_inputs; // parameters that carry no resource state
};

// Key: (service name with ASCII A-Z lowered, operation name as written).
using CatalogKey = std::pair<std::string, std::string>;
using OperationAdapterIndex = absl::flat_hash_map<CatalogKey, OperationAdapter>;

// Reads and checks a catalog document: the index, or the text of the first
// fault ("embedded AWS CLI operation catalog is invalid: ...", "unsupported
// AWS CLI operation catalog format N", "AWS CLI operation catalog identities
// must not be blank", "duplicate AWS CLI operation catalog key S:O").
Result<OperationAdapterIndex, std::string> parse_operation_catalog(std::string_view text);

// A catalog loaded once, on first lookup, from a document source. A source
// that throws, or a document with a fault, leaves the stored fault text that
// every lookup returns.
class OperationCatalog {
 public:
  using Source = std::function<std::string_view()>;
  explicit OperationCatalog(Source source) : source_(std::move(source)) {}
  OperationCatalog(const OperationCatalog&) = delete;
  OperationCatalog& operator=(const OperationCatalog&) = delete;

  // The adapter stored under the key built from the two names, none, or the
  // stored fault text. The adapter lives as long as the catalog.
  Result<const OperationAdapter*, std::string> find(std::string_view service, std::string_view operation) const;

  // How many times the source was read (0 or 1).
  int loads() const { return loads_; }

 private:
  void load() const;

  Source source_;
  mutable std::once_flag once_;
  mutable int loads_ = 0;
  mutable std::optional<OperationAdapterIndex> index_;
  mutable std::string fault_;
};

// OPERATION_ADAPTERS: the process-wide catalog of the embedded document,
// built on first use and never freed.
const OperationCatalog& operation_adapters();

// Reads the embedded document; the index or the fault text.
Result<OperationAdapterIndex, std::string> load_operation_catalog();

// find() on the process-wide catalog.
Result<const OperationAdapter*, std::string> find_adapter(std::string_view service, std::string_view operation);

}  // namespace stackvet::validation_engine::aws_cli
