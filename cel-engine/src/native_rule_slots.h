// The sixteen native rule slots of the CEL engine, in the order the engine
// runs them. A slot whose function is not part of this build is empty: the
// engine skips it, and the rule identifiers only it reports are left out of
// the engine's rule listing, so nothing is listed that cannot run.
//
// Adding a native rule function means filling the `fn` of its row.
#pragma once

#include <span>
#include <string_view>

#include "absl/container/flat_hash_set.h"
#include "native-rules/src/rule_context.h"

namespace stackvet::cel_engine {

using native_rules::NativeRuleContext;
using native_rules::NativeRuleFn;

struct NativeRuleSlot {
  std::string_view name;  // "structure::check_template_structure"
  NativeRuleFn fn;        // null while the slot is empty
  // Every rule identifier the function reports.
  std::span<const std::string_view> rule_ids;
};

inline constexpr std::size_t kNativeRuleSlotCount = 16;

std::span<const NativeRuleSlot> native_rule_slots();

// Rule identifiers that other parts of the library (the template reader, the
// semantic model, schema validation) also report: they stay listed whatever
// the native slots hold.
std::span<const std::string_view> rule_ids_reported_outside_native_rules();

// The identifiers that only empty slots could report.
absl::flat_hash_set<std::string_view> unavailable_native_rule_ids(std::span<const NativeRuleSlot> slots);

}  // namespace stackvet::cel_engine
