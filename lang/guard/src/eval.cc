/*
 * Evaluates a parsed rules file against one document tree and yields a PASS, FAIL or SKIP status,
 * with an optional tree of records. evaluate() runs an Evaluator over the rules in order: clauses
 * resolve queries to lists of values, check them, and AllOf and AnyOf fold the statuses upwards.
 * Rules are memoised and lets are cached in the Scope that binds them, both on first use. Limits
 * and errors in the rules are thrown as EvalFailure and turned into error results at the public
 * functions. summarize() works afterwards on a finished record tree alone, so it needs an
 * evaluation that was recorded.
 */
#include "lang/guard/src/eval.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "lang/guard/src/regex.h"
#include "support/src/number_text.h"

namespace stackvet::lang::guard {

// A value outside the enum falls out of the switch and gives an empty string, so the result is
// never null.
const char* status_name(Status s) {
  switch (s) {
    case Status::Pass: return "PASS";
    case Status::Fail: return "FAIL";
    case Status::Skip: return "SKIP";
  }
  return "";
}

Record::~Record() {
  // A leaf returns at once. The loop below depends on this: a record it frees has had its children
  // moved out, so the nested destructor call ends here and the call stack stays flat however deep
  // the tree is.
  if (children.empty()) return;
  std::vector<std::shared_ptr<const Record>> pending = std::move(children);
  while (!pending.empty()) {
    std::shared_ptr<const Record> r = std::move(pending.back());
    pending.pop_back();
    // The last owner takes the children over before the record goes, so
    // that freeing it does not descend into them.
    if (r.use_count() == 1) {
      // The cast is legal because this code creates records as non-const objects and merely shares
      // them through const pointers. A record with another owner, such as a rule's record held by
      // two references, keeps its children until that owner lets go.
      auto& kids = const_cast<Record&>(*r).children;
      for (auto& k : kids) pending.push_back(std::move(k));
      kids.clear();
    }
  }
}

namespace {

// Compiled patterns kept per evaluation.
constexpr std::size_t kMaxCachedRegexes = 256;
// Characters of a value quoted in an error message.
constexpr std::size_t kMaxValueText = 200;
// Thrown to abandon a whole evaluation or summary from any depth. Limit::None stands for a failure
// with no limit to report, such as an unknown rule name; otherwise bound holds the limit that was
// exceeded.
struct EvalFailure {
  std::string message;
  Limit limit = Limit::None;
  std::uint64_t bound = 0;
};

// One value reached by a query, or the place where the query got stuck. When resolved is false,
// value is the last value reached, remaining is the text of the parts not followed and reason says
// why, which is what the failure messages are built from.
struct QResult {
  bool resolved = true;
  ValuePtr value;  // the value, or the value the query reached
  std::string remaining;
  std::string reason;
};
using QResults = std::vector<QResult>;
using Children = std::vector<std::shared_ptr<const Record>>;

// SKIP has no opposite, so negating a skipped rule or block leaves it skipped.
Status flip(Status s) {
  if (s == Status::Pass) return Status::Fail;
  if (s == Status::Fail) return Status::Pass;
  return s;
}

// Conjunction of statuses: FAIL wins, then PASS, else SKIP.
struct AllOf {
  bool any_fail = false;
  bool any_pass = false;
  void add(Status s) {
    any_fail |= s == Status::Fail;
    any_pass |= s == Status::Pass;
  }
  // PASS and SKIP give PASS; PASS, SKIP and FAIL give FAIL. With nothing added the answer is SKIP,
  // which is how a block over no values comes to be skipped.
  Status status() const { return any_fail ? Status::Fail : any_pass ? Status::Pass : Status::Skip; }
};
// Disjunction: PASS wins, then FAIL, else SKIP.
struct AnyOf {
  bool any_fail = false;
  bool any_pass = false;
  void add(Status s) {
    any_fail |= s == Status::Fail;
    any_pass |= s == Status::Pass;
  }
  // FAIL and SKIP together give FAIL, so a skipped alternative does not rescue a failed one.
  // Nothing added gives SKIP, as in AllOf.
  Status status() const { return any_pass ? Status::Pass : any_fail ? Status::Fail : Status::Skip; }
};

// Outcome of comparing two values.
enum class Cmp : std::uint8_t { False, True, NotComparable };
Cmp to_cmp(bool b) { return b ? Cmp::True : Cmp::False; }

// One of several comparisons must hold; when none was even comparable, the
// whole is not comparable.
struct AnyMatch {
  bool matched = false;
  bool any_comparable = false;
  bool any = false;
  void add(Cmp c) {
    any = true;
    matched |= c == Cmp::True;
    any_comparable |= c != Cmp::NotComparable;
  }
  // False and NotComparable together give False, since one candidate could be compared.
  // NotComparable alone stays NotComparable, and with nothing added the result is False.
  Cmp result() const {
    if (matched) return Cmp::True;
    return any && !any_comparable ? Cmp::NotComparable : Cmp::False;
  }
};

// Bytes held against an evaluation's memory budget.
class MemoryMeter {
 public:
  explicit MemoryMeter(std::uint64_t budget) : budget_(budget) {}
  void charge(std::uint64_t bytes) {
    // Adds first and tests afterwards, so using the budget exactly is allowed. With a budget of
    // 100, charges of 60 and 40 go through and a further 1 throws.
    used_ += bytes;
    if (used_ > budget_) throw EvalFailure{"evaluation memory budget exhausted", Limit::Memory, budget_};
  }
  // Clamped at zero, because used_ is unsigned and would otherwise wrap to a huge number and make
  // the next charge throw.
  void credit(std::uint64_t bytes) { used_ -= std::min(used_, bytes); }

 private:
  std::uint64_t budget_;
  std::uint64_t used_ = 0;
};

// Estimated bytes of a query result list.
std::uint64_t results_bytes(const QResults& rs) {
  // Uses capacity rather than size, since the spare slots of a vector are held as well. The values
  // behind the pointers are not counted.
  std::uint64_t bytes = sizeof(QResults) + rs.capacity() * sizeof(QResult);
  for (const QResult& r : rs) bytes += r.remaining.capacity() + r.reason.capacity();
  return bytes;
}

// One level of name lookup: what `this` stands for, the lets of a block and the results kept so
// far. Scopes link to their parent by raw pointer, so a parent must outlive its children. They are
// passed around as const, and the cache members are mutable so that a lookup can fill them. lets
// is null for filter, condition and parameter scopes; meter is null where nothing gets kept.
class Scope {
 public:
  Scope(const Scope* parent, ValuePtr this_value, const std::vector<LetBinding>* lets, MemoryMeter* meter = nullptr)
      : parent(parent), this_value(std::move(this_value)), lets(lets), meter(meter) {}
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() {
    if (meter) meter->credit(held);
  }

  // Keeps the evaluated value of a variable for the scope's lifetime.
  const QResults& keep(const std::string& name, QResults v) const {
    // Charged before the list is stored, so one that does not fit ends the evaluation. The same
    // figure goes into held, which the destructor gives back.
    std::uint64_t bytes = results_bytes(v) + name.size() + 64;
    if (meter) meter->charge(bytes);
    held += bytes;
    // A std::map does not move its entries when others are added, so the returned reference stays
    // valid while further variables are evaluated in this scope.
    return values.insert_or_assign(name, std::move(v)).first->second;
  }

  const Scope* parent;
  ValuePtr this_value;
  const std::vector<LetBinding>* lets;
  ValuePtr current_key;  // inside a filter over map entries
  mutable std::map<std::string, QResults, std::less<>> values;  // parameters and evaluated lets
  // Names of the lets now being evaluated in this scope; lookup_variable uses it to notice a
  // variable that needs its own value.
  mutable std::vector<std::string> in_progress;
  MemoryMeter* meter;
  // Sum of the charges made by keep(), so the destructor credits exactly what this scope took.
  mutable std::uint64_t held = 0;
};

// A capacity of up to 15 counts as nothing extra; a larger one adds its buffer and the terminator,
// so a capacity of 40 gives 41.
std::uint64_t string_bytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// Estimated bytes of one record (its children's own counted apart).
std::uint64_t record_bytes(const Record& r) {
  // Has to give the same figure when a record is charged and when it is released. A record is
  // therefore measured once its children are complete and must not change after that.
  std::uint64_t bytes = sizeof(Record) + 16 + r.children.capacity() * sizeof(r.children[0]) +
                        string_bytes(r.context) + string_bytes(r.name);
  if (r.custom_message) bytes += string_bytes(*r.custom_message);
  if (r.error_message) bytes += string_bytes(*r.error_message);
  if (r.check) bytes += string_bytes(r.check->remaining_query) + string_bytes(r.check->reason);
  return bytes;
}

std::string join_path_reason(std::string_view what, const Value& at) {
  return std::string(what) + " at path " + (at.path().empty() ? "/" : at.path());
}

// Looks at the left side of the filter's own access clauses and no deeper: `keys` inside a nested
// block or on the right of a comparison does not count. apply_filter uses the answer to decide
// whether to go through a map's entries.
bool filter_uses_keys(const Conjunctions& cs) {
  for (const auto& d : cs) {
    for (const auto& c : d) {
      if (c.kind == ClauseKind::Access && c.lhs.kind == Expr::Kind::Query && !c.lhs.query.parts.empty() &&
          c.lhs.query.parts[0].kind == QueryPartKind::Keys) {
        return true;
      }
    }
  }
  return false;
}

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are the first bytes of code
// points. "é" is C3 A9 and counts as 1. The input is not validated.
std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Byte offset of code point `cp` (or s.size()).
std::size_t utf8_offset(std::string_view s, std::size_t cp) {
  // In "héllo" code point 2 starts at byte 3, because é fills bytes 1 and 2. A cp equal to the
  // length gives s.size(), so the result can serve as an end position.
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == cp) return i;
      ++n;
    }
  }
  return s.size();
}

