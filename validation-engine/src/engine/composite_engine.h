// CompositeEngine: the built-in rules, the caller's CEL rules and the Guard
// rules run in one inner engine (the CEL engine); a second inner engine for
// the caller's Rego rules (without the built-in policy library) is layered on
// top only when the caller gives Rego rules.
//
//   InnerEngineFactory factory{.cel = make_cel_engine, .rego = make_external_rego_engine};
//   auto built = CompositeEngine::create(std::move(config), *validator, factory);
//   if (!built.ok()) return built.error().display();
//   std::shared_ptr<const RuleEngine> engine = std::move(built).value();
//
// The inner engines are reached only through RuleEngine, so any engine that
// implements it (a test fake included) can stand in for either of them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "schema-validator/src/validate/schema_validator.h"
#include "support/src/result.h"
#include "validation-engine/src/engine/rule_engine.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::validation_engine::engine {

using EngineHandle = std::shared_ptr<const RuleEngine>;

// Builds one inner engine from its configuration and the schema validator
// built with the composite.
using InnerEngineBuilder =
    std::function<Result<EngineHandle, EngineError>(EngineConfig, const schema_validator::SchemaValidator&)>;

// How the composite builds its inner engines: `cel` the engine of the
// built-in rules (also running caller CEL and Guard rules), `rego` an engine
// for caller Rego rules only. `rego` is called only when Rego rules are given.
struct InnerEngineFactory {
  InnerEngineBuilder cel;
  InnerEngineBuilder rego;
};

class CompositeEngine final : public RuleEngine {
 public:
  // Splits the configuration, builds the CEL engine, then (with Rego rules)
  // the Rego engine. The first failure is returned unchanged and whatever was
  // built is released. engine_init covers the split and both constructions.
  static Result<std::shared_ptr<const CompositeEngine>, EngineError> create(
      CompositeEngineConfig config, const schema_validator::SchemaValidator& validator,
      const InnerEngineFactory& factory);

  // The CEL engine's configuration and, only when rego_rules is not empty,
  // the Rego engine's (no Guard rules, a copy of the schema configuration).
  static std::pair<EngineConfig, std::optional<EngineConfig>> split_config(CompositeEngineConfig config);

  // From engines already built; `rego` may be null.
  CompositeEngine(EngineHandle cel, EngineHandle rego, PhaseMetric engine_init);

  std::string_view engine_name() const override { return "composite"; }
  // The CEL engine's findings, then the Rego engine's; the first error wins
  // and discards everything gathered.
  Result<std::vector<Finding>, EngineError> evaluate(const ModelHandle& model,
                                                    const ValidationOptions& options) const override;
  std::vector<rules::registry::RuleInfo> list_rules() const override;
  const RuleMap& rule_registry() const override { return cel_->rule_registry(); }
  // The CEL engine's caller-rule metadata, overwritten by the Rego engine's
  // entries of the same identifier.
  RuleMap external_rule_metadata() const override;
  const PhaseMetric& engine_init_metric() const override { return engine_init_; }

  const RuleEngine& cel() const { return *cel_; }
  const RuleEngine* rego() const { return rego_.get(); }

 private:
  EngineHandle cel_;
  EngineHandle rego_;
  PhaseMetric engine_init_;
};

}  // namespace stackvet::validation_engine::engine
