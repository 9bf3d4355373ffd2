#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "schema-validator/src/validate/schema_validator.h"
#include "validation-engine/src/engine/pipeline.h"
#include "validation-engine/tests/fake_engine.h"

namespace {

using namespace stackvet::validation_engine::engine;
using stackvet::diagnostics::detail_level::DetailLevel;

const stackvet::schema_validator::SchemaValidator& validator() {
  static const auto v = stackvet::schema_validator::SchemaValidator::create({});
  return *v.value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const testing::FakeEngine engine;  // no rules of its own
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto level : {DetailLevel::Detailed, DetailLevel::Standard}) {
    ValidationOptions options;
    options.detail_level = level;
    auto report = validate_template(engine, validator(), text, std::move(options), "fuzz");
    (void)report;
  }
  return 0;
}
