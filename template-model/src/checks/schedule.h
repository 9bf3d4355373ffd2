// Event-rule schedule expressions: cron(...) with six fields or rate(Value Unit).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace stackvet::template_model::schedule {

// The messages for an expression, empty when it is acceptable.
std::vector<std::string> check_schedule_expression(std::string_view text);

}  // namespace stackvet::template_model::schedule
