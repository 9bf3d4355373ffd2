// Input: any bytes. Read as JSON, the value goes through the policy document
// checks (each finding carries a message); the raw text goes
// through the IPv4 block parser, whose text form must parse back to the
// same block.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "template-model/src/checks/iam_policy.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/checks/vpc_cidr.h"

using namespace stackvet::template_model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto cidr = vpc_cidr::Ipv4Cidr::parse(text)) {
    auto again = vpc_cidr::Ipv4Cidr::parse(cidr->to_string());
    if (!again || !(*again == *cidr) || cidr->prefix_length > 32) __builtin_trap();
    if (!cidr->contains(cidr->address) || !cidr->contains(cidr->broadcast())) __builtin_trap();
  }

  auto doc = json_reader::parse_json(text);
  if (!doc.ok()) return 0;
  for (const auto& f : iam_policy::check_policy_document(*doc))
    if (f.message.empty()) __builtin_trap();
  return 0;
}