// Holds the state of a single evaluation: step, depth and memory counters, rule memos, cached
// file-level variables and compiled patterns. The counters and memos are not reset, so an instance
// is meant for one call of run(). The rules file and the options are held by reference and must
// outlive it.
class Evaluator {
 public:
  Evaluator(const RulesFile& file, ValuePtr root, const EvaluationOptions& options)
      : file_(file),
        root_(std::move(root)),
        options_(options),
        meter_(options.memory_budget),
        root_scope_(nullptr, root_, &file.lets, &meter_) {
    // Sized once, before any rule runs. eval_rule keeps references into memo_ while it recurses
    // into other rules, and a later resize would leave them dangling.
    memo_.resize(file.rules.size());
    // The first rule of a name is the one referenced.
    for (std::size_t i = 0; i < file.rules.size(); ++i) rule_by_name_.emplace(file.rules[i].name, i);
    // The keys are views of names inside file and the mapped pointers point into it, so the rules
    // must stay unchanged during the evaluation. emplace ignores a name already present, so the
    // first definition wins here too.
    for (const auto& pr : file.parameterized_rules) parameterized_by_name_.emplace(pr.name, &pr);
  }

  EvaluationResult run(std::string_view data_name) {
    EvaluationResult out;
    auto file_rec = std::make_shared<Record>();
    file_rec->kind = RecordKind::File;
    file_rec->context = std::string(data_name);
    AllOf all;
    for (std::size_t i = 0; i < file_.rules.size(); ++i) {
      // A rule already reached through a reference from an earlier rule comes straight from its
      // memo. Results are reported by position, so two rules sharing a name give two entries.
      const Memo& m = eval_rule(i);
      all.add(m.status);
      out.rule_statuses.emplace_back(file_.rules[i].name, m.status);
      // There is no record when recording is off or when a passing or skipped rule was dropped.
      // The status is reported either way.
      if (m.record) file_rec->children.push_back(m.record);
    }
    out.status = all.status();
    file_rec->status = out.status;
    if (options_.record) out.record = std::move(file_rec);
    return out;
  }

 private:
  // Result of one rule, indexed like file_.rules. running is set while the rule is being
  // evaluated, so finding it set means that the rule was reached from itself.
  struct Memo {
    bool done = false;
    bool running = false;
    Status status = Status::Skip;
    std::shared_ptr<const Record> record;
  };

  // Holds one level of nesting for its lifetime. Recursion that no other check stops, such as a
  // parameterized rule calling itself, ends here in an error rather than in an exhausted call
  // stack.
  struct DepthGuard {
    Evaluator& e;
    explicit DepthGuard(Evaluator& ev) : e(ev) {
      if (++e.depth_ > kMaxEvalDepth) {
        throw EvalFailure{"rules nested too deeply to evaluate", Limit::Depth, kMaxEvalDepth};
      }
    }
    ~DepthGuard() { --e.depth_; }
  };

  void step() {
    // Bounds the total work, where DepthGuard bounds the nesting. Clauses, selected values,
    // comparisons and regex replacements all draw on the same count. A budget of n allows n steps,
    // and the next one throws.
    if (++steps_ > options_.step_budget) {
      throw EvalFailure{"evaluation budget exhausted", Limit::Steps, options_.step_budget};
    }
  }

  // A null out means that the caller wants no records, as filters and type block conditions do.
  // Statuses come out the same with or without it.
  bool recording(const Children* out) const { return options_.record && out != nullptr; }

  // Whether a finished record with this status stays in the tree.
  bool kept(Status s) const { return !options_.failures_only || s == Status::Fail; }

  // Adds a finished record to its parent's children (when it is kept), and
  // charges what it holds to the memory budget.
  void keep(Children& out, std::shared_ptr<Record> rec) {
    // The record's own bytes have not been charged yet at this point, so dropping it gives back
    // just what the records below it were charged.
    if (!kept(rec->status)) {
      release(*rec);
      return;
    }
    // Charged when the record is complete. If an ancestor is dropped later, release() credits the
    // same sum.
    meter_.charge(record_bytes(*rec));
    out.push_back(std::move(rec));
  }

  // Gives back the charges of the records under one that is not kept (a
  // check that failed inside a block that passed).
  void release(const Record& dropped) {
    // Walks the tree with its own stack, so that a deep tree does not deepen the call stack. The
    // dropped record itself is not credited, because its callers come here before charging it.
    std::vector<const Record*> stack;
    auto push_children = [&stack](const Record& r) {
      // A rule reference holds the rule's own record, which its memo keeps.
      if (r.kind == RecordKind::RuleReference) return;
      for (const auto& c : r.children) stack.push_back(c.get());
    };
    push_children(dropped);
    while (!stack.empty()) {
      const Record* r = stack.back();
      stack.pop_back();
      meter_.credit(record_bytes(*r));
      push_children(*r);
    }
  }

  // --- rules ---------------------------------------------------------------

  const Memo& eval_rule(std::size_t index) {
    Memo& m = memo_[index];
    // One result can serve all references, because a rule is evaluated against the document and
    // the root scope and not against the scope of the clause that names it.
    if (m.done) return m;
    // If rule a refers to b and b refers back to a, the second visit to a finds running still set
    // and ends the evaluation here.
    if (m.running) throw EvalFailure{"rule '" + file_.rules[index].name + "' depends on itself"};
    DepthGuard guard(*this);
    m.running = true;
    const Rule& rule = file_.rules[index];
    auto rec = std::make_shared<Record>();
    rec->kind = RecordKind::Rule;
    rec->name = rule.name;
    rec->context = rule.name;
    Children* out = options_.record ? &rec->children : nullptr;
    Status status;
    bool conditions_pass = true;
    if (rule.conditions) {
      // A summary never reads conditions: when only failures are kept,
      // they are left out.
      auto cond = std::make_shared<Record>();
      cond->kind = RecordKind::RuleCondition;
      cond->context = "Rule#" + rule.name + "/When";
      Children* cond_out = out && !options_.failures_only ? &cond->children : nullptr;
      // Conditions run in the root scope, so they see the file's variables but not those bound in
      // the rule's own block.
      cond->status = eval_conjunctions(*rule.conditions, root_scope_, cond_out);
      // A condition that was skipped counts like one that failed: either way the rule is skipped,
      // not failed.
      conditions_pass = cond->status == Status::Pass;
      if (cond_out) keep(*out, std::move(cond));
    }
    if (conditions_pass) {
      Scope scope(&root_scope_, root_, &rule.block.lets, &meter_);
      status = eval_conjunctions(rule.block.conjunctions, scope, out);
    } else {
      status = Status::Skip;
    }
    rec->status = status;
    Memo& done = memo_[index];  // memo_ is never resized during evaluation
    done.running = false;
    done.done = true;
    done.status = status;
    if (options_.record && kept(status)) {
      meter_.charge(record_bytes(*rec));
      done.record = std::move(rec);
    } else {
      // Children charged while the rule ran are given back here, since nothing will hold them.
      // With recording off there are none and this does nothing.
      release(*rec);
    }
    return done;
  }

  std::size_t rule_index(const std::string& name) const {
    // An unknown name ends the whole evaluation; it is not treated as a failed rule.
    auto it = rule_by_name_.find(name);
    if (it == rule_by_name_.end()) throw EvalFailure{"no rule named '" + name + "'"};
    return it->second;
  }

  const ParameterizedRule& parameterized(const std::string& name) const {
    auto it = parameterized_by_name_.find(name);
    if (it == parameterized_by_name_.end()) throw EvalFailure{"no parameterized rule named '" + name + "'"};
    return *it->second;
  }

  // --- conjunctions and clauses ------------------------------------------------

