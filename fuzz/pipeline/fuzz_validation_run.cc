#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "schema-validator/src/validate/schema_validator.h"
#include "validation-engine/src/engine/pipeline.h"

namespace {

using namespace stackvet::validation_engine::engine;
using stackvet::diagnostics::detail_level::DetailLevel;

class NoRulesEngine final : public RuleEngine {
 public:
  std::string_view engine_name() const override { return "none"; }
  stackvet::Result<std::vector<Finding>, EngineError> evaluate(const ModelHandle&,
                                                               const ValidationOptions&) const override {
    return std::vector<Finding>{};
  }
  std::vector<stackvet::rules::registry::RuleInfo> list_rules() const override { return {}; }
  const RuleMap& rule_registry() const override { return registry_; }
  RuleMap external_rule_metadata() const override { return {}; }
  const PhaseMetric& engine_init_metric() const override { return init_; }

 private:
  RuleMap registry_;
  PhaseMetric init_;
};

const stackvet::schema_validator::SchemaValidator& validator() {
  static const auto v = stackvet::schema_validator::SchemaValidator::create({});
  return *v.value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const NoRulesEngine engine;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto level : {DetailLevel::Detailed, DetailLevel::Standard}) {
    ValidationOptions options;
    options.detail_level = level;
    auto report = validate_template(engine, validator(), text, std::move(options), "fuzz");
    (void)report;
  }
  return 0;
}
