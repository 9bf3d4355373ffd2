// Evaluation of a parsed rules file against a document, the record tree of
// what was evaluated, and its summary of non-compliant checks.
//
//   auto parsed = guard::parse_rules_file(rules_text, "s3.guard");
//   auto doc = guard::load_json(template_json);
//   auto run = guard::evaluate(**parsed, doc.value(), "template.json");
//   run->status;                       // PASS, FAIL or SKIP for the file
//   run->rule_statuses;                // (rule name, status) in file order
//   auto summary = guard::summarize(*run->record);
//   for (const guard::Report& r : summary->non_compliant) ...  // failed rules
//
// Semantics, in brief:
// - A query selects values; each selected value must pass (`some`: one must).
//   A query that selects nothing (a filter that matched nothing) fails value
//   checks, even negated ones; `empty` and `!exists` then pass and `exists`
//   fails. A block over such a query is skipped.
// - A query that cannot be followed (missing key, wrong type, empty `*`)
//   yields an unresolved result: the value it reached and the remaining query.
//   Unresolved results fail every value check, but satisfy `empty` and
//   `!exists`.
// - A map is not comparable with anything but a map or null: a comparison
//   between them fails whether it is negated or not (`{...} != 'x'` fails,
//   as `{...} == 'x'` does).
// - `.%name` follows the keys that the variable's strings name (list
//   indexes for its integers); values it could not resolve name nothing.
// - A filter `[ ... ]` may hold query blocks (`[ Properties { ... } ]`).
// - A rule is SKIP when its `when` conditions do not pass, or when every
//   clause in it skipped (a type block over a type with no resources, a
//   query block that selects nothing). Otherwise FAIL if any clause failed,
//   else PASS. The file's status is FAIL if a rule failed, else PASS if one
//   passed, else SKIP.
// - Named rules are evaluated once per evaluation, against the document root.
// - Evaluation is bounded: nesting depth, a step budget, a memory budget and
//   regex limits; a bound that runs out is an `EvalError`, never a wrong
//   verdict.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/guard/src/ast.h"
#include "lang/guard/src/value.h"
#include "support/src/result.h"

namespace stackvet::lang::guard {

enum class Status : std::uint8_t { Pass, Fail, Skip };
// "PASS", "FAIL", "SKIP".
const char* status_name(Status s);

enum class RecordKind : std::uint8_t {
  File,            // children: one Rule record per rule, in file order
  Rule,            // name; children: RuleCondition (when present), then the block's records
  RuleCondition,   // the `when` conditions of a rule
  Clause,          // one access clause; children: ValueCheck per selected value, or one EmptyCheck
  ValueCheck,      // one selected value checked (`check` set)
  EmptyCheck,      // the query selected nothing (no value)
  Disjunction,     // clauses joined by `or`; children: the alternatives evaluated
  QueryBlock,      // `query { ... }`; children: ValueBlock / UnresolvedBlock per value
  ValueBlock,      // the block evaluated for one value (`check->value` is the value)
  UnresolvedBlock, // the block's query could not be followed (`check` set, unresolved)
  TypeBlock,       // `AWS::X::Y { ... }`; children: ValueBlock per resource
  WhenBlock,       // `when ... { ... }`; children: RuleCondition, then the block's records
  RuleReference,   // a named rule used as a clause; name; children: that rule's Rule record
  RuleCall,        // a parameterized rule call; name; children: the body's records
};

// What one value check saw.
struct CheckDetail {
  bool binary = false;
  // False: the query stopped at `value` (the value it reached), and
  // `remaining_query` is the part that could not be followed.
  bool resolved = true;
  ValuePtr value;
  std::string remaining_query;
  std::string reason;
  ValuePtr compared_with;  // binary: the right-hand value (one of them), may be null
  CmpOp op = CmpOp::Exists;
  bool op_negated = false;
};

struct Record {
  Record() = default;
  Record(const Record&) = default;
  Record(Record&&) = default;
  Record& operator=(const Record&) = default;
  Record& operator=(Record&&) = default;
  // Frees the subtree without recursion: rules that name each other hold one
  // rule's record inside the next, as deep as the file is long.
  ~Record();

