// The interface checksum of every exported operation. Hosts compare them
// with the values they were built against; they change only when an
// operation's interface does.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace stackvet::bindings::hostlink {

struct OperationChecksum {
  std::string_view symbol;
  std::uint16_t value;
};

// X-macro of (symbol, value), one row per exported operation.
#define STACKVET_HOSTLINK_CHECKSUMS(X)                                      \
  X(hostlink_checksum_constructor_pycelengine_new, 34416)                   \
  X(hostlink_checksum_constructor_pycompositeengine_new, 62894)             \
  X(hostlink_checksum_constructor_pyregoengine_new, 24782)                  \
  X(hostlink_checksum_constructor_pyschemavalidator_new, 16318)             \
  X(hostlink_checksum_constructor_pysemanticmodel_parse, 55400)             \
  X(hostlink_checksum_func_version, 16735)                                  \
  X(hostlink_checksum_method_pycelengine_engine_name, 49561)                \
  X(hostlink_checksum_method_pycelengine_list_rules, 23883)                 \
  X(hostlink_checksum_method_pycelengine_validate_aws_cli_command, 9119)    \
  X(hostlink_checksum_method_pycelengine_validate_template, 32319)          \
  X(hostlink_checksum_method_pycompositeengine_engine_name, 775)            \
  X(hostlink_checksum_method_pycompositeengine_list_rules, 62711)           \
  X(hostlink_checksum_method_pycompositeengine_validate_aws_cli_command, 6904) \
  X(hostlink_checksum_method_pycompositeengine_validate_template, 32327)    \
  X(hostlink_checksum_method_pyregoengine_engine_name, 60109)               \
  X(hostlink_checksum_method_pyregoengine_list_rules, 62135)                \
  X(hostlink_checksum_method_pyregoengine_validate_aws_cli_command, 35915)  \
  X(hostlink_checksum_method_pyregoengine_validate_template, 29549)         \
  X(hostlink_checksum_method_pyschemavalidator_list_rules, 9430)            \
  X(hostlink_checksum_method_pyschemavalidator_schema_count, 19798)         \
  X(hostlink_checksum_method_pyschemavalidator_validate, 20974)             \
  X(hostlink_checksum_method_pysemanticmodel_conditions, 2904)              \
  X(hostlink_checksum_method_pysemanticmodel_description, 64109)            \
  X(hostlink_checksum_method_pysemanticmodel_format_version, 24944)         \
  X(hostlink_checksum_method_pysemanticmodel_outputs, 43201)                \
  X(hostlink_checksum_method_pysemanticmodel_parameters, 56527)             \
  X(hostlink_checksum_method_pysemanticmodel_resources, 31458)              \
  X(hostlink_checksum_method_pysemanticmodel_source_location, 30947)        \
  X(hostlink_checksum_method_pysemanticmodel_to_diagnostic_model, 61137)    \
  X(hostlink_checksum_method_pysemanticmodel_transforms, 7437)

#define STACKVET_CHECKSUM_ROW(symbol, value) OperationChecksum{#symbol, value},
inline constexpr std::array OPERATION_CHECKSUMS = {STACKVET_HOSTLINK_CHECKSUMS(STACKVET_CHECKSUM_ROW)};
#undef STACKVET_CHECKSUM_ROW

}  // namespace stackvet::bindings::hostlink
