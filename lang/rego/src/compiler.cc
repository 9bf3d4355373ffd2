#include "lang/rego/src/compiler.h"

#include <algorithm>
#include <set>

#include "lang/rego/src/builtins.h"

namespace stackvet::lang::rego::detail {

int builtin_arity(const std::string& name) {
  const Builtin* b = find_builtin(name);
  return b ? b->arity : -1;
}

const RuleGroup* Program::find_group(const std::vector<std::string>& path) const {
  auto it = groups.find(path);
  return it == groups.end() ? nullptr : it->second.get();
}

bool Program::has_rules_below(const std::vector<std::string>& path) const {
  auto it = groups.upper_bound(path);
  if (it == groups.end()) return false;
  const auto& p = it->first;
  return p.size() > path.size() && std::equal(path.begin(), path.end(), p.begin());
}

namespace {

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

struct Scope {
  Scope* parent = nullptr;
  std::map<std::string, std::int32_t> vars;
};

// Compiles the bodies of one rule definition (or one query) into one frame.
class FrameCompiler {
 public:
  FrameCompiler(const Program& prog, const std::string& module_path,
                const std::map<std::string, std::vector<std::string>>& globals,
                const std::vector<std::string>& package, std::vector<std::string>& deferred)
      : prog_(prog), module_path_(module_path), globals_(globals), package_(package), deferred_(deferred) {}

  std::int32_t num_slots() const { return static_cast<std::int32_t>(slot_names_.size()); }
  const std::vector<std::string>& slot_names() const { return slot_names_; }

  void compile_rule(RuleDef& r) {
    Scope params;
    SlotSet entry;
    for (auto& p : r.params) {
      declare_pattern(*p, params);
      resolve_term(*p, params);
      SlotSet needs;
      term_vars(*p, true, needs, entry);
    }
    {
      Scope main{&params, {}};
      collect_decls(r.body, main);
      resolve_shallow(r.body, main);
      if (r.key) resolve_term(*r.key, main);
      if (r.value) resolve_term(*r.value, main);
      compile_nested(r.body, main);
      if (r.key) compile_nested_term(*r.key, main);
      if (r.value) compile_nested_term(*r.value, main);
      SlotSet bound = schedule(r.body, entry);
      if (r.key) check_head(*r.key, bound);
      if (r.value) check_head(*r.value, bound);
    }
    for (auto& e : r.elses) {
      Scope sc{&params, {}};
      collect_decls(e.body, sc);
      resolve_shallow(e.body, sc);
      if (e.value) resolve_term(*e.value, sc);
      compile_nested(e.body, sc);
      if (e.value) compile_nested_term(*e.value, sc);
      SlotSet bound = schedule(e.body, entry);
      if (e.value) check_head(*e.value, bound);
    }
    r.num_slots = num_slots();
  }

  void compile_query(Query& q) {
    Scope top;
    collect_decls(q.body, top);
    resolve_shallow(q.body, top);
    compile_nested(q.body, top);
    schedule(q.body, {});
    q.num_slots = num_slots();
    std::vector<std::pair<std::int32_t, std::string>> named;
    for (const auto& [name, slot] : top.vars) named.emplace_back(slot, name);
    std::sort(named.begin(), named.end());
    for (auto& [slot, name] : named) q.output_vars.emplace_back(name, slot);
  }

 private:
  [[noreturn]] void fail(Location loc, const std::string& kind, const std::string& msg) {
    throw CompileError{module_path_ + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column) + ": " + kind +
                       ": " + msg};
  }

  std::int32_t new_slot(const std::string& name) {
    slot_names_.push_back(name);
    return static_cast<std::int32_t>(slot_names_.size() - 1);
  }

  std::int32_t lookup(const Scope& s, const std::string& name) const {
    for (const Scope* sc = &s; sc; sc = sc->parent) {
      auto it = sc->vars.find(name);
      if (it != sc->vars.end()) return it->second;
    }
    return -1;
  }

  void declare(Scope& s, const std::string& name) {
    if (name == "_") return;
    if (s.vars.count(name)) return;
    std::int32_t slot = new_slot(name);
    s.vars[name] = slot;
    explicit_.insert(slot);
  }

  // Variables of a pattern (var, or array/object literal of patterns).
  void declare_pattern(const Term& t, Scope& s) {
    switch (t.kind) {
      case TermKind::Var:
        declare(s, t.name);
        break;
      case TermKind::Array:
        for (const auto& e : t.items) declare_pattern(*e, s);
        break;
      case TermKind::Object:
        for (std::size_t i = 1; i < t.items.size(); i += 2) declare_pattern(*t.items[i], s);
        break;
      default:
        break;
    }
  }

