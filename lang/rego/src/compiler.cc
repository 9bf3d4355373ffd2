/*
 * Turns parsed modules, or a single query, into a form an evaluator can run: variables become
 * numbered slots, names become rule or builtin pointers, and every body gets an execution order.
 * Rules are first grouped by data path, because resolving any body looks names up in the complete
 * group table. Each rule then gets one frame, where names are resolved in source order, nested
 * bodies included, and each body is scheduled so that inputs are bound before use. A search for
 * recursion comes last, since it reads the paths and rule pointers that resolution stored in the
 * terms.
 */
#include "lang/rego/src/compiler.h"

#include <algorithm>
#include <limits>
#include <set>

#include "lang/rego/src/builtins.h"

namespace stackvet::lang::rego::detail {

// Returns -1 for an unknown name. Callers compare arity + 1 with an argument count, so an unknown
// name gives 0 and cannot match a call that has arguments.
int builtin_arity(const std::string& name) {
  const Builtin* b = find_builtin(name);
  return b ? b->arity : -1;
}

// The returned pointer is owned by the groups map; null means no rule has exactly this path,
// though there may still be rules above or below it.
const RuleGroup* Program::find_group(const std::vector<std::string>& path) const {
  auto it = groups.find(path);
  return it == groups.end() ? nullptr : it->second.get();
}

// The map is ordered by path, so anything below a path sorts directly after it and one look at the
// next key is enough. For data.a, a next key of data.a.b gives true, while data.b gives false.
bool Program::has_rules_below(const std::vector<std::string>& path) const {
  auto it = groups.upper_bound(path);
  if (it == groups.end()) return false;
  const auto& p = it->first;
  return p.size() > path.size() && std::equal(path.begin(), path.end(), p.begin());
}

namespace {

// Thrown from anywhere in the compilation and caught in compile_program and compile_query, which
// turn it into an Err result, so it does not reach their callers.
struct CompileError {
  std::string message;
};

std::string join_path(const std::vector<std::string>& p) {
  std::string s;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i) s += ".";
    s += p[i];
  }
  return s;
}

// The result has at least one element, even for an empty string, so callers may read element 0
// without a check. Empty segments are kept: "a..b" gives "a", "" and "b".
std::vector<std::string> split_dots(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t d = s.find('.', start);
    out.push_back(s.substr(start, d == std::string::npos ? std::string::npos : d - start));
    if (d == std::string::npos) break;
    start = d + 1;
  }
  return out;
}

using SlotSet = std::set<std::int32_t>;

// Variables of one body. A variable declared with `:=` or `some` is seen by
// the whole body it is declared in, but by a nested comprehension or `every`
// only when declared before the expression that holds it; variables bound by
// unification belong to the whole body (and its nested bodies).
struct Scope {
  // Lies below every expression index and marks a variable that nested bodies see wherever they
  // stand, as with unified variables, rule parameters and the variables of `every`.
  static constexpr std::int32_t kFree = -1;
  struct Var {
    std::int32_t slot;
    std::int32_t decl_pos;  // index of the declaring expression, or kFree
  };
  Scope* parent = nullptr;
  std::map<std::string, Var> vars;
  // Compared with decl_pos when a nested body looks a name up here, so it must be advanced before
  // each expression is resolved.
  std::int32_t cursor = 0;  // expression being compiled in this body
};

// Compiles the bodies of one rule definition (or one query) into one frame.
class FrameCompiler {
 public:
  // Apart from the slot tables, the compiler holds only references, so the arguments must outlive
  // it. `calls` may be null, in which case calls that name no data path are not recorded.
  FrameCompiler(const Program& prog, const std::string& module_path,
                const std::map<std::string, std::vector<std::string>>& globals,
                const std::vector<std::string>& package, std::vector<std::string>& deferred,
                std::multimap<std::string, CallSite, std::less<>>* calls = nullptr)
      : prog_(prog), module_path_(module_path), globals_(globals), package_(package), deferred_(deferred),
        calls_(calls) {}

  std::int32_t num_slots() const { return static_cast<std::int32_t>(slot_names_.size()); }
  const std::vector<std::string>& slot_names() const { return slot_names_; }

  // The parameters sit in an outer scope that the main body and each else branch share as parent,
  // while each branch has a scope of its own. A name used in both the body and an else therefore
  // gets two slots, but a parameter has one. Slots keep counting up across branches, so num_slots
  // covers the whole definition.
  void compile_rule(RuleDef& r) {
    Scope params;
    SlotSet entry;
    for (auto& p : r.params) declare_pattern(*p, params, Scope::kFree);
    for (auto& p : r.params) {
      // Parameters are patterns filled by the caller, so the slots they provide are the ones
      // already bound when a branch is scheduled.
      resolve_term(*p, params);
      SlotSet needs;
      term_vars(*p, true, needs, entry);
    }
    std::vector<Term*> head;
    if (r.key) head.push_back(r.key.get());
    for (auto& k : r.keys) head.push_back(k.get());
    if (r.value) head.push_back(r.value.get());
    {
      Scope main{&params, {}, 0};
      compile_body(r.body, main, head);
      // Scheduling needs the slots that compile_body has just assigned, and the head is checked
      // against what is bound once the whole body has run.
      SlotSet bound = schedule(r.body, entry);
      for (Term* h : head) check_head(*h, bound);
    }
    for (auto& e : r.elses) {
      Scope sc{&params, {}, 0};
      std::vector<Term*> else_head;
      if (e.value) else_head.push_back(e.value.get());
      compile_body(e.body, sc, else_head);
      SlotSet bound = schedule(e.body, entry);
      if (e.value) check_head(*e.value, bound);
    }
    r.num_slots = num_slots();
  }

