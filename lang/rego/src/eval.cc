/*
 * Evaluates compiled rules and queries by backtracking search written with continuations. Each
 * evaluating method calls its continuation once per solution it finds: true from a continuation
 * means go on to the next solution, false means stop, and an undefined term returns true without
 * calling it. Variables live in the slots of a frame and are bound only while the continuation
 * that needs them runs. Input, data, replaced functions and remembered results belong to a world;
 * a `with` modifier derives a new world and switches to it for one expression. Rule values are
 * computed on first use and kept in the current world, and step, depth and size limits are checked
 * along the way.
 */
#include "lang/rego/src/eval.h"

#include <algorithm>
#include <optional>

namespace stackvet::lang::rego::detail {
namespace {

// The limit holds for each world's table. Once it is full, the entries in it still answer, but new
// results are computed without being stored.
constexpr std::size_t kMaxFunctionMemo = 100000;
// A function call is remembered when it took at least this many steps.
constexpr std::uint64_t kMemoMinSteps = 16;

// Compared as views: the length first, no strlen.
constexpr std::string_view kInput = "input";
// Unless a rule answers the call, print and one-argument trace are handled in eval_call before
// replaced functions and extensions are looked up.
constexpr std::string_view kPrint = "print";
constexpr std::string_view kTrace = "trace";

const char* kCompleteConflict = "eval_conflict_error: complete rules must not produce multiple outputs";
const char* kFunctionConflict = "eval_conflict_error: functions must not produce multiple outputs for same inputs";
const char* kObjectConflict = "eval_conflict_error: object keys must be unique";

// A wildcard has a slot of its own, so it is bound and iterated like a named local variable.
bool is_local_var(const Term& t) {
  return t.kind == TermKind::Var && (t.var_kind == VarKind::Local || t.var_kind == VarKind::Wildcard);
}

// The member of a collection at a key. An array may hold undefined elements
// (a host builtin's value it could not know): such an element is not there.
const Value* index_value(const Value& cur, const Value& key) {
  // The pointer returned points into cur, or is null when there is no such member, so cur must
  // outlive its use.
  switch (cur.kind()) {
    case Kind::Object:
      return cur.get(key);
    case Kind::Array: {
      if (!key.is_int()) return nullptr;
      std::int64_t i = key.int_value();
      if (i < 0 || static_cast<std::uint64_t>(i) >= cur.items().size()) return nullptr;
      const Value& item = cur.items()[static_cast<std::size_t>(i)];
      return item.is_defined() ? &item : nullptr;
    }
    case Kind::Set: {
      const auto& m = cur.items();
      // The members of a set are kept in ValueLess order, so a binary search finds the place where
      // the key belongs; the comparison then tells a hit from a mere insertion point.
      auto it = std::lower_bound(m.begin(), m.end(), key, ValueLess{});
      if (it == m.end() || compare(*it, key) != 0) return nullptr;
      return &*it;
    }
    default:
      return nullptr;
  }
}

// Binds a slot for the duration of a continuation.
struct Binding {
  // The destructor makes the slot undefined instead of restoring an earlier value, so only a slot
  // that holds nothing may be bound this way. It runs on exceptions too, which keeps a frame clean
  // while an error unwinds.
  Binding(Value& slot, const Value& v) : slot(slot) { slot = v; }
  ~Binding() { slot = Value(); }
  Value& slot;
};

// `base` with the member at `path` (from index i on) set to v; objects are
// made along the way where there are none.
Value set_path(const Value& base, const std::vector<std::string>& path, std::size_t i, const Value& v) {
  // An empty rest of the path replaces the base itself. For example {"a": 1} with path ["b", "c"]
  // and value 2 becomes {"a": 1, "b": {"c": 2}}; a value on the way that is not an object gives
  // way to a new object.
  if (i == path.size()) return v;
  Value key = Value::string(path[i]);
  const Value* child = base.is_object() ? base.get(key) : nullptr;
  Value updated = set_path(child ? *child : Value(), path, i + 1, v);
  ObjectEntries entries = base.is_object() ? base.entries() : ObjectEntries{};
  // Replacing in place or inserting at the lower bound keeps the entries sorted, which
  // object_sorted relies on.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const auto& e, const Value& k) { return compare(e.first, k) < 0; });
  if (it != entries.end() && it->first == key) {
    it->second = std::move(updated);
  } else {
    entries.insert(it, {std::move(key), std::move(updated)});
  }
  return Value::object_sorted(std::move(entries));
}

// The offset skips leading elements of the path, because override paths leave out "data" while
// rule paths begin with it. Prefix {"a"} matches {"data", "a", "b"} at offset 1. The size check
// must come first, as std::equal would otherwise read past the end of the path.
bool is_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path, std::size_t offset) {
  if (prefix.size() + offset > path.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), path.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Entries of an object rule keyed by paths of keys; equal entries merge, a
// key with two different values is a conflict.
struct KeyTree {
  // A node is at most one of three things: a plain leaf, a set leaf, or an inner node with kids.
  // Any mixture is a conflict, which the insert methods report.
  Value leaf;
  bool is_set = false;          // a set leaf, collecting members
  std::vector<Value> members;
  std::map<Value, std::unique_ptr<KeyTree>, ValueLess> kids;

  // Walks down the keys and makes missing nodes. Null means that a leaf lies above the wanted
  // node; whether that node itself may take a value is left to the caller. With no keys the result
  // is this node.
  KeyTree* node_at(const Value* keys, std::size_t n) {
    KeyTree* node = this;
    for (std::size_t i = 0; i < n; ++i) {
      if (node->leaf.is_defined() || node->is_set) return nullptr;
      auto& kid = node->kids[keys[i]];
      if (!kid) kid = std::make_unique<KeyTree>();
      node = kid.get();
    }
    return node;
  }

  // Each returns false on a conflict.
  bool insert(const Value* keys, std::size_t n, const Value& v) {
    KeyTree* node = node_at(keys, n);
    // A value cannot be stored where longer key paths already lead through: after ["x"]["y"] = 1,
    // storing at ["x"] alone fails.
    if (!node || !node->kids.empty()) return false;
    // Sets that arrive at the same place are gathered in one set leaf, so {1} followed by {2}
    // gives {1, 2}.
    if (v.is_set() && (node->is_set || node->leaf.is_undefined())) {
      node->is_set = true;
      node->members.insert(node->members.end(), v.items().begin(), v.items().end());
      return true;
    }
    if (node->is_set) return false;
    // The same value may arrive again from another solution or definition; only a different one is
    // a conflict.
    if (node->leaf.is_defined()) return node->leaf == v;
    node->leaf = v;
    return true;
  }

  // Adds a single member to a set leaf, where insert takes a whole value. A set leaf begun by
  // either method accepts members from both.
  bool insert_member(const Value* keys, std::size_t n, const Value& member) {
    KeyTree* node = node_at(keys, n);
    if (!node || !node->kids.empty() || node->leaf.is_defined()) return false;
    node->is_set = true;
    node->members.push_back(member);
    return true;
  }

  // The kids are a map ordered by ValueLess, so the entries come out sorted as object_sorted
  // needs. A node that received nothing becomes an empty object, not an undefined value.
  Value to_value() const {
    if (is_set) return Value::set(members);
    if (leaf.is_defined()) return leaf;
    ObjectEntries entries;
    entries.reserve(kids.size());
    for (const auto& [k, t] : kids) entries.emplace_back(k, t->to_value());
    return Value::object_sorted(std::move(entries));
  }
};

}  // namespace

// Nothing is loaded here. Adding a key again puts a new entry with a fresh once flag in place of
// the old one, so the new loader will run. The entry sits behind a pointer because a once flag can
// be neither copied nor moved.
void LazyData::add(std::string key, Loader load) {
  auto entry = std::make_shared<Entry>();
  entry->load = std::move(load);
  entries_.insert_or_assign(std::move(key), std::move(entry));
}

// Gives null for a key that was never added, and throws when its loader failed.
const Value* LazyData::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  Entry& e = *it->second;
  // Callers on several threads wait for a single load. Were the loader itself to throw, the flag
  // would stay unset and the next call would try again.
  std::call_once(e.once, [&] {
    // The document is the interpreter's own data, not the evaluation's values.
    BudgetScope outside(nullptr);
    auto made = e.load();
    if (made.ok()) {
      e.value = std::move(made).value();
    } else {
      e.error = std::move(made).error();
    }
  });
  // Throwing happens outside call_once on purpose: the flag is set by then, so later calls repeat
  // the stored error without running the loader again.
  if (!e.error.empty()) throw EvalError{e.error};
  return &e.value;
}

