// The exported operations: the constructors and methods of the five objects
// and the function version. Each takes over its argument buffers, then reads
// its arguments, runs the operation and writes its result through the
// calling contract on the call stack (hostlink/call_stack.h).
#include <cstdint>
#include <memory>
#include <string>

#include "bindings/src/exports/export.h"
#include "bindings/src/hostlink/buffer.h"
#include "bindings/src/hostlink/call.h"
#include "bindings/src/hostlink/call_stack.h"
#include "bindings/src/hostlink/exported_objects.h"
#include "bindings/src/hostlink/lift.h"
#include "bindings/src/hostlink/lower.h"

using namespace stackvet::bindings::hostlink;
using stackvet::Result;

namespace {

// A constructor's new object becomes its handle (one reference).
template <typename T>
std::uint64_t lower_new_object(std::unique_ptr<T>& object) {
  return handle_of_new(std::move(object));
}

template <typename T>
std::uint64_t construct_engine(ByteBuffer config, CallStatus* status,
                               Made<T> (*make)(stackvet::validation_engine::engine::EngineConfig)) {
  return run_entry_point(status, [&] {
    OwnedBuffer config_arg(config);
    return on_call_stack([&] {
      auto cfg = lift_argument("config", config_arg, lift_engine_config);
      return lower_result(guard_operation([&] { return make(std::move(cfg)); }), lower_new_object<T>, status);
    });
  });
}

template <typename T>
ByteBuffer engine_name_of(std::uint64_t handle, CallStatus* status) {
  return run_entry_point(status, [&] {
    HandleRef<T> self(handle);
    return lower_text_result(engine_name(*self));
  });
}

template <typename T>
ByteBuffer engine_list_rules(std::uint64_t handle, CallStatus* status) {
  return run_entry_point(status, [&] {
    HandleRef<T> self(handle);
    return lower_result(guard_operation([&] { return list_rules(*self); }), lower_rule_infos, status);
  });
}

template <typename T>
ByteBuffer engine_validate_template(std::uint64_t handle, ByteBuffer template_buffer, ByteBuffer config,
                                    ByteBuffer file_path, CallStatus* status) {
  return run_entry_point(status, [&] {
    OwnedBuffer template_arg(template_buffer);
    OwnedBuffer config_arg(config);
    OwnedBuffer path_arg(file_path);
    HandleRef<T> self(handle);
    return on_call_stack([&] {
      std::string bytes = lift_argument("template", template_arg, lift_bytes);
      ValidateConfig cfg = lift_argument("config", config_arg, lift_validate_config);
      std::string path = lift_argument("file_path", path_arg, lift_text_argument);
      return lower_result(guard_operation([&] { return validate_template(*self, bytes, cfg, std::move(path)); }),
                          lower_validation_report_within_memory, status);
    });
  });
}

template <typename T>
ByteBuffer engine_validate_aws_cli_command(std::uint64_t handle, ByteBuffer request, CallStatus* status) {
  return run_entry_point(status, [&] {
    OwnedBuffer request_arg(request);
    HandleRef<T> self(handle);
    return on_call_stack([&] {
      auto command = lift_argument("request", request_arg, lift_aws_cli_command_context);
      return lower_result(guard_operation([&] { return validate_aws_cli_command(*self, command); }),
                          lower_aws_cli_validation, status);
    });
  });
}

// Runs a model getter that can report only the guard's error.
template <typename Get, typename Lower>
ByteBuffer model_getter(std::uint64_t handle, CallStatus* status, Get&& get, Lower&& lower) {
  return run_entry_point(status, [&] {
    HandleRef<PySemanticModel> self(handle);
    return on_call_stack([&] {
      return lower_result(
          guard_operation([&]() -> Result<decltype(get(*self)), ValidationError> { return get(*self); }), lower,
          status);
    });
  });
}

}  // namespace

