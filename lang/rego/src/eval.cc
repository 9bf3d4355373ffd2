#include "lang/rego/src/eval.h"

#include <algorithm>

namespace stackvet::lang::rego::detail {
namespace {

constexpr std::size_t kMaxFunctionMemo = 100000;

const char* kCompleteConflict = "eval_conflict_error: complete rules must not produce multiple outputs";
const char* kFunctionConflict = "eval_conflict_error: functions must not produce multiple outputs for same inputs";
const char* kObjectConflict = "eval_conflict_error: object keys must be unique";

bool is_local_var(const Term& t) {
  return t.kind == TermKind::Var && (t.var_kind == VarKind::Local || t.var_kind == VarKind::Wildcard);
}

const Value* index_value(const Value& cur, const Value& key) {
  switch (cur.kind()) {
    case Kind::Object:
      return cur.get(key);
    case Kind::Array: {
      if (!key.is_int()) return nullptr;
      std::int64_t i = key.int_value();
      if (i < 0 || static_cast<std::uint64_t>(i) >= cur.items().size()) return nullptr;
      return &cur.items()[static_cast<std::size_t>(i)];
    }
    case Kind::Set: {
      const auto& m = cur.items();
      auto it = std::lower_bound(m.begin(), m.end(), key, ValueLess{});
      if (it == m.end() || compare(*it, key) != 0) return nullptr;
      return &*it;
    }
    default:
      return nullptr;
  }
}

struct DepthGuard {
  DepthGuard(std::uint32_t& d, std::uint32_t max) : d(d) {
    if (++d > max) {
      --d;
      throw EvalError{"evaluation depth limit exceeded"};
    }
  }
  ~DepthGuard() { --d; }
  std::uint32_t& d;
};

// Binds a slot for the duration of a continuation.
struct Binding {
  Binding(Value& slot, const Value& v) : slot(slot) { slot = v; }
  ~Binding() { slot = Value(); }
  Value& slot;
};

}  // namespace

Evaluator::Evaluator(const Program& program, const Value& data, const Value& input, const ExtensionTable& extensions,
                     const EvalOptions& options)
    : prog_(program), data_(data), input_(input), exts_(extensions), opts_(options), memo_(program.groups.size()) {}

std::string Evaluator::where(Location loc) const {
  const std::string& path = cur_def_ && cur_def_->module_path ? *cur_def_->module_path : std::string("query");
  return path + ":" + std::to_string(loc.line) + ": ";
}

void Evaluator::step() {
  if (++steps_ > opts_.step_budget) throw EvalError{"evaluation step budget exceeded"};
}

bool Evaluator::eval_body(Frame& f, const Body& b, std::size_t i, Cont k) {
  if (i == b.order.size()) return k();
  const Expr& e = *b.exprs[b.order[i]];
  return eval_expr(f, e, [&]() { return eval_body(f, b, i + 1, k); });
}

bool Evaluator::iterate(const Value& coll, KVCont k) {
  switch (coll.kind()) {
    case Kind::Array: {
      const auto& items = coll.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        step();
        if (!k(Value::integer(static_cast<std::int64_t>(i)), items[i])) return false;
      }
      return true;
    }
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
    default:
      return true;
  }
}

