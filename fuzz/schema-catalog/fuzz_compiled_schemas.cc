// Fuzzes the compiled-schema document reader. The store reads its document
// with a fast pass that hands every fault to the JSON cursor; on any input
// both passes must agree: the same model, or the same error text at the same
// line and column.
// Seed corpus: fuzz/schema-catalog/corpus/compiled_schemas/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "schema-validator/src/store/compiled_schema.h"

using namespace stackvet::schema_validator::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fast = read_compiled_schemas(text);
  auto plain = detail::read_compiled_schemas_with_cursor(text);
  if (fast.ok() != plain.ok()) std::abort();
  if (!fast.ok()) {
    if (!(fast.error() == plain.error())) std::abort();
    return 0;
  }
  if (fast.value().size() != plain.value().size()) std::abort();
  for (const auto& [name, schema] : plain.value()) {
    auto it = fast.value().find(name);
    if (it == fast.value().end() || !(it->second == schema)) std::abort();
  }
  return 0;
}
