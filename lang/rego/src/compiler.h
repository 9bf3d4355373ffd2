// Compiler: groups the rules of all modules by path, resolves every variable
// (local slot, wildcard, or a global data/input path), orders each body so
// that variables are bound before they are read, rejects unsafe variables
// and recursive rules.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lang/rego/src/ast.h"
#include "support/src/result.h"

namespace stackvet::lang::rego::detail {

struct RuleGroup {
  std::vector<std::string> path;  // full path, starting with "data"
  std::string display;            // "data.pkg.rule"
  RuleKind kind = RuleKind::Complete;
  std::vector<const RuleDef*> defs;
  const RuleDef* default_def = nullptr;
  int arity = 0;                  // functions
  std::uint32_t index = 0;        // dense index for per-query memo tables
};

// A call of a function that no module defines (a builtin or an extension).
struct CallSite {
  const std::string* module_path;
  Location loc;
  std::size_t args;
  const Term* term;  // the call
};

struct Program {
  std::vector<std::unique_ptr<Module>> modules;
  // Calls of names that no module defines, by name (for the arity check of
  // extensions, which may be registered before or after the modules).
  std::multimap<std::string, CallSite, std::less<>> external_calls;
  std::map<std::vector<std::string>, std::unique_ptr<RuleGroup>> groups;
  // Unsafe uses of names that a later module might still define as rules;
  // reported by every evaluation while they remain.
  std::vector<std::string> deferred_errors;

  const RuleGroup* find_group(const std::vector<std::string>& path) const;
  // True when some rule lies strictly below the path.
  bool has_rules_below(const std::vector<std::string>& path) const;
};

// Compiles the parsed modules. Fails with the first hard error (conflicting
// rule kinds, an explicitly declared variable that is never bound, recursion).
Result<std::unique_ptr<Program>, std::string> compile_program(std::vector<std::unique_ptr<Module>> modules);

// Fails with "{module}:{line}:{column}: rego_type_error: incorrect number of
// parameters supplied to extension {name} ..." when the program calls the
// extension with another number of arguments.
Result<bool, std::string> check_extension_calls(const Program& program, std::string_view name, int arity);

// Compiles a query against a compiled program. Errors read like module errors.
Result<bool, std::string> compile_query(const Program& program, Query& query);

// Arity of a standard builtin known to the compiler (for the output-argument
// call form), or -1.
int builtin_arity(const std::string& name);

}  // namespace stackvet::lang::rego::detail