  Status eval_conjunctions(const Conjunctions& cs, const Scope& scope, Children* out) {
    // The outer list is joined by "and", each inner list by "or". If one inner list holds a
    // failing and a passing clause and the next a single skipped clause, they give PASS and SKIP,
    // and the whole gives PASS. The outer loop does not stop at a FAIL, so the record shows all
    // failing conditions and not just the first. An empty list gives SKIP.
    AllOf all;
    for (const auto& d : cs) {
      // A single clause reports straight into the parent's records, without a Disjunction record
      // around it.
      if (d.size() == 1) {
        all.add(eval_clause(d[0], scope, out));
        continue;
      }
      std::shared_ptr<Record> rec;
      Children* inner = nullptr;
      if (recording(out)) {
        rec = std::make_shared<Record>();
        rec->kind = RecordKind::Disjunction;
        for (const auto& c : d) {
          if (!rec->context.empty()) rec->context += " or ";
          rec->context += c.context;
        }
        inner = &rec->children;
      }
      AnyOf any;
      for (const auto& c : d) {
        Status s = eval_clause(c, scope, inner);
        any.add(s);
        // Once one alternative holds, the later ones are not evaluated: they cost no steps and
        // leave no records.
        if (s == Status::Pass) break;
      }
      if (rec) {
        rec->status = any.status();
        keep(*out, std::move(rec));
      }
      all.add(any.status());
    }
    return all.status();
  }

  // Charges one step and one depth level whatever the kind of clause. Blocks, named rules and
  // calls come back through here for their own clauses, so their nesting is bounded too.
  Status eval_clause(const Clause& c, const Scope& scope, Children* out) {
    DepthGuard guard(*this);
    step();
    switch (c.kind) {
      case ClauseKind::Access: return eval_access(c, scope, out);
      case ClauseKind::NamedRule: return eval_named(c, out);
      case ClauseKind::ParameterizedCall: return eval_call(c, scope, out);
      case ClauseKind::QueryBlock: return eval_query_block(c, scope, out);
      case ClauseKind::TypeBlock: return eval_type_block(c, scope, out);
      case ClauseKind::WhenBlock: return eval_when_block(c, scope, out);
    }
    return Status::Skip;
  }

  std::shared_ptr<Record> clause_record(const Clause& c, RecordKind kind) {
    auto rec = std::make_shared<Record>();
    rec->kind = kind;
    rec->context = c.context;
    rec->custom_message = c.custom_message;
    return rec;
  }

  Status eval_named(const Clause& c, Children* out) {
    const Memo& m = eval_rule(rule_index(c.rule_name));
    // Negation works on the memoised status without touching the memo, so another clause may refer
    // to the same rule unnegated.
    Status s = c.negated ? flip(m.status) : m.status;
    if (recording(out)) {
      auto rec = clause_record(c, RecordKind::RuleReference);
      rec->name = c.rule_name;
      rec->status = s;
      // Shares the rule's record instead of copying it, which is why release() does not look below
      // a RuleReference. When just failures are kept, a passing rule has no record and the
      // reference stays childless.
      if (m.record) rec->children.push_back(m.record);
      keep(*out, std::move(rec));
    }
    return s;
  }

  Status eval_call(const Clause& c, const Scope& scope, Children* out) {
    const ParameterizedRule& pr = parameterized(c.rule_name);
    // The parameter scope hangs off the root scope, so the called rule sees its parameters and the
    // file's variables but none of the caller's.
    Scope params(&root_scope_, root_, nullptr, &meter_);
    // Stops at the shorter of the two lists. A parameter without an argument stays unbound, so
    // looking it up goes on to the file's variables and throws if none has that name.
    for (std::size_t i = 0; i < pr.parameters.size() && i < c.args.size(); ++i) {
      // Arguments are resolved in the caller's scope and before the body runs, unlike lets, which
      // wait until they are used.
      params.keep(pr.parameters[i], resolve_expr(c.args[i], scope));
    }
    Scope body(&params, root_, &pr.block.lets, &meter_);
    std::shared_ptr<Record> rec;
    if (recording(out)) {
      rec = clause_record(c, RecordKind::RuleCall);
      rec->name = c.rule_name;
    }
    // Calls are not memoised, as the outcome depends on the arguments.
    Status s = eval_conjunctions(pr.block.conjunctions, body, rec ? &rec->children : nullptr);
    if (c.negated) s = flip(s);
    if (rec) {
      rec->status = s;
      keep(*out, std::move(rec));
    }
    return s;
  }

  Status eval_block(const Block& b, const Scope& parent, ValuePtr this_value, Children* out) {
    DepthGuard guard(*this);
    // Each run of a block gets a scope of its own, because its lets may depend on `this`. Caching
    // them further out would carry the result for one value over to the next.
    Scope scope(&parent, std::move(this_value), &b.lets, &meter_);
    return eval_conjunctions(b.conjunctions, scope, out);
  }

  Status eval_when_block(const Clause& c, const Scope& scope, Children* out) {
    std::shared_ptr<Record> rec;
    if (recording(out)) rec = clause_record(c, RecordKind::WhenBlock);
    Children* inner = rec ? &rec->children : nullptr;
    auto cond = std::make_shared<Record>();
    cond->kind = RecordKind::RuleCondition;
    cond->context = c.context;
    Children* cond_out = inner && !options_.failures_only ? &cond->children : nullptr;
    cond->status = eval_conjunctions(*c.conditions, scope, cond_out);
    const bool conditions_pass = cond->status == Status::Pass;
    if (cond_out) keep(*inner, std::move(cond));
    // A when block selects nothing itself, so its body keeps the `this` of the surrounding scope.
    // If the condition does not pass, the body is not evaluated at all.
    Status s = conditions_pass ? eval_block(*c.block, scope, scope.this_value, inner) : Status::Skip;
    if (c.negated) s = flip(s);
    if (rec) {
      rec->status = s;
      keep(*out, std::move(rec));
    }
    return s;
  }

  Status eval_type_block(const Clause& c, const Scope& scope, Children* out) {
    std::shared_ptr<Record> rec;
    if (recording(out)) rec = clause_record(c, RecordKind::TypeBlock);
    AllOf all;
    // Type blocks search the Resources map of the whole document, whatever `this` is at that
    // point. Without such a map, or without a resource of the type, nothing is added to all and
    // the block is skipped.
    if (const Value* resources = root_->find("Resources"); resources && resources->kind() == ValueKind::Map) {
      for (const auto& e : resources->entries()) {
        // Counted before the type is tested, so passing over resources of other types draws on the
        // budget as well.
        step();
        const Value* type = e.value->find("Type");
        if (!type || type->kind() != ValueKind::String || type->as_string() != c.type_name) continue;
        std::shared_ptr<Record> vb;
        if (rec) {
          vb = std::make_shared<Record>();
          vb->kind = RecordKind::ValueBlock;
          vb->context = c.context;
          vb->custom_message = c.custom_message;
          vb->check = CheckDetail{};
          vb->check->value = e.value;
        }
        Children* inner = vb ? &vb->children : nullptr;
        Status s = Status::Pass;
        if (c.conditions) {
          // The conditions are tested for each resource with that resource as `this`, and leave no
          // records. A resource that does not meet them is skipped and cannot make the block fail.
          Scope cond_scope(&scope, e.value, nullptr);
          s = eval_conjunctions(*c.conditions, cond_scope, nullptr) == Status::Pass ? Status::Pass : Status::Skip;
        }
        if (s == Status::Pass) s = eval_block(*c.block, scope, e.value, inner);
        all.add(s);
        if (vb) {
          vb->status = s;
          keep(rec->children, std::move(vb));
        }
      }
    }
    Status s = all.status();
    if (c.negated) s = flip(s);
    if (rec) {
      rec->status = s;
      keep(*out, std::move(rec));
    }
    return s;
  }

  Status eval_query_block(const Clause& c, const Scope& scope, Children* out) {
    QResults results = resolve_query(c.lhs.query, scope);
    std::shared_ptr<Record> rec;
    if (recording(out)) rec = clause_record(c, RecordKind::QueryBlock);
    AllOf all;
    AnyOf any;
    for (const auto& r : results) {
      std::shared_ptr<Record> vb;
      if (rec) {
        vb = std::make_shared<Record>();
        vb->context = c.context;
        vb->custom_message = c.custom_message;
        vb->check = CheckDetail{};
        vb->check->value = r.value;
      }
      Status s;
      // A query that got stuck fails the block for that result, while a query that selected
      // nothing leaves both folds empty and skips the block.
      if (!r.resolved) {
        s = Status::Fail;
        if (vb) {
          vb->kind = RecordKind::UnresolvedBlock;
          vb->check->resolved = false;
          vb->check->remaining_query = r.remaining;
          vb->check->reason = r.reason;
          vb->error_message = r.reason;
        }
      } else {
        if (vb) vb->kind = RecordKind::ValueBlock;
        s = eval_block(*c.block, scope, r.value, vb ? &vb->children : nullptr);
      }
      all.add(s);
      any.add(s);
      if (vb) {
        vb->status = s;
        keep(rec->children, std::move(vb));
      }
    }
    // With one value passing and one failing, the "all" form gives FAIL and the other form PASS.
    // Both folds are fed in the loop, and the choice is made here.
    Status s = c.match_all ? all.status() : any.status();
    if (c.negated) s = flip(s);
    if (rec) {
      rec->status = s;
      keep(*out, std::move(rec));
    }
    return s;
  }

