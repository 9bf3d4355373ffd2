#include "cel-engine/src/composite.h"

#include "cel-engine/src/engine.h"
#include "rego-engine/src/engine.h"

namespace stackvet::cel_engine {

using validation_engine::engine::EngineConfig;
using validation_engine::engine::EngineError;
using validation_engine::engine::EngineHandle;

validation_engine::engine::InnerEngineFactory composite_engine_factory() {
  validation_engine::engine::InnerEngineFactory factory;
  factory.cel = [](EngineConfig config,
                   const schema_validator::SchemaValidator& validator) -> Result<EngineHandle, EngineError> {
    auto built = CelEngine::create(std::move(config), validator);
    if (!built.ok()) return Err{std::move(built).error()};
    return EngineHandle(std::move(built).value());
  };
  factory.rego = [](EngineConfig config,
                    const schema_validator::SchemaValidator& validator) -> Result<EngineHandle, EngineError> {
    auto built = rego_engine::RegoEngine::new_external(std::move(config), validator);
    if (!built.ok()) return Err{std::move(built).error()};
    return EngineHandle(std::move(built).value());
  };
  return factory;
}

Result<std::shared_ptr<const validation_engine::engine::CompositeEngine>, EngineError> make_composite_engine(
    validation_engine::engine::CompositeEngineConfig config, const schema_validator::SchemaValidator& validator) {
  return validation_engine::engine::CompositeEngine::create(std::move(config), validator, composite_engine_factory());
}

}  // namespace stackvet::cel_engine