  void compile_query(Query& q) {
    Scope top;
    compile_body(q.body, top, {});
    schedule(q.body, {});
    q.num_slots = num_slots();
    // Only names of the outermost body become outputs; variables of nested bodies and wildcards
    // are not in top.vars. They are sorted by slot, which is the order of allocation: in `x = 1; y
    // := 2` the declared y takes slot 0 and x slot 1, so y is listed first.
    std::vector<std::pair<std::int32_t, std::string>> named;
    for (const auto& [name, var] : top.vars) named.emplace_back(var.slot, name);
    std::sort(named.begin(), named.end());
    for (auto& [slot, name] : named) q.output_vars.emplace_back(name, slot);
  }

 private:
  [[noreturn]] void fail(Location loc, const std::string& kind, const std::string& msg) {
    throw CompileError{module_path_ + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column) + ": " + kind +
                       ": " + msg};
  }

  // Slots are dense and are not reused within a frame. The order of allocation matters, because a
  // body recognises variables from outside by their lower numbers.
  std::int32_t new_slot(const std::string& name) {
    slot_names_.push_back(name);
    return static_cast<std::int32_t>(slot_names_.size() - 1);
  }

  // The slot a name refers to from scope s (or, when `nested`, from a body
  // nested in s at its current expression), or -1.
  std::int32_t lookup(const Scope& s, const std::string& name, bool nested = false) const {
    bool own = !nested;
    // The walk goes outwards, and only the starting scope counts as the name's own body, where a
    // declaration is visible at any position.
    for (const Scope* sc = &s; sc; sc = sc->parent, own = false) {
      auto it = sc->vars.find(name);
      if (it == sc->vars.end()) continue;
      const Scope::Var& v = it->second;
      // A variable declared at expression 2 is hidden from a comprehension in expression 1, since
      // 2 < 1 is false, and the search goes on outwards. The comparison is strict, so in `x := [x
      // | ...]` the inner x does not mean the one being declared.
      if (own || v.decl_pos == Scope::kFree || v.decl_pos < sc->cursor) return v.slot;
    }
    return -1;
  }

  void declare(Scope& s, const std::string& name, std::int32_t pos) {
    // Each wildcard stands alone, so it has no entry by name; resolve_var gives every occurrence a
    // slot.
    if (name == "_") return;
    auto it = s.vars.find(name);
    if (it != s.vars.end()) {
      // A name both declared and bound by unification in one body is one variable.
      if (it->second.decl_pos == Scope::kFree) it->second.decl_pos = pos;
      // A repeated declaration keeps the first slot and the first position.
      return;
    }
    std::int32_t slot = new_slot(name);
    s.vars[name] = {slot, pos};
    // Remembered because report_unsafe stops the compilation for a declared variable but only
    // defers the error for other named ones.
    explicit_.insert(slot);
  }

  // Variables of a pattern (var, or array/object literal of patterns).
  void declare_pattern(const Term& t, Scope& s, std::int32_t pos) {
    switch (t.kind) {
      case TermKind::Var:
        declare(s, t.name, pos);
        break;
      case TermKind::Array:
        for (const auto& e : t.items) declare_pattern(*e, s, pos);
        break;
      case TermKind::Object:
        // Object items alternate key, value, so the odd positions are the values. Keys are looked
        // up rather than bound, and so declare nothing.
        for (std::size_t i = 1; i < t.items.size(); i += 2) declare_pattern(*t.items[i], s, pos);
        break;
      default:
        break;
    }
  }

  // Names of variables in a term outside nested bodies.
  static void shallow_names(const Term& t, std::vector<std::string>& out) {
    if (t.kind == TermKind::Var) {
      if (t.name != "_") out.push_back(t.name);
      return;
    }
    // A comprehension collects its own names when its body is compiled. Taking them here would
    // turn its local variables into variables of the enclosing body.
    if (t.kind == TermKind::ArrayCompr || t.kind == TermKind::SetCompr || t.kind == TermKind::ObjectCompr) return;
    for (const auto& i : t.items) shallow_names(*i, out);
  }
  static void shallow_names(const Expr& e, std::vector<std::string>& out) {
    for (const Term* t : {e.a.get(), e.b.get(), e.key.get(), e.val.get()}) {
      // The key and value variables of `every` belong to the scope of its body, so only the
      // collection is searched for names here.
      if (t && !(e.kind == ExprKind::Every && (t == e.key.get() || t == e.val.get()))) shallow_names(*t, out);
    }
    for (const auto& v : e.decl_vars) shallow_names(*v, out);
    if (e.inner) shallow_names(*e.inner, out);
    for (const auto& w : e.withs) {
      // A value naming a builtin replaces the target with that builtin.
      std::string name = dotted_name(*w.value);
      // A builtin's name counted as a variable would get a slot, and resolve_with would then take
      // the value for a local and miss the builtin.
      if (name.empty() || !find_builtin(name)) shallow_names(*w.value, out);
    }
  }

  // Handles only the forms that declare names for the body itself. The variables of `every` are
  // declared in a child scope by resolve_expr.
  void declare_expr(const Expr& e, Scope& s, std::int32_t pos) {
    switch (e.kind) {
      case ExprKind::SomeDecl:
        for (const auto& v : e.decl_vars) declare(s, v->name, pos);
        break;
      case ExprKind::Assign:
        declare_pattern(*e.a, s, pos);
        break;
      case ExprKind::SomeIn:
        if (e.key) declare_pattern(*e.key, s, pos);
        declare_pattern(*e.val, s, pos);
        break;
      default:
        break;
    }
  }

  // Gives every variable of a body its slot: declared ones, then the ones
  // bound by unification that no enclosing body or global name claims; then
  // resolves the expressions in source order, compiling nested bodies as
  // they come. `head` holds the rule head's terms, which see the whole body.
  void compile_body(Body& body, Scope& s, const std::vector<Term*>& head) {
    // Every slot below this number belongs to an enclosing body or to the parameters. captured()
    // relies on this to tell outside variables from local ones.
    body.slot_begin = num_slots();
    // All declarations are entered before any name is resolved, so a use placed ahead of its `:=`
    // in the same body still finds the declared slot.
    for (std::size_t i = 0; i < body.exprs.size(); ++i) declare_expr(*body.exprs[i], s, static_cast<std::int32_t>(i));
    std::vector<std::string> names;
    for (const auto& e : body.exprs) shallow_names(*e, names);
    for (const Term* h : head) shallow_names(*h, names);
    for (const auto& n : names) {
      if (s.vars.count(n) || globals_.count(n)) continue;
      // The name is looked up as the parent sees it at its current expression. If it is visible
      // there, the nested body shares the slot; if not, it gets a variable of its own.
      if (s.parent && lookup(*s.parent, n, true) >= 0) continue;
      s.vars[n] = {new_slot(n), Scope::kFree};
    }
    for (std::size_t i = 0; i < body.exprs.size(); ++i) {
      // Nested bodies compiled inside this expression compare declaration positions with the
      // cursor, so it has to be set first.
      s.cursor = static_cast<std::int32_t>(i);
      resolve_expr(*body.exprs[i], s);
    }
    // The head sees the whole body, so a comprehension inside it must find every declared
    // variable, whatever its position.
    s.cursor = std::numeric_limits<std::int32_t>::max();
    for (Term* h : head) resolve_term(*h, s);
    body.slot_end = num_slots();
  }

  void resolve_var(Term& t, Scope& s) {
    if (t.name == "_") {
      t.var_kind = VarKind::Wildcard;
      // Every occurrence gets a fresh slot, so two wildcards in one expression are never forced to
      // be equal.
      t.slot = new_slot("_");
      return;
    }
    // Locals are tried before globals, so a declared variable hides a rule or import of the same
    // name.
    std::int32_t slot = lookup(s, t.name);
    if (slot >= 0) {
      t.var_kind = VarKind::Local;
      t.slot = slot;
      return;
    }
    auto g = globals_.find(t.name);
    if (g != globals_.end()) {
      t.var_kind = VarKind::Global;
      t.global_path = g->second;
      // Null when the name stands for a package or a document and not for a rule itself;
      // resolve_term then tries to reach a rule through the arguments of the reference.
      t.rule = prog_.find_group(t.global_path);
      return;
    }
    // A declared name used where its declaration is not visible.
    slot = new_slot(t.name);
    t.var_kind = VarKind::Local;
    t.slot = slot;
  }

  // The data path a dotted function name refers to (empty when it names no
  // data path, as builtins do).
  std::vector<std::string> function_path(const std::string& name) const {
    std::vector<std::string> parts = split_dots(name);
    std::vector<std::string> path;
    // With an import alias lib for data.util, "lib.f" becomes data.util.f, and a rule f of the
    // module's own package is found by its bare name. A name such as "json.marshal" gives an empty
    // path unless json is itself a global name here.
    if (parts[0] == "data") {
      path = parts;
    } else {
      auto g = globals_.find(parts[0]);
      if (g != globals_.end() && g->first != "input") {
        path = g->second;
        path.insert(path.end(), parts.begin() + 1, parts.end());
      }
    }
    return path;
  }

  void resolve_call(Term& t) {
    t.builtin = find_builtin(t.name);
    std::vector<std::string> path = function_path(t.name);
    // Collected for check_extension_calls, builtins included. The record points at the module's
    // path and at the term, so both must stay in place for as long as the program is used.
    if (path.empty() && calls_) calls_->emplace(t.name, CallSite{&module_path_, t.loc, t.items.size(), &t});
    if (!path.empty()) {
      const RuleGroup* grp = prog_.find_group(path);
      if (grp && grp->kind == RuleKind::Function) {
        t.rule = grp;
        t.global_path = path;
      } else if (grp) {
        fail(t.loc, "rego_type_error", "function call to non-function rule " + grp->display);
      } else {
        t.global_path = path;  // unknown function under data: an error when called
      }
    }
  }

  // Dotted name of a var or a ref made of dot-accessed strings, or "".
  static std::string dotted_name(const Term& t) {
    if (t.kind == TermKind::Var) return t.name;
    if (t.kind != TermKind::Ref || t.items[0]->kind != TermKind::Var) return "";
    std::string name = t.items[0]->name;
    for (std::size_t i = 1; i < t.items.size(); ++i) {
      const Term& a = *t.items[i];
      if (a.kind != TermKind::Scalar || !a.value.is_string()) return "";
      name += "." + a.value.str();
    }
    return name;
  }

  void resolve_with(With& w, Scope& s) {
    std::string name = dotted_name(*w.target);
    if (name.empty()) fail(w.loc, "rego_compile_error", "with target must be a reference to input, data or a function");
    std::vector<std::string> parts = split_dots(name);
    // The leading "input" is dropped from the path, so `input.user.id` is stored as user, id, and
    // plain `input` as an empty path that stands for the whole document.
    if (parts[0] == "input" && lookup(s, "input") < 0) {
      w.kind = WithTarget::Input;
      w.path.assign(parts.begin() + 1, parts.end());
    } else {
      // A path that leads to a function rule replaces the function, and any other data path
      // replaces data. A name with no data path is kept as written and taken for a function such
      // as a builtin.
      std::vector<std::string> path = function_path(name);
      const RuleGroup* grp = path.empty() ? nullptr : prog_.find_group(path);
      if (grp && grp->kind == RuleKind::Function) {
        w.kind = WithTarget::Function;
        w.function = grp->display;
      } else if (!path.empty()) {
        // A path below data (or a rule of the module's package or an import).
        w.kind = WithTarget::Data;
        w.path.assign(path.begin() + 1, path.end());
      } else {
        w.kind = WithTarget::Function;
        w.function = name;
      }
    }
    // A value that names a function replaces the target with that function.
    std::string value_name = dotted_name(*w.value);
    // A local variable hides a function of the same name, so the value is treated as a function
    // only when its first segment is not a local.
    if (!value_name.empty() && lookup(s, split_dots(value_name)[0]) < 0) {
      std::vector<std::string> path = function_path(value_name);
      const RuleGroup* grp = path.empty() ? nullptr : prog_.find_group(path);
      if (grp && grp->kind == RuleKind::Function) {
        // Returning here leaves the value term unresolved. expr_info tests value_rule and
        // value_builtin for this reason and does not read variables from such a value.
        w.value_rule = grp;
        return;
      }
      if (path.empty() && find_builtin(value_name)) {
        w.value_builtin = value_name;
        return;
      }
    }
    resolve_term(*w.value, s);
  }

  // Resolves the variables of a term; nested bodies are compiled on the way.
  void resolve_term(Term& t, Scope& s) {
    // A program may be compiled again in place: start from a clean slate.
    t.var_kind = VarKind::Unresolved;
    t.slot = -1;
    t.global_path.clear();
    t.rule = nullptr;
    t.builtin = nullptr;
    t.static_args = 0;
    switch (t.kind) {
      case TermKind::Scalar:
        return;
      case TermKind::Var:
        resolve_var(t, s);
        return;
      case TermKind::Ref: {
        for (auto& item : t.items) resolve_term(*item, s);
        const Term& head = *t.items[0];
        if (head.kind == TermKind::Var && head.var_kind == VarKind::Global) {
          t.global_path = head.global_path;
          t.rule = head.rule;
          t.static_args = 0;
          // Extends the path by constant string arguments until it reaches a rule. For
          // `data.lib.allow[x]` with a rule data.lib.allow, the path grows to data.lib and then
          // data.lib.allow, static_args ends at 2, and x is left to be applied to the rule's
          // value. A variable argument ends the walk, so `data.lib[x]` keeps the path data.lib
          // with no rule and static_args 1.
          for (std::size_t i = 1; i < t.items.size() && !t.rule; ++i) {
            const Term& a = *t.items[i];
            if (a.kind != TermKind::Scalar || !a.value.is_string()) break;
            t.global_path.push_back(a.value.str());
            t.static_args = static_cast<std::int32_t>(i);
            t.rule = prog_.find_group(t.global_path);
          }
        }
        return;
      }
      case TermKind::Array:
      case TermKind::Set:
      case TermKind::Object:
        for (auto& item : t.items) resolve_term(*item, s);
        return;
      case TermKind::Call:
        resolve_call(t);
        for (auto& item : t.items) resolve_term(*item, s);
        return;
      case TermKind::ArrayCompr:
      case TermKind::SetCompr:
      case TermKind::ObjectCompr: {
        Scope child{&s, {}, 0};
        std::vector<Term*> head;
        for (auto& h : t.items) head.push_back(h.get());
        compile_body(*t.body, child, head);
        SlotSet entry;
        // Every earlier slot is taken as bound, because the order of the enclosing body is not
        // known yet. The outer slots this body really uses are reported by captured() as needs of
        // the expression that holds it, and the enclosing schedule checks them.
        for (std::int32_t i = 0; i < t.body->slot_begin; ++i) entry.insert(i);
        SlotSet bound = schedule(*t.body, entry);
        for (Term* h : head) check_head(*h, bound);
        return;
      }
    }
  }

  void resolve_expr(Expr& e, Scope& s) {
    switch (e.kind) {
      case ExprKind::Term:
        resolve_term(*e.a, s);
        break;
      case ExprKind::Assign:
        resolve_term(*e.b, s);
        resolve_term(*e.a, s);
        break;
      case ExprKind::Unify:
        resolve_term(*e.a, s);
        resolve_term(*e.b, s);
        break;
      case ExprKind::Not:
        resolve_expr(*e.inner, s);
        break;
      case ExprKind::SomeDecl:
        for (auto& v : e.decl_vars) resolve_term(*v, s);
        break;
      case ExprKind::SomeIn:
        resolve_term(*e.a, s);
        if (e.key) resolve_term(*e.key, s);
        resolve_term(*e.val, s);
        break;
      case ExprKind::Every: {
        // The collection is resolved in the enclosing scope, before the key and value exist, so
        // the same names inside it mean the outer variables.
        resolve_term(*e.a, s);
        Scope child{&s, {}, 0};
        std::int32_t begin = num_slots();
        if (e.key) declare(child, e.key->name, Scope::kFree);
        declare(child, e.val->name, Scope::kFree);
        if (e.key) resolve_term(*e.key, child);
        resolve_term(*e.val, child);
        compile_body(*e.body, child, {});
        // compile_body started counting after the key and value slots. Moving the start back makes
        // them the body's own; otherwise captured() would list them as needs that no enclosing
        // expression can bind.
        e.body->slot_begin = begin;
        SlotSet entry;
        // Outer slots, the key and the value are bound on entry, but the body's own variables are
        // not. With begin 3, key slot 3, value slot 4 and body variables from 5 on, the entry set
        // is 0 to 4.
        for (std::int32_t i = 0; i < num_slots(); ++i) {
          if (i < begin || (e.key && i == e.key->slot) || i == e.val->slot) entry.insert(i);
        }
        schedule(*e.body, entry);
        break;
      }
    }
    for (auto& w : e.withs) resolve_with(w, s);
  }

  // ---- safety ------------------------------------------------------------

  static bool is_local(const Term& t) {
    return t.kind == TermKind::Var && (t.var_kind == VarKind::Local || t.var_kind == VarKind::Wildcard);
  }

  // All local slots used anywhere inside a term (including nested bodies).
  void deep_slots_term(const Term& t, SlotSet& out) const {
    if (is_local(t)) out.insert(t.slot);
    for (const auto& i : t.items) deep_slots_term(*i, out);
    if (t.body) deep_slots_body(*t.body, out);
  }
  void deep_slots_expr(const Expr& e, SlotSet& out) const {
    for (const Term* t : {e.a.get(), e.b.get(), e.key.get(), e.val.get()}) {
      if (t) deep_slots_term(*t, out);
    }
    for (const auto& v : e.decl_vars) deep_slots_term(*v, out);
    if (e.inner) deep_slots_expr(*e.inner, out);
    if (e.body) deep_slots_body(*e.body, out);
    for (const auto& w : e.withs) deep_slots_term(*w.value, out);
  }
  void deep_slots_body(const Body& b, SlotSet& out) const {
    for (const auto& e : b.exprs) deep_slots_expr(*e, out);
  }

  // An expression holding a nested body must wait for the outer variables that body uses. With
  // slot_begin 4 and slots 1, 4 and 5 in use, only slot 1 is added.
  void captured(const Body& b, SlotSet& needs) const {
    SlotSet deep;
    deep_slots_body(b, deep);
    for (std::int32_t s : deep) {
      if (s < b.slot_begin) needs.insert(s);
    }
  }

  // Sorts the slots of a term into those that must be bound beforehand and those that evaluating
  // the term binds. `pattern` says that the term stands where a value is matched against it, so a
  // plain variable there is bound and not read.
  void term_vars(const Term& t, bool pattern, SlotSet& needs, SlotSet& provides) const {
    switch (t.kind) {
      case TermKind::Scalar:
        return;
      case TermKind::Var:
        if (is_local(t)) (pattern ? provides : needs).insert(t.slot);
        return;
      case TermKind::Ref: {
        const Term& head = *t.items[0];
        if (head.kind == TermKind::Var) {
          if (is_local(head)) needs.insert(head.slot);
        } else {
          term_vars(head, false, needs, provides);
        }
        for (std::size_t i = 1; i < t.items.size(); ++i) {
          const Term& a = *t.items[i];
          // A plain variable as an argument can be enumerated, so `input.xs[i]` binds i. Any other
          // argument is computed first, and the variables it reads must already be bound.
          if (is_local(a)) {
            provides.insert(a.slot);
          } else {
            term_vars(a, false, needs, provides);
          }
        }
        return;
      }
      case TermKind::Array:
        for (const auto& i : t.items) term_vars(*i, pattern, needs, provides);
        return;
      case TermKind::Set:
        // Set members are never matched as patterns, so their variables have to be bound from
        // elsewhere, even when the set stands in a pattern.
        for (const auto& i : t.items) term_vars(*i, false, needs, provides);
        return;
      case TermKind::Object:
        // Only the values, at odd positions, inherit the pattern role; in the pattern `{k: v}` k
        // must already be bound and v may be bound by the match.
        for (std::size_t i = 0; i < t.items.size(); ++i) term_vars(*t.items[i], pattern && (i % 2 == 1), needs, provides);
        return;
      case TermKind::Call:
        for (const auto& i : t.items) term_vars(*i, false, needs, provides);
        return;
      case TermKind::ArrayCompr:
      case TermKind::SetCompr:
      case TermKind::ObjectCompr:
        captured(*t.body, needs);
        return;
    }
  }

  // Variables in pattern positions (a var, array elements, object values).
  static void pattern_vars(const Term& t, SlotSet& out) {
    if (is_local(t)) out.insert(t.slot);
    if (t.kind == TermKind::Array) {
      for (const auto& i : t.items) pattern_vars(*i, out);
    } else if (t.kind == TermKind::Object) {
      for (std::size_t i = 1; i < t.items.size(); i += 2) pattern_vars(*t.items[i], out);
    }
  }

  static int call_arity(const Term& t) {
    if (t.rule) return t.rule->arity;
    return builtin_arity(t.name);
  }

  // What one expression asks of the schedule: needs must be bound before it and provides are bound
  // after it. pat_a and pat_b, the pattern variables of each side, are filled in only for a
  // unification.
  struct Info {
    SlotSet needs, provides, pat_a, pat_b;
    bool unify = false;
  };

  void expr_info(const Expr& e, Info& info) const {
    // `with` values are read before the expression.
    for (const auto& w : e.withs) {
      // Variables that a `with` value would enumerate are dropped here, so they do not count as
      // bound by the expression.
      SlotSet provides;
      if (!w.value_rule && w.value_builtin.empty()) term_vars(*w.value, false, info.needs, provides);
    }
    expr_info_core(e, info);
  }

  void expr_info_core(const Expr& e, Info& info) const {
    switch (e.kind) {
      case ExprKind::Term: {
        const Term& t = *e.a;
        // A call with one argument more than its arity writes its result into the last one. For
        // `count(xs, n)` the arity is 1 and there are 2 items, so xs is needed and n is provided.
        if (t.kind == TermKind::Call && !t.items.empty() && call_arity(t) + 1 == static_cast<int>(t.items.size())) {
          for (std::size_t i = 0; i + 1 < t.items.size(); ++i) term_vars(*t.items[i], false, info.needs, info.provides);
          term_vars(*t.items.back(), true, info.needs, info.provides);
        } else {
          term_vars(t, false, info.needs, info.provides);
        }
        return;
      }
      case ExprKind::Assign:
        term_vars(*e.a, true, info.needs, info.provides);
        term_vars(*e.b, false, info.needs, info.provides);
        return;
      case ExprKind::Unify:
        // Both sides are read as patterns, and ready() later asks that one of them be fully bound.
        // In `x = input.a` the right side has no pattern variables, so it counts as bound at once
        // and x is provided.
        info.unify = true;
        term_vars(*e.a, true, info.needs, info.provides);
        term_vars(*e.b, true, info.needs, info.provides);
        pattern_vars(*e.a, info.pat_a);
        pattern_vars(*e.b, info.pat_b);
        return;
      case ExprKind::Not:
        return;  // computed by the caller, which knows the other expressions
      case ExprKind::SomeDecl:
        return;
      case ExprKind::SomeIn:
        term_vars(*e.a, false, info.needs, info.provides);
        if (e.key) term_vars(*e.key, true, info.needs, info.provides);
        term_vars(*e.val, true, info.needs, info.provides);
        return;
      case ExprKind::Every:
        term_vars(*e.a, false, info.needs, info.provides);
        // Variables bound inside `every` do not leave it, so its body adds needs but provides
        // nothing.
        captured(*e.body, info.needs);
        return;
    }
  }

  static bool subset(const SlotSet& a, const SlotSet& b) {
    for (auto s : a) {
      if (!b.count(s)) return false;
    }
    return true;
  }

  // An empty pattern set is a subset of anything, so a unification with a constant on one side
  // waits only for its needs.
  bool ready(const Info& info, const SlotSet& bound) const {
    if (!subset(info.needs, bound)) return false;
    if (info.unify) return subset(info.pat_a, bound) || subset(info.pat_b, bound);
    return true;
  }

  void report_unsafe(std::int32_t slot, Location loc) {
    const std::string& name = slot_names_[slot];
    std::string msg = module_path_ + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column) +
                      ": rego_unsafe_var_error: var " + name + " is unsafe";
    // A variable that was neither declared nor written as a wildcard only leaves a message in the
    // deferred list, and compilation goes on. Declared variables and wildcards end it at once.
    if (name != "_" && !explicit_.count(slot)) {
      deferred_.push_back(std::move(msg));
      return;
    }
    throw CompileError{std::move(msg)};
  }

  // Orders the body so that each expression's inputs are bound first; returns
  // the slots bound after the whole body.
  SlotSet schedule(Body& body, SlotSet bound) {
    std::size_t n = body.exprs.size();
    std::vector<Info> infos(n);
    for (std::size_t i = 0; i < n; ++i) expr_info(*body.exprs[i], infos[i]);
    // A negation needs the variables that other expressions bind; the rest are local to it.
    SlotSet provided_elsewhere = bound;
    for (std::size_t i = 0; i < n; ++i) provided_elsewhere.insert(infos[i].provides.begin(), infos[i].provides.end());
    for (std::size_t i = 0; i < n; ++i) {
      if (body.exprs[i]->kind != ExprKind::Not) continue;
      SlotSet deep;
      deep_slots_expr(*body.exprs[i]->inner, deep);
      Info inner;
      expr_info(*body.exprs[i]->inner, inner);
      // In `not p[x]; x = 1` x is bound by the other expression, so the negation must wait for it.
      // In `not p[x]` alone, x stays local to the negation.
      for (auto s : deep) {
        if (provided_elsewhere.count(s)) infos[i].needs.insert(s);
      }
      // A variable that the negated expression reads but cannot bind itself is needed even if
      // nothing else binds it, so it is reported as unsafe instead of being treated as local.
      for (auto s : inner.needs) {
        if (!inner.provides.count(s)) infos[i].needs.insert(s);
      }
    }
    body.order.clear();
    std::vector<bool> done(n, false);
    // Each round places the first expression in source order that is ready, so source order is
    // kept wherever the bindings allow. For `count(xs, n); xs := input.a` the first expression
    // needs xs, so round 0 picks index 1, round 1 picks index 0, and the order is 1, 0.
    for (std::size_t round = 0; round < n; ++round) {
      std::size_t pick = n;
      for (std::size_t i = 0; i < n; ++i) {
        if (!done[i] && ready(infos[i], bound)) {
          pick = i;
          break;
        }
      }
      if (pick == n) {
        // Report the first missing variable of the first stuck expression.
        for (std::size_t i = 0; i < n; ++i) {
          if (done[i]) continue;
          for (auto s : infos[i].needs) {
            if (!bound.count(s)) {
              report_unsafe(s, body.exprs[i]->loc);
              goto fallback;
            }
          }
          // Reached when the needs are met but the unification is not ready. Then neither side is
          // fully bound, so the left side surely has an unbound slot to name.
          for (auto s : infos[i].pat_a) {
            if (!bound.count(s)) {
              report_unsafe(s, body.exprs[i]->loc);
              goto fallback;
            }
          }
        }
      fallback:
        // Reached only when the error was deferred, as report_unsafe throws otherwise. The
        // remaining expressions are placed in source order so that the order still lists each one
        // once, and what they provide counts as bound for the checks of the head.
        for (std::size_t i = 0; i < n; ++i) {
          if (!done[i]) {
            done[i] = true;
            body.order.push_back(static_cast<std::uint32_t>(i));
            bound.insert(infos[i].provides.begin(), infos[i].provides.end());
          }
        }
        break;
      }
      done[pick] = true;
      body.order.push_back(static_cast<std::uint32_t>(pick));
      bound.insert(infos[pick].provides.begin(), infos[pick].provides.end());
    }
    return bound;
  }

  // Reports at most one variable per head term, the unbound one with the lowest slot.
  void check_head(const Term& t, const SlotSet& bound) {
    SlotSet needs, provides;
    term_vars(t, false, needs, provides);
    for (auto s : needs) {
      if (!bound.count(s)) {
        report_unsafe(s, t.loc);
        return;
      }
    }
  }

 private:
  const Program& prog_;
  const std::string& module_path_;
  const std::map<std::string, std::vector<std::string>>& globals_;
  const std::vector<std::string>& package_;
  std::vector<std::string>& deferred_;
  std::multimap<std::string, CallSite, std::less<>>* calls_;
  // Indexed by slot; its size is the number of slots given out so far.
  std::vector<std::string> slot_names_;
  std::set<std::int32_t> explicit_;
};

