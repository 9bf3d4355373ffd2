/*
 * Parses the text of the AWS CLI operation catalog into a hash index and answers lookups in it.
 * The readers share one JsonCursor and nest as the document does: read_catalog calls read_adapter,
 * which calls read_mapping, which calls read_domain. Each reader consumes the one value the cursor
 * stands at. parse_operation_catalog then checks the finished records and moves them into the
 * index. OperationCatalog runs that parse under a once_flag inside find(), and afterwards its
 * state is only read.
 */
#include "aws-cli/src/catalog.h"

#include <exception>

#include <fmt/format.h>

#include "aws-cli/src/command.h"
#include "data-source/src/embedded_data.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/values/coerce.h"

namespace stackvet::validation_engine::aws_cli {

namespace {

using template_model::JsonData;
using template_model::json_reader::FieldSet;
using template_model::json_reader::JsonCursor;
using template_model::json_reader::Token;

// A value that may be written as null for "none".
bool take_null(JsonCursor& c) {
  // Nothing is consumed on false, so the cursor still stands at the value and the caller can read
  // it as its real type.
  if (c.peek() != Token::Null) return false;
  c.read_null();
  return true;
}

std::optional<double> read_optional_f64(JsonCursor& c) {
  if (take_null(c)) return std::nullopt;
  return c.read_number("f64").number_as_double();
}

std::optional<std::uint64_t> read_optional_u64(JsonCursor& c) {
  if (take_null(c)) return std::nullopt;
  return c.read_u64("u64");
}

std::vector<JsonData> read_values(JsonCursor& c) {
  std::vector<JsonData> out;
  c.begin_array("a sequence");
  while (c.next_element()) out.push_back(c.read_value());
  c.end_array();
  return out;
}

std::vector<std::string> read_texts(JsonCursor& c) {
  std::vector<std::string> out;
  c.begin_array("a sequence");
  while (c.next_element()) out.push_back(c.read_string());
  c.end_array();
  return out;
}

std::optional<PatternDivergence> read_pattern(JsonCursor& c) {
  if (take_null(c)) return std::nullopt;
  PatternDivergence p;
  FieldSet seen({"api", "cloudformation"});
  c.begin_object("struct PatternDivergence");
  while (auto key = c.next_key()) {
    switch (seen.take(*key, c)) {
      case 0:
        // A null api leaves p.api empty, just as a missing key does.
        if (!take_null(c)) p.api = c.read_string();
        break;
      case 1: p.cloudformation = c.read_string(); break;
      default: c.skip_value();
    }
  }
  // The numbers are positions in the FieldSet list above, the same ones the case labels use.
  // Reordering that list means changing both.
  seen.require({1}, c);
  c.end_object();
  return p;
}

// Nested domains recurse once per level; the cursor's nesting limit bounds
// the depth.
std::optional<UnrepresentableDomain> read_domain(JsonCursor& c) {
  if (take_null(c)) return std::nullopt;
  UnrepresentableDomain d;
  FieldSet seen({"rejected_values", "allowed_values", "minimum", "maximum", "min_length", "max_length", "pattern",
                 "items", "tag_key", "tag_value"});
  // A null nested domain becomes a null pointer, the same state as a missing key, so users of the
  // record have one test for "no domain here".
  auto nested = [&c]() -> std::shared_ptr<const UnrepresentableDomain> {
    auto inner = read_domain(c);
    if (!inner) return nullptr;
    return std::make_shared<const UnrepresentableDomain>(std::move(*inner));
  };
  c.begin_object("struct UnrepresentableDomain");
  while (auto key = c.next_key()) {
    switch (seen.take(*key, c)) {
      case 0: d.rejected_values = read_values(c); break;
      case 1: d.allowed_values = read_values(c); break;
      case 2: d.minimum = read_optional_f64(c); break;
      case 3: d.maximum = read_optional_f64(c); break;
      case 4: d.min_length = read_optional_u64(c); break;
      case 5: d.max_length = read_optional_u64(c); break;
      case 6: d.pattern = read_pattern(c); break;
      case 7: d.items = nested(); break;
      case 8: d.tag_key = nested(); break;
      case 9: d.tag_value = nested(); break;
      default: c.skip_value();
    }
  }
  // No field is required here: an empty object gives a domain that is present but has no limits,
  // while null gives no domain at all.
  c.end_object();
  return d;
}

PropertyMapping read_mapping(JsonCursor& c) {
  PropertyMapping m;
  FieldSet seen({"source", "target", "unrepresentable"});
  c.begin_object("struct PropertyMapping");
  while (auto key = c.next_key()) {
    switch (seen.take(*key, c)) {
      case 0: m.source = c.read_string(); break;
      case 1: m.target = c.read_string(); break;
      case 2: m.unrepresentable = read_domain(c); break;
      default: c.skip_value();
    }
  }
  // Only source and target are required; a mapping without unrepresentable keeps an empty
  // optional.
  seen.require({0, 1}, c);
  c.end_object();
  return m;
}

AdapterPhase read_phase(JsonCursor& c) {
  std::string text = c.read_string();
  if (text == "create") return AdapterPhase::Create;
  if (text == "update") return AdapterPhase::Update;
  if (text == "delete") return AdapterPhase::Delete;
  // No return follows, so this call must leave by throwing. The comparisons above are exact:
  // "Create" with a capital ends up here.
  c.fail_unknown_variant(text, {"create", "update", "delete"});
}

OperationAdapter read_adapter(JsonCursor& c) {
  OperationAdapter a;
  FieldSet seen({"service", "operation", "phase", "cfn_type", "mappings", "ignored_inputs"});
  c.begin_object("struct OperationAdapter");
  while (auto key = c.next_key()) {
    switch (seen.take(*key, c)) {
      case 0: a.service = c.read_string(); break;
      case 1: a.operation = c.read_string(); break;
      case 2: a.phase = read_phase(c); break;
      case 3: a.cfn_type = c.read_string(); break;
      case 4:
        c.begin_array("a sequence");
        while (c.next_element()) a.mappings.push_back(read_mapping(c));
        c.end_array();
        break;
      case 5: a.ignored_inputs = read_texts(c); break;
      default: c.skip_value();
    }
  }
  // ignored_inputs is the one field that may be missing, and its list then stays empty. Requiring
  // phase matters because the record's default is Create, which would otherwise stand in silently
  // for a missing phase.
  seen.require({0, 1, 2, 3, 4}, c);
  c.end_object();
  return a;
}

struct CatalogDocument {
  std::uint32_t format_version = 0;
  std::vector<OperationAdapter> adapters;
};

CatalogDocument read_catalog(JsonCursor& c) {
  CatalogDocument doc;
  FieldSet seen({"format_version", "adapters"});
  c.begin_object("struct OperationCatalog");
  while (auto key = c.next_key()) {
    switch (seen.take(*key, c)) {
      case 0: {
        // Read at 64 bits and range-checked before narrowing. Without the check, 4294967297 would
        // be cut down to 1 and pass as a supported format.
        std::uint64_t v = c.read_u64("u32");
        if (v > 0xFFFFFFFFu) c.fail(fmt::format("invalid value: integer `{}`, expected u32", v));
        doc.format_version = static_cast<std::uint32_t>(v);
        break;
      }
      case 1:
        c.begin_array("a sequence");
        while (c.next_element()) doc.adapters.push_back(read_adapter(c));
        c.end_array();
        break;
      default: c.skip_value();
    }
  }
  seen.require_all(c);
  c.end_object();
  return doc;
}

bool blank(std::string_view text) { return template_model::coerce::trim(text).empty(); }

}  // namespace

Result<OperationAdapterIndex, std::string> parse_operation_catalog(std::string_view text) {
  auto read = template_model::json_reader::read_document(text, read_catalog);
  if (!read.ok()) return Err{"embedded AWS CLI operation catalog is invalid: " + read.error().to_string()};
  CatalogDocument doc = std::move(read).value();
  // The version is tested only after the whole document has been read with the shapes above, so a
  // document of another version that breaks those shapes reports the read error instead.
  if (doc.format_version != 1) return Err{fmt::format("unsupported AWS CLI operation catalog format {}", doc.format_version)};
  OperationAdapterIndex index;
  index.reserve(doc.adapters.size());
  for (OperationAdapter& adapter : doc.adapters) {
    if (blank(adapter.service) || blank(adapter.operation) || blank(adapter.cfn_type)) {
      return Err{std::string("AWS CLI operation catalog identities must not be blank")};
    }
    // Only the service is lowered: "EC2" and "CreateVpc" give ("ec2", "CreateVpc"). find() must
    // build its key the same way or lookups miss. The key copies both names, since the adapter is
    // moved away below.
    CatalogKey key{ascii_lower(adapter.service), adapter.operation};
    // try_emplace leaves an existing entry untouched, so the duplicate message shows the names as
    // the first adapter spelled them: "EC2" followed by "ec2" reports EC2.
    auto [it, inserted] = index.try_emplace(std::move(key));
    if (!inserted) {
      return Err{fmt::format("duplicate AWS CLI operation catalog key {}:{}", it->second.service,
                             it->second.operation)};
    }
    it->second = std::move(adapter);
  }
  return index;
}

// Counts the attempt before reading, so a failed load shows in loads() too. Exceptions are caught
// here because one that escaped std::call_once would leave the flag unset, and the next find()
// would read the source again.
void OperationCatalog::load() const {
  ++loads_;
  try {
    auto parsed = parse_operation_catalog(source_());
    if (parsed.ok()) {
      index_ = std::move(parsed).value();
    } else {
      fault_ = std::move(parsed).error();
    }
  } catch (const std::exception& e) {
    // An image whose document cannot be expanded: stored like any other fault.
    fault_ = e.what();
  }
}

Result<const OperationAdapter*, std::string> OperationCatalog::find(std::string_view service,
                                                                    std::string_view operation) const {
  // Concurrent first callers wait here until the load has finished. Nothing writes index_ or
  // fault_ after that, so the reads below need no lock.
  std::call_once(once_, [this] { load(); });
  // An empty index_ is what marks a failed load; fault_ alone is not tested.
  if (!index_) return Err{fault_};
  auto it = index_->find(CatalogKey{ascii_lower(service), std::string(operation)});
  // A missing adapter is a success holding a null pointer, which callers must tell apart from the
  // error above.
  if (it == index_->end()) return static_cast<const OperationAdapter*>(nullptr);
  // Points into the hash map's own storage, which a rehash would move. The pointer stays valid
  // only because the index is not changed after loading.
  return &it->second;
}

const OperationCatalog& operation_adapters() {
  // Left undestroyed on purpose of lifetime: adapter pointers handed out by find() remain usable
  // even while other static objects are being destroyed at exit.
  static const OperationCatalog* catalog = new OperationCatalog(&data_source::aws_cli_operation_catalog);
  return *catalog;
}

// Parses afresh on each call and leaves the process-wide catalog alone. An exception from the
// source reaches the caller here, whereas load() stores it as fault text.
Result<OperationAdapterIndex, std::string> load_operation_catalog() {
  return parse_operation_catalog(data_source::aws_cli_operation_catalog());
}

Result<const OperationAdapter*, std::string> find_adapter(std::string_view service, std::string_view operation) {
  return operation_adapters().find(service, operation);
}

}  // namespace stackvet::validation_engine::aws_cli