// Lists the keys without loading any document.
std::vector<std::string> LazyData::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [key, _] : entries_) out.push_back(key);
  return out;
}

// A Program cannot be copied, so it is held by reference and must outlive the evaluator.
Evaluator::Evaluator(const Program& program, const Value& data, const Value& input, const ExtensionTable& extensions,
                     const EvalOptions& options, const LazyData* lazy, const CallExtensions* call_extensions)
    : prog_(program),
      exts_(extensions),
      lazy_(lazy),
      call_extensions_(call_extensions),
      opts_(options),
      budget_scope_(&budget_) {
  budget_.max_string_bytes = options.max_string_bytes;
  budget_.max_value_elements = options.max_value_elements;
  budget_.max_memory_bytes = options.max_memory_bytes;
  base_.input = input;
  base_.data = data;
  // The memo tables are indexed by RuleGroup::index, so they need one place for each group before
  // any rule is evaluated.
  base_.memo.resize(program.groups.size());
  base_.fn_memoized.resize(program.groups.size());
  frame_pool_.reserve(Frame::kFramePool);
  args_pool_.reserve(PooledArgs::kArgsPool);
  // The builtins get the address of the evaluator's own step counter, so both work against one
  // limit.
  builtin_ctx_.set_step_budget(&steps_, opts_.max_steps);
  builtin_ctx_.set_max_depth(opts_.max_depth);
}

Evaluator::~Evaluator() = default;

// Limits the nesting of evaluator calls. Since the rest of a body runs inside the continuation of
// the expression before it, depth grows along a body as well as with nested terms and rules: ten
// expressions in sequence hold at least ten levels at the last one.
struct DepthGuard {
  DepthGuard(std::uint32_t& d, std::uint32_t max) : d(d) {
    // A constructor that throws gets no destructor call, so the count is put back by hand first.
    // With max 2 the third nested guard throws and leaves d at 2.
    if (++d > max) {
      --d;
      throw EvalError{"evaluation depth limit exceeded (max_depth = " + std::to_string(max) + ")"};
    }
  }
  ~DepthGuard() { --d; }
  std::uint32_t& d;
};

// Makes the prefix of an error message, such as "a.rego:3: ". The module is that of the definition
// set by the innermost DefScope; outside any definition the prefix says "query".
std::string Evaluator::where(Location loc) const {
  const std::string& path = cur_def_ && cur_def_->module_path ? *cur_def_->module_path : std::string("query");
  return path + ":" + std::to_string(loc.line) + ": ";
}

// A step is an expression evaluated, an element iterated or a call made;
// building values and the builtins' own work count too (kWorkPerStep
// collection slots, elements compared or times 64 string bytes make one
// step), so that builtins given large values cannot stretch the budget.
void Evaluator::step() {
  // The work is divided and compared afresh each time and never added to steps_, so it is not
  // counted twice. The division rounds down: work short of a full kWorkPerStep adds nothing yet.
  if (++steps_ + (budget_.built + builtin_ctx_.work()) / kWorkPerStep > opts_.max_steps) step_budget_exceeded();
}

void Evaluator::step_budget_exceeded() const {
  throw EvalError{"evaluation step budget exceeded (max_steps = " + std::to_string(opts_.max_steps) + ")"};
}

// Callers pass the growing size after each added element, so a runaway collection stops while it
// grows and not only when its value is built. A size equal to the limit is still accepted.
void Evaluator::note_elements(std::size_t n) const {
  if (n > opts_.max_value_elements) {
    throw ValueLimitError{"value size limit exceeded (max_value_elements = " +
                          std::to_string(opts_.max_value_elements) + ")"};
  }
}

// The continuation for i + 1 runs once for each solution of expression i, so two expressions with
// two solutions each reach k four times. An empty body holds once. The order comes from the
// compiler, which places binding expressions before the ones that read.
bool Evaluator::eval_body(Frame& f, const Body& b, std::size_t i, Cont k) {
  if (i == b.order.size()) return k();
  const Expr& e = *b.exprs[b.order[i]];
  return eval_expr(f, e, [&]() { return eval_body(f, b, i + 1, k); });
}

// Visits each key and value of a collection; undefined array elements are
// passed over (their positions keep their indexes).
bool Evaluator::iterate(const Value& coll, KVCont k) {
  switch (coll.kind()) {
    case Kind::Array: {
      const auto& items = coll.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        step();
        if (items[i].is_undefined()) continue;
        if (!k(Value::integer(static_cast<std::int64_t>(i)), items[i])) return false;
      }
      return true;
    }
    // A member of a set serves as its own key, so iterating {5} with a key and a value variable
    // gives 5 for both.
    case Kind::Set:
      for (const auto& m : coll.items()) {
        step();
        if (!k(m, m)) return false;
      }
      return true;
    case Kind::Object:
      for (const auto& [key, val] : coll.entries()) {
        step();
        if (!k(key, val)) return false;
      }
      return true;
    // A scalar or undefined value has nothing to visit. Returning true makes that a search without
    // solutions, not an error.
    default:
      return true;
  }
}

bool Evaluator::eval_expr(Frame& f, const Expr& e, Cont k) {
  step();
  DepthGuard g(depth_, opts_.max_depth);
  if (e.withs.empty()) return eval_expr_core(f, e, k);
  // The list is kept in this call so that one vector serves the whole recursion of eval_with.
  std::vector<Value> values;
  return eval_with(f, e, 0, values, k);
}

