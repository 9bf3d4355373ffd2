// Parser of Rego v1 modules and queries. Nesting of terms and bodies is
// limited (kMaxParseDepth) so that hostile input cannot exhaust the stack.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lang/rego/src/ast.h"
#include "support/src/result.h"

namespace stackvet::lang::rego::detail {

// Each bracket level costs several units (one per precedence level), so this
// allows about 120 nested brackets.
inline constexpr int kMaxParseDepth = 1000;
// Segments of a rule head's ref and of a `with` target.
inline constexpr std::size_t kMaxHeadSegments = 64;

// Errors read "{path}:{line}:{column}: rego_parse_error: {message}".
Result<std::unique_ptr<Module>, std::string> parse_module(std::string_view path, std::string_view source);
Result<std::unique_ptr<Query>, std::string> parse_query(std::string_view source);

}  // namespace stackvet::lang::rego::detail