bool Evaluator::eval_expr(Frame& f, const Expr& e, Cont k) {
  step();
  DepthGuard g(depth_, opts_.max_depth);
  switch (e.kind) {
    case ExprKind::Term:
      return eval_term(f, *e.a, [&](const Value& v) { return v.is_false() ? true : k(); });
    case ExprKind::Assign:
      return eval_term(f, *e.b, [&](const Value& v) { return unify_value(f, *e.a, v, k); });
    case ExprKind::Unify:
      return unify_terms(f, *e.a, *e.b, k);
    case ExprKind::Not: {
      bool found = false;
      eval_expr(f, *e.inner, [&]() {
        found = true;
        return false;
      });
      return found ? true : k();
    }
    case ExprKind::SomeDecl:
      return k();
    case ExprKind::SomeIn:
      return eval_term(f, *e.a, [&](const Value& coll) {
        return iterate(coll, [&](const Value& key, const Value& val) {
          return unify_value(f, *e.val, val, [&]() { return e.key ? unify_value(f, *e.key, key, k) : k(); });
        });
      });
    case ExprKind::Every:
      return eval_term(f, *e.a, [&](const Value& coll) {
        if (!coll.is_array() && !coll.is_set() && !coll.is_object()) return true;
        bool all = iterate(coll, [&](const Value& key, const Value& val) {
          Binding bv(f.slots[e.val->slot], val);
          std::optional<Binding> bk;
          if (e.key) bk.emplace(f.slots[e.key->slot], key);
          bool found = false;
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
          if (t.rule->kind == RuleKind::Function) return true;
          Value v = rule_value(*t.rule);
          return v.is_defined() ? k(v) : true;
        }
        if (t.global_path.size() == 1 && t.global_path[0] == "input") return input_.is_defined() ? k(input_) : true;
        std::vector<std::string> path = t.global_path;
        return eval_data_path(f, t, path, 0, k);
      }
      const Value& v = f.slots[t.slot];
      if (v.is_undefined()) throw EvalError{"rego_unsafe_var_error: var " + t.name + " is unsafe"};
      return k(v);
    }
    case TermKind::Ref: {
      if (!t.global_path.empty()) {
        std::size_t next = 1 + static_cast<std::size_t>(t.static_args);
        if (t.rule) {
          if (t.rule->kind == RuleKind::Function) return true;
          Value v = rule_value(*t.rule);
          return v.is_defined() ? eval_ref_args(f, v, t, next, k) : true;
        }
        if (t.global_path[0] == "input") {
          const Value* cur = &input_;
          if (cur->is_undefined()) return true;
          for (std::size_t i = 1; i < t.global_path.size(); ++i) {
            cur = cur->get(Value::string(t.global_path[i]));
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
        for (std::size_t i = 0; i + 1 < acc.size(); i += 2) entries.emplace_back(acc[i], acc[i + 1]);
        return k(Value::object(std::move(entries)));
      });
    }
    case TermKind::ArrayCompr: {
      std::vector<Value> out;
      eval_body(f, *t.body, 0, [&]() {
        eval_term(f, *t.items[0], [&](const Value& v) {
          out.push_back(v);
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
            return true;
          });
        });
        return true;
      });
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

bool Evaluator::eval_ref_args(Frame& f, const Value& cur, const Term& ref, std::size_t i, VCont k) {
  if (i >= ref.items.size()) return k(cur);
  DepthGuard g(depth_, opts_.max_depth);
  const Term& arg = *ref.items[i];
  if (is_local_var(arg) && f.slots[arg.slot].is_undefined()) {
    Value& slot = f.slots[arg.slot];
    return iterate(cur, [&](const Value& key, const Value& val) {
      Binding b(slot, key);
      return eval_ref_args(f, val, ref, i + 1, k);
    });
  }
  return eval_term(f, arg, [&](const Value& key) {
    const Value* next = index_value(cur, key);
    if (!next) return true;
    return eval_ref_args(f, *next, ref, i + 1, k);
  });
}

const Value* Evaluator::base_data(const std::vector<std::string>& path) const {
  const Value* cur = &data_;
  for (std::size_t i = 1; i < path.size(); ++i) {
    cur = cur->get(Value::string(path[i]));
    if (!cur) return nullptr;
  }
  return cur;
}

Value Evaluator::namespace_value(const std::vector<std::string>& path) {
  step();
  DepthGuard g(depth_, opts_.max_depth);
  ObjectEntries entries;
  if (const Value* base = base_data(path); base && base->is_object()) entries = base->entries();
  std::vector<std::string> child = path;
  child.emplace_back();
  for (auto it = prog_.groups.upper_bound(path); it != prog_.groups.end(); ++it) {
    const auto& p = it->first;
    if (p.size() <= path.size() || !std::equal(path.begin(), path.end(), p.begin())) break;
    if (p[path.size()] == child.back() && !entries.empty() && entries.back().first.is_string() &&
        entries.back().first.str() == child.back()) {
      continue;  // this child namespace was already built
    }
    child.back() = p[path.size()];
    Value v;
    if (p.size() == path.size() + 1) {
      if (it->second->kind == RuleKind::Function) continue;
      v = rule_value(*it->second);
    } else {
      v = namespace_value(child);
    }
    if (v.is_defined()) entries.emplace_back(Value::string(child.back()), v);
  }
  return Value::object(std::move(entries));
}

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
    if (is_local_var(arg) && f.slots[arg.slot].is_undefined()) {
      Value v = namespace_value(path);
      return eval_ref_args(f, v, ref, i, k);
    }
    return eval_term(f, arg, [&](const Value& key) {
      if (!key.is_string()) return true;
      path.push_back(key.str());
      bool r = eval_data_path(f, ref, path, i + 1, k);
      path.pop_back();
      return r;
    });
  }
  const Value* base = base_data(path);
  if (!base) return true;
  Value hold = *base;
  return eval_ref_args(f, hold, ref, i, k);
}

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
      for (std::size_t i = 1; i < t.items.size(); i += 2) {
        if (has_unbound(f, *t.items[i])) return true;
      }
      return false;
    default:
      return false;
  }
}

