// The evaluation context of one Rego run, on a per-thread stack.
//
// The interpreter calls the custom builtins with their arguments only; a
// builtin finds the run it belongs to (its semantic model, region and rule
// selection) as the innermost context of its own thread:
//
//   eval_context::ScopedContext scope({.region = "us-east-1", .model = model, .skipped_rules = skipped});
//   ... evaluate the policies; builtins call eval_context::innermost() ...
//   // the context is popped when `scope` ends, on every way out
//
// A context is pushed and popped only by the evaluation on its thread, so a
// builtin may read the innermost context for the length of its call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "template-model/src/model/check_view.h"
#include "template-model/src/model/model.h"

namespace stackvet::rego_engine::eval_context {

using SkippedRules = absl::flat_hash_set<std::string>;

// A condition question a builtin answered in this run, with the work its
// satisfiability queries charged (to charge it again when the answer is
// used again; see ConditionModel::charge_repeated_work).
struct ConditionAnswer {
  bool answer = false;
  std::uint64_t steps = 0;
  std::uint64_t cost = 0;
};

// What the builtins remember for the length of one run. Only looked up,
// never iterated.
struct RunMemo {
  // Entries kept at most, so that a template cannot make it grow without end.
  static constexpr std::size_t kMaxConditionAnswers = 65536;
  // By the question's arguments, each text prefixed by its length.
  absl::flat_hash_map<std::string, ConditionAnswer> condition_answers;
};

struct RegoEvalContext {
  // The run's region (the region pseudo-parameter override), if any.
  std::optional<std::string> region;
  std::shared_ptr<const template_model::model::SemanticModel> model;
  // Rule ids of the engine's registry that this run's filters skip.
  std::shared_ptr<const SkippedRules> skipped_rules;
  // The template checks' view of the model for this run; made by push()
  // when not given.
  std::shared_ptr<const template_model::model::ModelCheckView> checks;
};

// Appends a context to this thread's stack.
void push(RegoEvalContext context);
// Drops the innermost context of this thread; nothing when the stack is empty.
void pop();
// Number of contexts on this thread's stack.
std::size_t depth();
// The innermost context of this thread, or null. Valid until the next push
// or pop on this thread.
const RegoEvalContext* innermost();
// The memo of the innermost context (each push makes an empty one), or
// null. Valid until the next push or pop on this thread.
RunMemo* innermost_memo();
// A copy of the innermost context's region; none without a context or region.
std::optional<std::string> current();

// Pushes a context for its lifetime.
class ScopedContext {
 public:
  explicit ScopedContext(RegoEvalContext context) { push(std::move(context)); }
  ~ScopedContext() { pop(); }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
};

}  // namespace stackvet::rego_engine::eval_context