// Evaluates the `with` values in order, then the expression in a world that
// holds them; the rest of the body runs in the world it came from.
bool Evaluator::eval_with(Frame& f, const Expr& e, std::size_t i, std::vector<Value>& values, Cont k) {
  if (i < e.withs.size()) {
    const With& w = e.withs[i];
    if (w.value_rule || !w.value_builtin.empty()) {
      // A function or builtin used as replacement is not evaluated here. The empty entry keeps
      // values[j] in line with withs[j].
      values.emplace_back();
      bool r = eval_with(f, e, i + 1, values, k);
      values.pop_back();
      return r;
    }
    // An undefined `with` value leaves the whole expression without solutions; one with several
    // values evaluates the expression once in a separate world for each.
    return eval_term(f, *w.value, [&](const Value& v) {
      values.push_back(v);
      bool r = eval_with(f, e, i + 1, values, k);
      values.pop_back();
      return r;
    });
  }
  // Deriving from the current world, not the base one, lets nested modifiers add up. They apply in
  // order: `with input as {"a": 1} with input.b as 2` gives {"a": 1, "b": 2}.
  std::unique_ptr<World> w = derive_world(*world_);
  for (std::size_t j = 0; j < e.withs.size(); ++j) {
    const With& m = e.withs[j];
    switch (m.kind) {
      case WithTarget::Input:
        w->input = set_path(w->input, m.path, 0, values[j]);
        break;
      case WithTarget::Data:
        // A lazy document replaced in part is made first, so that the rest of it stays.
        if (lazy_ && m.path.size() > 1 && !w->data.get(std::string_view(m.path[0]))) {
          if (const Value* doc = lazy_->get(m.path[0])) {
            w->data = set_path(w->data, std::vector<std::string>{m.path[0]}, 0, *doc);
          }
        }
        w->data = set_path(w->data, m.path, 0, values[j]);
        // The changed data alone would not affect rules, whose values are computed and not read
        // from it. The list of overrides tells rule_value which rules to replace or patch.
        w->data_overrides.emplace_back(m.path, values[j]);
        break;
      case WithTarget::Function: {
        Mock mock;
        // For a rule or builtin replacement the value is the empty entry made above, so eval_call
        // looks at rule and builtin before it uses the value.
        mock.rule = m.value_rule;
        mock.builtin = m.value_builtin;
        mock.value = values[j];
        w->mocks[m.function] = std::move(mock);
        break;
      }
    }
  }
  // The world is declared before the scope that enters it, so world_ points back to the outer one
  // before the derived world is destroyed.
  World* outer = world_;
  WorldScope inside(*this, w.get());
  return eval_expr_core(f, e, [&]() {
    WorldScope back(*this, outer);
    return k();
  });
}

// The memo tables start empty: a result computed under another input, data or set of replacements
// may not hold here. Each `with` therefore computes the rules it needs anew.
std::unique_ptr<Evaluator::World> Evaluator::derive_world(const World& from) const {
  auto w = std::make_unique<World>();
  w->input = from.input;
  w->data = from.data;
  w->data_overrides = from.data_overrides;
  w->mocks = from.mocks;
  w->memo.resize(prog_.groups.size());
  w->fn_memoized.resize(prog_.groups.size());
  return w;
}

// Gives the current world without its replaced functions, but with the same input and data. A
// replacement runs in it, so one that calls the function it replaces reaches the real one and not
// itself. It is made once per world, and its remembered results serve later calls.
Evaluator::World& Evaluator::unmocked_world() {
  if (!world_->unmocked) {
    world_->unmocked = derive_world(*world_);
    world_->unmocked->mocks.clear();
  }
  return *world_->unmocked;
}

bool Evaluator::eval_expr_core(Frame& f, const Expr& e, Cont k) {
  switch (e.kind) {
    case ExprKind::Term:
      // A plain term holds for every value except false, so 0, an empty string and null all
      // succeed. A term with several values reaches k once for each.
      return eval_term(f, *e.a, [&](const Value& v) { return v.is_false() ? true : k(); });
    case ExprKind::Assign:
      return eval_term(f, *e.b, [&](const Value& v) { return unify_value(f, *e.a, v, k); });
    case ExprKind::Unify:
      return unify_terms(f, *e.a, *e.b, k);
    case ExprKind::Not: {
      // The search stops at the first solution, and its return value is ignored because found
      // already tells the outcome. Bindings made inside are undone before k runs. Returning true
      // when something was found means no solution here, so the caller goes on elsewhere.
      bool found = false;
      eval_expr(f, *e.inner, [&]() {
        found = true;
        return false;
      });
      return found ? true : k();
    }
    // The declared names were resolved to slots at compile time, so nothing is left to do at run
    // time.
    case ExprKind::SomeDecl:
      return k();
    case ExprKind::SomeIn:
      return eval_term(f, *e.a, [&](const Value& coll) {
        return iterate(coll, [&](const Value& key, const Value& val) {
          // The value pattern is matched before the key, and a mismatch in either passes on to the
          // next element.
          return unify_value(f, *e.val, val, [&]() { return e.key ? unify_value(f, *e.key, key, k) : k(); });
        });
      });
    case ExprKind::Every:
      return eval_term(f, *e.a, [&](const Value& coll) {
        // Without this check a scalar would pass as an empty collection, over which `every` holds;
        // instead it leaves the expression undefined.
        if (!coll.is_array() && !coll.is_set() && !coll.is_object()) return true;
        // The first element for which the body has no solution returns false and ends the
        // iteration. An empty collection visits nothing and so holds.
        bool all = iterate(coll, [&](const Value& key, const Value& val) {
          Binding bv(f.slots[e.val->slot], val);
          std::optional<Binding> bk;
          if (e.key) bk.emplace(f.slots[e.key->slot], key);
          bool found = false;
          // One solution of the body is enough for an element, so the search stops there.
          eval_body(f, *e.body, 0, [&]() {
            found = true;
            return false;
          });
          return found;
        });
        return all ? k() : true;
      });
  }
  return true;
}

// Calls k once for each combination of the items' values, with acc as a shared stack: two items
// with 2 and 3 values give six calls. Every push is popped after its continuation, so k must copy
// what it wants to keep. One undefined item means no call at all.
bool Evaluator::eval_seq(Frame& f, const std::vector<TermPtr>& items, std::size_t i, std::vector<Value>& acc, Cont k) {
  if (i == items.size()) return k();
  DepthGuard g(depth_, opts_.max_depth);
  return eval_term(f, *items[i], [&](const Value& v) {
    acc.push_back(v);
    bool r = eval_seq(f, items, i + 1, acc, k);
    acc.pop_back();
    return r;
  });
}

