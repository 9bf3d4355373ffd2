#include "validation-engine/src/engine/composite_engine.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace stackvet::validation_engine::engine {

std::pair<EngineConfig, std::optional<EngineConfig>> CompositeEngine::split_config(CompositeEngineConfig config) {
  std::optional<EngineConfig> rego;
  if (!config.rego_rules.empty()) {
    rego = EngineConfig{
        .custom_rules = std::move(config.rego_rules),
        .guard_rules = {},
        .schema_validator_config = config.schema_validator_config,  // a copy
    };
  }
  EngineConfig cel{
      .custom_rules = std::move(config.cel_rules),
      .guard_rules = std::move(config.guard_rules),
      .schema_validator_config = std::move(config.schema_validator_config),
  };
  return {std::move(cel), std::move(rego)};
}

Result<std::shared_ptr<const CompositeEngine>, EngineError> CompositeEngine::create(
    CompositeEngineConfig config, const schema_validator::SchemaValidator& validator,
    const InnerEngineFactory& factory) {
  const auto start = std::chrono::steady_clock::now();
  auto [cel_config, rego_config] = split_config(std::move(config));

  if (!factory.cel) return Err{EngineError::message("No engine is available for the built-in rules")};
  Result<EngineHandle, EngineError> cel = factory.cel(std::move(cel_config), validator);
  if (!cel.ok()) return Err{std::move(cel).error()};

  EngineHandle rego;
  if (rego_config) {
    if (!factory.rego) return Err{EngineError::message("No engine is available for Rego rules")};
    Result<EngineHandle, EngineError> built = factory.rego(std::move(*rego_config), validator);
    if (!built.ok()) return Err{std::move(built).error()};
    rego = std::move(built).value();
  }
  return std::make_shared<const CompositeEngine>(std::move(cel).value(), std::move(rego),
                                                 PhaseMetric::since(start));
}

CompositeEngine::CompositeEngine(EngineHandle cel, EngineHandle rego, PhaseMetric engine_init)
    : cel_(std::move(cel)), rego_(std::move(rego)), engine_init_(engine_init) {
  if (!cel_) throw std::invalid_argument("CompositeEngine needs an engine for the built-in rules");
}

Result<std::vector<Finding>, EngineError> CompositeEngine::evaluate(const ModelHandle& model,
                                                                   const ValidationOptions& options) const {
  Result<std::vector<Finding>, EngineError> cel = cel_->evaluate(model, options);
  if (!cel.ok() || !rego_) return cel;
  Result<std::vector<Finding>, EngineError> rego = rego_->evaluate(model, options);
  if (!rego.ok()) return rego;
  std::vector<Finding> out = std::move(cel).value();
  std::vector<Finding>& more = rego.value();
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return out;
}

RuleMap CompositeEngine::external_rule_metadata() const {
  RuleMap out = cel_->external_rule_metadata();
  if (rego_) {
    for (auto& [id, entry] : rego_->external_rule_metadata()) out.insert_or_assign(id, std::move(entry));
  }
  return out;
}

std::vector<rules::registry::RuleInfo> CompositeEngine::list_rules() const {
  return collect_rule_infos(cel_->rule_registry(), external_rule_metadata());
}

}  // namespace stackvet::validation_engine::engine
