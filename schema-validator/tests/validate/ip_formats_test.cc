// The IP address and network formats: each accepts exactly the valid texts.
#include <gtest/gtest.h>

#include <string_view>

#include "schema-validator/src/validate/ip_formats.h"

namespace stackvet::schema_validator::validate::testing {
namespace {

struct IpFormatCase {
  std::string_view format;
  std::string_view text;
  bool valid;
};

TEST(IpFormats, AcceptExactlyTheValidTexts) {
  const IpFormatCase cases[] = {
      // IPv4 networks: octets 0-255, prefix 0-32, decimal without leading zeros.
      {"ipv4-network", "10.0.0.0/16", true},
      {"ipv4-network", "0.0.0.0/0", true},
      {"ipv4-network", "255.255.255.255/32", true},
      {"ipv4-network", "10.0.0.1/24", true},  // host bits are not the format's concern
      {"ipv4-network", "10.0.0.0/33", false},
      {"ipv4-network", "300.0.0.0/16", false},
      {"ipv4-network", "10.0.0.256/16", false},
      {"ipv4-network", "10.0.0.0", false},
      {"ipv4-network", "10.0.0.0/", false},
      {"ipv4-network", "10.0.0/16", false},
      {"ipv4-network", "10.0.0.0.0/16", false},
      {"ipv4-network", "010.0.0.0/16", false},
      {"ipv4-network", "10.0.0.0/016", false},
      {"ipv4-network", "10.0.0.0/-1", false},
      {"ipv4-network", "10.0.0.0/255.255.0.0", false},
      {"ipv4-network", " 10.0.0.0/16", false},
      {"ipv4-network", "2001:db8::/32", false},
      // IPv4 addresses.
      {"ipv4", "192.168.1.1", true},
      {"ipv4", "0.0.0.0", true},
      {"ipv4", "192.168.1.1/32", false},
      {"ipv4", "192.168.1", false},
      {"ipv4", "192.168.1.999", false},
      {"ipv4", "", false},
      // IPv6 networks: prefix 0-128; compression and an embedded IPv4 tail.
      {"ipv6-network", "2001:db8::/32", true},
      {"ipv6-network", "::/0", true},
      {"ipv6-network", "2001:0db8:0000:0000:0000:0000:0000:0000/128", true},
      {"ipv6-network", "::ffff:10.0.0.0/104", true},
      {"ipv6-network", "2001:DB8:A::/48", true},
      {"ipv6-network", "2001:db8::/129", false},
      {"ipv6-network", "2001:db8::/064", false},
      {"ipv6-network", "2001:db8::", false},
      {"ipv6-network", "2001:db8::1::/64", false},
      {"ipv6-network", "2001:db8:::/64", false},
      {"ipv6-network", "10.0.0.0/16", false},
      {"ipv6-network", "2001:db8::g/64", false},
      // IPv6 addresses.
      {"ipv6", "::", true},
      {"ipv6", "::1", true},
      {"ipv6", "fe80::1", true},
      {"ipv6", "1:2:3:4:5:6:7:8", true},
      {"ipv6", "1:2:3:4:5:6:7::", true},
      {"ipv6", "::2:3:4:5:6:7:8", true},
      {"ipv6", "1:2:3:4:5:6:192.0.2.1", true},
      {"ipv6", "64:ff9b::192.0.2.1", true},
      {"ipv6", "1:2:3:4:5:6:7:8:9", false},
      {"ipv6", "1:2:3:4:5:6:7", false},
      {"ipv6", "1:2:3:4:5:6:7:8::", false},
      {"ipv6", "12345::1", false},
      {"ipv6", ":1:2:3:4:5:6:7", false},
      {"ipv6", "1:2:3:4:5:6:7:", false},
      {"ipv6", "1::2::3", false},
      {"ipv6", "::192.0.2.256", false},
      {"ipv6", "192.0.2.1::", false},
      {"ipv6", "1:2:3:4:5:6:7:192.0.2.1", false},
      {"ipv6", "fe80::1%eth0", false},
      {"ipv6", "::1/128", false},
  };
  for (const IpFormatCase& c : cases) {
    EXPECT_EQ(ip_format_matches(c.format, c.text), c.valid) << c.format << " " << c.text;
  }
}

TEST(IpFormats, OtherFormatsAreNotTheirs) {
  EXPECT_EQ(ip_format_matches("date-time", "10.0.0.0/16"), std::nullopt);
  EXPECT_EQ(ip_format_matches("AWS::EC2::VPC.Id", "vpc-1"), std::nullopt);
}

}  // namespace
}  // namespace stackvet::schema_validator::validate::testing
