// Documentation texts of the exported AWS CLI records and enumerations, as
// the interface metadata carries them (line breaks written as \n).
#pragma once

#include <string_view>

namespace stackvet::validation_engine::aws_cli::docs {

// Holds the documentation strings of the exported records and enumerations as compile-time
// constants, one shared definition for all including sources. Adjacent literals are joined with
// nothing between them, so each piece that continues must end in its own \n, or words from two
// lines run together.
inline constexpr std::string_view AWS_CLI_COMMAND_CONTEXT =
    "AWS service, operation, and input values needed to model one AWS CLI command\n"
    "as CloudFormation resource state.";

inline constexpr std::string_view AWS_CLI_VALUE =
    "A recursively typed value from an AWS CLI command.\n\n"
    "Unlike JSON, this model preserves byte strings such as CloudFormation's\n"
    "`TemplateBody`. `Unsupported` lets language bindings carry an explicit marker\n"
    "for a runtime value they cannot represent rather than coercing it silently.";

// The two levels named here are set by command_validation_options in validate.cc, so a change
// there has to be repeated in this text.
inline constexpr std::string_view AWS_CLI_COMMAND_VALIDATION =
    "Canonical result for AWS CLI command validation.\n\n"
    "The report is projected at the `STANDARD` detail level and gated at the\n"
    "`WARN` severity floor: a command is a deployment action, so Info-level\n"
    "guidance has nothing for the caller to act on.";

// The field `template` of AwsCliCommandValidation (template_bytes in C++).
inline constexpr std::string_view AWS_CLI_COMMAND_VALIDATION_TEMPLATE =
    "The exact template bytes that were validated, or `None` when the request\n"
    "was skipped. For `TemplateBody` requests, this is the caller's original\n"
    "bytes without reserializing. For synthesized requests, this is the\n"
    "generated JSON template. Consumers can display this to show the modeled\n"
    "template that produced the diagnostics.";

inline constexpr std::string_view AWS_CLI_OPERATION_KIND = "Closed classification of an AWS API operation.";

// In the skipped case the result still carries a reason and the resource types, but no report.
inline constexpr std::string_view AWS_CLI_COMMAND_VALIDATION_STATUS =
    "Whether a request reached template validation or was conservatively skipped.";

// validate_request sets the source only once a report exists, so a skipped command has none.
inline constexpr std::string_view AWS_CLI_TEMPLATE_SOURCE =
    "Provenance of the template validated for an AWS CLI command.";

}  // namespace stackvet::validation_engine::aws_cli::docs