  void collect_decls(Body& body, Scope& s) {
    for (auto& e : body.exprs) {
      switch (e->kind) {
        case ExprKind::SomeDecl:
          for (auto& v : e->decl_vars) declare(s, v->name);
          break;
        case ExprKind::Assign:
          declare_pattern(*e->a, s);
          break;
        case ExprKind::SomeIn:
          if (e->key) declare_pattern(*e->key, s);
          declare_pattern(*e->val, s);
          break;
        default:
          break;
      }
    }
  }

  void resolve_var(Term& t, Scope& s) {
    if (t.name == "_") {
      t.var_kind = VarKind::Wildcard;
      t.slot = new_slot("_");
      return;
    }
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
      t.rule = prog_.find_group(t.global_path);
      return;
    }
    slot = new_slot(t.name);
    s.vars[t.name] = slot;
    t.var_kind = VarKind::Local;
    t.slot = slot;
  }

  void resolve_call(Term& t) {
    std::vector<std::string> parts = split_dots(t.name);
    std::vector<std::string> path;
    if (parts[0] == "data") {
      path = parts;
    } else {
      auto g = globals_.find(parts[0]);
      if (g != globals_.end() && g->first != "input") {
        path = g->second;
        path.insert(path.end(), parts.begin() + 1, parts.end());
      }
    }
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

  // Resolves the variables of a term; nested bodies are left to compile_nested.
  void resolve_term(Term& t, Scope& s) {
    // A program may be compiled again in place: start from a clean slate.
    t.var_kind = VarKind::Unresolved;
    t.slot = -1;
    t.global_path.clear();
    t.rule = nullptr;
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
      case TermKind::ObjectCompr:
        return;  // compiled with their own scope
    }
  }

  void resolve_expr(Expr& e, Scope& s) {
    switch (e.kind) {
      case ExprKind::Term:
        resolve_term(*e.a, s);
        break;
      case ExprKind::Assign:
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
        if (e.key) resolve_term(*e.key, s);
        resolve_term(*e.val, s);
        resolve_term(*e.a, s);
        break;
      case ExprKind::Every:
        resolve_term(*e.a, s);
        break;
    }
  }

  void resolve_shallow(Body& body, Scope& s) {
    for (auto& e : body.exprs) resolve_expr(*e, s);
  }

  // Compiles comprehension and every bodies found in the shallow terms.
  void compile_nested_term(Term& t, Scope& s) {
    switch (t.kind) {
      case TermKind::ArrayCompr:
      case TermKind::SetCompr:
      case TermKind::ObjectCompr: {
        Scope child{&s, {}};
        t.body->slot_begin = num_slots();
        collect_decls(*t.body, child);
        resolve_shallow(*t.body, child);
        for (auto& h : t.items) resolve_term(*h, child);
        compile_nested(*t.body, child);
        for (auto& h : t.items) compile_nested_term(*h, child);
        SlotSet entry;
        for (std::int32_t i = 0; i < t.body->slot_begin; ++i) entry.insert(i);
        SlotSet bound = schedule(*t.body, entry);
        for (auto& h : t.items) check_head(*h, bound);
        t.body->slot_end = num_slots();
        return;
      }
      default:
        for (auto& item : t.items) compile_nested_term(*item, s);
    }
  }

  void compile_nested_expr(Expr& e, Scope& s) {
    if (e.a) compile_nested_term(*e.a, s);
    if (e.b) compile_nested_term(*e.b, s);
    if (e.key) compile_nested_term(*e.key, s);
    if (e.val) compile_nested_term(*e.val, s);
    if (e.inner) compile_nested_expr(*e.inner, s);
    if (e.kind == ExprKind::Every) {
      Scope child{&s, {}};
      e.body->slot_begin = num_slots();
      if (e.key) {
        declare(child, e.key->name);
        resolve_term(*e.key, child);
      }
      declare(child, e.val->name);
      resolve_term(*e.val, child);
      collect_decls(*e.body, child);
      resolve_shallow(*e.body, child);
      compile_nested(*e.body, child);
      SlotSet entry;
      for (std::int32_t i = 0; i < num_slots(); ++i) {
        if (i < e.body->slot_begin || (e.key && i == e.key->slot) || i == e.val->slot) entry.insert(i);
      }
      schedule(*e.body, entry);
      e.body->slot_end = num_slots();
    }
  }