bool Evaluator::eval_term(Frame& f, const Term& t, VCont k) {
  switch (t.kind) {
    case TermKind::Scalar:
      return k(t.value);
    case TermKind::Var: {
      if (t.var_kind == VarKind::Global) {
        if (t.rule) {
          // The bare name of a function has no value; it can only be called.
          if (t.rule->kind == RuleKind::Function) return true;
          Value v = rule_value(*t.rule);
          return v.is_defined() ? k(v) : true;
        }
        if (t.global_path.size() == 1 && t.global_path[0] == kInput) {
          return world_->input.is_defined() ? k(world_->input) : true;
        }
        // eval_data_path pushes and pops elements while it resolves, so it works on a copy of the
        // term's path.
        std::vector<std::string> path = t.global_path;
        return eval_data_path(f, t, path, 0, k);
      }
      const Value& v = f.slots[t.slot];
      // Reading an unbound slot is an error and not an undefined value, which would silently make
      // the body fail.
      if (v.is_undefined()) throw EvalError{"rego_unsafe_var_error: var " + t.name + " is unsafe"};
      return k(v);
    }
    case TermKind::Ref: {
      if (!t.global_path.empty()) {
        // Item 0 is the head, and the next static_args items are already part of global_path. For
        // data.a.b[x] with two static arguments the first one left to apply is item 3, x.
        std::size_t next = 1 + static_cast<std::size_t>(t.static_args);
        if (t.rule) {
          if (t.rule->kind == RuleKind::Function) return true;
          Value v = rule_value(*t.rule);
          return v.is_defined() ? eval_ref_args(f, v, t, next, k) : true;
        }
        if (t.global_path[0] == kInput) {
          const Value* cur = &world_->input;
          if (cur->is_undefined()) return true;
          for (std::size_t i = 1; i < t.global_path.size(); ++i) {
            cur = cur->get(std::string_view(t.global_path[i]));
            if (!cur) return true;
          }
          Value hold = *cur;
          return eval_ref_args(f, hold, t, next, k);
        }
        std::vector<std::string> path = t.global_path;
        return eval_data_path(f, t, path, next, k);
      }
      return eval_term(f, *t.items[0], [&](const Value& head) { return eval_ref_args(f, head, t, 1, k); });
    }
    case TermKind::Array: {
      std::vector<Value> acc;
      // The array is built anew for each combination, because acc goes on changing after k
      // returns.
      return eval_seq(f, t.items, 0, acc, [&]() { return k(Value::array(acc)); });
    }
    case TermKind::Set: {
      std::vector<Value> acc;
      return eval_seq(f, t.items, 0, acc, [&]() { return k(Value::set(acc)); });
    }
    case TermKind::Object: {
      std::vector<Value> acc;
      return eval_seq(f, t.items, 0, acc, [&]() {
        ObjectEntries entries;
        // Items alternate between key and value, so the entries are pairs (0, 1), (2, 3) and so
        // on. They are in source order, hence Value::object and not object_sorted.
        for (std::size_t i = 0; i + 1 < acc.size(); i += 2) entries.emplace_back(acc[i], acc[i + 1]);
        return k(Value::object(std::move(entries)));
      });
    }
    // The inner continuations always return true, so all solutions are gathered before k is called
    // just once. A body without solutions gives an empty array, not an undefined one.
    case TermKind::ArrayCompr: {
      std::vector<Value> out;
      eval_body(f, *t.body, 0, [&]() {
        eval_term(f, *t.items[0], [&](const Value& v) {
          out.push_back(v);
          note_elements(out.size());
          return true;
        });
        return true;
      });
      return k(Value::array(std::move(out)));
    }
    case TermKind::SetCompr: {
      std::vector<Value> out;
      eval_body(f, *t.body, 0, [&]() {
        eval_term(f, *t.items[0], [&](const Value& v) {
          out.push_back(v);
          // Repeated members count toward the limit, because the set is made only after the last
          // solution.
          note_elements(out.size());
          return true;
        });
        return true;
      });
      return k(Value::set(std::move(out)));
    }
    case TermKind::ObjectCompr: {
      ObjectEntries out;
      eval_body(f, *t.body, 0, [&]() {
        eval_term(f, *t.items[0], [&](const Value& key) {
          return eval_term(f, *t.items[1], [&](const Value& val) {
            out.emplace_back(key, val);
            note_elements(out.size());
            return true;
          });
        });
        return true;
      });
      // Sorting puts equal keys side by side, so comparing with the last kept entry is enough. The
      // pairs a:1, b:2, a:1 become {a: 1, b: 2}, whereas a:1, a:2 is an error.
      std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return compare(a.first, b.first) < 0; });
      ObjectEntries uniq;
      for (auto& e : out) {
        if (!uniq.empty() && uniq.back().first == e.first) {
          if (uniq.back().second != e.second) throw EvalError{where(t.loc) + kObjectConflict};
          continue;
        }
        uniq.push_back(std::move(e));
      }
      return k(Value::object_sorted(std::move(uniq)));
    }
    case TermKind::Call:
      return eval_call(f, t, k);
  }
  return true;
}

// Applies the arguments from i on to cur, one level per call. A missing member ends this branch as
// undefined without an error.
bool Evaluator::eval_ref_args(Frame& f, const Value& cur, const Term& ref, std::size_t i, VCont k) {
  if (i >= ref.items.size()) return k(cur);
  DepthGuard g(depth_, opts_.max_depth);
  const Term& arg = *ref.items[i];
  // An unbound variable ranges over all keys of the collection and is bound to each in turn. Once
  // something has bound it, the same reference is a plain lookup.
  if (is_local_var(arg) && f.slots[arg.slot].is_undefined()) {
    Value& slot = f.slots[arg.slot];
    return iterate(cur, [&](const Value& key, const Value& val) {
      Binding b(slot, key);
      return eval_ref_args(f, val, ref, i + 1, k);
    });
  }
  return eval_term(f, arg, [&](const Value& key) {
    const Value* next;
    if (arg.kind == TermKind::Scalar && cur.is_object()) {
      // A constant key remembers on its term where it was found last, to speed up lookups in
      // objects of like shape. Relaxed atomics are enough, since no other data depends on the
      // position, and it is stored only when changed to spare needless writes.
      std::uint32_t hint = arg.lookup_hint.position.load(std::memory_order_relaxed);
      const std::uint32_t was = hint;
      next = cur.get(key, hint);
      if (hint != was) arg.lookup_hint.position.store(hint, std::memory_order_relaxed);
    } else {
      next = index_value(cur, key);
    }
    if (!next) return true;
    return eval_ref_args(f, *next, ref, i + 1, k);
  });
}

// Reads stored data only and pays no heed to rules. The path begins with "data", so the walk
// starts at element 1. A lazy document is used only for a top-level key that data itself lacks.
const Value* Evaluator::base_data(const std::vector<std::string>& path) const {
  const Value* cur = &world_->data;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const Value* next = cur->get(std::string_view(path[i]));
    if (!next && i == 1 && lazy_) next = lazy_->get(path[1]);
    if (!next) return nullptr;
    cur = next;
  }
  return cur;
}

// Builds the object at a path that lies above rules: stored data first, then the values of the
// rules below laid over it. The object itself is not remembered, only the rule values it is made
// of.
Value Evaluator::namespace_value(const std::vector<std::string>& path) {
  step();
  DepthGuard g(depth_, opts_.max_depth);
  ObjectEntries entries;
  // Stored data that is not an object cannot hold members beside the rules, so it is left out.
  if (const Value* base = base_data(path); base && base->is_object()) entries = base->entries();
  if (path.size() == 1 && lazy_) {
    // The whole of data: the lazy documents too (made now), where data has no member of their key.
    for (const std::string& key : lazy_->keys()) {
      Value k = Value::string(key);
      auto pos = std::lower_bound(entries.begin(), entries.end(), k,
                                  [](const auto& e, const Value& v) { return compare(e.first, v) < 0; });
      if (pos != entries.end() && pos->first == k) continue;
      // A lazy document that fails to load throws here, so reading the whole of data fails with
      // it.
      entries.insert(pos, {std::move(k), *lazy_->get(key)});
    }
  }
  std::vector<std::string> child = path;
  child.emplace_back();
  bool have_child = false;
  // The groups are ordered by path, so all those below this one follow it in one unbroken run.
  // upper_bound skips the path itself, and the first path without the prefix ends the loop.
  for (auto it = prog_.groups.upper_bound(path); it != prog_.groups.end(); ++it) {
    const auto& p = it->first;
    if (p.size() <= path.size() || !std::equal(path.begin(), path.end(), p.begin())) break;
    if (have_child && p[path.size()] == child.back()) continue;  // this child was already built
    child.back() = p[path.size()];
    have_child = true;
    Value v;
    // For path data.a, the group data.a.b is a rule and gives the child directly. If the first
    // group found is data.a.b.c, then data.a.b is no rule and its object is built by recursion,
    // which takes in the others below it.
    if (p.size() == path.size() + 1) {
      if (it->second->kind == RuleKind::Function) {
        // Forgetting the child lets groups below the function's path still be visited; otherwise
        // the check above would skip them as already built.
        have_child = false;
        continue;
      }
      v = rule_value(*it->second);
    } else {
      v = namespace_value(child);
    }
    // An undefined rule leaves a stored member of the same name in place, while a defined one
    // replaces it.
    if (v.is_defined()) {
      Value key = Value::string(child.back());
      auto pos = std::lower_bound(entries.begin(), entries.end(), key,
                                  [](const auto& e, const Value& k) { return compare(e.first, k) < 0; });
      if (pos != entries.end() && pos->first == key) {
        pos->second = v;
      } else {
        entries.insert(pos, {std::move(key), std::move(v)});
      }
    }
  }
  return Value::object_sorted(std::move(entries));
}