  // --- access clauses ----------------------------------------------------------

  Status eval_access(const Clause& c, const Scope& scope, Children* out) {
    QResults lhs = resolve_expr(c.lhs, scope);
    std::shared_ptr<Record> rec;
    if (recording(out)) rec = clause_record(c, RecordKind::Clause);
    Status status;
    if (lhs.empty()) {
      // Nothing selected (a filter that matched nothing, a variable holding
      // nothing): `empty` and `not exists` hold, and every other check fails
      // as it does on a query that cannot be followed. Only blocks over such
      // a query are skipped.
      const bool holds = (c.op == CmpOp::Empty && !c.op_negated) || (c.op == CmpOp::Exists && c.op_negated);
      status = holds ? Status::Pass : Status::Fail;
      if (rec) {
        auto e = std::make_shared<Record>();
        e->kind = RecordKind::EmptyCheck;
        e->status = status;
        e->context = c.context;
        e->custom_message = c.custom_message;
        if (status == Status::Fail) e->error_message = "the query selected no values";
        keep(rec->children, std::move(e));
      }
    } else {
      QResults rhs;
      bool rhs_literal = false;
      if (c.rhs) {
        rhs_literal = c.rhs->kind == Expr::Kind::Literal;
        // Resolved once for the clause, then compared with each value on the left.
        rhs = resolve_expr(*c.rhs, scope);
      }
      AllOf all;
      AnyOf any;
      for (const auto& r : lhs) {
        step();
        CheckDetail d;
        d.op = c.op;
        d.op_negated = c.op_negated;
        d.value = r.value;
        d.resolved = r.resolved;
        d.remaining_query = r.remaining;
        d.reason = r.reason;
        std::string error;
        // The unary checks look at the value alone. The binary ones also fill in d.compared_with
        // and, where the standard message would not fit, error.
        bool ok = is_unary(c.op) ? check_unary(c, r) : check_binary(c, r, rhs, rhs_literal, d, error);
        d.binary = !is_unary(c.op);
        Status s = ok ? Status::Pass : Status::Fail;
        all.add(s);
        any.add(s);
        // Tested before the record is built, so no message text is produced for a check that would
        // be dropped straight away.
        if (rec && kept(s)) {
          auto v = std::make_shared<Record>();
          v->kind = RecordKind::ValueCheck;
          v->status = s;
          v->context = c.context;
          v->custom_message = c.custom_message;
          // The text has to be made before d is moved into the record below.
          if (!ok) v->error_message = error.empty() ? failure_text(c, d) : error;
          v->check = std::move(d);
          keep(rec->children, std::move(v));
        }
      }
      status = c.match_all ? all.status() : any.status();
    }
    // This negation applies to the folded result, whereas op_negated applies to each value. For
    // the values 1 and 2 checked with == 1 under "all", the fold is FAIL and negating it gives
    // PASS; with op_negated the 1 fails and the clause is FAIL.
    if (c.negated) status = flip(status);
    if (rec) {
      rec->status = status;
      keep(*out, std::move(rec));
    }
    return status;
  }

  static std::string failure_text(const Clause& c, const CheckDetail& d) {
    // For an unresolved value the message names the part of the query that was left over, since
    // there is no value to show.
    if (!d.resolved) {
      return "Check was not compliant as property [" + d.remaining_query + "] is missing. " + d.reason;
    }
    std::string t = "Check was not compliant as property [" + d.value->path() + "] with value " +
                    d.value->to_text(kMaxValueText) + " did not satisfy " + (d.op_negated ? "not " : "") +
                    op_name(c.op);
    if (d.compared_with) t += " " + d.compared_with->to_text(kMaxValueText);
    return t;
  }

  static bool is_empty_value(const Value& v) {
    // Numbers and booleans do not count as empty, not even 0 or false, while null does.
    switch (v.kind()) {
      case ValueKind::List: return v.items().empty();
      case ValueKind::Map: return v.entries().empty();
      case ValueKind::String: return v.as_string().empty();
      case ValueKind::Null: return true;
      default: return false;
    }
  }

  bool check_unary(const Clause& c, const QResult& r) {
    // Where the query got stuck there is no value: it does not exist and counts as empty. Type
    // checks fail on it in both forms, so `not` in front of a type check does not make a missing
    // property pass.
    if (!r.resolved) {
      if (c.op == CmpOp::Exists) return c.op_negated;
      if (c.op == CmpOp::Empty) return !c.op_negated;
      return false;
    }
    const Value& v = *r.value;
    bool result = false;
    switch (c.op) {
      case CmpOp::Exists: result = true; break;
      case CmpOp::Empty: result = is_empty_value(v); break;
      case CmpOp::IsString: result = v.kind() == ValueKind::String; break;
      case CmpOp::IsList: result = v.kind() == ValueKind::List; break;
      case CmpOp::IsStruct: result = v.kind() == ValueKind::Map; break;
      case CmpOp::IsBool: result = v.kind() == ValueKind::Bool; break;
      case CmpOp::IsInt: result = v.kind() == ValueKind::Int; break;
      case CmpOp::IsFloat: result = v.kind() == ValueKind::Float; break;
      case CmpOp::IsNull: result = v.kind() == ValueKind::Null; break;
      default: break;
    }
    // Flips the result when the operator is negated: a string checked with a negated IsString
    // gives true != true, which is false.
    return result != c.op_negated;
  }

  bool check_binary(const Clause& c, const QResult& r, const QResults& rhs, bool rhs_literal, CheckDetail& d,
                    std::string& error) {
    // A missing left side fails under a negated operator as well, because the return comes before
    // op_negated is looked at.
    if (!r.resolved) return false;
    if (rhs.empty()) {
      error = "the value to compare with (" + (c.rhs ? c.rhs->text : std::string()) + ") selected nothing";
      return false;
    }
    // One unresolved value on the right fails the check even if another one would match. Dropping
    // it silently could let a negated check hold on incomplete data.
    for (const auto& x : rhs) {
      if (!x.resolved) {
        d.compared_with = x.value;
        error = "the value to compare with could not be resolved: " + x.reason;
        return false;
      }
    }
    const Value& lhs = *r.value;
    Cmp result;
    // A literal is one result even when it is a list, so it is passed to compare() whole.
    if (rhs_literal || rhs.size() == 1) {
      d.compared_with = rhs[0].value;
      result = compare(c.op, lhs, *rhs[0].value);
    } else if (c.op == CmpOp::Eq || c.op == CmpOp::In) {
      // Several values to compare with: one must match.
      AnyMatch any;
      for (const auto& x : rhs) {
        Cmp m = compare(c.op, lhs, *x.value);
        // A value that cannot be compared with one of several is not among them.
        if (c.op == CmpOp::In && m == Cmp::NotComparable) m = Cmp::False;
        any.add(m);
        if (any.matched) {
          d.compared_with = x.value;
          break;
        }
      }
      // With no match, the first candidate stands for them all in the failure message.
      if (!d.compared_with) d.compared_with = rhs[0].value;
      result = any.result();
    } else {
      // Ordering against several values: it must hold for each.
      result = Cmp::True;
      for (const auto& x : rhs) {
        d.compared_with = x.value;
        result = compare(c.op, lhs, *x.value);
        // Stops with compared_with set to the value that broke the ordering. For 5 > against 3 and
        // 7, the 3 holds, the 7 does not, and the message names 7.
        if (result != Cmp::True) break;
      }
    }
    if (result == Cmp::NotComparable) {
      // Neither the check nor its negation holds between values that cannot be compared.
      error = "Check was not compliant as property [" + lhs.path() + "] with value " + lhs.to_text(kMaxValueText) +
              " cannot be compared with " + d.compared_with->to_text(kMaxValueText);
      return false;
    }
    return (result == Cmp::True) != c.op_negated;
  }

  bool regex_match(const Value& pattern, std::string_view text) {
    const Regex& rx = regex(pattern.as_string());
    MatchOutcome m = rx.search(text);
    // Running out of match limits ends the evaluation. Treated as "no match", it would let a
    // negated check pass without an answer.
    if (m == MatchOutcome::LimitExceeded) {
      throw EvalFailure{"regex /" + pattern.as_string() + "/ exceeded its match limits", Limit::Steps,
                        kRegexMatchLimit};
    }
    return m == MatchOutcome::Match;
  }