// ---- recursion -------------------------------------------------------------

class DependencyCollector {
 public:
  explicit DependencyCollector(const Program& p) : prog_(p) {}

  // Reading a path can evaluate rules on either side of it: for data.a.b that means an object rule
  // at data.a, a rule at data.a.b itself and a rule at data.a.b.c, so all of them count as
  // dependencies. Paths under input have none.
  void add_path(const std::vector<std::string>& path, std::set<const RuleGroup*>& out) const {
    if (path.empty() || path[0] != "data") return;
    // Rules at or above the path.
    std::vector<std::string> prefix;
    for (const auto& seg : path) {
      prefix.push_back(seg);
      if (const RuleGroup* g = prog_.find_group(prefix)) out.insert(g);
    }
    // Rules below it.
    for (auto it = prog_.groups.upper_bound(path); it != prog_.groups.end(); ++it) {
      const auto& p = it->first;
      // Everything below the path is contiguous in the ordered map, so the first key outside the
      // prefix ends the search.
      if (p.size() <= path.size() || !std::equal(path.begin(), path.end(), p.begin())) break;
      out.insert(it->second.get());
    }
  }

  void term(const Term& t, std::set<const RuleGroup*>& out) const {
    if (t.kind == TermKind::Var && t.var_kind == VarKind::Global) add_path(t.global_path, out);
    if (t.kind == TermKind::Ref && !t.global_path.empty()) {
      add_path(t.global_path, out);
      // The head, item 0, is skipped on purpose. For a reference into data its own path is just
      // `data`, which would make every rule a dependency and report cycles that do not exist.
      for (std::size_t i = 1; i < t.items.size(); ++i) term(*t.items[i], out);
      return;
    }
    if (t.kind == TermKind::Call) {
      if (t.rule) out.insert(t.rule);
    }
    for (const auto& i : t.items) term(*i, out);
    if (t.body) body(*t.body, out);
  }
  void expr(const Expr& e, std::set<const RuleGroup*>& out) const {
    for (const Term* t : {e.a.get(), e.b.get(), e.key.get(), e.val.get()}) {
      if (t) term(*t, out);
    }
    if (e.inner) expr(*e.inner, out);
    if (e.body) body(*e.body, out);
    for (const auto& w : e.withs) {
      // A function put in by `with` may be called while the expression runs, so it counts as a
      // dependency even though no call names it.
      if (w.value_rule) out.insert(w.value_rule);
      term(*w.value, out);
    }
  }
  void body(const Body& b, std::set<const RuleGroup*>& out) const {
    for (const auto& e : b.exprs) expr(*e, out);
  }
  void rule(const RuleDef& r, std::set<const RuleGroup*>& out) const {
    for (const auto& p : r.params) term(*p, out);
    if (r.key) term(*r.key, out);
    for (const auto& k : r.keys) term(*k, out);
    if (r.value) term(*r.value, out);
    body(r.body, out);
    for (const auto& e : r.elses) {
      if (e.value) term(*e.value, out);
      body(e.body, out);
    }
  }

