// The caller's Guard rule files as a rule source of the CEL and Rego engines:
// compiled once when the engine is built, evaluated against the template as
// written at the end of every evaluation, each failed check turned into a
// finding.
//
//   auto set = guard::compile_guard_sources(config.guard_rules);
//   if (!set.ok()) return set.error();            // "Failed to parse Guard file 'x.guard': ..."
//   if (*set) metadata.merge((*set)->metadata);    // rule name -> entry
//   ...
//   auto findings = guard::run_guard_checks(**set, *model);
//
// A finding's rule identifier is the Guard rule's own name, its category
// "guard:" and the file's stem, its severity Error and its origin Guard; its
// entity, property path and span come from the path of the value that
// failed (Resources/Bucket/Properties/Tags/0 -> resource Bucket,
// Properties.Tags.0). A check whose query selected nothing has no such value:
// inside a block over resources it is placed at the value the block was
// evaluated for (one finding per resource of a type block), elsewhere it
// names no entity.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/src/diagnostic.h"
#include "lang/guard/src/guard.h"
#include "support/src/result.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::template_model::model {
class SemanticModel;
}  // namespace stackvet::template_model::model

namespace stackvet::validation_engine::guard {

using diagnostics::diagnostic::Finding;
using engine::EngineError;
using engine::ExternalRuleSource;
using engine::RuleMap;

// One caller Guard file, parsed once.
struct CompiledGuardSource {
  std::string name;
  std::string stem;  // rule_name_stem(name)
  std::string content;
  // The file's rules in file order: name and custom message.
  std::vector<std::pair<std::string, std::optional<std::string>>> rules;
  // Null when the file holds no rules.
  std::shared_ptr<const lang::guard::RulesFile> parsed;
};

struct GuardRuleSet {
  std::vector<CompiledGuardSource> sources;
  // Rule name -> metadata; the first file (and first rule) with a name wins.
  RuleMap metadata;
};

// One failed check.
struct GuardFailure {
  std::string rule_name;
  std::string check;
  std::optional<std::string> path;  // "Resources/Bucket/Properties/Tags/0"
  std::optional<std::string> missing_property;
  std::optional<std::string> custom_message;  // trimmed, never empty
  friend bool operator==(const GuardFailure&, const GuardFailure&) = default;
};

// Steps an evaluation of one file may take: the language layer's default for
// a small template, growing with the template's size and the file's rules
// (see guard_step_budget()).
std::uint64_t guard_step_budget(std::size_t document_nodes, std::size_t rule_count);
// Bytes the records of failed checks and the variables' values of one file's
// evaluation may hold, growing the same way up to a ceiling (see
// guard_memory_budget()). Only failures are recorded.
std::uint64_t guard_memory_budget(std::size_t document_nodes, std::size_t rule_count);

// The deepest nesting of the template as a Guard document: every template
// the readers accept (512 nested YAML containers, each of which a short-form
// tag such as !If writes inside a map of its own).
inline constexpr std::size_t kMaxDocumentDepth = 2 * 512 + 1;

// Nothing for an empty list; else every source parsed, or the first failure
// ("Failed to parse Guard file '{}': {}").
Result<std::optional<GuardRuleSet>, std::string> compile_guard_sources(const std::vector<ExternalRuleSource>& sources);

// Evaluates every source against the template as written, in order. A file
// whose evaluation runs out of one of its limits adds no findings and records
// the limit's budget in the model (customRuleSteps, customRuleMemory,
// customRuleDepth); the first file that fails otherwise (an error of its
// rules) ends the run with its error.
Result<std::vector<Finding>, EngineError> run_guard_checks(const GuardRuleSet& rules,
                                                           const template_model::model::SemanticModel& model);

// The steps of the above, exposed for tests.
Result<std::optional<lang::guard::RulesFile>, std::string> parse_guard_file(std::string_view content,
                                                                            std::string_view name);
// The template as written, as a Guard document (every node knows its path).
Result<lang::guard::ValuePtr, std::string> guard_document(const template_model::JsonData& authored);
// An error names the file; its limit is None unless a bound ran out.
Result<std::vector<GuardFailure>, lang::guard::EvalError> evaluate_guard_file(const CompiledGuardSource& source,
                                                                             const lang::guard::ValuePtr& document,
                                                                             std::size_t document_nodes);
// "policies/s3-rules.guard" -> "s3_rules".
std::string rule_name_stem(std::string_view name);
// The first custom message of the rule's clauses, depth first, as written.
std::optional<std::string> rule_custom_message(const lang::guard::Rule& rule);
void collect_failures(const lang::guard::Report& record, std::string_view rule_name, std::vector<GuardFailure>& out);
// Splits at runs of Unicode white space and joins the pieces with one space.
std::string normalize_whitespace(std::string_view text);

}  // namespace stackvet::validation_engine::guard