  // Returns a reference to the cached pattern, or to scratch_regex_ once the cache is full. In the
  // second case the next uncached pattern replaces it, so callers must not hold the reference
  // across another call.
  const Regex& regex(const std::string& pattern) {
    auto it = regexes_.find(pattern);
    if (it != regexes_.end()) return *it->second;
    auto compiled = Regex::compile(pattern);
    // A pattern that does not compile ends the evaluation; it is not a check that fails.
    if (!compiled.ok()) throw EvalFailure{"invalid regex /" + pattern + "/: " + compiled.error()};
    if (regexes_.size() >= kMaxCachedRegexes) {
      scratch_regex_ = std::move(compiled).value();
      return *scratch_regex_;
    }
    return *regexes_.emplace(pattern, std::move(compiled).value()).first->second;
  }

  // A map cannot be compared with anything but a map (or null): neither
  // `==` nor `!=` holds between a map and a string.
  static bool not_comparable(const Value& a, const Value& b) {
    // A map against a list, string or number is not comparable. Two maps are, and so is a map
    // against null, which then simply compares as unequal or equal.
    bool a_map = a.kind() == ValueKind::Map;
    bool b_map = b.kind() == ValueKind::Map;
    return a_map != b_map && !a.is_null() && !b.is_null();
  }

  // lhs matches one expected value (regexes match strings, ranges hold numbers).
  Cmp matches(const Value& lhs, const Value& expected) {
    step();
    if (not_comparable(lhs, expected)) return Cmp::NotComparable;
    if (expected.kind() == ValueKind::Regex) {
      // A value that is not a string does not match a regex, but the comparison is still valid, so
      // a negated check holds for it.
      return to_cmp(lhs.kind() == ValueKind::String && regex_match(expected, lhs.as_string()));
    }
    if (expected.kind() == ValueKind::Range) {
      return to_cmp(lhs.is_number() && expected.as_range().contains(lhs.as_number()));
    }
    return to_cmp(values_equal(lhs, expected));
  }

  Cmp compare(CmpOp op, const Value& lhs, const Value& rhs) {
    switch (op) {
      case CmpOp::Eq: return matches(lhs, rhs);
      case CmpOp::In: {
        // Against anything but a list, membership is the same as equality, which also covers
        // regexes and ranges.
        if (rhs.kind() != ValueKind::List) return matches(lhs, rhs);
        // Membership in a list: a value that cannot be compared with an
        // item (a map against a string) is simply not that item, so a map
        // is not in a list of strings and `not in` holds for it.
        auto member = [&](const Value& v) {
          for (const auto& item : rhs.items()) {
            if (matches(v, *item) == Cmp::True) return Cmp::True;
          }
          return Cmp::False;
        };
        if (lhs.kind() == ValueKind::List) {
          // Every element must be a member.
          if (lhs.items().empty()) return Cmp::False;
          for (const auto& item : lhs.items()) {
            Cmp m = member(*item);
            // One element outside the list decides the answer: ["a", "b"] against ["a"] is False,
            // and `not in` therefore holds even though "a" is a member.
            if (m != Cmp::True) return m;
          }
          return Cmp::True;
        }
        return member(lhs);
      }
      case CmpOp::Lt:
      case CmpOp::Le:
      case CmpOp::Gt:
      case CmpOp::Ge: {
        step();
        if (not_comparable(lhs, rhs)) return Cmp::NotComparable;
        int cmp;
        if (lhs.is_number() && rhs.is_number()) {
          // Integers are compared as integers, because a double cannot tell neighbouring values
          // apart above 2^53.
          if (lhs.kind() == ValueKind::Int && rhs.kind() == ValueKind::Int) {
            cmp = lhs.as_int() < rhs.as_int() ? -1 : lhs.as_int() > rhs.as_int() ? 1 : 0;
          } else {
            double a = lhs.as_number(), b = rhs.as_number();
            // NaN has no order. Without this test both comparisons below would be false and cmp
            // would be 0, so Le and Ge would hold.
            if (std::isnan(a) || std::isnan(b)) return Cmp::False;
            cmp = a < b ? -1 : a > b ? 1 : 0;
          }
        } else if (lhs.kind() == ValueKind::String && rhs.kind() == ValueKind::String) {
          // Strings are ordered byte by byte, so "10" comes before "9" and "Z" before "a".
          int r = lhs.as_string().compare(rhs.as_string());
          cmp = r < 0 ? -1 : r > 0 ? 1 : 0;
        } else {
          // Values of different kinds have no order: the comparison is False rather than
          // NotComparable, so its negation holds.
          return Cmp::False;
        }
        if (op == CmpOp::Lt) return to_cmp(cmp < 0);
        if (op == CmpOp::Le) return to_cmp(cmp <= 0);
        if (op == CmpOp::Gt) return to_cmp(cmp > 0);
        return to_cmp(cmp >= 0);
      }
      default: return Cmp::False;
    }
  }

  // --- queries -------------------------------------------------------------------

  QResults resolve_expr(const Expr& e, const Scope& scope) {
    // A literal yields one resolved result. Queries and functions may yield none, one or many, and
    // some may be unresolved.
    switch (e.kind) {
      case Expr::Kind::Literal: return {QResult{true, e.literal, {}, {}}};
      case Expr::Kind::Query: return resolve_query(e.query, scope);
      case Expr::Kind::Call: return call_function(*e.call, scope);
    }
    return {};
  }

  const QResults& lookup_variable(const std::string& name, const Scope& scope) {
    // Walks outwards from the innermost scope, so an inner binding hides an outer one of the same
    // name. In each scope the kept values are tried first, then the lets not evaluated yet.
    for (const Scope* s = &scope; s; s = s->parent) {
      auto it = s->values.find(name);
      if (it != s->values.end()) return it->second;
      if (!s->lets) continue;
      // A name assigned twice in one block takes its last assignment.
      for (auto it_let = s->lets->rbegin(); it_let != s->lets->rend(); ++it_let) {
        const LetBinding& l = *it_let;
        if (l.name != name) continue;
        if (std::find(s->in_progress.begin(), s->in_progress.end(), name) != s->in_progress.end()) {
          throw EvalFailure{"variable '" + name + "' depends on itself"};
        }
        DepthGuard guard(*this);
        s->in_progress.push_back(name);
        // Evaluated in the scope that binds the variable, not in the one that asks, so `this`
        // means the binding block's value and the cached result suits all later users.
        QResults v = resolve_expr(l.value, *s);
        s->in_progress.pop_back();
        return s->keep(name, std::move(v));
      }
    }
    throw EvalFailure{"variable '" + name + "' is not assigned"};
  }

  QResults resolve_query(const Query& q, const Scope& scope) {
    QResults cur;
    std::size_t i = 0;
    // Needs at least one part; at() throws on an empty query. The switch sets up the starting
    // values and moves i past the parts it has used.
    const QueryPart& first = q.parts.at(0);
    switch (first.kind) {
      case QueryPartKind::This:
        cur.push_back(QResult{true, scope.this_value, {}, {}});
        i = 1;
        break;
      case QueryPartKind::Variable: {
        // The variable's values stay where they are cached: only the values
        // the next step selects are copied.
        const QResults& values = lookup_variable(first.name, scope);
        if (q.parts.size() == 1) return values;
        follow(q, 1, values, scope, cur);
        // Part 1 has just been applied by follow(), so the loop below goes on with part 2.
        i = 2;
        break;
      }
      case QueryPartKind::Keys: {
        // Takes the key from the nearest enclosing scope that has one, so `keys` also works in
        // blocks nested inside the filter.
        const Scope* s = &scope;
        while (s && !s->current_key) s = s->parent;
        if (s) {
          cur.push_back(QResult{true, s->current_key, {}, {}});
        } else {
          cur.push_back(QResult{false, scope.this_value, q.text(0), "keys is used outside a filter over a map"});
        }
        i = 1;
        break;
      }
      default:
        // Any other first part starts from `this`, and i stays 0 so that the loop applies the part
        // itself.
        cur.push_back(QResult{true, scope.this_value, {}, {}});
        break;
    }
    // Each part turns the current list into the next one. Resources.*.Type goes from the document
    // to its Resources map, then to the values in it, and then to one result per value: its Type,
    // or an unresolved entry where that is missing.
    for (; i < q.parts.size(); ++i) {
      QResults next;
      follow(q, i, cur, scope, next);
      cur = std::move(next);
    }
    return cur;
  }

  // Applies part i of the query to each value of `from`; unresolved values
  // pass through unchanged.
  void follow(const Query& q, std::size_t i, const QResults& from, const Scope& scope, QResults& out) {
    for (const QResult& r : from) {
      step();
      if (r.resolved) {
        apply_part(q, i, *r.value, r.value, scope, out);
      } else {
        out.push_back(r);
      }
    }
  }

