// Whether a request value falls where the API and the CloudFormation schema
// disagree: the API accepts it, the resource's schema does not.
//
//   DomainCheck r = aws_cli::check_unrepresentable_domain(domain, value);
//   if (r.error) ...            // the domain cannot be evaluated
//   else if (r.reason) ...      // "value 1001 is above the CloudFormation maximum 1000, ..."
//
// The checks run in order and the first that fires is the answer: rejected
// values, allowed values, then range (numbers), count then pattern (texts),
// count then items (arrays) or count then entries (objects).
#pragma once

#include <optional>
#include <string>

#include "aws-cli/src/catalog.h"
#include "validation-engine/src/aws_cli/value.h"

namespace stackvet::validation_engine::aws_cli {

// At most one of the two is set; neither means no divergence.
struct DomainCheck {
  std::optional<std::string> reason{};  // ends with "a constraint the API does not enforce"
  std::optional<std::string> error{};   // "API pattern '{}' cannot be compiled"
  friend bool operator==(const DomainCheck&, const DomainCheck&) = default;
};

DomainCheck check_unrepresentable_domain(const UnrepresentableDomain& domain, const AwsCliValue& value);

// A float in the shortest form that reads back, without exponent or a
// trailing ".0" (1000.0 -> "1000", 0.5 -> "0.5").
std::string decimal_text(double value);

}  // namespace stackvet::validation_engine::aws_cli
