// Severity of a rule and its findings, derived from the rule identifier's
// leading letter: D Debug, I Info, W Warn, E Error, F Fatal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/src/result.h"

namespace stackvet::rules::severity {

// Ordered: comparisons against the severity floor and "highest first"
// sorting use these numbers.
enum class Severity : std::uint8_t { Debug = 0, Info = 1, Warn = 2, Error = 3, Fatal = 4 };

// Severity named by the identifier's first character; an ASCII lower-case
// letter counts as its upper-case form. An empty identifier or an unknown
// letter is an internal fault (std::logic_error); registry rows never hit it.
Severity from_rule_id(std::string_view rule_id);

// "debug", "info", "warn", "error", "fatal" after full Unicode upper-casing
// (so Warn and WARN are accepted, "warning" and " warn" are not). Anything
// else gives the error text naming the value as passed.
Result<Severity, std::string> from_name(std::string_view name);

}  // namespace stackvet::rules::severity