  // `key`, when given, is the key that a `.%name` part i stood for: the
  // remaining query names it rather than the variable.
  void unresolved(const Query& q, std::size_t i, const ValuePtr& at, std::string reason, QResults& out,
                  const std::string* key = nullptr) {
    // If %name holds "Port" in the query a.%name.b, the text left over is built from a key part
    // Port followed by b, so the message shows the key that was looked for.
    std::string remaining;
    if (key) {
      Query rest;
      QueryPart k;
      k.kind = QueryPartKind::Key;
      k.name = *key;
      rest.parts.push_back(std::move(k));
      rest.parts.insert(rest.parts.end(), q.parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, q.parts.end());
      remaining = rest.text();
    } else {
      remaining = q.text(i);
    }
    out.push_back(QResult{false, at, std::move(remaining), std::move(reason)});
  }

  void apply_part(const Query& q, std::size_t i, const Value& v, const ValuePtr& vp, const Scope& scope,
                  QResults& out) {
    const QueryPart& part = q.parts[i];
    switch (part.kind) {
      case QueryPartKind::Key: return lookup_key(q, i, v, vp, part.name, out, false);
      case QueryPartKind::VariableKey: {
        // Each string the variable holds names a key (a list holds several);
        // values the variable could not resolve name nothing.
        auto use = [&](const Value& key) {
          step();
          if (key.kind() == ValueKind::String) return lookup_key(q, i, v, vp, key.as_string(), out, true);
          // An integer acts as an index on a list. On a map it is not a key and falls through to
          // the unresolved result.
          if (key.kind() == ValueKind::Int && v.kind() == ValueKind::List) {
            std::string shown = std::to_string(key.as_int());
            return index_into(q, i, v, vp, key.as_int(), out, &shown);
          }
          unresolved(q, i, vp,
                     join_path_reason("Variable " + part.name + " holds " + key.to_text(kMaxValueText) +
                                          ", which is not a key",
                                      v),
                     out);
        };
        for (const QResult& k : lookup_variable(part.name, scope)) {
          if (!k.resolved) continue;
          if (k.value->kind() == ValueKind::List) {
            for (const auto& item : k.value->items()) use(*item);
          } else {
            use(*k.value);
          }
        }
        return;
      }
      case QueryPartKind::AllValues:
      case QueryPartKind::AllIndices: {
        if (v.kind() == ValueKind::Map) {
          // An empty map or list gives an unresolved result and not an empty selection, so checks
          // on it see a missing value and blocks over it fail rather than skip.
          if (v.entries().empty()) return unresolved(q, i, vp, join_path_reason("No values in empty struct", v), out);
          for (const auto& e : v.entries()) out.push_back(QResult{true, e.value, {}, {}});
          return;
        }
        if (v.kind() == ValueKind::List) {
          if (v.items().empty()) return unresolved(q, i, vp, join_path_reason("No values in empty list", v), out);
          for (const auto& item : v.items()) out.push_back(QResult{true, item, {}, {}});
          return;
        }
        // On a scalar, selecting all values gives the scalar itself, so one query works for a
        // property that holds either a single value or a list.
        out.push_back(QResult{true, vp, {}, {}});
        return;
      }
      case QueryPartKind::Index: {
        if (v.kind() != ValueKind::List) {
          return unresolved(q, i, vp,
                            join_path_reason("Attempting to retrieve from index " + std::to_string(part.index) +
                                                 " but type is not a list",
                                             v),
                            out);
        }
        return index_into(q, i, v, vp, part.index, out);
      }
      case QueryPartKind::Filter: return apply_filter(q, i, v, vp, scope, out);
      case QueryPartKind::This: out.push_back(QResult{true, vp, {}, {}}); return;
      case QueryPartKind::Variable:
      case QueryPartKind::Keys:
        return unresolved(q, i, vp, "'" + q.text(i) + "' can only start a query", out);
    }
  }

  // `interpolated`: the key came from a `.%name` part.
  void lookup_key(const Query& q, std::size_t i, const Value& v, const ValuePtr& vp, const std::string& name,
                  QResults& out, bool interpolated) {
    const std::string* shown = interpolated ? &name : nullptr;
    if (v.kind() == ValueKind::Map) {
      if (ValuePtr child = v.find_ptr(name)) {
        out.push_back(QResult{true, std::move(child), {}, {}});
      } else {
        unresolved(q, i, vp, join_path_reason("Could not find key " + name + " inside struct", v), out, shown);
      }
      return;
    }
    // A key made up wholly of digits, with an optional minus sign, is read as an index into a
    // list, so "1" selects the second item. "1x", or a number too large for 64 bits, goes on to
    // the unresolved result below.
    if (v.kind() == ValueKind::List) {
      std::int64_t idx;
      auto r = std::from_chars(name.data(), name.data() + name.size(), idx);
      if (r.ec == std::errc() && r.ptr == name.data() + name.size()) return index_into(q, i, v, vp, idx, out, shown);
    }
    unresolved(q, i, vp, join_path_reason("Attempting to retrieve from key " + name + " but type is not a struct", v),
               out, shown);
  }

  void index_into(const Query& q, std::size_t i, const Value& v, const ValuePtr& vp, std::int64_t idx,
                  QResults& out, const std::string* shown_key = nullptr) {
    std::int64_t n = static_cast<std::int64_t>(v.items().size());
    // Negative indices count from the end: with three items, -1 becomes 2, while -4 becomes -1 and
    // is out of bounds.
    std::int64_t at = idx < 0 ? n + idx : idx;
    if (at < 0 || at >= n) {
      return unresolved(q, i, vp, join_path_reason("Index " + std::to_string(idx) + " is out of bounds", v), out,
                        shown_key);
    }
    out.push_back(QResult{true, v.items()[static_cast<std::size_t>(at)], {}, {}});
  }

  // A filter keeps the selected values for which its clauses pass. Over a list
  // it looks at the elements; over a map reached by a plain key it looks at
  // the map's values (its entries when the filter uses `keys`); anything else
  // (a value selected by `*`, a variable's value) is kept or dropped whole.
  void apply_filter(const Query& q, std::size_t i, const Value& v, const ValuePtr& vp, const Scope& scope,
                    QResults& out) {
    const QueryPart& part = q.parts[i];
    DepthGuard guard(*this);
    // Tests one candidate in a scope where it is `this`. A filter that fails or is skipped drops
    // the candidate without leaving an unresolved result, which is how a query can end up
    // selecting nothing.
    auto keep = [&](const ValuePtr& candidate, ValuePtr key) {
      step();
      Scope f(&scope, candidate, nullptr);
      f.current_key = std::move(key);
      if (eval_conjunctions(*part.filter, f, nullptr) == Status::Pass) out.push_back(QResult{true, candidate, {}, {}});
    };
    if (v.kind() == ValueKind::List) {
      for (const auto& item : v.items()) keep(item, nullptr);
      return;
    }
    if (v.kind() == ValueKind::Map) {
      // Looks at the part before the filter. After a plain key the filter runs over the map's
      // values; after `*` each value has been selected already and is tested as a whole.
      bool by_key = i > 0 && q.parts[i - 1].kind == QueryPartKind::Key;
      if (filter_uses_keys(*part.filter)) {
        // The key becomes a string value that carries the path of its entry, so a message about a
        // key points at the place in the document.
        for (const auto& e : v.entries()) keep(e.value, Value::string(e.key, e.value->path()));
        return;
      }
      if (by_key) {
        for (const auto& e : v.entries()) keep(e.value, nullptr);
        return;
      }
    }
    keep(vp, nullptr);
  }

  // --- functions -------------------------------------------------------------------

  static const Value* first_resolved(const QResults& rs) {
    // The first resolved result stands for the whole argument; any others are ignored.
    for (const auto& r : rs) {
      if (r.resolved) return r.value.get();
    }
    return nullptr;
  }

  // n counts from 0 and the message from 1. A missing or wrongly typed argument ends the
  // evaluation.
  std::string string_arg(const QResults& rs, const FunctionCall& f, int n) {
    const Value* v = first_resolved(rs);
    if (!v || v->kind() != ValueKind::String) {
      throw EvalFailure{"argument " + std::to_string(n + 1) + " of " + f.name + " must be a string"};
    }
    return v->as_string();
  }

  std::int64_t int_arg(const QResults& rs, const FunctionCall& f, int n) {
    const Value* v = first_resolved(rs);
    if (!v || !v->is_number()) {
      throw EvalFailure{"argument " + std::to_string(n + 1) + " of " + f.name + " must be a number"};
    }
    // A float loses its fraction: 2.9 becomes 2 and -2.9 becomes -2.
    return v->kind() == ValueKind::Int ? v->as_int() : static_cast<std::int64_t>(v->as_float());
  }

