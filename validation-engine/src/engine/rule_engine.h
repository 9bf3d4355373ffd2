// RuleEngine: the one interface through which the validation run and the
// exported engine objects use the CEL, Rego and composite engines. Engines are
// built once, read-only afterwards, and shared by reference counting.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/src/diagnostic.h"
#include "diagnostics/src/metrics.h"
#include "rules/src/registry.h"
#include "support/src/result.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::template_model::model {
class SemanticModel;
}

namespace stackvet::validation_engine::engine {

using diagnostics::diagnostic::Finding;
using diagnostics::metrics::PhaseMetric;
using ModelHandle = std::shared_ptr<const template_model::model::SemanticModel>;

class RuleEngine {
 public:
  virtual ~RuleEngine() = default;

  virtual std::string_view engine_name() const = 0;
  // The engine's findings in its own order, or the error that ends the run.
  virtual Result<std::vector<Finding>, EngineError> evaluate(const ModelHandle& model,
                                                            const ValidationOptions& options) const = 0;
  // Every rule the engine knows, sorted by identifier bytes.
  virtual std::vector<rules::registry::RuleInfo> list_rules() const = 0;
  virtual const RuleMap& rule_registry() const = 0;
  // A fresh copy of the caller-supplied rules' metadata.
  virtual RuleMap external_rule_metadata() const = 0;
  virtual const PhaseMetric& engine_init_metric() const = 0;
};

// One RuleInfo per entry of `registry`, then per entry of `external`, sorted
// (stably) by identifier bytes. Nothing is merged: an identifier in both maps
// is listed twice, the registry's entry first.
std::vector<rules::registry::RuleInfo> collect_rule_infos(const RuleMap& registry, const RuleMap& external);

// Every built-in rule keyed by identifier: the registry map an engine builds
// at construction.
RuleMap builtin_rule_registry();

// The text of a caught internal fault: an exception's what(), a thrown text,
// else "Panic payload was not a string". Exported entry points report it as
// "Internal validation error: {}".
std::string panic_message(const std::exception_ptr& fault);

}  // namespace stackvet::validation_engine::engine