#define STACKVET_ENGINE_OBJECT(object, Type)                                                                    \
  STACKVET_EXPORT ByteBuffer hostlink_fn_method_##object##_engine_name(std::uint64_t handle, CallStatus* status) { \
    return engine_name_of<Type>(handle, status);                                                                 \
  }                                                                                                              \
  STACKVET_EXPORT ByteBuffer hostlink_fn_method_##object##_list_rules(std::uint64_t handle, CallStatus* status) {  \
    return engine_list_rules<Type>(handle, status);                                                              \
  }                                                                                                              \
  STACKVET_EXPORT ByteBuffer hostlink_fn_method_##object##_validate_template(                                   \
      std::uint64_t handle, ByteBuffer template_buffer, ByteBuffer config, ByteBuffer file_path,                 \
      CallStatus* status) {                                                                                      \
    return engine_validate_template<Type>(handle, template_buffer, config, file_path, status);                  \
  }                                                                                                              \
  STACKVET_EXPORT ByteBuffer hostlink_fn_method_##object##_validate_aws_cli_command(                            \
      std::uint64_t handle, ByteBuffer request, CallStatus* status) {                                            \
    return engine_validate_aws_cli_command<Type>(handle, request, status);                                      \
  }

STACKVET_ENGINE_OBJECT(pycelengine, PyCelEngine)
STACKVET_ENGINE_OBJECT(pyregoengine, PyRegoEngine)
STACKVET_ENGINE_OBJECT(pycompositeengine, PyCompositeEngine)

STACKVET_EXPORT std::uint64_t hostlink_fn_constructor_pycelengine_new(ByteBuffer config, CallStatus* status) {
  return construct_engine<PyCelEngine>(config, status, new_cel_engine);
}

STACKVET_EXPORT std::uint64_t hostlink_fn_constructor_pyregoengine_new(ByteBuffer config, CallStatus* status) {
  return construct_engine<PyRegoEngine>(config, status, new_rego_engine);
}

STACKVET_EXPORT std::uint64_t hostlink_fn_constructor_pycompositeengine_new(ByteBuffer config, CallStatus* status) {
  return run_entry_point(status, [&] {
    OwnedBuffer config_arg(config);
    return on_call_stack([&] {
      auto cfg = lift_argument("config", config_arg, lift_composite_engine_config);
      return lower_result(guard_operation([&] { return new_composite_engine(std::move(cfg)); }),
                          lower_new_object<PyCompositeEngine>, status);
    });
  });
}

// ---- PySchemaValidator ----

STACKVET_EXPORT std::uint64_t hostlink_fn_constructor_pyschemavalidator_new(ByteBuffer config, CallStatus* status) {
  return run_entry_point(status, [&] {
    OwnedBuffer config_arg(config);
    return on_call_stack([&] {
      auto cfg = lift_argument("config", config_arg, [](Bytes b) { return lift_schema_validator_config(b); });
      return lower_result(guard_operation([&] { return new_schema_validator(std::move(cfg)); }),
                          lower_new_object<PySchemaValidator>, status);
    });
  });
}

STACKVET_EXPORT ByteBuffer hostlink_fn_method_pyschemavalidator_list_rules(std::uint64_t handle, CallStatus* status) {
  return run_entry_point(status, [&] {
    HandleRef<PySchemaValidator> self(handle);
    return lower_result(
        guard_operation([&]() -> Result<std::vector<stackvet::rules::registry::RuleInfo>, ValidationError> {
          return list_rules(*self);
        }),
        lower_rule_infos, status);
  });
}

STACKVET_EXPORT std::uint32_t hostlink_fn_method_pyschemavalidator_schema_count(std::uint64_t handle,
                                                                                CallStatus* status) {
  return run_entry_point(status, [&] {
    HandleRef<PySchemaValidator> self(handle);
    return schema_count(*self);
  });
}

STACKVET_EXPORT ByteBuffer hostlink_fn_method_pyschemavalidator_validate(std::uint64_t handle, std::uint64_t model,
                                                                         ByteBuffer region, CallStatus* status) {
  return run_entry_point(status, [&] {
    OwnedBuffer region_arg(region);
    HandleRef<PySchemaValidator> self(handle);
    HandleRef<PySemanticModel> model_ref(model);
    return on_call_stack([&] {
      auto region_text = lift_argument("region", region_arg, lift_optional_text_argument);
      return lower_result(guard_operation([&]() -> Result<PySchemaValidationResult, ValidationError> {
                            return validate(*self, *model_ref, region_text);
                          }),
                          lower_schema_validation_result, status);
    });
  });
}

