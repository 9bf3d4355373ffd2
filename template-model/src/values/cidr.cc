#include "template-model/src/values/cidr.h"

#include <algorithm>

#include <fmt/format.h>

#include "template-model/src/values/number_forms.h"

namespace stackvet::template_model::cidr {
namespace {

std::optional<std::uint64_t> parse_address(std::string_view text) {
  std::uint64_t address = 0;
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    if (parts == 4) return std::nullopt;  // a fifth part
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::optional<std::uint64_t> value = number_forms::parse_unsigned_decimal(part);
    if (!value || *value > 255) return std::nullopt;
    address |= *value << (8 * (3 - parts));
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return address;
}

}  // namespace

std::optional<std::vector<std::string>> subnets(std::string_view block, std::uint64_t count, std::uint32_t cidr_bits) {
  std::size_t slash = block.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<std::uint64_t> address = parse_address(block.substr(0, slash));
  std::optional<std::uint64_t> prefix = number_forms::parse_unsigned_decimal(block.substr(slash + 1));
  if (!address || !prefix) return std::nullopt;
  // Both are below 32 once their sum is; all arithmetic is on 64 bits.
  if (*prefix >= 32 || cidr_bits >= 32 || *prefix + cidr_bits >= 32) return std::nullopt;

  std::uint64_t host_bits = 32 - *prefix;
  std::uint64_t network = *address & ~((std::uint64_t{1} << host_bits) - 1) & 0xFFFFFFFFu;
  std::uint64_t wanted = std::min(count, kMaxSubnets);
  // Blocks past the end of the parent would belong to another network.
  std::uint64_t fitting = std::uint64_t{1} << (host_bits - cidr_bits);
  if (wanted > fitting) return std::nullopt;

  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(wanted));
  for (std::uint64_t i = 0; i < wanted; ++i) {
    std::uint64_t a = network + (i << cidr_bits);
    out.push_back(fmt::format("{}.{}.{}.{}/{}", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
                              32 - cidr_bits));
  }
  return out;
}

}  // namespace stackvet::template_model::cidr
