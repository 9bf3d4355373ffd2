// Acceptance rules for the Resource and NotResource texts of IAM policy
// statements, and the test for IAM policy variables ("${aws:username}").
// A placeholder is "${" through the first "}" after it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stackvet::template_model::iam_policy {

// Quoted in messages for a rejected resource; acceptance never matches it.
inline constexpr std::string_view ARN_PATTERN =
    "^(arn:(aws[A-Za-z\\-]*?|[A-Za-z?*\\-]*[?*][A-Za-z?*\\-]*):[^:*?]+:[^:]*(:(?:\\d{12}|\\*|aws)?:.+|)|\\*)$";

bool is_valid_resource_arn(std::string_view text);
bool has_sub_variable(std::string_view text);
// Splits at every ":" outside placeholders; none when the text ends inside one.
std::optional<std::vector<std::string>> split_arn(std::string_view text);
// Removes every placeholder; none when a "${" has no "}" after it.
std::optional<std::string> strip_placeholders(std::string_view text);
bool is_valid_arn_service(std::string_view part);
// Whether one of the first five parts holds a policy variable or an unclosed "${".
bool first_decided_match(const std::vector<std::string>& parts);

}  // namespace stackvet::template_model::iam_policy