  void compile_nested(Body& body, Scope& s) {
    for (auto& e : body.exprs) compile_nested_expr(*e, s);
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
  }
  void deep_slots_body(const Body& b, SlotSet& out) const {
    for (const auto& e : b.exprs) deep_slots_expr(*e, out);
  }

  void captured(const Body& b, SlotSet& needs) const {
    SlotSet deep;
    deep_slots_body(b, deep);
    for (std::int32_t s : deep) {
      if (s < b.slot_begin) needs.insert(s);
    }
  }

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
        for (const auto& i : t.items) term_vars(*i, false, needs, provides);
        return;
      case TermKind::Object:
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

  struct Info {
    SlotSet needs, provides, pat_a, pat_b;
    bool unify = false;
  };

  void expr_info(const Expr& e, Info& info) const {
    switch (e.kind) {
      case ExprKind::Term: {
        const Term& t = *e.a;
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

  bool ready(const Info& info, const SlotSet& bound) const {
    if (!subset(info.needs, bound)) return false;
    if (info.unify) return subset(info.pat_a, bound) || subset(info.pat_b, bound);
    return true;
  }

  void report_unsafe(std::int32_t slot, Location loc) {
    const std::string& name = slot_names_[slot];
    std::string msg = module_path_ + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column) +
                      ": rego_unsafe_var_error: var " + name + " is unsafe";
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
      for (auto s : deep) {
        if (provided_elsewhere.count(s)) infos[i].needs.insert(s);
      }
      for (auto s : inner.needs) {
        if (!inner.provides.count(s)) infos[i].needs.insert(s);
      }
    }
    body.order.clear();
    std::vector<bool> done(n, false);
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
          for (auto s : infos[i].pat_a) {
            if (!bound.count(s)) {
              report_unsafe(s, body.exprs[i]->loc);
              goto fallback;
            }
          }
        }
      fallback:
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
  std::vector<std::string> slot_names_;
  std::set<std::int32_t> explicit_;
};

// ---- recursion -------------------------------------------------------------

class DependencyCollector {
 public:
  explicit DependencyCollector(const Program& p) : prog_(p) {}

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
      if (p.size() <= path.size() || !std::equal(path.begin(), path.end(), p.begin())) break;
      out.insert(it->second.get());
    }
  }

  void term(const Term& t, std::set<const RuleGroup*>& out) const {
    if (t.kind == TermKind::Var && t.var_kind == VarKind::Global) add_path(t.global_path, out);
    if (t.kind == TermKind::Ref && !t.global_path.empty()) {
      add_path(t.global_path, out);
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
  }
  void body(const Body& b, std::set<const RuleGroup*>& out) const {
    for (const auto& e : b.exprs) expr(*e, out);
  }
  void rule(const RuleDef& r, std::set<const RuleGroup*>& out) const {
    for (const auto& p : r.params) term(*p, out);
    if (r.key) term(*r.key, out);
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
  for (const auto& [path, g] : prog.groups) groups[g->index] = g.get();
  DependencyCollector dc(prog);
  std::vector<std::vector<const RuleGroup*>> deps(groups.size());
  for (const RuleGroup* g : groups) {
    std::set<const RuleGroup*> out;
    for (const RuleDef* d : g->defs) dc.rule(*d, out);
    if (g->default_def) dc.rule(*g->default_def, out);
    deps[g->index].assign(out.begin(), out.end());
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
      auto& [g, next] = stack.back();
      if (next < deps[g->index].size()) {
        const RuleGroup* d = deps[g->index][next++];
        if (colour[d->index] == 1) {
          std::string cycle;
          bool on = false;
          for (const auto& [sg, unused] : stack) {
            (void)unused;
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
        auto& slot = prog->groups[path];
        RuleKind kind = r->kind;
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
    for (auto& [path, g] : prog->groups) g->index = idx++;
    // A rule may not sit above another rule.
    for (auto& [path, g] : prog->groups) {
      if (prog->has_rules_below(path)) {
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
        std::vector<std::string> child(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(pkg_path.size() + 1));
        globals[p[pkg_path.size()]] = child;
      }
      for (const auto& imp : m->imports) globals[imp.alias] = imp.path;
      globals["input"] = {"input"};
      globals["data"] = {"data"};
      for (auto& r : m->rules) {
        FrameCompiler fc(*prog, m->path, globals, m->package, prog->deferred_errors);
        fc.compile_rule(*r);
      }
    }
    check_recursion(*prog);
  } catch (const CompileError& e) {
    return Err{e.message};
  }
  return prog;
}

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
  if (!deferred.empty()) return Err{deferred.front()};
  return true;
}

}  // namespace stackvet::lang::rego::detail
