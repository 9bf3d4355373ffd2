// The composite engine built over a CEL engine: the built-in rules, the
// caller's CEL rules and the caller's Guard rules all run in the CEL engine;
// the caller's Rego rules, when given, run in a Rego engine without the
// built-in policy library.
//
//   auto engine = cel_engine::make_composite_engine(std::move(config), *validator);
//   if (!engine.ok()) return engine.error().display();
#pragma once

#include <memory>

#include "schema-validator/src/validate/schema_validator.h"
#include "support/src/result.h"
#include "validation-engine/src/engine/composite_engine.h"

namespace stackvet::cel_engine {

// The inner engines of a composite: the CEL engine, and the Rego engine for
// caller Rego rules (built only when Rego rules are given).
validation_engine::engine::InnerEngineFactory composite_engine_factory();

Result<std::shared_ptr<const validation_engine::engine::CompositeEngine>, validation_engine::engine::EngineError>
make_composite_engine(validation_engine::engine::CompositeEngineConfig config,
                      const schema_validator::SchemaValidator& validator);

}  // namespace stackvet::cel_engine
