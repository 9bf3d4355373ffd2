#include "rules/src/severity.h"

#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace stackvet::rules::severity {
namespace {

// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for a
// stray continuation or invalid byte, so the fault text still shows it).
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

std::optional<Severity> match_name(std::string_view name) {
  // No name longer than this can upper-case to one of the five words (the
  // widest source characters, such as the ligature U+FB03, take 3 bytes for
  // 3 letters); skipping the conversion keeps huge inputs cheap.
  constexpr std::size_t kMaxCandidateBytes = 16;
  if (name.size() > kMaxCandidateBytes) return std::nullopt;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  text.toUpper(icu::Locale::getRoot());
  std::string upper;
  text.toUTF8String(upper);
  if (upper == "DEBUG") return Severity::Debug;
  if (upper == "INFO") return Severity::Info;
  if (upper == "WARN") return Severity::Warn;
  if (upper == "ERROR") return Severity::Error;
  if (upper == "FATAL") return Severity::Fatal;
  return std::nullopt;
}

}  // namespace

Severity from_rule_id(std::string_view rule_id) {
  if (rule_id.empty()) throw std::logic_error("RuleDefinition has empty ID");
  char c = rule_id[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  switch (c) {
    case 'D': return Severity::Debug;
    case 'I': return Severity::Info;
    case 'W': return Severity::Warn;
    case 'E': return Severity::Error;
    case 'F': return Severity::Fatal;
    default: break;
  }
  std::size_t n = utf8_length(static_cast<unsigned char>(rule_id[0]));
  if (n > rule_id.size()) n = rule_id.size();
  throw std::logic_error(fmt::format("Invalid severity prefix: {}", rule_id.substr(0, n)));
}

Result<Severity, std::string> from_name(std::string_view name) {
  if (std::optional<Severity> s = match_name(name)) return *s;
  return Err{fmt::format("Invalid severity '{}'; expected one of: fatal, error, warn, info, debug", name)};
}

}  // namespace stackvet::rules::severity
