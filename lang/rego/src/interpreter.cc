#include "lang/rego/src/interpreter.h"

#include <new>
#include <stdexcept>

#include "lang/rego/src/compiler.h"
#include "lang/rego/src/eval.h"
#include "lang/rego/src/parser.h"

namespace stackvet::lang::rego {

using detail::EvalError;

struct Interpreter::State {
  std::vector<std::pair<std::string, std::string>> sources;  // module path, source
  // Mutated only while this state is exclusively owned (see add_module).
  std::shared_ptr<detail::Program> program;
  Value data = Value::object_sorted({});
  std::shared_ptr<const detail::LazyData> lazy;  // documents of data made on first use
  detail::ExtensionTable extensions;
  // For each call of a name that no module defines, the extension it
  // names (an entry without a function when none); made again when the
  // program or the extensions change.
  detail::CallExtensions call_extensions;

  void index_calls() {
    call_extensions.clear();
    if (extensions.empty()) return;
    for (const auto& [name, site] : program->external_calls) {
      auto e = extensions.find(name);
      call_extensions.emplace(site.term, e != extensions.end() ? e->second : detail::ExtensionEntry{});
    }
  }
};

const Value* QueryResult::find(std::string_view name) const {
  for (const auto& [n, v] : bindings) {
    if (n == name) return &v;
  }
  return nullptr;
}

Interpreter::Interpreter() {
  auto s = std::make_shared<State>();
  s->program = std::move(detail::compile_program({}).value());
  state_ = std::move(s);
}
Interpreter::~Interpreter() = default;
Interpreter::Interpreter(const Interpreter&) = default;
Interpreter& Interpreter::operator=(const Interpreter&) = default;
// Moving copies the shared handles so that a moved-from interpreter stays usable.
Interpreter::Interpreter(Interpreter&& o) noexcept : Interpreter(static_cast<const Interpreter&>(o)) {}
Interpreter& Interpreter::operator=(Interpreter&& o) noexcept { return *this = static_cast<const Interpreter&>(o); }

// The shared state, copied first unless this interpreter is its only owner.
Interpreter::State& Interpreter::mutable_state() {
  if (state_.use_count() != 1) state_ = std::make_shared<State>(*state_);
  return const_cast<State&>(*state_);
}

Interpreter::Interpreter(const Options& options) : Interpreter() { options_ = options; }

void Interpreter::set_print_hook(PrintHook hook) {
  print_ = hook ? std::make_shared<const PrintHook>(std::move(hook)) : nullptr;
}

Interpreter Interpreter::clone() const { return *this; }

namespace {

struct MergeConflict {
  std::string path;
};

Value merge_data(const Value& base, const Value& add, std::string& path) {
  ObjectEntries out = base.entries();
  for (const auto& [k, v] : add.entries()) {
    auto it = std::lower_bound(out.begin(), out.end(), k,
                               [](const auto& e, const Value& key) { return compare(e.first, key) < 0; });
    std::string sub = path.empty() ? k.str() : path + "." + k.str();
    if (it != out.end() && it->first == k) {
      if (it->second.is_object() && v.is_object()) {
        it->second = merge_data(it->second, v, sub);
      } else if (it->second != v) {
        throw MergeConflict{sub};
      }
    } else {
      out.insert(it, {k, v});
    }
  }
  return Value::object_sorted(std::move(out));
}

}  // namespace

Status Interpreter::add_data(const Value& object) {
  if (!object.is_object()) return Err{std::string("data must be an object")};
  if (state_->lazy) {
    for (const auto& [key, _] : object.entries()) {
      if (key.is_string() && state_->lazy->contains(key.str())) return Err{"data merge conflict at '" + key.str() + "'"};
    }
  }
  try {
    std::string path;
    Value merged = merge_data(state_->data, object, path);
    mutable_state().data = std::move(merged);
  } catch (const MergeConflict& c) {
    return Err{"data merge conflict at '" + c.path + "'"};
  } catch (const ValueDepthError&) {
    return Err{std::string("data nesting too deep")};
  }
  return std::monostate{};
}

Status Interpreter::add_lazy_data(std::string key, DataLoader load) {
  if (state_->data.get(std::string_view(key)) || (state_->lazy && state_->lazy->contains(key))) {
    return Err{"data merge conflict at '" + key + "'"};
  }
  auto lazy = state_->lazy ? std::make_shared<detail::LazyData>(*state_->lazy) : std::make_shared<detail::LazyData>();
  lazy->add(std::move(key), std::move(load));
  mutable_state().lazy = std::move(lazy);
  return std::monostate{};
}

Status Interpreter::add_data_json(std::string_view json) {
  auto v = Value::from_json(json);
  if (!v.ok()) return Err{v.error()};
  return add_data(v.value());
}

namespace {

// Calls of registered extensions with another number of arguments are
// refused when the modules are compiled.
Status check_extensions(const detail::Program& program, const detail::ExtensionTable& extensions) {
  for (const auto& [name, entry] : extensions) {
    auto r = detail::check_extension_calls(program, name, entry.arity);
    if (!r.ok()) return Err{r.error()};
  }
  return std::monostate{};
}

Result<std::vector<std::unique_ptr<detail::Module>>, std::string> parse_all(
    const std::vector<std::pair<std::string, std::string>>& sources) {
  std::vector<std::unique_ptr<detail::Module>> modules;
  for (const auto& [p, src] : sources) {
    auto m = detail::parse_module(p, src);
    if (!m.ok()) return Err{m.error()};
    modules.push_back(std::move(m.value()));
  }
  return modules;
}

}  // namespace

Status Interpreter::add_module(std::string_view path, std::string_view source) {
  try {
    auto parsed = detail::parse_module(path, source);
    if (!parsed.ok()) return Err{parsed.error()};
    // The whole program is compiled again: names in earlier modules may now
    // resolve to rules of this one. When nothing else shares the compiled
    // modules they are recompiled in place instead of parsed again.
    bool exclusive = state_.use_count() == 1 && state_->program.use_count() == 1;
    std::vector<std::unique_ptr<detail::Module>> modules;
    if (exclusive) {
      modules = std::move(state_->program->modules);
    } else {
      auto all = parse_all(state_->sources);
      if (!all.ok()) return Err{all.error()};
      modules = std::move(all.value());
    }
    auto s = std::make_shared<State>(*state_);
    bool replaced = false;
    for (std::size_t i = 0; i < s->sources.size(); ++i) {
      if (s->sources[i].first == path) {
        s->sources[i].second = std::string(source);
        modules[i] = std::move(parsed.value());
        replaced = true;
      }
    }
    if (!replaced) {
      s->sources.emplace_back(std::string(path), std::string(source));
      modules.push_back(std::move(parsed.value()));
    }
    auto program = detail::compile_program(std::move(modules));
    if (program.ok()) {
      auto arity = check_extensions(*program.value(), s->extensions);
      if (!arity.ok()) program = Err{arity.error()};
    }
    if (!program.ok()) {
      if (exclusive) {
        // The previous program gave up its modules; rebuild it from source.
        auto all = parse_all(state_->sources);
        auto again = all.ok() ? detail::compile_program(std::move(all.value()))
                              : Result<std::unique_ptr<detail::Program>, std::string>(Err{all.error()});
        if (!again.ok()) throw std::logic_error("recompiling a program that compiled before failed: " + again.error());
        auto restored = std::make_shared<State>(*state_);
        restored->program = std::shared_ptr<detail::Program>(std::move(again.value()));
        restored->index_calls();
        state_ = std::move(restored);
      }
      return Err{program.error()};
    }
    s->program = std::shared_ptr<detail::Program>(std::move(program.value()));
    s->index_calls();
    state_ = std::move(s);
    return std::monostate{};
  } catch (const std::bad_alloc&) {
    return Err{std::string("out of memory while compiling module")};
  }
}

Status Interpreter::add_modules(const std::vector<std::pair<std::string, std::string>>& added) {
  try {
    auto s = std::make_shared<State>(*state_);
    for (const auto& [path, source] : added) {
      bool replaced = false;
      for (auto& [p, src] : s->sources) {
        if (p == path) {
          src = source;
          replaced = true;
        }
      }
      if (!replaced) s->sources.emplace_back(path, source);
    }
    auto all = parse_all(s->sources);
    if (!all.ok()) return Err{all.error()};
    auto program = detail::compile_program(std::move(all.value()));
    if (!program.ok()) return Err{program.error()};
    auto arity = check_extensions(*program.value(), s->extensions);
    if (!arity.ok()) return Err{arity.error()};
    s->program = std::shared_ptr<detail::Program>(std::move(program.value()));
    s->index_calls();
    state_ = std::move(s);
    return std::monostate{};
  } catch (const std::bad_alloc&) {
    return Err{std::string("out of memory while compiling module")};
  }
}

Status Interpreter::register_extension(std::string name, int arity, Extension fn) {
  if (arity < 0 || arity > 7) return Err{std::string("extension arity must be between 0 and 7")};
  if (!fn) return Err{std::string("extension function is empty")};
  if (state_->extensions.count(name)) return Err{std::string("extension already added")};
  auto arity_ok = detail::check_extension_calls(*state_->program, name, arity);
  if (!arity_ok.ok()) return Err{arity_ok.error()};
  State& s = mutable_state();
  auto [entry, added] = s.extensions.emplace(
      std::move(name), detail::ExtensionEntry{arity, std::make_shared<const Extension>(std::move(fn))});
  if (s.extensions.size() == 1) {
    s.index_calls();
  } else {
    auto [begin, end] = s.program->external_calls.equal_range(entry->first);
    for (auto it = begin; it != end; ++it) s.call_extensions[it->second.term] = entry->second;
  }
  return std::monostate{};
}

void Interpreter::set_input(Value input) { input_ = std::move(input); }

Status Interpreter::set_input_json(std::string_view json) {
  auto v = Value::from_json(json);
  if (!v.ok()) return Err{v.error()};
  input_ = std::move(v.value());
  return std::monostate{};
}

namespace {

template <typename F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const EvalError& e) {
    return Err{e.message};
  } catch (const ValueDepthError&) {
    return Err{std::string("value nesting too deep")};
  } catch (const detail::ValueLimitError& e) {
    return Err{e.message};
  } catch (const std::bad_alloc&) {
    return Err{std::string(kOutOfMemoryError)};
  }
}

}  // namespace