// ---- PySemanticModel ----

STACKVET_EXPORT std::uint64_t hostlink_fn_constructor_pysemanticmodel_parse(ByteBuffer template_buffer,
                                                                           CallStatus* status) {
  return run_entry_point(status, [&] {
    OwnedBuffer template_arg(template_buffer);
    return on_call_stack([&] {
      std::string bytes = lift_argument("template", template_arg, lift_bytes);
      return lower_result(guard_operation([&] { return parse_model(bytes); }), lower_new_object<PySemanticModel>,
                          status);
    });
  });
}

STACKVET_EXPORT ByteBuffer hostlink_fn_method_pysemanticmodel_resources(std::uint64_t handle, CallStatus* status) {
  return model_getter(handle, status, [](const PySemanticModel& m) { return m.model()->resources; },
                      lower_resources);
}

STACKVET_EXPORT ByteBuffer hostlink_fn_method_pysemanticmodel_parameters(std::uint64_t handle, CallStatus* status) {
  return model_getter(handle, status, [](const PySemanticModel& m) { return m.model()->parameters; },
                      lower_parameters);
}

STACKVET_EXPORT ByteBuffer hostlink_fn_method_pysemanticmodel_outputs(std::uint64_t handle, CallStatus* status) {
  return model_getter(handle, status, [](const PySemanticModel& m) { return m.model()->outputs; }, lower_outputs);
}

STACKVET_EXPORT ByteBuffer hostlink_fn_method_pysemanticmodel_conditions(std::uint64_t handle, CallStatus* status) {
  return model_getter(handle, status, condition_names, lower_text_list);
}

STACKVET_EXPORT ByteBuffer hostlink_fn_method_pysemanticmodel_transforms(std::uint64_t handle, CallStatus* status) {
  return model_getter(handle, status, [](const PySemanticModel& m) { return m.model()->transforms; },
                      lower_text_list);
}

STACKVET_EXPORT ByteBuffer hostlink_fn_method_pysemanticmodel_description(std::uint64_t handle, CallStatus* status) {
  return run_entry_point(status, [&] {
    HandleRef<PySemanticModel> self(handle);
    return lower_optional_text(self->model()->description);
  });
}

STACKVET_EXPORT ByteBuffer hostlink_fn_method_pysemanticmodel_format_version(std::uint64_t handle,
                                                                             CallStatus* status) {
  return run_entry_point(status, [&] {
    HandleRef<PySemanticModel> self(handle);
    return lower_optional_text(self->model()->format_version);
  });
}

STACKVET_EXPORT ByteBuffer hostlink_fn_method_pysemanticmodel_source_location(std::uint64_t handle, ByteBuffer path,
                                                                              CallStatus* status) {
  return run_entry_point(status, [&] {
    OwnedBuffer path_arg(path);
    HandleRef<PySemanticModel> self(handle);
    return on_call_stack([&] {
      std::string slash_path = lift_argument("path", path_arg, lift_text_argument);
      return lower_result(guard_operation([&]() -> Result<std::optional<stackvet::template_model::SourceSpan>,
                                                          ValidationError> {
                            return source_location(*self, slash_path);
                          }),
                          lower_optional_span, status);
    });
  });
}

STACKVET_EXPORT ByteBuffer hostlink_fn_method_pysemanticmodel_to_diagnostic_model(std::uint64_t handle,
                                                                                  CallStatus* status) {
  return model_getter(handle, status, diagnostic_model_parts, lower_diagnostic_model_parts);
}

// ---- functions ----

STACKVET_EXPORT ByteBuffer hostlink_fn_func_version(CallStatus* status) {
  return run_entry_point(status, [] { return lower_text_result(LIBRARY_VERSION); });
}