bool Evaluator::unify_items(Frame& f, const std::vector<TermPtr>& pats, const Array& vals, std::size_t i, Cont k) {
  if (i == pats.size()) return k();
  DepthGuard g(depth_, opts_.max_depth);
  return unify_value(f, *pats[i], vals[i], [&]() { return unify_items(f, pats, vals, i + 1, k); });
}

bool Evaluator::unify_object(Frame& f, const Term& pat, const Value& v, std::size_t i, Cont k) {
  if (i >= pat.items.size()) return k();
  DepthGuard g(depth_, opts_.max_depth);
  return eval_term(f, *pat.items[i], [&](const Value& key) {
    const Value* member = v.get(key);
    if (!member) return true;
    return unify_value(f, *pat.items[i + 1], *member, [&]() { return unify_object(f, pat, v, i + 2, k); });
  });
}

bool Evaluator::unify_value(Frame& f, const Term& pat, const Value& v, Cont k) {
  switch (pat.kind) {
    case TermKind::Var:
      if (is_local_var(pat)) {
        Value& slot = f.slots[pat.slot];
        if (slot.is_defined()) return slot == v ? k() : true;
        Binding b(slot, v);
        return k();
      }
      break;
    case TermKind::Array:
      if (!has_unbound(f, pat)) break;
      if (!v.is_array() || v.items().size() != pat.items.size()) return true;
      return unify_items(f, pat.items, v.items(), 0, k);
    case TermKind::Object:
      if (!has_unbound(f, pat)) break;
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

bool Evaluator::unify_terms(Frame& f, const Term& a, const Term& b, Cont k) {
  if (a.kind == TermKind::Array && b.kind == TermKind::Array && a.items.size() == b.items.size() &&
      (has_unbound(f, a) || has_unbound(f, b))) {
    return unify_term_lists(f, a, b, 0, k);
  }
  if (has_unbound(f, a)) return eval_term(f, b, [&](const Value& v) { return unify_value(f, a, v, k); });
  return eval_term(f, a, [&](const Value& v) { return unify_value(f, b, v, k); });
}

bool Evaluator::eval_call(Frame& f, const Term& t, VCont k) {
  const RuleGroup* fn = t.rule;
  const ExtensionEntry* ext = nullptr;
  const Builtin* builtin = nullptr;
  int arity;
  if (fn) {
    arity = fn->arity;
  } else if (!t.global_path.empty()) {
    throw EvalError{where(t.loc) + "rego_type_error: undefined function " + t.name};
  } else if (auto it = exts_.find(t.name); it != exts_.end()) {
    ext = &it->second;
    arity = ext->arity;
  } else if ((builtin = find_builtin(t.name)) != nullptr) {
    arity = builtin->arity;
  } else {
    throw EvalError{where(t.loc) + "rego_type_error: undefined function " + t.name};
  }
  std::size_t nargs = t.items.size();
  // Extensions take exactly their registered number of arguments.
  bool out_form = !ext && nargs == static_cast<std::size_t>(arity) + 1;
  if (!out_form && nargs != static_cast<std::size_t>(arity)) {
    if (ext) throw EvalError{where(t.loc) + "incorrect number of parameters supplied to extension"};
    throw EvalError{where(t.loc) + "rego_type_error: " + t.name + ": arity mismatch: expected " + std::to_string(arity) +
                    " arguments, got " + std::to_string(nargs)};
  }
  std::vector<Value> acc;
  acc.reserve(static_cast<std::size_t>(arity));
  auto finish = [&](const Value& result) -> bool {
    if (result.is_undefined()) return true;
    if (out_form) {
      return unify_value(f, *t.items.back(), result, [&]() { return k(Value::boolean(true)); });
    }
    return k(result);
  };
  auto call = [&]() -> bool {
    step();
    if (fn) return finish(call_function(*fn, acc));
    if (ext) {
      auto r = (*ext->fn)(acc);
      if (!r.ok()) throw EvalError{where(t.loc) + t.name + ": " + r.error()};
      return finish(r.value());
    }
    Value result;
    try {
      result = builtin->fn(acc, builtin_ctx_);
    } catch (const BuiltinError& e) {
      if (!opts_.strict_builtin_errors) return true;
      throw EvalError{where(t.loc) + (e.type_error ? "eval_type_error: " : "eval_builtin_error: ") + t.name + ": " +
                      e.message};
    }
    return finish(result);
  };
  // Evaluate the input arguments (all but an output one) in order, then call.
  struct Seq {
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

void Evaluator::def_values(const RuleDef& def, const std::vector<Value>* args, FnRef<void(const Value&)> emit) {
  DefScope scope(*this, &def);
  Frame fr(def.num_slots);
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
        return self->unify_value(fr, *def.params[i], args[i], [&]() { return run(i + 1); });
      }
    };
    P p{this, fr, def, *args, body};
    return p.run(0);
  };
  auto emit_head = [&](const Term* value) {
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
      any = true;
      emit_head(def.value.get());
      return true;
    });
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

Value Evaluator::rule_value(const RuleGroup& g) {
  Memo& m = memo_[g.index];
  if (m.state == 2) return m.value;
  if (m.state == 1) throw EvalError{"rego_recursion_error: rule " + g.display + " is recursive"};
  m.state = 1;
  DepthGuard guard(depth_, opts_.max_depth);
  Value result;
  try {
    switch (g.kind) {
      case RuleKind::Complete: {
        for (const RuleDef* d : g.defs) {
          def_values(*d, nullptr, [&](const Value& v) {
            if (result.is_defined() && result != v) throw EvalError{where(d->loc) + kCompleteConflict};
            result = v;
          });
        }
        if (result.is_undefined() && g.default_def) {
          def_values(*g.default_def, nullptr, [&](const Value& v) { result = v; });
        }
        break;
      }
      case RuleKind::PartialSet: {
        std::vector<Value> members;
        for (const RuleDef* d : g.defs) {
          DefScope scope(*this, d);
          Frame fr(d->num_slots);
          eval_body(fr, d->body, 0, [&]() {
            eval_term(fr, *d->key, [&](const Value& v) {
              members.push_back(v);
              return true;
            });
            return true;
          });
        }
        result = Value::set(std::move(members));
        break;
      }
      case RuleKind::PartialObject: {
        ObjectEntries entries;
        for (const RuleDef* d : g.defs) {
          DefScope scope(*this, d);
          Frame fr(d->num_slots);
          eval_body(fr, d->body, 0, [&]() {
            eval_term(fr, *d->key, [&](const Value& key) {
              return eval_term(fr, *d->value, [&](const Value& val) {
                entries.emplace_back(key, val);
                return true;
              });
            });
            return true;
          });
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return compare(a.first, b.first) < 0; });
        ObjectEntries uniq;
        for (auto& e : entries) {
          if (!uniq.empty() && uniq.back().first == e.first) {
            if (uniq.back().second != e.second) {
              DefScope scope(*this, g.defs[0]);
              throw EvalError{where(g.defs[0]->loc) + kObjectConflict};
            }
            continue;
          }
          uniq.push_back(std::move(e));
        }
        result = Value::object_sorted(std::move(uniq));
        break;
      }
      case RuleKind::Function:
        break;
    }
  } catch (...) {
    m.state = 0;
    throw;
  }
  m.state = 2;
  m.value = result;
  return result;
}