LimitReached limit_reached(std::string_view error) {
  // The texts of the limit errors above and of those the evaluator and the
  // value builders throw, which may follow a location prefix.
  struct Row {
    std::string_view text;
    LimitReached limit;
  };
  static constexpr Row kRows[] = {
      {"evaluation step budget exceeded (max_steps = ", LimitReached::Steps},
      {"evaluation memory limit exceeded (max_memory_bytes = ", LimitReached::Memory},
      {"string size limit exceeded (max_string_bytes = ", LimitReached::Memory},
      {"value size limit exceeded (max_value_elements = ", LimitReached::Memory},
      {kOutOfMemoryError, LimitReached::Memory},
      {"evaluation depth limit exceeded (max_depth = ", LimitReached::Depth},
      {"value nesting limit exceeded (max_depth = ", LimitReached::Depth},
      {"value nesting too deep", LimitReached::Depth},
  };
  for (const Row& row : kRows) {
    if (error.find(row.text) != std::string_view::npos) return row.limit;
  }
  return LimitReached::None;
}

detail::EvalOptions Interpreter::eval_options() const {
  const EvalLimits& l = options_.limits;
  detail::EvalOptions o;
  o.strict_builtin_errors = options_.strict_builtin_errors;
  o.max_steps = l.max_steps;
  o.max_depth = l.max_depth;
  o.max_string_bytes = l.max_string_bytes;
  o.max_value_elements = l.max_value_elements;
  o.max_memory_bytes = l.max_memory_bytes;
  o.print = print_.get();
  return o;
}

