// A test library for the Python tests: it reads records the way the
// exported operations do and writes them back, writes sample records, lowers
// what a semantic model holds, and makes test objects with real handles. It
// uses the library's readers, writers and call machinery, and is never
// shipped.
#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "bindings/src/hostlink/buffer.h"
#include "bindings/src/hostlink/call.h"
#include "bindings/src/hostlink/lift.h"
#include "bindings/src/hostlink/lower.h"
#include "bindings/src/hostlink/objects.h"
#include "bindings/tests/support/input_writers.h"
#include "bindings/tests/support/samples.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"

#define ECHO_EXPORT extern "C" __attribute__((visibility("default")))

using namespace stackvet;
using namespace stackvet::bindings::hostlink;
namespace t = stackvet::bindings::hostlink::testing;

namespace {

// Reads argument `name` with `lift` and writes it back with `write`.
template <typename Lift, typename Write>
ByteBuffer echo(ByteBuffer buffer, CallStatus* status, const char* name, Lift&& lift, Write&& write) {
  return run_entry_point(status, [&] {
    OwnedBuffer arg(buffer);
    auto value = lift_argument(name, arg, lift);
    WireWriter w;
    write(w, value);
    return w.release();
  });
}

// A test object: its destruction is counted.
std::atomic<int> live_test_objects{0};

struct TestObject final : ExportedObject {
  static constexpr ObjectKind KIND = ObjectKind::SemanticModel;
  TestObject() : ExportedObject(KIND) { ++live_test_objects; }
  ~TestObject() override { --live_test_objects; }
};

}  // namespace

ECHO_EXPORT ByteBuffer echo_validate_config(ByteBuffer b, CallStatus* s) {
  return echo(b, s, "config", [](Bytes x) { return lift_validate_config(x); }, t::write_validate_config);
}
ECHO_EXPORT ByteBuffer echo_engine_config(ByteBuffer b, CallStatus* s) {
  return echo(b, s, "config", lift_engine_config, t::write_engine_config);
}
ECHO_EXPORT ByteBuffer echo_composite_engine_config(ByteBuffer b, CallStatus* s) {
  return echo(b, s, "config", lift_composite_engine_config, t::write_composite_engine_config);
}
ECHO_EXPORT ByteBuffer echo_schema_validator_config(ByteBuffer b, CallStatus* s) {
  return echo(
      b, s, "config", [](Bytes x) { return lift_schema_validator_config(x); }, t::write_schema_validator_config);
}
ECHO_EXPORT ByteBuffer echo_template(ByteBuffer b, CallStatus* s) {
  return echo(b, s, "template", lift_bytes, [](WireWriter& w, const std::string& v) { w.bytes(v); });
}
ECHO_EXPORT ByteBuffer echo_aws_cli_command_context(ByteBuffer b, CallStatus* s) {
  return echo(b, s, "request", lift_aws_cli_command_context, t::write_aws_cli_command_context);
}
ECHO_EXPORT ByteBuffer echo_text_argument(ByteBuffer b, CallStatus* s) {
  return echo(b, s, "file_path", lift_text_argument, [](WireWriter& w, const std::string& v) { w.raw(v); });
}
ECHO_EXPORT ByteBuffer echo_optional_text_argument(ByteBuffer b, CallStatus* s) {
  return echo(b, s, "region", lift_optional_text_argument, write_optional_text);
}

// The options a ValidateConfig converts to, written back as a ValidateConfig
// with every default filled in.
ECHO_EXPORT ByteBuffer echo_validation_options(ByteBuffer b, CallStatus* s) {
  return echo(b, s, "config", [](Bytes x) { return lift_validate_config(x); },
              [](WireWriter& w, const ValidateConfig& c) {
                auto o = to_validation_options(c);
                ValidateConfig filled{o.filters.include(), o.filters.exclude(), o.detail_level, o.severity_level,
                                      o.parameter_overrides, o.pseudo_parameter_overrides, o.strict,
                                      o.disable_builtin_rules};
                t::write_validate_config(w, filled);
              });
}

