// Task sizes that Fargate offers (Cpu, and Cpu with Memory), and the message
// for resources whose primary identifiers coincide.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "template-model/src/json/data.h"

namespace stackvet::template_model {

namespace fargate {

// Nothing when the value is neither an integer nor a string.
std::optional<bool> cpu_is_offered(const JsonData& cpu);
std::optional<bool> task_size_is_offered(const JsonData& cpu, const JsonData& memory);
// "256" .. "32768" exactly, or "{decimal} vCPU" (case-insensitive) of an offered size.
std::optional<std::int64_t> parse_cpu_units(std::string_view text);
// "+1" -> "1", ".25" -> "0.25", "007.500" -> "7.5"; nothing for anything else.
std::optional<std::string> parse_decimal(std::string_view text);

}  // namespace fargate

namespace checks {

std::string primary_identifier_conflict_message(std::string_view type_name, const std::vector<std::string>& names,
                                                const std::vector<std::string>& values,
                                                const std::set<std::string>& resources);

}  // namespace checks

}  // namespace stackvet::template_model