  RecordKind kind = RecordKind::File;
  Status status = Status::Skip;
  std::string context;  // the clause or block as written, a rule's name, or the data name
  std::string name;     // Rule, RuleReference, RuleCall: the rule's name
  std::optional<std::string> custom_message;  // as written
  std::optional<std::string> error_message;
  std::optional<CheckDetail> check;
  std::vector<std::shared_ptr<const Record>> children;
};

struct EvaluationOptions {
  // Build the record tree (off: statuses only).
  bool record = true;
  // Keep only the records of what failed (with the rules, references and
  // blocks that hold them): all that a summary reads. Conditions and checks
  // that passed or skipped are left out.
  bool failures_only = false;
  // Clause evaluations, values checked, comparisons and query steps one evaluation may
  // take (bounds time and the size of the record tree).
  std::uint64_t step_budget = 2'000'000;
  // Bytes the record tree and the values of assigned variables may hold at
  // once (estimated from their sizes).
  std::uint64_t memory_budget = std::uint64_t{256} << 20;
};

// The bound of an evaluation that ran out: Steps (the step budget, a
// regex's match limits), Memory (the memory budget, a summary's size), Depth
// (the nesting of rules, blocks and records, and of a text json_parse reads,
// kMaxValueDepth); None for an error of the rules themselves (an unknown rule
// or function, an invalid regex, a variable without value, an argument of the
// wrong type, text json_parse cannot read as JSON).
enum class Limit : std::uint8_t { None, Steps, Memory, Depth };

// Nested evaluation frames (rules, blocks, filters, variables) one evaluation may open.
inline constexpr int kMaxEvalDepth = 200;

struct EvalError {
  std::string message;
  Limit limit = Limit::None;
  // The bound in force (the budget, the match limit, the depth) when `limit` is not None.
  std::uint64_t bound = 0;
};

struct EvaluationResult {
  Status status = Status::Skip;
  std::vector<std::pair<std::string, Status>> rule_statuses;
  // The File record; null when recording is off.
  std::shared_ptr<const Record> record;
};

// Evaluates every named rule of `file` (and its "default" rule) against
// `root`. `data_name` names the document in the File record's context.
Result<EvaluationResult, EvalError> evaluate(const RulesFile& file, const ValuePtr& root,
                                             std::string_view data_name,
                                             const EvaluationOptions& options = {});

// --- summary -------------------------------------------------------------

enum class ReportKind : std::uint8_t { Rule, Block, Disjunction, Clause };

// One non-compliant entry.
//   Rule:        `name`; `children` are the failed checks inside it.
//   Block:       a block whose query could not be followed (`unresolved`,
//                `value` = the value reached, `remaining_query`), else a
//                failed block with its context.
//   Disjunction: `children` are the failed alternatives.
//   Clause:      a failed check. `has_value` false for a check that carries
//                no value (the query selected nothing, or a negated rule
//                clause); else `value` is the checked value (resolved) or
//                the value reached (`unresolved`, with `remaining_query`).
// Clause and Disjunction reports carry in `block_value` the value that the
// innermost block around them was evaluated for (a type block's resource, a
// value a query block selected), null outside such blocks. Named rules and
// parameterized rules are evaluated against the document root, so the
// reports inside theirs have none from the block that names them.
struct Report {
  ReportKind kind = ReportKind::Clause;
  std::string name;
  std::string context;
  std::optional<std::string> custom_message;
  std::optional<std::string> error_message;
  bool binary = false;
  bool has_value = false;
  bool unresolved = false;
  ValuePtr value;
  std::string remaining_query;
  ValuePtr compared_with;
  ValuePtr block_value;
  std::vector<Report> children;
};

struct Summary {
  Status status = Status::Skip;
  // One Rule report per failed rule, in file order.
  std::vector<Report> non_compliant;
};

// Reduces a File record to its non-compliant entries. Fails (with a text)
// when given another kind of record or when the summary would be too large
// (more than kMaxSummaryReports entries, or nested too deeply).
inline constexpr std::size_t kMaxSummaryReports = 200'000;
Result<Summary, std::string> summarize(const Record& file_record);

}  // namespace stackvet::lang::guard
