// The IP address and network value formats, checked exactly rather than by
// pattern: "ipv4" (a dotted-quad address), "ipv4-network" (an address, "/"
// and a prefix length 0-32), "ipv6" (an IPv6 address in text form, with "::"
// compression and an embedded dotted-quad tail) and "ipv6-network" (an IPv6
// address, "/" and a prefix length 0-128).
//
//   ip_format_matches("ipv4-network", "10.0.0.0/16")   // true
//   ip_format_matches("ipv4-network", "10.0.0.0/33")   // false
//   ip_format_matches("ipv6-network", "2001:db8::/32") // true
//   ip_format_matches("date-time", "...")              // nullopt: not an IP format
#pragma once

#include <optional>
#include <string_view>

namespace stackvet::schema_validator::validate {

// Whether the text is a value of the named IP format; nothing for any other
// format name.
std::optional<bool> ip_format_matches(std::string_view format_name, std::string_view text);

}  // namespace stackvet::schema_validator::validate