  std::string replace_all(const Regex& rx, const std::string& input, const std::string& replacement) {
    std::string out;
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t pos = 0;
    std::size_t last = 0;
    // last and pos are equal at the top of each round. The bound is inclusive so that a pattern
    // matching the empty string also gets its match at the end: with replacement "-", such a
    // pattern turns "abc" into "-a-b-c-".
    while (pos <= input.size()) {
      step();
      MatchOutcome m = rx.find(input, pos, groups);
      if (m == MatchOutcome::LimitExceeded) {
        throw EvalFailure{"regex_replace exceeded the regex match limits", Limit::Steps, kRegexMatchLimit};
      }
      if (m != MatchOutcome::Match) break;
      out.append(input, last, groups[0].first - last);
      // $n / ${n} name capture groups; $$ is a dollar sign.
      for (std::size_t k = 0; k < replacement.size(); ++k) {
        char ch = replacement[k];
        if (ch != '$' || k + 1 >= replacement.size()) {
          out.push_back(ch);
          continue;
        }
        if (replacement[k + 1] == '$') {
          out.push_back('$');
          ++k;
          continue;
        }
        std::size_t j = k + 1;
        bool braced = replacement[j] == '{';
        if (braced) ++j;
        std::size_t digits_start = j;
        while (j < replacement.size() && replacement[j] >= '0' && replacement[j] <= '9') ++j;
        // A dollar sign with no number after it, or an opening brace not closed after the number,
        // is copied as it is, and the following characters are then handled as ordinary text.
        if (j == digits_start || (braced && (j >= replacement.size() || replacement[j] != '}'))) {
          out.push_back(ch);
          continue;
        }
        std::size_t group = 0;
        std::from_chars(replacement.data() + digits_start, replacement.data() + j, group);
        // All digits belong to the number, so $12 means group 12 and not group 1 followed by a 2.
        // A group that does not exist or took no part in the match adds nothing.
        if (group < groups.size() && groups[group].first != std::string::npos) {
          out.append(input, groups[group].first, groups[group].second - groups[group].first);
        }
        // Leaves k on the last character of the reference, as the loop then adds one. For "$12x" j
        // is 3 and k becomes 2; for "${1}" j is at the closing brace and k stays there.
        k = braced ? j : j - 1;
      }
      last = groups[0].second;
      if (groups[0].second == groups[0].first) {
        // Empty match: step over one character so the loop advances.
        if (groups[0].second >= input.size()) break;
        // Steps over a whole UTF-8 character, continuation bytes included. Stopping inside one
        // would let the next replacement split it.
        std::size_t next = groups[0].second + 1;
        while (next < input.size() && (static_cast<unsigned char>(input[next]) & 0xC0) == 0x80) ++next;
        out.append(input, last, next - last);
        last = next;
        pos = next;
      } else {
        pos = groups[0].second;
      }
    }
    if (last < input.size()) out.append(input, last, std::string::npos);
    return out;
  }

  static std::string url_decode(const std::string& s) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // "%41" becomes "A". An escape that is cut short or has other characters, such as "%4" or
      // "%zz", is copied unchanged, and so is "+".
      if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }

  QResults call_function(const FunctionCall& f, const Scope& scope) {
    DepthGuard guard(*this);
    std::vector<QResults> args;
    for (const auto& a : f.args) args.push_back(resolve_expr(a, scope));
    // at(0) needs at least one argument, and the functions below read args[1] and args[2] by
    // position, so a call must carry as many arguments as its function takes.
    const QResults& input = args.at(0);
    auto path_of = [&]() -> std::string { return input.empty() ? std::string() : input[0].value->path(); };
    QResults out;
    auto emit = [&](ValuePtr v) { out.push_back(QResult{true, std::move(v), {}, {}}); };
    const std::string& n = f.name;
    if (n == "count") {
      std::int64_t count = 0;
      // Counts results, not list elements: a query that reaches one list counts as 1, and the
      // list's items count when the query selects them. Unresolved results add 0.
      for (const auto& r : input) count += r.resolved;
      emit(Value::integer(count, path_of()));
      return out;
    }
    if (n == "join") {
      std::string sep = string_arg(args[1], f, 1);
      std::string joined;
      bool first = true;
      auto add = [&](const Value& v) {
        // Values that are not strings are left out along with their separator: "a", 1 and "b"
        // joined with "," give "a,b". With no strings at all the result is one empty string.
        if (v.kind() != ValueKind::String) return;
        if (!first) joined += sep;
        first = false;
        joined += v.as_string();
      };
      for (const auto& r : input) {
        if (!r.resolved) continue;
        if (r.value->kind() == ValueKind::List) {
          for (const auto& item : r.value->items()) add(*item);
        } else {
          add(*r.value);
        }
      }
      emit(Value::string(std::move(joined), path_of()));
      return out;
    }
    if (n == "regex_replace") {
      std::string pattern = string_arg(args[1], f, 1);
      std::string replacement = string_arg(args[2], f, 2);
      // Fetched after all arguments are resolved, since a nested call could look up another
      // pattern and replace scratch_regex_. No other pattern is looked up while rx is in use.
      const Regex& rx = regex(pattern);
      for (const auto& r : input) {
        if (!r.resolved || r.value->kind() != ValueKind::String) continue;
        emit(Value::string(replace_all(rx, r.value->as_string(), replacement), r.value->path()));
      }
      return out;
    }
    if (n == "substring") {
      std::int64_t from = int_arg(args[1], f, 1);
      std::int64_t to = int_arg(args[2], f, 2);
      for (const auto& r : input) {
        if (!r.resolved || r.value->kind() != ValueKind::String) continue;
        const std::string& s = r.value->as_string();
        std::int64_t len = static_cast<std::int64_t>(utf8_length(s));
        // Positions count code points, and to is exclusive. A range that does not fit yields no
        // result for that value and is not cut down. For "héllo" from 1 to 3 the byte offsets are
        // 1 and 4, which gives "él".
        if (from < 0 || to < from || to > len) continue;
        std::size_t b = utf8_offset(s, static_cast<std::size_t>(from));
        std::size_t e = utf8_offset(s, static_cast<std::size_t>(to));
        emit(Value::string(s.substr(b, e - b), r.value->path()));
      }
      return out;
    }
    if (n == "to_upper" || n == "to_lower") {
      bool upper = n == "to_upper";
      for (const auto& r : input) {
        if (!r.resolved || r.value->kind() != ValueKind::String) continue;
        std::string s = r.value->as_string();
        // Changes ASCII letters alone. The bytes of multi-byte characters lie outside both ranges,
        // so UTF-8 text stays intact.
        for (char& ch : s) {
          if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
          if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        emit(Value::string(std::move(s), r.value->path()));
      }
      return out;
    }
    if (n == "url_decode") {
      for (const auto& r : input) {
        if (!r.resolved || r.value->kind() != ValueKind::String) continue;
        emit(Value::string(url_decode(r.value->as_string()), r.value->path()));
      }
      return out;
    }
    if (n == "json_parse") {
      for (const auto& r : input) {
        // Input that is not a string is passed over, but a string that fails to parse ends the
        // evaluation, unlike the parse_ functions, which leave such a value out.
        if (!r.resolved || r.value->kind() != ValueKind::String) continue;
        auto parsed = load_json(r.value->as_string(), r.value->path());
        if (!parsed.ok()) {
          // Text nested past the loader's limit is a limit run out of, not
          // text that is no JSON.
          const LoadError& e = parsed.error();
          if (e.too_deep) throw EvalFailure{"json_parse: " + e.message, Limit::Depth, kMaxValueDepth};
          throw EvalFailure{"json_parse: " + e.message};
        }
        emit(std::move(parsed).value());
      }
      return out;
    }
    for (const auto& r : input) {
      if (!r.resolved) continue;
      if (ValuePtr v = convert(n, *r.value)) emit(std::move(v));
    }
    return out;
  }

  // parse_int / parse_float / parse_string / parse_boolean / parse_char of one
  // value; null when the value does not convert.
  static ValuePtr convert(const std::string& n, const Value& v) {
    const std::string& path = v.path();
    if (n == "parse_int") {
      if (v.kind() == ValueKind::Int) return Value::integer(v.as_int(), path);
      if (v.kind() == ValueKind::Float) {
        double d = std::trunc(v.as_float());
        // Written as a negated range test so that NaN is refused as well. The bounds lie just
        // inside the 64-bit range, so the cast below is defined.
        if (!(d >= -9.2e18 && d <= 9.2e18)) return nullptr;
        return Value::integer(static_cast<std::int64_t>(d), path);
      }
      if (v.kind() == ValueKind::String) {
        const std::string& s = v.as_string();
        std::int64_t i;
        auto r = std::from_chars(s.data(), s.data() + s.size(), i);
        // The whole string has to be a number. "-12" converts, while "12a", " 12", "+12", an empty
        // string and a number beyond 64 bits give null.
        if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return Value::integer(i, path);
      }
      return nullptr;
    }
    if (n == "parse_float") {
      if (v.is_number()) return Value::floating(v.as_number(), path);
      if (v.kind() == ValueKind::String) {
        const std::string& s = v.as_string();
        double d;
        auto r = std::from_chars(s.data(), s.data() + s.size(), d);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty()) return Value::floating(d, path);
      }
      return nullptr;
    }
    if (n == "parse_string") {
      switch (v.kind()) {
        case ValueKind::String: return Value::string(v.as_string(), path);
        case ValueKind::Int: return Value::string(std::to_string(v.as_int()), path);
        case ValueKind::Float: return Value::string(support::number_text(v.as_float()), path);
        case ValueKind::Bool: return Value::string(v.as_bool() ? "true" : "false", path);
        default: return nullptr;
      }
    }
    if (n == "parse_boolean") {
      if (v.kind() == ValueKind::Bool) return Value::boolean(v.as_bool(), path);
      if (v.kind() == ValueKind::String) {
        // Works on a copy in lower case, so "True" and "FALSE" convert. Other words such as "yes"
        // give null.
        std::string s = v.as_string();
        for (char& ch : s) {
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        if (s == "true") return Value::boolean(true, path);
        if (s == "false") return Value::boolean(false, path);
      }
      return nullptr;
    }
    if (n == "parse_char") {
      // Accepts a string of exactly one code point, however many bytes it takes, or an integer
      // from 0 to 9, which becomes its digit.
      if (v.kind() == ValueKind::String && utf8_length(v.as_string()) == 1) return Value::string(v.as_string(), path);
      if (v.kind() == ValueKind::Int && v.as_int() >= 0 && v.as_int() <= 9) {
        return Value::string(std::string(1, static_cast<char>('0' + v.as_int())), path);
      }
      return nullptr;
    }
    throw EvalFailure{"unknown function '" + n + "'"};
  }

  const RulesFile& file_;
  ValuePtr root_;
  const EvaluationOptions& options_;
  // Must stay declared before root_scope_. Members are built in this order and destroyed in
  // reverse, and the scope's destructor still credits the meter.
  MemoryMeter meter_;
  Scope root_scope_;
  std::vector<Memo> memo_;
  std::map<std::string_view, std::size_t, std::less<>> rule_by_name_;
  std::map<std::string_view, const ParameterizedRule*, std::less<>> parameterized_by_name_;
  std::map<std::string, std::shared_ptr<const Regex>> regexes_;
  // Keeps alive the last pattern compiled after the cache was full.
  std::shared_ptr<const Regex> scratch_regex_;
  int depth_ = 0;
  std::uint64_t steps_ = 0;
};

