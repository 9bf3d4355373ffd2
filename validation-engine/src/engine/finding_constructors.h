// Finding constructors for rule code that works on the semantic model: every
// finding gets the rule's registry data, the entity of its resource, its
// property path and a span looked up in the model.
//
//   findings.push_back(engine::make_resource_diagnostic("E3601", "bad", model, "Machine",
//                                                      "Properties.Definition"));
//   DiagnosticBuilder draft = engine::new_diagnostic_draft("I9003", "No region supplied; ...");
//   findings.push_back(std::move(draft).build());
//
// The rule identifier must be a built-in one: build() treats a missing
// registry row as an internal fault.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/src/builder.h"
#include "diagnostics/src/diagnostic.h"

namespace stackvet::template_model::model {
class SemanticModel;
}

namespace stackvet::validation_engine::engine {

using diagnostics::builder::DiagnosticBuilder;
using diagnostics::diagnostic::Finding;

// A builder with nothing but the rule identifier and the message.
DiagnosticBuilder new_diagnostic_draft(std::string_view rule_id, std::string_view message);

// The full form. With a logical id, `location_path` is a dotted path inside
// that resource (branch segments allowed); without one, a slash path from the
// template root or a dotted path, falling back to the rule's section. Empty
// logical id or property path means none; an empty fix stays an empty fix.
Finding make_diagnostic(std::string_view rule_id, std::string_view message,
                        const template_model::model::SemanticModel& model, std::string_view logical_id,
                        std::string_view property_path, std::string_view location_path,
                        std::optional<std::string_view> suggested_fix = std::nullopt);

// make_diagnostic with `path` as both the property path and the location path.
Finding make_resource_diagnostic(std::string_view rule_id, std::string_view message,
                                 const template_model::model::SemanticModel& model, std::string_view logical_id,
                                 std::string_view path, std::optional<std::string_view> suggested_fix = std::nullopt);

// Appends `more` to `findings` (the order kept), moving each finding once.
// When `more` is the longer list it keeps its storage and the shorter one is
// moved in front of it, so that a large list is not moved into fresh memory
// while it and its copy are both held.
void append_findings(std::vector<Finding>& findings, std::vector<Finding>&& more);

}  // namespace stackvet::validation_engine::engine