// Resolves one path element at a time until a rule matches exactly, or no rules lie below and
// stored data answers. For data.p[x] with x bound to "r" and a rule data.p.r, the path grows to
// that rule and only it is evaluated, not all of data.p.
bool Evaluator::eval_data_path(Frame& f, const Term& ref, std::vector<std::string>& path, std::size_t i, VCont k) {
  if (const RuleGroup* g = prog_.find_group(path)) {
    if (g->kind == RuleKind::Function) return true;
    Value v = rule_value(*g);
    return v.is_defined() ? eval_ref_args(f, v, ref, i, k) : true;
  }
  if (prog_.has_rules_below(path)) {
    if (i >= ref.items.size()) {
      Value v = namespace_value(path);
      return k(v);
    }
    const Term& arg = *ref.items[i];
    // An unbound variable must range over every child, stored or computed, so the whole object is
    // built before iterating.
    if (is_local_var(arg) && f.slots[arg.slot].is_undefined()) {
      Value v = namespace_value(path);
      return eval_ref_args(f, v, ref, i, k);
    }
    return eval_term(f, arg, [&](const Value& key) {
      // Path elements are strings, so a key of another type leads nowhere below this path.
      if (!key.is_string()) return true;
      path.push_back(key.str());
      bool r = eval_data_path(f, ref, path, i + 1, k);
      // The path is shared by all values of the argument, so it is cut back before the next one is
      // tried.
      path.pop_back();
      return r;
    });
  }
  const Value* base = base_data(path);
  if (!base) return true;
  Value hold = *base;
  return eval_ref_args(f, hold, ref, i, k);
}

// Tells whether a pattern must be matched part by part to bind variables. Terms other than
// variables, arrays and objects answer false and are evaluated as they stand.
bool Evaluator::has_unbound(const Frame& f, const Term& t) const {
  switch (t.kind) {
    case TermKind::Var:
      return is_local_var(t) && f.slots[t.slot].is_undefined();
    case TermKind::Array:
      for (const auto& i : t.items) {
        if (has_unbound(f, *i)) return true;
      }
      return false;
    case TermKind::Object:
      // Only the values at odd positions can bind; keys are evaluated, so they must be bound
      // already.
      for (std::size_t i = 1; i < t.items.size(); i += 2) {
        if (has_unbound(f, *t.items[i])) return true;
      }
      return false;
    default:
      return false;
  }
}

// The caller has checked that both lists have the same length, since only the patterns' end is
// tested.
bool Evaluator::unify_items(Frame& f, const std::vector<TermPtr>& pats, const Array& vals, std::size_t i, Cont k) {
  if (i == pats.size()) return k();
  DepthGuard g(depth_, opts_.max_depth);
  return unify_value(f, *pats[i], vals[i], [&]() { return unify_items(f, pats, vals, i + 1, k); });
}

bool Evaluator::unify_object(Frame& f, const Term& pat, const Value& v, std::size_t i, Cont k) {
  if (i >= pat.items.size()) return k();
  DepthGuard g(depth_, opts_.max_depth);
  // Each key of the pattern is evaluated and looked up; a missing one means no match. The step of
  // two passes over the key and its value pattern.
  return eval_term(f, *pat.items[i], [&](const Value& key) {
    const Value* member = v.get(key);
    if (!member) return true;
    return unify_value(f, *pat.items[i + 1], *member, [&]() { return unify_object(f, pat, v, i + 2, k); });
  });
}

bool Evaluator::unify_value(Frame& f, const Term& pat, const Value& v, Cont k) {
  // An undefined array element is not there: no pattern matches it (so an
  // array pattern over such an array leaves the body undefined).
  if (v.is_undefined()) return true;
  switch (pat.kind) {
    case TermKind::Var:
      if (is_local_var(pat)) {
        Value& slot = f.slots[pat.slot];
        // A bound variable is compared, not bound again. Matching [x, x] against [1, 2] binds x to
        // 1 and then fails on 2, while [1, 1] matches.
        if (slot.is_defined()) return slot == v ? k() : true;
        Binding b(slot, v);
        return k();
      }
      break;
    case TermKind::Array:
      // A pattern with nothing left to bind is evaluated below and compared as a whole value.
      if (!has_unbound(f, pat)) break;
      if (!v.is_array() || v.items().size() != pat.items.size()) return true;
      return unify_items(f, pat.items, v.items(), 0, k);
    case TermKind::Object:
      if (!has_unbound(f, pat)) break;
      // The items hold a key and a value for each member, so {"a": x} with two items matches only
      // objects of exactly one member. Extra members in the value are a mismatch.
      if (!v.is_object() || v.size() * 2 != pat.items.size()) return true;
      return unify_object(f, pat, v, 0, k);
    default:
      break;
  }
  return eval_term(f, pat, [&](const Value& pv) { return pv == v ? k() : true; });
}

bool Evaluator::unify_term_lists(Frame& f, const Term& a, const Term& b, std::size_t i, Cont k) {
  if (i == a.items.size()) return k();
  DepthGuard g(depth_, opts_.max_depth);
  return unify_terms(f, *a.items[i], *b.items[i], [&]() { return unify_term_lists(f, a, b, i + 1, k); });
}

// Arrays of equal length are matched element by element, which lets both sides bind: [x, 2] = [1,
// y] gives x = 1 and y = 2. Otherwise the side with unbound variables serves as the pattern and
// the other one is evaluated first.
bool Evaluator::unify_terms(Frame& f, const Term& a, const Term& b, Cont k) {
  if (a.kind == TermKind::Array && b.kind == TermKind::Array && a.items.size() == b.items.size() &&
      (has_unbound(f, a) || has_unbound(f, b))) {
    return unify_term_lists(f, a, b, 0, k);
  }
  if (has_unbound(f, a)) return eval_term(f, b, [&](const Value& v) { return unify_value(f, a, v, k); });
  return eval_term(f, a, [&](const Value& v) { return unify_value(f, b, v, k); });
}

Value Evaluator::call_extension(const std::string& name, const ExtensionEntry& ext, const std::vector<Value>& args,
                                const Term& at) {
  if (static_cast<std::size_t>(ext.arity) != args.size()) {
    throw EvalError{where(at.loc) + "incorrect number of parameters supplied to extension"};
  }
  Result<Value, std::string> r = Value();
  {
    BudgetScope embedder(nullptr);  // the embedder's function is not limited
    r = (*ext.fn)(args);
  }
  // An error from an extension always ends the evaluation, unlike a builtin's error, which
  // strict_builtin_errors governs.
  if (!r.ok()) throw EvalError{where(at.loc) + name + ": " + r.error()};
  return r.value();
}

