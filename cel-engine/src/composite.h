// The composite engine built over a CEL engine: the built-in rules, the
// caller's CEL rules and the caller's Guard rules all run in the CEL engine.
//
//   auto engine = cel_engine::make_composite_engine(std::move(config), *validator);
//   if (!engine.ok()) return engine.error().display();
//
// Caller Rego rules need the Rego engine, which this build does not have: a
// configuration that gives any is refused with REGO_RULES_UNSUPPORTED rather
// than having its Rego rules silently ignored.
#pragma once

#include <memory>
#include <string_view>

#include "schema-validator/src/validate/schema_validator.h"
#include "support/src/result.h"
#include "validation-engine/src/engine/composite_engine.h"

namespace stackvet::cel_engine {

inline constexpr std::string_view REGO_RULES_UNSUPPORTED =
    "Rego rules are not supported yet: this build has no Rego engine (remove the rego_rules of the configuration)";

// The inner engines of a composite: the CEL engine, and a Rego builder that
// refuses (it is called only when Rego rules are given).
validation_engine::engine::InnerEngineFactory composite_engine_factory();

Result<std::shared_ptr<const validation_engine::engine::CompositeEngine>, validation_engine::engine::EngineError>
make_composite_engine(validation_engine::engine::CompositeEngineConfig config,
                      const schema_validator::SchemaValidator& validator);

}  // namespace stackvet::cel_engine
