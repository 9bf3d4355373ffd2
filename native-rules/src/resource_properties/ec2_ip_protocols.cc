// IpProtocol classes of the EC2 security group checks (helpers.h).
#include "native-rules/src/resource_properties/helpers.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "template-model/src/checks/model_view.h"
#include "template-model/src/conditions/satisfiability.h"
#include "template-model/src/json/writer.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "template-model/src/values/format.h"

namespace stackvet::native_rules::resource_properties {

namespace {

enum class ProtocolClass { RequiresPorts, Icmpv6, IgnoresPorts, NotAProtocol };

ProtocolClass classify_protocol(const std::optional<JsonData>& protocol) {
  if (!protocol) return ProtocolClass::NotAProtocol;
  if (const std::string* s = protocol->if_string()) {
    static constexpr std::string_view kRequires[] = {"tcp", "udp", "TCP", "UDP", "icmp", "ICMP", "6", "17", "1"};
    static constexpr std::string_view kIcmpv6[] = {"icmpv6", "ICMPv6", "ICMPV6", "58"};
    for (std::string_view t : kRequires)
      if (*s == t) return ProtocolClass::RequiresPorts;
    for (std::string_view t : kIcmpv6)
      if (*s == t) return ProtocolClass::Icmpv6;
    return ProtocolClass::IgnoresPorts;
  }
  std::int64_t n = 0;
  if (protocol->is_int()) {
    n = protocol->as_int();
  } else if (protocol->is_uint()) {
    if (protocol->as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return ProtocolClass::NotAProtocol;
    n = static_cast<std::int64_t>(protocol->as_uint());
  } else {
    return ProtocolClass::NotAProtocol;
  }
  if (n == 6 || n == 17 || n == 1) return ProtocolClass::RequiresPorts;
  if (n == 58) return ProtocolClass::Icmpv6;
  return ProtocolClass::IgnoresPorts;
}

}  // namespace

bool protocol_requires_ports(const std::optional<JsonData>& protocol) {
  return classify_protocol(protocol) == ProtocolClass::RequiresPorts;
}

bool protocol_ignores_ports(const std::optional<JsonData>& protocol) {
  return classify_protocol(protocol) == ProtocolClass::IgnoresPorts;
}

}  // namespace stackvet::native_rules::resource_properties