 private:
  const Program& prog_;
};

void check_recursion(const Program& prog) {
  std::vector<const RuleGroup*> groups(prog.groups.size());
  // Relies on the indexes being 0 to n - 1 without gaps, as compile_program assigns them; they
  // also index deps and colour.
  for (const auto& [path, g] : prog.groups) groups[g->index] = g.get();
  DependencyCollector dc(prog);
  std::vector<std::vector<const RuleGroup*>> deps(groups.size());
  for (const RuleGroup* g : groups) {
    std::set<const RuleGroup*> out;
    for (const RuleDef* d : g->defs) dc.rule(*d, out);
    if (g->default_def) dc.rule(*g->default_def, out);
    deps[g->index].assign(out.begin(), out.end());
    // The set is ordered by address, which can differ between runs. Sorting by index makes the
    // cycle that gets reported the same each time.
    std::sort(deps[g->index].begin(), deps[g->index].end(),
              [](const RuleGroup* a, const RuleGroup* b) { return a->index < b->index; });
  }
  // Iterative depth-first search with colours; the stack holds the current path.
  std::vector<int> colour(groups.size(), 0);
  for (const RuleGroup* root : groups) {
    if (colour[root->index]) continue;
    std::vector<std::pair<const RuleGroup*, std::size_t>> stack{{root, 0}};
    colour[root->index] = 1;
    while (!stack.empty()) {
      // Both names refer into the top of the stack, so `next++` records the progress for when the
      // search comes back. They dangle after emplace_back or pop_back and must not be used past
      // those calls.
      auto& [g, next] = stack.back();
      if (next < deps[g->index].size()) {
        const RuleGroup* d = deps[g->index][next++];
        if (colour[d->index] == 1) {
          std::string cycle;
          bool on = false;
          for (const auto& [sg, unused] : stack) {
            (void)unused;
            // The path may have led to the cycle from outside, so printing starts at the repeated
            // group. With a, b, c on the stack and c depending on b, the text is "b -> c -> b".
            if (sg == d) on = true;
            if (on) cycle += sg->display + " -> ";
          }
          cycle += d->display;
          throw CompileError{"rego_recursion_error: rule " + d->display + " is recursive: " + cycle};
        }
        if (colour[d->index] == 0) {
          colour[d->index] = 1;
          stack.emplace_back(d, 0);
        }
      } else {
        colour[g->index] = 2;
        stack.pop_back();
      }
    }
  }
}

