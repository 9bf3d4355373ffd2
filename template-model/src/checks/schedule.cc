#include "template-model/src/checks/schedule.h"

#include <charconv>

#include <fmt/format.h>

namespace stackvet::template_model::schedule {
namespace {

std::vector<std::string_view> split_spaces(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t sp = s.find(' ', start);
    if (sp == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, sp - start));
    start = sp + 1;
  }
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string> check_rate(std::string_view content) {
  if (content.empty()) return {"'' is not of type 'string'"};
  auto parts = split_spaces(content);
  if (parts.size() != 2) return {fmt::format("'{}' has to be of format rate(Value Unit)", content)};
  std::string_view value = parts[0], unit = parts[1];
  if (!all_digits(value)) return {fmt::format("'{}' is not of type 'integer'", value)};
  std::uint64_t n = 0;
  auto res = std::from_chars(value.data(), value.data() + value.size(), n);
  if (res.ec != std::errc()) n = 0;  // too large for 64 bits counts as 0
  std::vector<std::string> messages;
  if (n == 0) messages.push_back(fmt::format("'{}' is less than the minimum of 0", value));
  bool singular = n <= 1;
  static constexpr std::string_view kSingular[] = {"minute", "hour", "day"};
  static constexpr std::string_view kPlural[] = {"minutes", "hours", "days"};
  const auto& set = singular ? kSingular : kPlural;
  bool known = false;
  for (auto u : set) known = known || u == unit;
  if (!known)
    messages.push_back(fmt::format("'{}' is not one of [\"{}\", \"{}\", \"{}\"]", unit, set[0], set[1], set[2]));
  return messages;
}

std::vector<std::string> check_cron(std::string_view content) {
  if (content.empty()) return {"'' is not of type 'string'"};
  auto parts = split_spaces(content);
  if (parts.size() != 6)
    return {fmt::format("'{}' is not of length 6. (Minutes Hours Day-of-month Month Day-of-week Year)", parts[0])};
  if (parts[2] != "?" && parts[4] != "?")
    return {fmt::format(
        "'{}' specifies both Day-of-month and Day-of-week. (Minutes Hours Day-of-month Month Day-of-week Year)",
        content.substr(0, 1))};
  return {};
}

}  // namespace

std::vector<std::string> check_schedule_expression(std::string_view text) {
  if (text.size() > 5 && text.back() == ')') {
    std::string_view content = text.substr(5, text.size() - 6);
    if (text.starts_with("rate(")) return check_rate(content);
    if (text.starts_with("cron(")) return check_cron(content);
  }
  return {fmt::format("'{}' has to be either 'cron()' or 'rate()'", text)};
}

}  // namespace stackvet::template_model::schedule