// Sample records: 1 report, 2 rule infos, 3 schema validation result,
// 4 validated command, 5 skipped command, 6 resolved value; 7 reports the
// error "x" through the result writer (code 1).
ECHO_EXPORT ByteBuffer echo_sample(std::int32_t which, CallStatus* s) {
  return run_entry_point(s, [&]() -> ByteBuffer {
    switch (which) {
      case 1: return lower_validation_report(t::sample_report());
      case 2: return lower_rule_infos(t::sample_rule_infos());
      case 3: return lower_schema_validation_result(t::sample_schema_validation_result());
      case 4: return lower_aws_cli_validation(t::sample_validated_command());
      case 5: return lower_aws_cli_validation(t::sample_skipped_command());
      case 6: {
        WireWriter w;
        write_resolved_value(w, t::sample_resolved_value());
        return w.release();
      }
      case 7: {
        Result<diagnostics::output::ValidationReport, ValidationError> failed = Err{ValidationError{"x"}};
        return lower_result(std::move(failed), lower_validation_report, s);
      }
      default: throw std::invalid_argument("no such sample");
    }
  });
}

// What a semantic model built from the template holds: 1 resources,
// 2 parameters, 3 outputs, 4 condition names (sorted), 5 transforms,
// 6 description, 7 format version, 8 the span of `path`, 9 the diagnostic
// model. A template that cannot be read is reported with code 1.
ECHO_EXPORT ByteBuffer echo_model(ByteBuffer template_buffer, std::int32_t what, ByteBuffer path_buffer,
                                  CallStatus* s) {
  return run_entry_point(s, [&]() -> ByteBuffer {
    OwnedBuffer template_arg(template_buffer);
    OwnedBuffer path_arg(path_buffer);
    std::string bytes = lift_argument("template", template_arg, lift_bytes);
    std::string path = lift_argument("path", path_arg, lift_text_argument);
    auto built = template_model::model::SemanticModel::build(bytes, {});
    if (!built.ok()) {
      set_validation_error(s, ValidationError{template_model::model::format_parse_error(built.error())});
      return empty_buffer();
    }
    const auto& m = *built->model;
    switch (what) {
      case 1: return lower_resources(m.resources);
      case 2: return lower_parameters(m.parameters);
      case 3: return lower_outputs(m.outputs);
      case 4: {
        std::vector<std::string> names;
        for (const auto& [name, expr] : m.condition_model.conditions_iter()) names.push_back(name);
        std::sort(names.begin(), names.end());
        return lower_text_list(names);
      }
      case 5: return lower_text_list(m.transforms);
      case 6: return lower_optional_text(m.description);
      case 7: return lower_optional_text(m.format_version);
      case 8: return lower_optional_span(template_model::model::ModelQueries(built->model).source_location(path));
      case 9: return lower_diagnostic_model(template_model::model::ModelQueries(built->model).to_diagnostic_model());
      default: throw std::invalid_argument("no such model query");
    }
  });
}

// Test objects with real handles and counts.
ECHO_EXPORT std::uint64_t echo_object_new(CallStatus* s) {
  return run_entry_point(s, [] { return handle_of_new(std::make_unique<TestObject>()); });
}
ECHO_EXPORT std::uint64_t echo_object_clone(std::uint64_t handle, CallStatus* s) {
  return run_entry_point(s, [&] {
    clone_handle(handle);
    return handle;
  });
}
ECHO_EXPORT void echo_object_free(std::uint64_t handle, CallStatus* s) {
  run_entry_point(s, [&] { release_handle(handle); });
}
ECHO_EXPORT std::int32_t echo_live_objects() { return live_test_objects.load(); }
// A method: takes over one reference of the handle and reads a ValidateConfig
// argument; returns the count the object had during the call.
ECHO_EXPORT std::int64_t echo_object_method(std::uint64_t handle, ByteBuffer config, CallStatus* s) {
  return run_entry_point(s, [&] {
    OwnedBuffer config_arg(config);
    HandleRef<TestObject> self(handle);
    lift_argument("config", config_arg, [](Bytes x) { return lift_validate_config(x); });
    return strong_count(handle);
  });
}
