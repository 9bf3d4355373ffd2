// The records every rule engine and the validation run share: the options of
// one run, the engine configurations, the engine error and the rule map entry.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "diagnostics/src/detail_level.h"
#include "rules/src/filter.h"
#include "rules/src/registry.h"
#include "rules/src/severity.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "template-model/src/reader/parsed_template.h"
#include "template-model/src/resolver/pseudo_parameters.h"

namespace stackvet::validation_engine::engine {

// One caller rule file: a label used in messages and its whole text.
struct ExternalRuleSource {
  std::string name;
  std::string content;
};

enum class EngineType : std::uint8_t { Rego = 0, Cel, Composite };

struct EngineConfig {
  std::vector<ExternalRuleSource> custom_rules{};
  std::vector<ExternalRuleSource> guard_rules{};
  std::optional<schema_validator::SchemaValidatorConfig> schema_validator_config{};
};

struct CompositeEngineConfig {
  std::vector<ExternalRuleSource> rego_rules{};
  std::vector<ExternalRuleSource> cel_rules{};
  std::vector<ExternalRuleSource> guard_rules{};
  std::optional<schema_validator::SchemaValidatorConfig> schema_validator_config{};
};

// The options of one validation run, defaults filled in.
struct ValidationOptions {
  rules::filter::RuleFilterSet filters;
  std::map<std::string, std::string> parameter_overrides;
  template_model::model::PseudoParameterOverrides pseudo_parameter_overrides;
  diagnostics::detail_level::DetailLevel detail_level = diagnostics::detail_level::DetailLevel::Detailed;
  bool strict = false;
  bool disable_builtin_rules = false;
  rules::severity::Severity severity_level = rules::severity::Severity::Info;
};

// Failure of building an engine or of an evaluation: a message, or a template
// parse error. display() is the text the caller sees.
struct EngineError {
  std::variant<std::string, template_model::parser::ParseError> error;

  static EngineError message(std::string text) { return EngineError{std::move(text)}; }
  std::string display() const;
};

// The value of an engine's rule maps, keyed by rule identifier.
struct RuleRegistryEntry {
  std::string description;
  std::optional<std::string> category;
  rules::severity::Severity severity = rules::severity::Severity::Error;
  rules::registry::RuleOrigin origin = rules::registry::RuleOrigin::Engine;
};

using RuleMap = std::map<std::string, RuleRegistryEntry>;

}  // namespace stackvet::validation_engine::engine
