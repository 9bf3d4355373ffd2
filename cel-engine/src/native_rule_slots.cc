/*
 * Ties each native rule function to the rule identifiers it reports, and works out which
 * identifiers nothing can report when some functions are absent. The identifier arrays feed the
 * rows of kSlots, and native_rule_slots hands that table out as a span.
 * unavailable_native_rule_ids takes a table of this shape, first gathers what the filled slots and
 * kReportedElsewhere cover, then returns what is left over in the empty slots. The arrays and the
 * table are constants with static storage, so the spans handed out stay valid for the whole run.
 */
#include "cel-engine/src/native_rule_slots.h"

#include <array>

#include "native-rules/src/best_practices/best_practices.h"
#include "native-rules/src/conditional_references.h"
#include "native-rules/src/depends_on.h"
#include "native-rules/src/fargate_subnets_modules_queues.h"
#include "native-rules/src/intrinsic_arguments.h"
#include "native-rules/src/reference_targets.h"
#include "native-rules/src/resource_properties/resource_properties.h"
#include "native-rules/src/retention_periods.h"
#include "native-rules/src/structure/structure.h"
#include "native-rules/src/table_checks.h"
#include "native-rules/src/unreachable_if_branches.h"

namespace stackvet::cel_engine {

namespace {

// The link between a function and its identifiers is known only from these arrays, so when a
// function starts or stops reporting an identifier, its array has to change too. F0050 stands both
// here and in kResourceProperties, so it becomes unavailable only if both slots are empty.
constexpr std::string_view kTemplateStructure[] = {
    "E3038", "E7001", "F0001", "F0002", "F0003", "F0004", "F0005", "F0006", "F0007", "F0008", "F0009",
    "F0011", "F0015", "F0016", "F0018", "F0040", "F0050", "F2002", "F2003", "F2011", "F2012", "F2015",
    "F3007", "F3016", "F6004", "F6005", "F6011", "F6101", "F7002", "I1003", "I2010", "I2011", "I3012",
    "I6010", "I6011", "I7002", "I7010", "W2001", "W2002", "W2506", "W2509", "W7001", "W8001"};
constexpr std::string_view kTemplateSize[] = {"E1002", "I2003"};
constexpr std::string_view kReferenceTargets[] = {"E9004", "F1010", "F1012", "F1018", "F1020", "I1022"};
// With this slot empty only E1016 becomes unavailable, because E1015 is also in
// kReportedElsewhere.
constexpr std::string_view kImportValue[] = {"E1015", "E1016"};
constexpr std::string_view kUnusedSubParameters[] = {"W1019"};
constexpr std::string_view kPseudoParameterStrings[] = {"W1054"};
constexpr std::string_view kSecretArnReferences[] = {"W1051"};
constexpr std::string_view kDependsOn[] = {"E3005", "W1001", "W3005"};
constexpr std::string_view kBestPractices[] = {"I2530", "I3011", "I3042", "I9040", "W1011", "W2501",
                                               "W2512", "W3011", "W9008", "W9010", "W9011", "W9013"};
constexpr std::string_view kRetentionPeriods[] = {"I3013"};
constexpr std::string_view kDeprecatedResourceTypes[] = {"W9009"};
constexpr std::string_view kOpenSensitivePorts[] = {"W2508"};
constexpr std::string_view kResourceMisc[] = {"E2504", "E3047", "E3060", "E5001", "W2533"};
constexpr std::string_view kResourceProperties[] = {
    "E1029", "E1040", "E1041", "E2529", "E2530", "E3003", "E3010", "E3013", "E3016", "E3019", "E3022", "E3023",
    "E3024", "E3025", "E3026", "E3027", "E3029", "E3039", "E3041", "E3042", "E3044", "E3045", "E3048", "E3050",
    "E3051", "E3052", "E3053", "E3054", "E3055", "E3057", "E3059", "E3061", "E3062", "E3501", "E3502", "E3504",
    "E3505", "E3510", "E3511", "E3512", "E3513", "E3530", "E3617", "E3620", "E3621", "E3628", "E3635", "E3636",
    "E3639", "E3640", "E3641", "E3642", "E3643", "E3644", "E3647", "E3652", "E3653", "E3660", "E3663", "E3667",
    "E3670", "E3671", "E3672", "E3675", "E3676", "E3677", "E3679", "E3680", "E3685", "E3687", "E3689", "E3694",
    "E3698", "E3699", "E3700", "E3701", "E3702", "E3703", "E3704", "E3705", "E3706", "E3707", "E3708", "E3715",
    "E3723", "E9002", "F0050", "F1050", "F3006", "I3037", "I3049", "I3100", "I3510", "W1020", "W1030", "W1053",
    "W2010", "W2511", "W2530", "W3002", "W3010", "W3037", "W3045", "W3049", "W3660", "W3663", "W3664", "W3671",
    "W3687", "W3688", "W3689", "W3693", "W3694", "W3698", "W9002", "W9006", "W9007"};
constexpr std::string_view kConditionalReferences[] = {"W2502", "W2503"};
constexpr std::string_view kUnreachableIfBranches[] = {"W1028"};

// The array size is fixed by kNativeRuleSlotCount: a surplus row fails to compile, while a missing
// one leaves a last row with an empty name, a null fn and no identifiers. Change the count
// together with the rows.
constexpr std::array<NativeRuleSlot, kNativeRuleSlotCount> kSlots = {{
    {"structure::check_template_structure", native_rules::structure::check_template_structure, kTemplateStructure},
    {"structure::check_template_size", native_rules::structure::check_template_size, kTemplateSize},
    {"check_reference_targets", native_rules::check_reference_targets, kReferenceTargets},
    {"check_import_value", native_rules::check_import_value, kImportValue},
    {"check_unused_sub_parameters", native_rules::check_unused_sub_parameters, kUnusedSubParameters},
    {"check_pseudo_parameter_strings", native_rules::check_pseudo_parameter_strings, kPseudoParameterStrings},
    {"check_secret_arn_references", native_rules::check_secret_arn_references, kSecretArnReferences},
    {"check_depends_on", native_rules::check_depends_on, kDependsOn},
    {"best_practices::check_best_practices", native_rules::best_practices::check_best_practices, kBestPractices},
    {"check_retention_periods", native_rules::check_retention_periods, kRetentionPeriods},
    {"check_deprecated_resource_types", native_rules::check_deprecated_resource_types, kDeprecatedResourceTypes},
    {"check_open_sensitive_ports", native_rules::check_open_sensitive_ports, kOpenSensitivePorts},
    {"check_resource_misc", native_rules::check_resource_misc, kResourceMisc},
    {"resource_properties::check_resource_properties", native_rules::resource_properties::check_resource_properties, kResourceProperties},
    {"check_conditional_references", native_rules::check_conditional_references, kConditionalReferences},
    {"check_unreachable_if_branches", native_rules::check_unreachable_if_branches, kUnreachableIfBranches},
}};

// Reported by the template reader or the semantic model (E1015, E1029, E7001,
// F0002, F6101, W1053, W1054) or by schema validation (F3006, W9009).
constexpr std::string_view kReportedElsewhere[] = {"E1015", "E1029", "E7001", "F0002", "F3006",
                                                   "F6101", "W1053", "W1054", "W9009"};

}  // namespace

std::span<const NativeRuleSlot> native_rule_slots() { return kSlots; }

// Each of these identifiers also stands in some slot's array; having it in this list keeps it
// available when that slot is empty.
std::span<const std::string_view> rule_ids_reported_outside_native_rules() { return kReportedElsewhere; }

// Works in two passes, because an identifier listed by an empty slot may be covered by a filled
// slot further down the table. The returned views refer to the text behind the rule_ids of
// `slots`, which must outlive the set.
absl::flat_hash_set<std::string_view> unavailable_native_rule_ids(std::span<const NativeRuleSlot> slots) {
  // Starting from this list means that W1054, the sole identifier of its slot, is not returned
  // even when that slot is empty.
  absl::flat_hash_set<std::string_view> available(std::begin(kReportedElsewhere), std::end(kReportedElsewhere));
  for (const NativeRuleSlot& slot : slots) {
    if (slot.fn != nullptr) available.insert(slot.rule_ids.begin(), slot.rule_ids.end());
  }
  absl::flat_hash_set<std::string_view> out;
  for (const NativeRuleSlot& slot : slots) {
    if (slot.fn != nullptr) continue;
    for (std::string_view id : slot.rule_ids) {
      // The set keeps one entry when two empty slots list the same identifier, as can happen with
      // F0050.
      if (!available.contains(id)) out.insert(id);
    }
  }
  return out;
}

}  // namespace stackvet::cel_engine
