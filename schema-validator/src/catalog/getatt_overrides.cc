/*
 * Turns the embedded JSON document of GetAtt return types into a two-level map and keeps one copy
 * for the process. The reader checks the shape at each level and throws on the first mismatch, so
 * callers get a complete table or an exception. The accessor runs the reader under a lock on first
 * use.
 */
#include "schema-validator/src/catalog/getatt_overrides.h"

#include <memory>
#include <mutex>

#include "data-source/src/embedded_data.h"
#include "fmt/format.h"
#include "template-model/src/json/reader.h"

namespace stackvet::schema_validator::catalog {

namespace {
[[noreturn]] void fault(std::string text) { throw data_source::EmbeddedDataError(std::move(text)); }
}  // namespace

GetattOverrides read_getatt_return_type_overrides(std::string_view text) {
  auto doc = template_model::json_reader::parse_json(text);
  if (!doc.ok()) {
    fault(fmt::format("Embedded getatt_return_type_overrides must be valid JSON: {}",
                      doc.error().to_string()));
  }
  const auto* table = doc->get("getatt_return_type_overrides");
  if (!table) fault("Embedded getatt_return_type_overrides must contain getatt_return_type_overrides");
  auto invalid = [](std::string_view what) {
    fault(fmt::format("Embedded getatt_return_type_overrides must contain a valid override map: "
                      "invalid type: {}, expected a map of maps of strings",
                      what));
  };
  if (!table->is_object()) invalid(template_model::kind_article_name(*table));
  GetattOverrides out;
  for (const auto& type : table->as_object()) {
    if (!type.value.is_object()) invalid(template_model::kind_article_name(type.value));
    // Creates the entry before its attributes are read, so a type with an empty object stays in
    // the table with an empty map.
    auto& attributes = out[type.key];
    for (const auto& a : type.value.as_object()) {
      if (!a.value.is_string()) invalid(template_model::kind_article_name(a.value));
      attributes.insert_or_assign(a.key, a.value.as_string());
    }
  }
  // Counts types, not attributes: one type without attributes is enough to pass.
  if (out.empty()) fault("Embedded getatt_return_type_overrides must not be empty");
  return out;
}

const GetattOverrides& getatt_return_type_overrides() {
  static std::mutex* mutex = new std::mutex;  // never freed, like the table
  static const GetattOverrides* table = nullptr;
  // Held while the table is built, so concurrent first callers wait and then share one table. If
  // reading throws, the pointer stays null and the next call tries again.
  std::lock_guard lock(*mutex);
  if (!table) {
    table = new GetattOverrides(read_getatt_return_type_overrides(data_source::getatt_return_type_overrides()));
  }
  return *table;
}

}  // namespace stackvet::schema_validator::catalog
