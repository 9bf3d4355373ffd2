// Parser of expression text into the syntax tree (internal).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "lang/cel/src/ast.h"
#include "support/src/result.h"

namespace stackvet::lang::cel::detail {

struct ParseLimits {
  std::uint32_t max_depth = 128;
  std::size_t max_length = 100000;
  std::uint64_t max_pattern_instructions = 200000;
};

struct ParseOutput {
  std::unique_ptr<Expr> root;
  std::set<std::string> called;  // function and macro names as written
};

// Fails with a message naming the line and column of the fault.
Result<ParseOutput, std::string> parse(std::string_view text, const ParseLimits& limits);

}  // namespace stackvet::lang::cel::detail
