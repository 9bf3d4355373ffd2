// A rule engine for tests: returns fixed findings (or a fixed error), has a
// rule map and caller-rule metadata of its own, and counts its evaluations.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "template-model/src/model/model.h"
#include "validation-engine/src/engine/rule_engine.h"

namespace stackvet::validation_engine::engine::testing {

class FakeEngine final : public RuleEngine {
 public:
  std::string name = "fake";
  std::vector<Finding> findings;
  std::optional<EngineError> error;
  RuleMap registry;
  RuleMap external;
  PhaseMetric init{0.0};
  mutable std::atomic<int> evaluations{0};
  // Called with the model on each evaluation; adds findings computed from it.
  std::function<std::vector<Finding>(const template_model::model::SemanticModel&)> compute;

  std::string_view engine_name() const override { return name; }
  Result<std::vector<Finding>, EngineError> evaluate(const ModelHandle& model,
                                                    const ValidationOptions&) const override {
    ++evaluations;
    if (error) return Err{*error};
    std::vector<Finding> out = findings;
    if (compute) {
      std::vector<Finding> more = compute(*model);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
  std::vector<rules::registry::RuleInfo> list_rules() const override {
    return collect_rule_infos(registry, external);
  }
  const RuleMap& rule_registry() const override { return registry; }
  RuleMap external_rule_metadata() const override { return external; }
  const PhaseMetric& engine_init_metric() const override { return init; }
};

inline RuleRegistryEntry entry(std::string description, std::optional<std::string> category = std::nullopt,
                               rules::severity::Severity severity = rules::severity::Severity::Error,
                               rules::registry::RuleOrigin origin = rules::registry::RuleOrigin::Custom) {
  return RuleRegistryEntry{std::move(description), std::move(category), severity, origin};
}

// A finding of a caller rule, built without the registry.
inline Finding custom_finding(std::string rule_id, std::string message,
                              rules::severity::Severity severity = rules::severity::Severity::Error,
                              rules::registry::RuleOrigin origin = rules::registry::RuleOrigin::Custom) {
  Finding f;
  f.rule_id = std::move(rule_id);
  f.message = std::move(message);
  f.severity = severity;
  f.origin = origin;
  return f;
}

inline std::shared_ptr<const template_model::model::SemanticModel> build_model(std::string_view text) {
  auto built = template_model::model::SemanticModel::build(text, {});
  if (!built.ok()) return nullptr;
  return built->model;
}

}  // namespace stackvet::validation_engine::engine::testing
