// Expansion of the AWS::LanguageExtensions loop construct inside the node
// arena, and the check that its functions (Fn::Length, Fn::ToJsonString) are
// only used under that transform.
//
// An object key "Fn::ForEach::<Name>" whose value is [identifier, collection,
// output template] is replaced, at its position, by one copy of the output
// template's entries per collection value, with ${identifier} and
// &{identifier} substituted in keys and values:
//
//   Resources:
//     Fn::ForEach::Topics: [Name, [A, B], {Topic${Name}: {Type: AWS::SNS::Topic}}]
//   =>
//   Resources: {TopicA: {...}, TopicB: {...}}
//
// Expansion never fails: problems become E0001 findings. The work is bounded
// by a budget of 100000 units per template and a nesting depth of 512, and
// the texts of the copies (their strings, keys and the texts of their
// function calls, whether rewritten or shared with the loop's template) by
// 10 MiB per template, the size limit of a template: each copy would be
// as large in the resultant template.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "template-model/src/reader/diagnostic.h"
#include "template-model/src/reader/ir.h"

namespace stackvet::template_model::transform_expansion {

using diagnostic::ModelDiagnostic;
using ir::IrArena;
using ir::NodeRef;

inline constexpr std::string_view kLanguageExtensions = "AWS::LanguageExtensions";
inline constexpr std::uint32_t kMaxExpansionDepth = 512;
inline constexpr std::uint64_t kExpansionBudget = 100000;
inline constexpr std::uint64_t kExpansionTextBytes = std::uint64_t{10} << 20;

// The work budget shared by all sections of one template. Once exhausted it
// stays exhausted.
struct ForEachBudget {
  std::uint64_t remaining = kExpansionBudget;
  std::uint64_t limit = kExpansionBudget;
  std::uint64_t text_bytes_left = kExpansionTextBytes;
  bool exhausted = false;

  // Takes one unit; when none is left, marks the budget exhausted, records
  // the budget finding at `span` / `path` and returns false.
  bool consume(std::vector<ModelDiagnostic>& diagnostics, SourceSpan span, std::string_view path);
  // Takes the bytes of a text a copy holds; past kExpansionTextBytes the
  // same as consume with no unit left, with its own finding.
  bool consume_text(std::size_t bytes, std::vector<ModelDiagnostic>& diagnostics, SourceSpan span,
                    std::string_view path);
};

// Loop identifier -> value of the current iteration, ordered by identifier bytes.
using Bindings = std::map<std::string, std::string>;

// The entries of an object being rebuilt, in output order, with a key index
// for duplicate detection.
class EntryList {
 public:
  bool contains(std::string_view key) const;
  void append(std::string key, NodeRef node);
  const ir::IrMembers& members() const { return members_; }
  ir::IrMembers take() { return std::move(members_); }

 private:
  static constexpr std::size_t kIndexThreshold = 16;
  ir::IrMembers members_;
  absl::flat_hash_set<std::string> keys_;  // filled once the list is large
};

// Expands one node (recursively) and returns the expanded node, which is
// `node` itself when nothing changed.
NodeRef expand_for_each(IrArena& arena, NodeRef node, const Bindings& bindings, std::uint32_t depth,
                        std::vector<ModelDiagnostic>& diagnostics, NodeRef parameters, NodeRef mappings,
                        ForEachBudget& budget);

// Expands one "Fn::ForEach::" entry of `holder` into `entries`.
void expand_loop(IrArena& arena, NodeRef loop_value, const Bindings& bindings, std::uint32_t depth,
                 std::vector<ModelDiagnostic>& diagnostics, NodeRef parameters, NodeRef mappings,
                 const ir::IrNode& holder, EntryList& entries, ForEachBudget& budget);

// Rebuilds one intrinsic-function node with the identifiers substituted.
NodeRef substitute_identifier(IrArena& arena, const ir::Intrinsic& call, const ir::IrNode& node,
                              const Bindings& bindings, std::uint32_t depth, std::vector<ModelDiagnostic>& diagnostics,
                              NodeRef parameters, NodeRef mappings, ForEachBudget& budget);

// Replaces ${id} by the value and &{id} by the value's ASCII letters and
// digits, identifier by identifier in byte order.
std::string replace_placeholders(std::string_view text, const Bindings& bindings);

// The values a loop iterates over; unresolvable collections give the
// placeholders "ForEachValue0" and "ForEachValue1".
std::vector<std::string> resolve_collection(const IrArena& arena, NodeRef collection, const Bindings& bindings,
                                            NodeRef parameters, NodeRef mappings);

// The call a rebuilt object stands for once the functions in its argument
// have become text: a GetAtt for one entry "Fn::GetAtt" with "A.B" or [A, B],
// a Ref for one entry "Ref" with a string; nothing otherwise.
std::optional<ir::IrValue> reference_from_node(const IrArena& arena, const ir::IrMembers& entries);

// Appends the entry unless its key is already present, which is reported.
void push_entry(EntryList& entries, std::string key, NodeRef value, SourceSpan span,
                std::vector<ModelDiagnostic>& diagnostics);

// The E0001 finding "Error transforming template: {message}".
ModelDiagnostic transform_error(std::string_view message, SourceSpan span, std::string_view path);

// The sections the expansion reads and rewrites.
struct ExpansionSections {
  NodeRef parameters = ir::NULL_REF;
  NodeRef mappings = ir::NULL_REF;
  NodeRef conditions = ir::NULL_REF;
  NodeRef resources = ir::NULL_REF;
  NodeRef outputs = ir::NULL_REF;
};

// Expands Conditions, Mappings, Resources and Outputs in that order when
// `transforms` holds "AWS::LanguageExtensions": each expanded section's
// content is copied over its node, so holders of the section's NodeRef see
// the expansion. When the budget runs out, the section being expanded and
// the ones after it stay as read. Findings are appended to `diagnostics`.
void expand_template(IrArena& arena, const ExpansionSections& sections, std::span<const std::string> transforms,
                     std::vector<ModelDiagnostic>& diagnostics);

// --- Language-extension functions without their transform ---

// Checks one intrinsic call (F1030 for Fn::Length, F1031 for
// Fn::ToJsonString when the flag is on) and walks on below it.
void check_language_extension_functions(const IrArena& arena, NodeRef node, const ir::Intrinsic& call,
                                        bool report_length, bool report_to_json_string,
                                        std::vector<ModelDiagnostic>& diagnostics);
// Walks a plain value: array elements and object values with the flags
// unchanged, intrinsic calls through check_language_extension_functions.
void find_language_extension_functions(const IrArena& arena, NodeRef node, bool report_length,
                                       bool report_to_json_string, std::vector<ModelDiagnostic>& diagnostics);
ModelDiagnostic report_language_extension_function(const IrArena& arena, NodeRef node, std::string_view function_key,
                                                   std::string_view rule_id);

// Runs the check over the whole arena when `transforms` lacks
// "AWS::LanguageExtensions": every intrinsic node in Rules, Conditions,
// Outputs/*/Value and Resources/*/Properties|Metadata whose path has no
// segment starting with "Fn::".
void check_language_extensions(const IrArena& arena, std::span<const std::string> transforms,
                               std::vector<ModelDiagnostic>& diagnostics);

}  // namespace stackvet::template_model::transform_expansion
