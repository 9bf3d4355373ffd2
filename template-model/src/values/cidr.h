// Address blocks of Fn::Cidr.
//
//   cidr::subnets("10.0.0.0/16", 2, 8)  ->  {"10.0.0.0/24", "10.0.1.0/24"}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stackvet::template_model::cidr {

// The most blocks one call makes.
inline constexpr std::uint64_t kMaxSubnets = 256;

// The first min(count, kMaxSubnets) blocks of 2^cidr_bits addresses inside an IPv4
// block "a.b.c.d/prefix", written "a.b.c.d/(32 - cidr_bits)".
//
// The address is one to four dot-separated unsigned decimal parts (optional
// leading "+", digits only, each at most 255; missing trailing parts are 0);
// the prefix after the first "/" is read the same way. Nothing when there is
// no "/", a part or the prefix does not read, prefix + cidr_bits is not below
// 32, or the blocks asked for do not fit inside the parent block. IPv6 fails.
std::optional<std::vector<std::string>> subnets(std::string_view block, std::uint64_t count, std::uint32_t cidr_bits);

}  // namespace stackvet::template_model::cidr