Result<Value, std::string> Interpreter::eval_rule(std::string_view path) const {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t d = path.find('.', start);
    parts.emplace_back(path.substr(start, d == std::string_view::npos ? std::string_view::npos : d - start));
    if (d == std::string_view::npos) break;
    start = d + 1;
  }
  return eval_rule(parts);
}

bool Interpreter::has_rule(const std::vector<std::string>& path) const {
  const detail::Program& prog = *state_->program;
  const detail::RuleGroup* g = path.size() >= 2 && path[0] == "data" ? prog.find_group(path) : nullptr;
  return g && g->kind != detail::RuleKind::Function;
}

std::optional<std::vector<std::string>> Interpreter::module_package(std::string_view module_path) const {
  for (const auto& module : state_->program->modules) {
    if (module->path == module_path) return module->package;
  }
  return std::nullopt;
}

Result<Value, std::string> Interpreter::eval_rule(const std::vector<std::string>& parts) const {
  const detail::Program& prog = *state_->program;
  const detail::RuleGroup* g = parts.size() >= 2 && parts[0] == "data" ? prog.find_group(parts) : nullptr;
  if (!g || g->kind == detail::RuleKind::Function) return Err{std::string("not a valid rule path")};
  if (!prog.deferred_errors.empty()) return Err{prog.deferred_errors.front()};
  detail::EvalOptions opts = eval_options();
  return guarded([&]() -> Result<Value, std::string> {
    detail::Evaluator ev(prog, state_->data, input_, state_->extensions, opts, state_->lazy.get(),
                         &state_->call_extensions);
    return ev.rule_value(*g);
  });
}

Result<std::vector<QueryResult>, std::string> Interpreter::eval_query(std::string_view query) const {
  auto q = detail::parse_query(query);
  if (!q.ok()) return Err{q.error()};
  const detail::Program& prog = *state_->program;
  auto compiled = detail::compile_query(prog, *q.value());
  if (!compiled.ok()) return Err{compiled.error()};
  detail::EvalOptions opts = eval_options();
  return guarded([&]() -> Result<std::vector<QueryResult>, std::string> {
    detail::Evaluator ev(prog, state_->data, input_, state_->extensions, opts, state_->lazy.get(),
                         &state_->call_extensions);
    auto solutions = ev.run_query(*q.value());
    std::vector<QueryResult> out;
    out.reserve(solutions.size());
    for (auto& s : solutions) out.push_back(QueryResult{std::move(s)});
    return out;
  });
}

}  // namespace stackvet::lang::rego