// The table made in advance is asked first, where an entry without a function records that the
// call is no extension. Other calls are looked up by name once and then remembered by the address
// of their term, misses included, so terms must stay where they are.
const ExtensionEntry* Evaluator::extension_of(const Term& call) {
  if (exts_.empty()) return nullptr;
  if (call_extensions_) {
    if (auto known = call_extensions_->find(&call); known != call_extensions_->end()) {
      return known->second.fn ? &known->second : nullptr;
    }
  }
  auto [it, added] = ext_of_call_.try_emplace(&call, nullptr);
  if (added) {
    if (auto e = exts_.find(call.name); e != exts_.end()) it->second = &e->second;
  }
  return it->second;
}

// Calls a builtin or extension that stands in for another function. Extensions win over builtins,
// as in eval_call. A builtin without a function of its own, such as walk, is rejected here.
Value Evaluator::call_named(const std::string& name, const std::vector<Value>& args, const Term& at) {
  if (auto it = exts_.find(name); it != exts_.end()) return call_extension(name, it->second, args, at);
  const Builtin* b = find_builtin(name);
  if (!b || !b->fn) throw EvalError{where(at.loc) + "rego_type_error: undefined function " + name};
  if (static_cast<std::size_t>(b->arity) != args.size()) {
    throw EvalError{where(at.loc) + "rego_type_error: " + name + ": arity mismatch: expected " +
                    std::to_string(b->arity) + " arguments, got " + std::to_string(args.size())};
  }
  return call_builtin(*b, args, at);
}

Value Evaluator::call_builtin(const Builtin& b, const std::vector<Value>& args, const Term& at) {
  try {
    return b.fn(args, builtin_ctx_);
  } catch (const StepBudgetExhausted&) {
    // This call never returns, so a builtin that runs out of steps ends with the same message as
    // the evaluator.
    step_budget_exceeded();
  } catch (const NestingLimitExceeded&) {
    throw EvalError{where(at.loc) + std::string(b.name) + ": value nesting limit exceeded (max_depth = " +
                    std::to_string(opts_.max_depth) + ")"};
  } catch (const BuiltinError& e) {
    // Outside strict mode a builtin error makes the call undefined, so the expression around it
    // simply does not hold.
    if (!opts_.strict_builtin_errors) return Value();
    throw EvalError{where(at.loc) + (e.type_error ? "eval_type_error: " : "eval_builtin_error: ") +
                    std::string(b.name) + ": " + e.message};
  }
}

// Finds what answers the call, checks the number of arguments, then evaluates them and calls once
// per combination of their values. A replacement from `with` comes first, then a rule, an
// extension and a builtin.
bool Evaluator::eval_call(Frame& f, const Term& t, VCont k) {
  const RuleGroup* fn = t.rule;
  if (!fn && t.name == kPrint) return eval_print(f, t, k);
  if (!fn && t.name == kTrace && t.items.size() == 1) {
    // trace(note): the note goes where print output goes.
    return eval_term(f, *t.items[0], [&](const Value& note) {
      step();
      if (!note.is_string()) {
        if (!opts_.strict_builtin_errors) return true;
        throw EvalError{where(t.loc) + "eval_type_error: trace: operand 1 must be string but got " +
                        std::string(type_name(note))};
      }
      if (opts_.print && *opts_.print) {
        BudgetScope embedder(nullptr);
        (*opts_.print)(note.str());
      }
      return k(Value::boolean(true));
    });
  }
  const Mock* mock = nullptr;
  if (!world_->mocks.empty()) {
    // Replacements are keyed by the full dotted name for rules and by the name as called for
    // everything else.
    auto it = world_->mocks.find(fn ? std::string_view(fn->display) : std::string_view(t.name));
    if (it != world_->mocks.end()) mock = &it->second;
  }
  const ExtensionEntry* ext = nullptr;
  const Builtin* builtin = nullptr;
  int arity = -1;
  // The arity is that of the function being called even when it is replaced. It stays -1 only for
  // a name that nothing here defines but that has a replacement.
  if (fn) {
    arity = fn->arity;
  } else if (!t.global_path.empty()) {
    if (!mock) throw EvalError{where(t.loc) + "rego_type_error: undefined function " + t.name};
  } else if ((ext = extension_of(t)) != nullptr) {
    arity = ext->arity;
  } else if ((builtin = t.builtin) != nullptr) {
    arity = builtin->arity;
  } else if (!mock) {
    throw EvalError{where(t.loc) + "rego_type_error: undefined function " + t.name};
  }
  std::size_t nargs = t.items.size();
  if (arity < 0) {
    // A replaced function that does not exist here: its replacement decides.
    arity = mock->rule ? mock->rule->arity : static_cast<int>(nargs);
    if (!mock->builtin.empty()) {
      if (const Builtin* b = find_builtin(mock->builtin)) arity = b->arity;
    }
  }
  // Extensions take exactly their registered number of arguments.
  bool out_form = !ext && nargs == static_cast<std::size_t>(arity) + 1;
  if (!out_form && nargs != static_cast<std::size_t>(arity)) {
    if (ext) throw EvalError{where(t.loc) + "incorrect number of parameters supplied to extension"};
    throw EvalError{where(t.loc) + "rego_type_error: " + t.name + ": arity mismatch: expected " + std::to_string(arity) +
                    " arguments, got " + std::to_string(nargs)};
  }
  PooledArgs args(*this, static_cast<std::size_t>(arity));
  std::vector<Value>& acc = args.values;
  auto finish = [&](const Value& result) -> bool {
    if (result.is_undefined()) return true;
    // In the output form the call itself yields true, so that as an expression it holds even when
    // the result is false.
    if (out_form) {
      return unify_value(f, *t.items.back(), result, [&]() { return k(Value::boolean(true)); });
    }
    return k(result);
  };
  auto call = [&]() -> bool {
    step();
    if (mock) {
      if (mock->rule) {
        WorldScope unmocked(*this, &unmocked_world());
        Value r = call_function(*mock->rule, acc);
        return finish(r);
      }
      if (!mock->builtin.empty()) {
        Value r;
        {
          WorldScope unmocked(*this, &unmocked_world());
          r = call_named(mock->builtin, acc, t);
        }
        return finish(r);
      }
      return finish(mock->value);
    }
    if (fn) return finish(call_function(*fn, acc));
    if (builtin && !builtin->fn) {
      // walk: one result per node.
      return walk_value(acc[0], [&](const Value& pair) { return finish(pair); });
    }
    if (ext) return finish(call_extension(t.name, *ext, acc, t));
    return finish(call_builtin(*builtin, acc, t));
  };
  // Evaluate the input arguments (all but an output one) in order, then call.
  struct Seq {
    // A struct with a method, because the recursion needs to call itself. It stops at the arity,
    // so an output argument is never evaluated here but only matched in finish.
    Evaluator* self;
    Frame& f;
    const Term& t;
    std::size_t n;
    std::vector<Value>& acc;
    decltype(call)& done;
    bool run(std::size_t i) {
      if (i == n) return done();
      DepthGuard g(self->depth_, self->opts_.max_depth);
      return self->eval_term(f, *t.items[i], [&](const Value& v) {
        acc.push_back(v);
        bool r = run(i + 1);
        acc.pop_back();
        return r;
      });
    }
  };
  Seq seq{this, f, t, static_cast<std::size_t>(arity), acc, call};
  return seq.run(0);
}

