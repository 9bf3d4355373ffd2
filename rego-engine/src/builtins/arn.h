// Comparisons of ARN texts with ARN patterns and with the resource ARN
// formats of the IAM action table.
//
//   arn_matches("arn:aws:s3:::bucket", "arn:*:s3:::*")                        -> true
//   arn_matches_format("arn:aws:s3:us-east-1:123456789012:accesspoint/ap",
//                      "arn:${Partition}:s3:${Region}:${Account}:accesspoint/.*") -> true
#pragma once

#include <array>
#include <string_view>

namespace stackvet::rego_engine::builtins {

// The first six ':'-separated pieces (the sixth keeps further ':'), padded
// with "*" pieces up to six.
std::array<std::string_view, 6> arn_parts(std::string_view text);

// Both texts have at least six ':'-separated pieces and every pattern piece
// over the shorter count is "*" or equal to the ARN's piece.
bool arn_matches(std::string_view arn, std::string_view pattern);

// The first five parts match ("*" in the ARN, a ${Partition}, ${Region} or
// ${Account} placeholder in the format, or equal), then the resource parts
// piece by piece at the format's separator.
bool arn_matches_format(std::string_view arn, std::string_view format);

}  // namespace stackvet::rego_engine::builtins