Value Evaluator::call_function(const RuleGroup& g, const std::vector<Value>& args) {
  MemoKey key{g.index, args};
  if (auto it = fn_memo_.find(key); it != fn_memo_.end()) return it->second;
  DepthGuard guard(depth_, opts_.max_depth);
  Value result;
  for (const RuleDef* d : g.defs) {
    def_values(*d, &args, [&](const Value& v) {
      if (result.is_defined() && result != v) throw EvalError{where(d->loc) + kFunctionConflict};
      result = v;
    });
  }
  if (result.is_undefined() && g.default_def) {
    def_values(*g.default_def, &args, [&](const Value& v) { result = v; });
  }
  if (fn_memo_.size() < kMaxFunctionMemo) fn_memo_.emplace(std::move(key), result);
  return result;
}

std::vector<Solution> Evaluator::run_query(const Query& q) {
  if (!prog_.deferred_errors.empty()) throw EvalError{prog_.deferred_errors.front()};
  Frame fr(q.num_slots);
  std::vector<Solution> out;
  eval_body(fr, q.body, 0, [&]() {
    Solution s;
    for (const auto& [name, slot] : q.output_vars) s.emplace_back(name, fr.slots[slot]);
    out.push_back(std::move(s));
    return true;
  });
  return out;
}

}  // namespace stackvet::lang::rego::detail