std::string kind_name(RuleKind k) {
  switch (k) {
    case RuleKind::Complete: return "complete";
    case RuleKind::PartialSet: return "partial set";
    case RuleKind::PartialObject: return "partial object";
    case RuleKind::Function: return "function";
  }
  return "";
}

}  // namespace

// The program takes over the modules, and its groups, rules and call sites point into them, so
// they must live as long as it does. The first CompileError discards the program and is returned
// as text. Deferred errors do not fail the call; they are left in deferred_errors for the caller.
Result<std::unique_ptr<Program>, std::string> compile_program(std::vector<std::unique_ptr<Module>> modules) {
  auto prog = std::make_unique<Program>();
  prog->modules = std::move(modules);
  try {
    // Group the rules by path.
    for (const auto& m : prog->modules) {
      for (const auto& r : m->rules) {
        r->module_path = &m->path;
        std::vector<std::string> path{"data"};
        path.insert(path.end(), m->package.begin(), m->package.end());
        path.insert(path.end(), r->name.begin(), r->name.end());
        // operator[] adds an empty entry for a new path, so a null slot means this is the first
        // rule seen there. That rule fixes the kind and arity which later ones must match.
        auto& slot = prog->groups[path];
        // A set with keys in its head is a leaf of an object rule.
        RuleKind kind = r->kind == RuleKind::PartialSet && !r->keys.empty() ? RuleKind::PartialObject : r->kind;
        if (!slot) {
          slot = std::make_unique<RuleGroup>();
          slot->path = path;
          slot->display = join_path(path);
          slot->kind = kind;
          slot->arity = static_cast<int>(r->params.size());
          slot->index = static_cast<std::uint32_t>(prog->groups.size() - 1);
        } else if (slot->kind != kind) {
          throw CompileError{m->path + ":" + std::to_string(r->loc.line) + ": rego_type_error: conflicting rules " +
                             slot->display + " found (" + kind_name(slot->kind) + " and " + kind_name(kind) + ")"};
        } else if (kind == RuleKind::Function && slot->arity != static_cast<int>(r->params.size())) {
          throw CompileError{m->path + ":" + std::to_string(r->loc.line) +
                             ": rego_type_error: function " + slot->display + " has arity " +
                             std::to_string(slot->arity) + ", got " + std::to_string(r->params.size()) + " parameters"};
        }
        // The default is kept apart from the ordinary definitions, and a path may have only one,
        // across all modules.
        if (r->is_default) {
          if (slot->default_def) {
            throw CompileError{m->path + ":" + std::to_string(r->loc.line) + ": rego_type_error: multiple default rules " +
                               slot->display + " found"};
          }
          slot->default_def = r.get();
        } else {
          slot->defs.push_back(r.get());
        }
      }
    }
    // Dense indexes in path order (deterministic).
    std::uint32_t idx = 0;
    // Replaces the provisional indexes given in order of discovery, which depended on the order of
    // the modules.
    for (auto& [path, g] : prog->groups) g->index = idx++;
    // A rule may not sit above another rule, except an object rule, whose
    // value takes in the values of the rules below it.
    for (auto& [path, g] : prog->groups) {
      // A complete rule at data.a.b and any rule at data.a.b.c would both define the same part of
      // the document, so the pair is rejected.
      if (g->kind != RuleKind::PartialObject && prog->has_rules_below(path)) {
        throw CompileError{"rego_type_error: rule " + g->display + " conflicts with rules below it"};
      }
    }
    // Resolve and order every rule body.
    for (auto& m : prog->modules) {
      std::map<std::string, std::vector<std::string>> globals;
      std::vector<std::string> pkg_path{"data"};
      pkg_path.insert(pkg_path.end(), m->package.begin(), m->package.end());
      for (auto it = prog->groups.upper_bound(pkg_path); it != prog->groups.end(); ++it) {
        const auto& p = it->first;
        if (p.size() <= pkg_path.size() || !std::equal(pkg_path.begin(), pkg_path.end(), p.begin())) break;
        // Only the first segment after the package becomes a name. In package a, a rule at
        // data.a.p.q makes p stand for data.a.p, and the rest is reached through the arguments of
        // a reference.
        std::vector<std::string> child(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(pkg_path.size() + 1));
        globals[p[pkg_path.size()]] = child;
      }
      // The order decides who wins: an import replaces a package name of the same spelling, and
      // input and data replace both.
      for (const auto& imp : m->imports) globals[imp.alias] = imp.path;
      globals["input"] = {"input"};
      globals["data"] = {"data"};
      for (auto& r : m->rules) {
        // A new compiler for each rule starts its slots at 0 again, while deferred errors and
        // recorded calls are gathered over the whole program.
        FrameCompiler fc(*prog, m->path, globals, m->package, prog->deferred_errors, &prog->external_calls);
        fc.compile_rule(*r);
      }
    }
    check_recursion(*prog);
  } catch (const CompileError& e) {
    return Err{e.message};
  }
  return prog;
}