// walk(x): every [path, value] pair of x, parents before children, without
// recursion; each node is a step. One path is kept, cut back to the depth of
// each node visited, so that the nodes waiting on the stack hold only their
// key (not a path each: that would be the size of x times its depth).
bool Evaluator::walk_value(const Value& root, VCont k) {
  struct Item {
    Value value;
    Value key;              // undefined for the root
    std::size_t depth = 0;  // length of the node's path
  };
  std::vector<Item> stack;
  std::vector<Value> path;
  stack.push_back({root, Value(), 0});
  while (!stack.empty()) {
    // The item is moved off the stack, so references into it stay valid when pushing children
    // makes the stack reallocate.
    Item it = std::move(stack.back());
    stack.pop_back();
    step();
    // The path still belongs to the node visited before. Going from [0, "a"] to a node at depth 1
    // cuts it to nothing, and then the node's own key is added.
    path.resize(it.depth == 0 ? 0 : it.depth - 1);
    if (it.depth > 0) path.push_back(std::move(it.key));
    if (!k(Value::array({Value::array(path), it.value}))) return false;
    const Value& v = it.value;
    const std::size_t child_depth = it.depth + 1;
    if (v.is_array()) {
      // Children are pushed last to first, so that the first one is popped and visited next.
      for (std::size_t i = v.items().size(); i-- > 0;) {
        if (v.items()[i].is_undefined()) continue;  // not there, as in iteration
        stack.push_back({v.items()[i], Value::integer(static_cast<std::int64_t>(i)), child_depth});
      }
    } else if (v.is_set()) {
      for (auto m = v.items().rbegin(); m != v.items().rend(); ++m) stack.push_back({*m, *m, child_depth});
    } else if (v.is_object()) {
      for (auto e = v.entries().rbegin(); e != v.entries().rend(); ++e) stack.push_back({e->second, e->first, child_depth});
    }
  }
  return true;
}

// print(a, b, ...): writes one line per combination of the arguments'
// values (an undefined argument prints "<undefined>") and always holds.
bool Evaluator::eval_print(Frame& f, const Term& t, VCont k) {
  std::vector<std::vector<std::string>> args;
  std::uint64_t bytes = 0;
  for (const auto& item : t.items) {
    std::vector<std::string> texts;
    eval_term(f, *item, [&](const Value& v) {
      texts.push_back(v.is_string() ? v.str() : to_rego_text(v));
      bytes += texts.back().size();
      // The total over all arguments is checked as it grows, before any line is put together.
      check_string_size(bytes);
      return true;
    });
    if (texts.empty()) texts.emplace_back("<undefined>");
    args.push_back(std::move(texts));
  }
  // The indexes count like an odometer, the last argument turning fastest: values a, b and 1, 2
  // print "a 1", "a 2", "b 1", "b 2".
  std::vector<std::size_t> idx(args.size(), 0);
  while (true) {
    step();
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i) line.push_back(' ');
      line += args[i][idx[i]];
    }
    check_string_size(line.size());
    if (opts_.print && *opts_.print) {
      BudgetScope embedder(nullptr);
      (*opts_.print)(line);
    }
    std::size_t i = args.size();
    while (i > 0) {
      --i;
      if (++idx[i] < args[i].size()) break;
      idx[i] = 0;
      if (i == 0) {
        // An index past the argument count marks that even the first argument has run through its
        // values. The break above leaves i below the count, so the two cases cannot be confused.
        i = args.size() + 1;
        break;
      }
    }
    // Without arguments there is one empty line and then the end.
    if (args.empty() || i == args.size() + 1) break;
  }
  return k(Value::boolean(true));
}

// Emits each value of one definition. The arguments are null for a rule that is not a function;
// otherwise there must be one for each parameter.
void Evaluator::def_values(const RuleDef& def, const std::vector<Value>* args, FnRef<void(const Value&)> emit) {
  DefScope scope(*this, &def);
  // Every evaluation of a definition gets its own frame, so nested calls of the same function do
  // not share slots.
  Frame fr(*this, def.num_slots);
  auto with_params = [&](Cont body) -> bool {
    if (!args) return body();
    struct P {
      Evaluator* self;
      Frame& fr;
      const RuleDef& def;
      const std::vector<Value>& args;
      Cont body;
      bool run(std::size_t i) {
        if (i == def.params.size()) return body();
        DepthGuard g(self->depth_, self->opts_.max_depth);
        // Parameters are patterns, so an argument that does not match leaves the definition
        // without a value, and its else clauses are not tried either.
        return self->unify_value(fr, *def.params[i], args[i], [&]() { return run(i + 1); });
      }
    };
    P p{this, fr, def, *args, body};
    return p.run(0);
  };
  auto emit_head = [&](const Term* value) {
    // A head without a value stands for true.
    if (!value) {
      emit(Value::boolean(true));
      return;
    }
    eval_term(fr, *value, [&](const Value& v) {
      emit(v);
      return true;
    });
  };
  with_params([&]() {
    bool any = false;
    eval_body(fr, def.body, 0, [&]() {
      // It is the body that counts, not the value: when the body holds but the head value is
      // undefined, the else clauses are still passed over.
      any = true;
      emit_head(def.value.get());
      return true;
    });
    // Else clauses are tried in order, and the first whose body holds ends the loop.
    for (std::size_t e = 0; !any && e < def.elses.size(); ++e) {
      const ElseClause& clause = def.elses[e];
      eval_body(fr, clause.body, 0, [&]() {
        any = true;
        emit_head(clause.value.get());
        return true;
      });
    }
    return true;
  });
}

// States are 0 for not computed, 1 for in progress and 2 for done. Meeting state 1 again means
// that the rule needs its own value. A derived world has its own table, so a cycle through `with`
// is not seen here and ends at the depth limit.
Value Evaluator::rule_value(const RuleGroup& g) {
  Memo& m = world_->memo[g.index];
  if (m.state == 2) return m.value;
  if (m.state == 1) throw EvalError{"rego_recursion_error: rule " + g.display + " is recursive"};
  m.state = 1;
  DepthGuard guard(depth_, opts_.max_depth);
  Value result;
  try {
    bool replaced = false;
    // A `with` on data replaces the rules at and below its path.
    for (const auto& [path, v] : world_->data_overrides) {
      // For `with data.a as {"b": 5}` the override path is ["a"] and the rule data.a.b takes
      // member "b", so its value is 5. A member the override lacks makes the rule undefined; its
      // own definitions are not used.
      if (is_prefix(path, g.path, 1)) {
        const Value* cur = &v;
        for (std::size_t i = 1 + path.size(); cur && i < g.path.size(); ++i) cur = cur->get(Value::string(g.path[i]));
        result = cur ? *cur : Value();
        replaced = true;
      }
    }
    if (!replaced) {
      result = compute_rule_value(g);
      for (const auto& [path, v] : world_->data_overrides) {
        // An override strictly below the rule patches the computed value. For rule data.a.r and
        // override path ["a", "r", "x"], the rest starts at index 3 - 1 = 2, so only member "x" is
        // set.
        if (path.size() + 1 > g.path.size() && std::equal(g.path.begin() + 1, g.path.end(), path.begin())) {
          std::vector<std::string> rest(path.begin() + static_cast<std::ptrdiff_t>(g.path.size() - 1), path.end());
          result = set_path(result, rest, 0, v);
        }
      }
    }
  } catch (...) {
    // Without the reset, a later use after the error would report this rule as recursive.
    m.state = 0;
    throw;
  }
  // An undefined result is remembered as well, so a rule that does not hold is not tried again in
  // this world.
  m.state = 2;
  m.value = result;
  return result;
}

