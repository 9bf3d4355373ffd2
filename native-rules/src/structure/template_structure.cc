// Slot 0: the template as a whole. The sections, limits, description,
// logical ids and resource attributes are checked here; the parameter,
// mapping, output and unused-declaration steps live beside this file
// (steps.h) and run at their places in the sequence below.
#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "absl/container/flat_hash_set.h"
#include "native-rules/src/ordered.h"
#include "native-rules/src/patterns.h"
#include "native-rules/src/rule_input.h"
#include "native-rules/src/structure/steps.h"
#include "native-rules/src/structure/structure.h"
#include "native-rules/src/text.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "validation-engine/src/engine/finding_constructors.h"

namespace stackvet::native_rules::structure {

namespace detail {

void Frame::add(std::string_view rule_id, std::string_view message, std::string_view logical_id,
                std::string_view path) const {
  findings.push_back(validation_engine::engine::make_resource_diagnostic(rule_id, message, model, logical_id, path));
}

}  // namespace detail

namespace {

using detail::Frame;
using template_model::JsonData;
using template_model::JsonObject;

constexpr std::size_t kMaxParameters = 200;
constexpr std::size_t kMaxOutputs = 200;
constexpr std::size_t kMaxResources = 500;
constexpr std::size_t kMaxMappings = 200;
constexpr std::size_t kMaxConditions = 200;
constexpr std::size_t kApproachingFrom = 181;  // to the limit of 200, inclusive
constexpr std::size_t kApproachingTo = 200;
constexpr std::size_t kMaxDescription = 1024;
constexpr std::size_t kDescriptionApproachingFrom = 922;
constexpr std::size_t kLongLogicalId = 200;

constexpr std::string_view kFormatVersion = "2010-09-09";
constexpr std::string_view kLanguageExtensions = "AWS::LanguageExtensions";
constexpr std::string_view kServerlessTransform = "AWS::Serverless-2016-10-31";
constexpr std::string_view kServerlessTypePrefix = "AWS::Serverless::";
constexpr std::string_view kForEachPrefix = "Fn::ForEach::";

constexpr std::array<std::string_view, 11> kSectionNames = {
    "AWSTemplateFormatVersion", "Description", "Metadata", "Parameters", "Rules",   "Mappings",
    "Conditions",               "Transform",   "Resources", "Outputs",   "Globals"};

bool has_transform(const Frame& f, std::string_view name) {
  return std::find(f.model.transforms.begin(), f.model.transforms.end(), name) != f.model.transforms.end();
}

// Step 1.
void check_resources_present(const Frame& f) {
  if (f.model.resources.empty()) f.add("F0001", "Resources section must exist and be non-empty", "", "");
}

// Step 2.
void check_format_version(const Frame& f) {
  const std::string* version = input::string_at(input::member(f.input, "template"), "formatVersion");
  if (version == nullptr || *version == kFormatVersion) return;
  f.add("F0002", fmt::format("AWSTemplateFormatVersion must be '{}', got '{}'", kFormatVersion, *version), "",
        "AWSTemplateFormatVersion");
}

// Step 3.
void check_section_limits(const Frame& f) {
  struct Limit {
    std::string_view rule_id;
    std::size_t count;
    std::size_t limit;
    std::string_view message;
  };
  const Limit limits[] = {
      {"F0003", f.model.parameters.size(), kMaxParameters, "Template has {} parameters, maximum is 200"},
      {"F0004", input::member_count(f.input, "outputs"), kMaxOutputs, "Template has {} outputs, maximum is 200"},
      {"F0007", f.model.resources.size(), kMaxResources, "Template has {} resources, maximum is 500"},
      {"F0008", f.model.mappings.size(), kMaxMappings, "Template has {} mappings, maximum is 200"},
      {"F0009", input::member_count(f.input, "conditions"), kMaxConditions,
       "Template has {} conditions, maximum is 200"},
  };
  for (const Limit& l : limits) {
    if (l.count > l.limit) f.add(l.rule_id, fmt::format(fmt::runtime(l.message), l.count), "", "");
  }
}

// Step 4.
void check_section_names(const Frame& f) {
  const absl::flat_hash_set<std::string_view> valid(kSectionNames.begin(), kSectionNames.end());
  const JsonData* tmpl = input::member(f.input, "template");
  if (tmpl == nullptr) return;
  for (std::string_view key : input::string_items(*tmpl, "rawTopLevelKeys")) {
    if (!valid.contains(key))
      f.add("F0005", fmt::format("'{}' is not a valid top-level template section", key), "", key);
  }
}

// Step 5.
void check_approaching_limits(const Frame& f) {
  struct Notice {
    std::string_view rule_id;
    std::size_t count;
    std::string_view message;
  };
  const Notice notices[] = {
      {"I2010", f.model.parameters.size(), "Template has {} parameters, approaching limit of 200"},
      {"I6010", input::member_count(f.input, "outputs"), "Template has {} outputs, approaching limit of 200"},
      {"I7010", f.model.mappings.size(), "Template has {} mappings, approaching limit of 200"},
  };
  for (const Notice& n : notices) {
    if (n.count >= kApproachingFrom && n.count <= kApproachingTo)
      f.add(n.rule_id, fmt::format(fmt::runtime(n.message), n.count), "", "");
  }
}

std::optional<std::size_t> description_length(const Frame& f) {
  const std::string* description = input::string_at(input::member(f.input, "template"), "description");
  if (description == nullptr) return std::nullopt;
  return char_length(*description);
}

// Step 9.
void check_description_approaching(const Frame& f) {
  std::optional<std::size_t> length = description_length(f);
  if (length && *length >= kDescriptionApproachingFrom && *length <= kMaxDescription)
    f.add("I1003", fmt::format("Description length {} is approaching maximum of 1024", *length), "", "");
}

// Step 10.
void check_parameter_resource_names(const Frame& f) {
  for (const auto& [name, info] : by_name(f.model.parameters)) {
    if (f.model.resource(name) != nullptr)
      f.add("F3007", fmt::format("'{}' is used as both a parameter and resource logical ID", name), name, "");
  }
}

// Step 11.
void check_description_length(const Frame& f) {
  std::optional<std::size_t> length = description_length(f);
  if (length && *length > kMaxDescription)
    f.add("F0011", fmt::format("Description length {} exceeds maximum 1024", *length), "", "");
}

// Step 12.
void check_logical_ids(const Frame& f) {
  const bool language_extensions = has_transform(f, kLanguageExtensions);
  for (const auto& [id, resource] : by_name(f.model)) {
    if (id == "Fn::Transform") continue;
    if (native_rules::regex_is_match(native_rules::ALPHANUM_RE, id)) continue;
    if (language_extensions && id.starts_with(kForEachPrefix)) continue;
    f.add("F0006", fmt::format("Logical ID '{}' must be alphanumeric (A-Za-z0-9)", id), id, "");
  }
}

// Step 16: the values DeletionPolicy and UpdateReplacePolicy may take.
struct LifecyclePolicy {
  std::string_view attribute;
  std::string_view rule_id;
  std::span<const std::string_view> always_allowed;
  std::string_view allowed_text;
  std::string_view allowed_text_with_snapshot;
};

constexpr std::string_view kDeletionValues[] = {"Delete", "Retain", "RetainExceptOnCreate"};
constexpr std::string_view kUpdateReplaceValues[] = {"Delete", "Retain"};
constexpr std::string_view kSnapshot = "Snapshot";
constexpr std::string_view kMarkerMembers[] = {"__dynamic", "__ref", "__enum", "__conditional"};

constexpr LifecyclePolicy kLifecyclePolicies[] = {
    {"DeletionPolicy", "F3016", kDeletionValues, "Delete, Retain, RetainExceptOnCreate",
     "Delete, Retain, RetainExceptOnCreate, Snapshot"},
    {"UpdateReplacePolicy", "F0018", kUpdateReplaceValues, "Delete, Retain", "Delete, Retain, Snapshot"},
};

// The message for a value that is not allowed; nothing for an allowed or
// unresolved value.
std::optional<std::string> lifecycle_problem(const LifecyclePolicy& policy, const JsonData& value,
                                             bool snapshot_capable) {
  const std::string_view allowed = snapshot_capable ? policy.allowed_text_with_snapshot : policy.allowed_text;
  if (const std::string* s = value.if_string()) {
    if (std::find(policy.always_allowed.begin(), policy.always_allowed.end(), *s) != policy.always_allowed.end())
      return std::nullopt;
    if (snapshot_capable && *s == kSnapshot) return std::nullopt;
    return fmt::format("{} must be one of {}, got '{}'", policy.attribute, allowed, *s);
  }
  if (const JsonObject* o = value.if_object()) {
    for (std::string_view marker : kMarkerMembers)
      if (o->contains(marker)) return std::nullopt;
  }
  return fmt::format("{} must be one of {}, got {}", policy.attribute, allowed,
                     template_model::kind_article_name(value));
}

void check_lifecycle_policies(const Frame& f) {
  const JsonObject* resources = input::object_at(f.input, "resources");
  if (resources == nullptr) return;
  const auto& capable = f.tables.rule_tables.snapshot_capable_resource_types;
  for (const auto& member : *resources) {
    const std::string& id = member.key;
    const auto* resource = f.model.resource(id);
    const std::string_view type = resource != nullptr ? std::string_view(resource->resource_type) : "";
    const bool snapshot_capable = std::find(capable.begin(), capable.end(), type) != capable.end();
    for (const LifecyclePolicy& policy : kLifecyclePolicies) {
      for (const auto& scenario : f.model.queries().lifecycle_policy_scenarios(id, policy.attribute)) {
        if (std::optional<std::string> message = lifecycle_problem(policy, scenario.value, snapshot_capable))
          f.add(policy.rule_id, *message, id, policy.attribute);
      }
    }
  }
}

// Step 17.
void check_serverless_transform(const Frame& f) {
  if (has_transform(f, kServerlessTransform)) return;
  for (const auto& [id, resource] : by_name(f.model)) {
    if (resource->resource_type.starts_with(kServerlessTypePrefix))
      f.add(
          "E3038",
          fmt::format("Resource type '{}' requires the AWS::Serverless-2016-10-31 transform", resource->resource_type),
          id, "");
  }
}

// Step 18.
void check_long_logical_ids(const Frame& f) {
  for (const auto& [id, resource] : by_name(f.model)) {
    if (id.size() > kLongLogicalId)
      f.add("I3012",
            fmt::format("Logical ID '{}' is {} characters - approaching the 256 character limit", id, id.size()), id,
            "");
  }
}

}  // namespace

std::vector<Finding> check_template_structure(const NativeRuleContext& context) {
  std::vector<Finding> findings;
  const Frame f{*context.model, context.input, context.rule_tables, findings};
  using Step = void (*)(const Frame&);
  static constexpr Step kSteps[] = {
      check_resources_present,                  // 1  F0001
      check_format_version,                     // 2  F0002
      check_section_limits,                     // 3  F0003 F0004 F0007 F0008 F0009
      check_section_names,                      // 4  F0005
      check_approaching_limits,                 // 5  I2010 I6010 I7010
      detail::check_parameter_declarations,     // 6  F2003 F2011 I2011 F2002 W2002
      detail::check_output_names,               // 7  F6004 F6011 I6011
      detail::check_mapping_name_lengths,       // 8  F7002 I7002
      check_description_approaching,            // 9  I1003
      check_parameter_resource_names,           // 10 F3007
      check_description_length,                 // 11 F0011
      check_logical_ids,                        // 12 F0006
      detail::check_output_values,              // 13 F0040
      detail::check_mapping_sizes,              // 14 F0050
      detail::check_mapping_key_formats,        // 15 E7001
      check_lifecycle_policies,                 // 16 F3016 F0018
      check_serverless_transform,               // 17 E3038
      check_long_logical_ids,                   // 18 I3012
      detail::check_unused_parameters,          // 19 W2001
      detail::check_unused_mappings,            // 20 W7001
      detail::check_unused_conditions,          // 21 W8001
      detail::check_default_in_allowed_values,  // 22 F2012
      detail::check_output_references,          // 23 F6101
      detail::check_number_defaults,            // 24 F0015
      detail::check_number_allowed_values,      // 25 F0016
      detail::check_export_names,               // 26 F6005
      detail::check_image_id_parameters,        // 27 W2506
      detail::check_password_parameters,        // 28 W2509
      detail::check_default_constraints,        // 29 F2015
  };
  for (Step step : kSteps) step(f);
  return findings;
}

}  // namespace stackvet::native_rules::structure
