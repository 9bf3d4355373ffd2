// ModelDiagnostic: a finding recorded while a template is read, resolved and
// built into its model. It knows the rule identifier, message, location and
// phase, but nothing of the rule registry; the validation pipeline turns it
// into a full finding later.
//
//   auto d = diagnostic::ModelDiagnostic::make("E3012", "bad value", span,
//                                              "Resources/Bucket/Properties/Name");
//   // d.logical_id == "Bucket", d.path == "Properties.Name"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "template-model/src/reader/span.h"

namespace stackvet::template_model::diagnostic {

enum class ModelPhase : std::uint8_t { Parse = 0, Lint = 1, Unset = 2 };

struct ModelDiagnostic {
  std::string rule_id;
  std::string message;
  // Logical identifier of the resource the finding is about.
  std::optional<std::string> logical_id;
  // A dotted path inside that resource (Properties.Tags.0.Key), or the full
  // slash path when the location is not inside a resource attribute.
  std::optional<std::string> path;
  SourceSpan span;
  ModelPhase phase = ModelPhase::Parse;

  // Builds a record from a slash path: paths under Resources/<id>/ whose third
  // segment is UpdatePolicy, UpdateReplacePolicy, CreationPolicy or
  // DeletionPolicy, or (with a fourth segment) Properties or Metadata, give a
  // logical id and a dotted path; any other path of two or more segments is
  // kept whole; shorter paths give neither. Phase is Parse.
  static ModelDiagnostic make(std::string_view rule_id, std::string message, SourceSpan span,
                              std::string_view slash_path);

  // Copies with path / logical_id replaced; an empty text leaves it unchanged.
  ModelDiagnostic with_path(std::string_view text) const&;
  ModelDiagnostic with_path(std::string_view text) &&;
  ModelDiagnostic with_logical_id(std::string_view text) const&;
  ModelDiagnostic with_logical_id(std::string_view text) &&;

  friend bool operator==(const ModelDiagnostic&, const ModelDiagnostic&) = default;
};

// True when the rule identifier starts with an upper-case 'F'.
bool is_fatal_rule_id(const ModelDiagnostic& d);

// True when the message starts with "Error transforming template:".
bool is_transform_error(std::string_view message);

}  // namespace stackvet::template_model::diagnostic
