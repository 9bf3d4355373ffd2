#include "schema-validator/src/validate/ip_formats.h"

#include <cstddef>

#include "template-model/src/checks/vpc_cidr.h"

namespace stackvet::schema_validator::validate {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A decimal prefix length up to `max`, without sign or leading zeros.
bool prefix_length(std::string_view text, unsigned max) {
  if (text.empty() || text.size() > 3) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  unsigned n = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n <= max;
}

bool ipv4_address(std::string_view text) {
  return template_model::vpc_cidr::parse_ipv4_address(text).has_value();
}

// Groups of one to four hexadecimal digits separated by ':', with at most one
// "::" standing for one or more zero groups, and optionally a dotted-quad
// address in place of the last two groups: eight groups in all without "::",
// fewer with it.
bool ipv6_address(std::string_view text) {
  if (text.empty()) return false;
  std::size_t groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (text.starts_with("::")) {
    compressed = true;
    i = 2;
    if (i == text.size()) return true;
  } else if (text[0] == ':') {
    return false;
  }
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && text[end] != ':') ++end;
    std::string_view piece = text.substr(i, end - i);
    if (end == text.size() && piece.find('.') != std::string_view::npos) {
      // The dotted-quad tail fills the last two groups.
      if (!ipv4_address(piece)) return false;
      groups += 2;
      break;
    }
    if (piece.empty() || piece.size() > 4) return false;
    for (char c : piece) {
      if (!is_hex(c)) return false;
    }
    ++groups;
    if (end == text.size()) break;
    // At a ':' here; a second one right after it is the compression.
    i = end + 1;
    if (i < text.size() && text[i] == ':') {
      if (compressed) return false;
      compressed = true;
      ++i;
      if (i == text.size()) break;
    } else if (i == text.size()) {
      return false;  // a trailing single ':'
    }
  }
  return compressed ? groups < 8 : groups == 8;
}

bool network(std::string_view text, bool (*address)(std::string_view), unsigned max_prefix) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  return address(text.substr(0, slash)) && prefix_length(text.substr(slash + 1), max_prefix);
}

}  // namespace

std::optional<bool> ip_format_matches(std::string_view format_name, std::string_view text) {
  if (format_name == "ipv4") return ipv4_address(text);
  if (format_name == "ipv6") return ipv6_address(text);
  if (format_name == "ipv4-network") return network(text, ipv4_address, 32);
  if (format_name == "ipv6-network") return network(text, ipv6_address, 128);
  return std::nullopt;
}

}  // namespace stackvet::schema_validator::validate
