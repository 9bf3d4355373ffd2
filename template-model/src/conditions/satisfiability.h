// Condition satisfiability: can a set of condition truth values hold together
// in one template?
//
// A small constraint solver over the ConditionModel: it enumerates candidate
// values of the parameters the relevant conditions compare, evaluates
// conditions in three-valued logic, pushes required truth values into the
// expressions and along the template's rule assertions, and backtracks over
// parameter values. Work is bounded by three budgets:
//   - more than 1,048,576 candidate combinations    -> conditionParameterCombinations
//   - more than 1,000,000 steps in one query         -> conditionSatIterationsPerQuery
//   - 100,000,000 steps over all queries of a model  -> conditionSatIterationsTotal
// and a query that runs out answers Undecided.
//
// Steps differ in time: adding a condition to a query hashes names and walks
// its expression (tens of nanoseconds), a pass over a dependency mask costs a
// nanosecond or two. So every query also counts its cost, kCostPerStep units
// a step plus one a unit of work between steps (about 1 to 4 ns a unit), and
// the model's total cost is bounded too (kMaxCostTotal, a few hundred
// milliseconds): spending it ends the analysis as the step total does, with
// conditionSatIterationsTotal. A query's work between steps is bounded by
// about as much time as its step budget.
//
//   std::vector<ConditionAssignment> s = {{"IsProd", true}, {"IsDev", true}};
//   if (model.check_satisfiability(s) == Satisfiability::Unsatisfiable) ...
//   conditions::compatible(model, "IsProd", "IsDev");   // false
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "template-model/src/conditions/model.h"

namespace stackvet::template_model::conditions {

inline constexpr std::uint64_t kMaxParameterCombinations = 1048576;
inline constexpr std::uint64_t kMaxStepsPerQuery = 1000000;
inline constexpr std::uint64_t kMaxStepsTotal = 100000000;
inline constexpr std::uint64_t kCostPerStep = 16;
inline constexpr std::uint64_t kMaxCostTotal = std::uint64_t{1} << 26;

// The satisfiability work that the queries of this thread charge to their
// models while the tally lives (each live tally counts it), and whether one
// of them answered Undecided. With the work of a question asked before, a
// caller may answer the same question again without asking it (see
// ConditionModel::charge_repeated_work):
//
//   conditions::WorkTally tally;
//   const bool answer = conditions::covers(model, given, alternatives);
//   if (!tally.undecided && !model.satisfiability_spent()) remember(answer, tally.steps, tally.cost);
class WorkTally {
 public:
  WorkTally();
  ~WorkTally();
  WorkTally(const WorkTally&) = delete;
  WorkTally& operator=(const WorkTally&) = delete;

  // Adds one query's outcome to this tally and the ones it is nested in.
  static void note(std::uint64_t steps, std::uint64_t cost, bool undecided);

  std::uint64_t steps = 0;
  std::uint64_t cost = 0;
  bool undecided = false;

 private:
  WorkTally* outer_;
};

// Nothing pinned; true unless Unsatisfiable.
bool is_satisfiable(const ConditionModel& model, std::span<const ConditionAssignment> scenario);
// Nothing pinned; the answer itself.
Satisfiability satisfiability(const ConditionModel& model, std::span<const ConditionAssignment> scenario);
// True when a and b are the same name; else exactly when [a: true, b: false]
// is Unsatisfiable (Undecided counts as false).
bool implies(const ConditionModel& model, std::string_view a, std::string_view b);
// True unless [a: true, b: true] is Unsatisfiable.
bool compatible(const ConditionModel& model, std::string_view a, std::string_view b);
// True when either name is absent; else compatible().
bool compatible_if_present(const ConditionModel& model, std::optional<std::string_view> a,
                           std::optional<std::string_view> b);
// With AWS::Region pinned to the region; true unless Unsatisfiable.
bool is_satisfiable_in_region(const ConditionModel& model, std::span<const ConditionAssignment> scenario,
                              std::string_view region);

// The truth values of an Fn::If branch context as the model writes it: the
// names of the enclosing branches' conditions joined with ",", "!name" for a
// false branch ("A,!B": A true, B false). Empty parts are skipped.
std::vector<ConditionAssignment> context_assignments(std::string_view context);

// Queries one covers() call may ask before it answers "not covered".
inline constexpr std::size_t kMaxCoverQueries = 256;

// Whether every scenario in which all of `given` hold satisfies one of
// `alternatives` (each a conjunction of truth values; an empty one always
// holds). Searches depth first for a scenario that takes one truth value of
// each alternative false; an Undecided query or a search past
// kMaxCoverQueries counts as such a scenario, so the answer is then false.
bool covers(const ConditionModel& model, std::span<const ConditionAssignment> given,
            std::span<const std::vector<ConditionAssignment>> alternatives);

// The scenario as one line for budget notes: "name=true" items sorted and
// joined with ", ", names of synthetic conditions ("__...") shown as
// "<inline condition>".
std::string render_scenario(std::span<const ConditionAssignment> scenario);

}  // namespace stackvet::template_model::conditions
