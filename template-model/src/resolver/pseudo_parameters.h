// The caller's values for the AWS pseudo parameters (Ref AWS::Region,
// AWS::AccountId, ...). A present field, even an empty text, is the value;
// an absent field falls back to the default of that pseudo parameter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stackvet::template_model::model {

// Values used for AWS pseudo parameters (Ref AWS::Region, AWS::AccountId, ...) when
// resolving the template; any field left unset falls back to a sensible default.
struct PseudoParameterOverrides {
  std::optional<std::string> account_id;         // AWS::AccountId
  std::optional<std::string> notification_arns;  // AWS::NotificationARNs
  std::optional<std::string> partition;          // AWS::Partition
  std::optional<std::string> region;             // AWS::Region
  std::optional<std::string> stack_id;           // AWS::StackId
  std::optional<std::string> stack_name;         // AWS::StackName
  std::optional<std::string> url_suffix;         // AWS::URLSuffix

  // The caller's value for a pseudo parameter ("AWS::Region", ...), without
  // defaults; nothing for AWS::NoValue and any other name.
  std::optional<std::string> get(std::string_view name) const;
  // The effective value: the caller's, else the default (region us-east-1,
  // partition and URL suffix derived from the region, ...); nothing only for
  // a name outside the seven.
  std::optional<std::string> value_of(std::string_view name) const;
  // Plausibility messages for the caller's account id and partition, in that
  // order; empty when both are plausible or absent.
  std::vector<std::string> validate() const;

  friend bool operator==(const PseudoParameterOverrides&, const PseudoParameterOverrides&) = default;
};

}  // namespace stackvet::template_model::model

namespace stackvet::template_model::pseudo {

// The default AWS::URLSuffix: the China suffix for the two China regions,
// else the standard one.
std::string url_suffix_for_region(const model::PseudoParameterOverrides& overrides);

}  // namespace stackvet::template_model::pseudo