Value Evaluator::compute_rule_value(const RuleGroup& g) {
  Value result;
  switch (g.kind) {
    case RuleKind::Complete: {
      // All definitions run even after one gave a value, because every further value must be equal
      // to it.
      for (const RuleDef* d : g.defs) {
        def_values(*d, nullptr, [&](const Value& v) {
          if (result.is_defined() && result != v) {
            DefScope scope(*this, d);
            throw EvalError{where(d->loc) + kCompleteConflict};
          }
          result = v;
        });
      }
      // The default serves only when no definition gave a value.
      if (result.is_undefined() && g.default_def) {
        def_values(*g.default_def, nullptr, [&](const Value& v) { result = v; });
      }
      return result;
    }
    case RuleKind::PartialSet: {
      // A set rule is always defined; without solutions it is the empty set.
      std::vector<Value> members;
      for (const RuleDef* d : g.defs) {
        DefScope scope(*this, d);
        Frame fr(*this, d->num_slots);
        eval_body(fr, d->body, 0, [&]() {
          eval_term(fr, *d->key, [&](const Value& v) {
            members.push_back(v);
            note_elements(members.size());
            return true;
          });
          return true;
        });
      }
      return Value::set(std::move(members));
    }
    case RuleKind::PartialObject:
      return object_rule_value(g);
    case RuleKind::Function:
      return result;
  }
  return result;
}

// The object of an object rule: the entries of its definitions (keyed by one
// head key, or by a path of keys), merged with the values of the rules below
// its path.
Value Evaluator::object_rule_value(const RuleGroup& g) {
  // The simple way needs single-key object definitions and no rules below. Anything else goes
  // through the KeyTree, which can merge paths of different lengths.
  bool flat = !prog_.has_rules_below(g.path);
  for (const RuleDef* d : g.defs) flat = flat && d->keys.size() == 1 && d->kind == RuleKind::PartialObject;
  // A conflict is reported at the first definition, whichever one caused it. A group without
  // definitions has no position to give.
  auto conflict = [&]() {
    DefScope scope(*this, g.defs.empty() ? nullptr : g.defs[0]);
    throw EvalError{(g.defs.empty() ? std::string() : where(g.defs[0]->loc)) + kObjectConflict};
  };
  if (flat) {
    ObjectEntries entries;
    for (const RuleDef* d : g.defs) {
      DefScope scope(*this, d);
      Frame fr(*this, d->num_slots);
      eval_body(fr, d->body, 0, [&]() {
        eval_term(fr, *d->keys[0], [&](const Value& key) {
          return eval_term(fr, *d->value, [&](const Value& val) {
            entries.emplace_back(key, val);
            note_elements(entries.size());
            return true;
          });
        });
        return true;
      });
    }
    // Equal keys end up side by side, so each entry need only be compared with the last one kept.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return compare(a.first, b.first) < 0; });
    ObjectEntries uniq;
    for (auto& e : entries) {
      if (!uniq.empty() && uniq.back().first == e.first) {
        if (uniq.back().second != e.second) conflict();
        continue;
      }
      uniq.push_back(std::move(e));
    }
    return Value::object_sorted(std::move(uniq));
  }
  KeyTree tree;
  std::size_t count = 0;
  for (const RuleDef* d : g.defs) {
    DefScope scope(*this, d);
    Frame fr(*this, d->num_slots);
    std::vector<Value> keys;
    // Definitions of both kinds may share the group: one adds members to a set at its key path,
    // the other stores a whole value there.
    bool set_leaf = d->kind == RuleKind::PartialSet;
    eval_body(fr, d->body, 0, [&]() {
      eval_seq(fr, d->keys, 0, keys, [&]() {
        return eval_term(fr, set_leaf ? *d->key : *d->value, [&](const Value& val) {
          bool ok = set_leaf ? tree.insert_member(keys.data(), keys.size(), val) : tree.insert(keys.data(), keys.size(), val);
          if (!ok) conflict();
          note_elements(++count);
          return true;
        });
      });
      return true;
    });
  }
  // Rules below this one, each once (a rule below another rule below this
  // one is part of that rule's value).
  std::vector<std::string> covered;
  for (auto it = prog_.groups.upper_bound(g.path); it != prog_.groups.end(); ++it) {
    const auto& p = it->first;
    if (p.size() <= g.path.size() || !std::equal(g.path.begin(), g.path.end(), p.begin())) break;
    if (!covered.empty() && p.size() > covered.size() && std::equal(covered.begin(), covered.end(), p.begin())) continue;
    // The function is skipped before covered is set, so that rules below its path are still taken
    // in.
    if (it->second->kind == RuleKind::Function) continue;
    covered = p;
    Value v = rule_value(*it->second);
    if (v.is_undefined()) continue;
    std::vector<Value> keys;
    // The keys are the part of the path below this rule: for data.p and data.p.a.b they are "a"
    // and "b".
    for (std::size_t i = g.path.size(); i < p.size(); ++i) keys.push_back(Value::string(p[i]));
    if (!tree.insert(keys.data(), keys.size(), v)) conflict();
  }
  return tree.to_value();
}

Value Evaluator::call_function(const RuleGroup& g, const std::vector<Value>& args) {
  auto& memo = world_->fn_memo;
  // Building the key copies the arguments, so the lookup is made only for functions that have a
  // stored result in this world.
  if (world_->fn_memoized[g.index]) {
    if (auto it = memo.find(MemoKey{g.index, args}); it != memo.end()) return it->second;
  }
  std::uint64_t steps_before = steps_;
  DepthGuard guard(depth_, opts_.max_depth);
  Value result;
  auto run = [&](const RuleDef* d) {
    // Definitions whose constant parameters differ from the arguments cannot hold.
    for (std::size_t i = 0; i < d->params.size(); ++i) {
      const Term& p = *d->params[i];
      // Leaving here saves making a frame for a definition that cannot match.
      if (p.kind == TermKind::Scalar && p.value != args[i]) return;
    }
    def_values(*d, &args, [&](const Value& v) {
      if (result.is_defined() && result != v) {
        DefScope scope(*this, d);
        throw EvalError{where(d->loc) + kFunctionConflict};
      }
      result = v;
    });
  };
  // Every matching definition runs, as different values for the same arguments are an error and
  // must not go unnoticed.
  for (const RuleDef* d : g.defs) run(d);
  if (result.is_undefined() && g.default_def) {
    def_values(*g.default_def, &args, [&](const Value& v) { result = v; });
  }
  // The steps counted include those of nested calls. Cheap calls are left out, since storing them
  // would cost more than it saves; undefined results are stored like others.
  if (steps_ - steps_before >= kMemoMinSteps && memo.size() < kMaxFunctionMemo) {
    memo.emplace(MemoKey{g.index, args}, result);
    world_->fn_memoized[g.index] = true;
  }
  return result;
}

// Gives one solution for each time the body holds, repeated ones included; an empty list means
// that the query is undefined. The step count is not reset here.
std::vector<Solution> Evaluator::run_query(const Query& q) {
  if (!prog_.deferred_errors.empty()) throw EvalError{prog_.deferred_errors.front()};
  Frame fr(*this, q.num_slots);
  std::vector<Solution> out;
  eval_body(fr, q.body, 0, [&]() {
    Solution s;
    // The values are copied out now, because the slots are cleared as soon as this continuation
    // returns.
    for (const auto& [name, slot] : q.output_vars) s.emplace_back(name, fr.slots[slot]);
    out.push_back(std::move(s));
    note_elements(out.size());
    return true;
  });
  return out;
}

}  // namespace stackvet::lang::rego::detail
