#include "template-model/src/checks/iam_policy_arn.h"

namespace stackvet::template_model::iam_policy {

std::optional<std::vector<std::string>> split_arn(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "${") == 0) {
      std::size_t close = text.find('}', i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      current.append(text.substr(i, close + 1 - i));
      i = close + 1;
      continue;
    }
    if (text[i] == ':') {
      parts.push_back(std::move(current));
      current.clear();
    } else {
      current += text[i];
    }
    ++i;
  }
  parts.push_back(std::move(current));
  return parts;
}

std::optional<std::string> strip_placeholders(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "${") == 0) {
      std::size_t close = text.find('}', i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 1;
      continue;
    }
    out += text[i++];
  }
  return out;
}

bool has_sub_variable(std::string_view text) {
  std::size_t i = 0;
  for (;;) {
    std::size_t open = text.find("${", i);
    if (open == std::string_view::npos) return false;
    std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) return true;
    std::string_view content = text.substr(open + 2, close - open - 2);
    if (content.find(':') != std::string_view::npos && !content.starts_with("AWS::")) return true;
    i = close + 1;
  }
}

bool first_decided_match(const std::vector<std::string>& parts) {
  for (std::size_t i = 0; i < parts.size() && i < 5; ++i)
    if (has_sub_variable(parts[i])) return true;
  return false;
}

bool is_valid_arn_service(std::string_view part) {
  if (part.find_first_of("*?") != std::string_view::npos || has_sub_variable(part)) return false;
  auto stripped = strip_placeholders(part);
  if (!stripped) return false;
  return !stripped->empty() || part.find("${") != std::string_view::npos;
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool valid_partition(std::string_view part) {
  if (has_sub_variable(part)) return false;
  auto rest = strip_placeholders(part);
  if (!rest) return false;
  if (rest->empty()) return part.find("${") != std::string_view::npos;
  bool wildcard = false;
  for (char c : *rest) {
    if (!is_ascii_letter(c) && c != '-' && c != '*' && c != '?') return false;
    wildcard = wildcard || c == '*' || c == '?';
  }
  return wildcard || (rest->size() >= 3 && rest->starts_with("aws"));
}

bool valid_account(std::string_view part) {
  if (part.empty() || part == "aws" || part == "*" || part.find("${") != std::string_view::npos) return true;
  if (part.size() != 12) return false;
  for (char c : part)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool is_valid_resource_arn(std::string_view text) {
  if (text == "*") return true;
  auto parts = split_arn(text);
  if (!parts || parts->size() < 3) return false;
  if ((*parts)[0] != "arn") return false;
  if (!valid_partition((*parts)[1])) return false;
  if (!is_valid_arn_service((*parts)[2])) return false;
  if (first_decided_match(*parts)) return false;
  if (parts->size() <= 4) return true;
  if (!valid_account((*parts)[4])) return false;
  if (parts->size() == 5) return true;
  return !(*parts)[5].empty();
}

}  // namespace stackvet::template_model::iam_policy