// Looks only at the calls recorded under this name, and returns true when there are none. The
// count must match exactly, so with arity 2 a call with 3 arguments is an error and the form with
// an extra output argument is not accepted. The first mismatch is the one reported.
Result<bool, std::string> check_extension_calls(const Program& program, std::string_view name, int arity) {
  auto [begin, end] = program.external_calls.equal_range(name);
  for (auto it = begin; it != end; ++it) {
    const CallSite& c = it->second;
    if (c.args == static_cast<std::size_t>(arity)) continue;
    return Err{*c.module_path + ":" + std::to_string(c.loc.line) + ":" + std::to_string(c.loc.column) +
               ": rego_type_error: incorrect number of parameters supplied to extension " + std::string(name) +
               " (it takes " + std::to_string(arity) + ", the call gives " + std::to_string(c.args) + ")"};
  }
  return true;
}

// A query belongs to no package, so only input and data are global and rules are reached by their
// full data path. Its calls are not recorded, and the program itself stays unchanged.
Result<bool, std::string> compile_query(const Program& program, Query& query) {
  std::map<std::string, std::vector<std::string>> globals;
  globals["input"] = {"input"};
  globals["data"] = {"data"};
  std::vector<std::string> deferred;
  std::vector<std::string> pkg;
  std::string path = "query";
  try {
    FrameCompiler fc(program, path, globals, pkg, deferred);
    fc.compile_query(query);
  } catch (const CompileError& e) {
    return Err{e.message};
  }
  // For a query even a deferred unsafe variable is a failure, and the first one is returned. The
  // query has been modified by then, so its contents should be used only after success.
  if (!deferred.empty()) return Err{deferred.front()};
  return true;
}

}  // namespace stackvet::lang::rego::detail