// --- summary -------------------------------------------------------------------

class Summarizer {
 public:
  // Turns one failed rule's record into a Report with its failures nested below. collect() walks
  // down the failing records, while push() counts the reports and clause_report() fills in the
  // common fields.
  void rule(const Record& r, std::vector<Report>& out) {
    Report rep;
    rep.kind = ReportKind::Rule;
    rep.name = r.name;
    rep.context = r.context;
    for (const auto& c : r.children) {
      if (c->kind != RecordKind::RuleCondition) collect(*c, rep.children);
    }
    push(out, std::move(rep));
  }

 private:
  void push(std::vector<Report>& out, Report r) {
    // count_ runs over the whole summary, nested reports included, and not over one list.
    if (++count_ > kMaxSummaryReports) throw EvalFailure{"the evaluation record is too large to summarise"};
    out.push_back(std::move(r));
  }

  Report clause_report(const Record& r) const {
    Report rep;
    rep.kind = ReportKind::Clause;
    rep.context = r.context;
    rep.custom_message = r.custom_message;
    rep.error_message = r.error_message;
    rep.block_value = block_value_;
    return rep;
  }

  // Collects the records under `r` as evaluated for `value` (null: against
  // the document, as named rules and rule calls are).
  void collect_children(const Record& r, ValuePtr value, std::vector<Report>& out) {
    // Swaps the new value in and keeps the old one in the parameter, so the second swap restores
    // it for the records that follow this block.
    std::swap(block_value_, value);
    for (const auto& c : r.children) {
      if (c->kind != RecordKind::RuleCondition) collect(*c, out);
    }
    std::swap(block_value_, value);
  }

  void collect(const Record& r, std::vector<Report>& out) {
    // Passing and skipped records are left out together with all below them, even failures inside
    // them, since these did not make the rule fail.
    if (r.status != Status::Fail) return;
    // The bound is wider than the evaluator's because a single level there can leave more than one
    // nested record: a rule call in a disjunction leaves a Disjunction and a RuleCall.
    if (++depth_ > kMaxEvalDepth * 4) throw EvalFailure{"the evaluation record is nested too deeply"};
    switch (r.kind) {
      case RecordKind::Clause: {
        bool any = false;
        for (const auto& c : r.children) {
          if (c->status != Status::Fail) continue;
          any = true;
          Report rep = clause_report(*c);
          // Checks on an empty selection carry no detail, so their report has just the texts.
          if (c->check) {
            rep.has_value = c->check->value != nullptr;
            rep.binary = c->check->binary;
            rep.unresolved = !c->check->resolved;
            rep.value = c->check->value;
            rep.remaining_query = c->check->remaining_query;
            rep.compared_with = c->check->compared_with;
          }
          push(out, std::move(rep));
        }
        if (!any) push(out, clause_report(r));  // a negated clause whose check passed
        break;
      }
      case RecordKind::Disjunction: {
        Report rep;
        rep.kind = ReportKind::Disjunction;
        rep.context = r.context;
        rep.block_value = block_value_;
        // The failed alternatives go below a report of their own, so a reader can tell that any
        // one of them would have been enough.
        for (const auto& c : r.children) collect(*c, rep.children);
        push(out, std::move(rep));
        break;
      }
      case RecordKind::UnresolvedBlock: {
        Report rep;
        rep.kind = ReportKind::Block;
        rep.context = r.context;
        rep.custom_message = r.custom_message;
        rep.error_message = r.error_message;
        rep.unresolved = true;
        rep.has_value = true;
        rep.value = r.check ? r.check->value : nullptr;
        rep.remaining_query = r.check ? r.check->remaining_query : std::string();
        push(out, std::move(rep));
        break;
      }
      case RecordKind::RuleReference:
      case RecordKind::RuleCall: {
        Report rep;
        rep.kind = ReportKind::Rule;
        rep.name = r.name;
        rep.context = r.context;
        rep.custom_message = r.custom_message;
        collect_children(r, nullptr, rep.children);
        // A passing rule's record is turned away at the top of collect(), which leaves the list
        // empty. The clause itself is then the failure to report.
        if (rep.children.empty()) {
          push(out, clause_report(r));  // `not rule` whose rule passed
        } else {
          push(out, std::move(rep));
        }
        break;
      }
      case RecordKind::Rule:
        // Adds no report of its own: the reference above has already made one for this rule, and
        // the failures go straight into it.
        for (const auto& c : r.children) {
          if (c->kind != RecordKind::RuleCondition) collect(*c, out);
        }
        break;
      case RecordKind::QueryBlock:
      case RecordKind::ValueBlock:
      case RecordKind::TypeBlock:
      case RecordKind::WhenBlock: {
        // Blocks add no level either, and their failures join the parent's list. Comparing sizes
        // shows whether anything was added; if not, as for a negated block whose body passed, the
        // block itself is reported so that the failure does not vanish.
        std::size_t before = out.size();
        const bool for_value = r.kind == RecordKind::ValueBlock && r.check && r.check->value;
        // A value block makes its value the context for the reports below it; the other blocks
        // pass on the one they are in.
        collect_children(r, for_value ? r.check->value : block_value_, out);
        if (out.size() == before) {
          Report rep;
          rep.kind = ReportKind::Block;
          rep.context = r.context;
          rep.custom_message = r.custom_message;
          push(out, std::move(rep));
        }
        break;
      }
      default: break;
    }
    --depth_;
  }

  std::size_t count_ = 0;
  int depth_ = 0;
  // The value of the innermost block being collected (null at rule level).
  ValuePtr block_value_;
};

}  // namespace

Result<EvaluationResult, EvalError> evaluate(const RulesFile& file, const ValuePtr& root, std::string_view data_name,
                                             const EvaluationOptions& options) {
  if (!root) return Err{EvalError{"no document to evaluate"}};
  try {
    // Built anew for each call, so budgets and memos start from zero. The result owns its records
    // through shared pointers and can outlive the evaluator.
    Evaluator e(file, root, options);
    return e.run(data_name);
  } catch (const EvalFailure& f) {
    return Err{EvalError{f.message, f.limit, f.bound}};
  }
}

Result<Summary, std::string> summarize(const Record& file_record) {
  // Needs the File record that run() produces; a rule's or clause's record is refused.
  if (file_record.kind != RecordKind::File) return Err{std::string("not a file record")};
  try {
    Summary s;
    s.status = file_record.status;
    Summarizer z;
    for (const auto& r : file_record.children) {
      // One Summarizer serves all rules, so the limit on reports applies to the file as a whole.
      // Rules that passed or were skipped add nothing.
      if (r->kind == RecordKind::Rule && r->status == Status::Fail) z.rule(*r, s.non_compliant);
    }
    return s;
  } catch (const EvalFailure& f) {
    return Err{f.message};
  }
}

}  // namespace stackvet::lang::guard
