#include "template-model/src/resolver/pseudo_parameters.h"

#include <fmt/format.h>

namespace stackvet::template_model::model {
namespace {

constexpr std::string_view kDefaultRegion = "us-east-1";
constexpr std::string_view kDefaultAccount = "123456789012";
constexpr std::string_view kDefaultStackName = "teststack";
constexpr std::string_view kStackIdSuffix = "51af3dc0-da77-11e4-872e-1234567db123";

std::string effective_region(const PseudoParameterOverrides& o) {
  return o.region ? *o.region : std::string(kDefaultRegion);
}

bool is_china_region(std::string_view r) { return r == "cn-north-1" || r == "cn-northwest-1"; }

std::string effective_partition(const PseudoParameterOverrides& o) {
  if (o.partition) return *o.partition;
  std::string r = effective_region(o);
  if (is_china_region(r)) return "aws-cn";
  if (r == "us-gov-east-1" || r == "us-gov-west-1") return "aws-us-gov";
  return "aws";
}

const std::optional<std::string>* field(const PseudoParameterOverrides& o, std::string_view name) {
  if (name == "AWS::AccountId") return &o.account_id;
  if (name == "AWS::NotificationARNs") return &o.notification_arns;
  if (name == "AWS::Partition") return &o.partition;
  if (name == "AWS::Region") return &o.region;
  if (name == "AWS::StackId") return &o.stack_id;
  if (name == "AWS::StackName") return &o.stack_name;
  if (name == "AWS::URLSuffix") return &o.url_suffix;
  return nullptr;
}

bool is_twelve_digits(std::string_view s) {
  if (s.size() != 12) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<std::string> PseudoParameterOverrides::get(std::string_view name) const {
  const std::optional<std::string>* f = field(*this, name);
  if (f == nullptr) return std::nullopt;
  return *f;
}

std::optional<std::string> PseudoParameterOverrides::value_of(std::string_view name) const {
  const std::optional<std::string>* f = field(*this, name);
  if (f == nullptr) return std::nullopt;
  if (f->has_value()) return **f;
  if (name == "AWS::Region") return effective_region(*this);
  if (name == "AWS::AccountId") return std::string(kDefaultAccount);
  if (name == "AWS::StackName") return std::string(kDefaultStackName);
  if (name == "AWS::Partition") return effective_partition(*this);
  if (name == "AWS::URLSuffix") return pseudo::url_suffix_for_region(*this);
  if (name == "AWS::StackId")
    return fmt::format("arn:{}:cloudformation:{}:{}:stack/{}/{}", effective_partition(*this),
                       effective_region(*this), kDefaultAccount, kDefaultStackName, kStackIdSuffix);
  // AWS::NotificationARNs: one text, not a list.
  return fmt::format("arn:{}:sns:{}:{}:notification", effective_partition(*this), effective_region(*this),
                     kDefaultAccount);
}

std::vector<std::string> PseudoParameterOverrides::validate() const {
  std::vector<std::string> messages;
  if (account_id && !is_twelve_digits(*account_id))
    messages.push_back(fmt::format("{} override '{}' is not a 12-digit AWS account ID", "AWS::AccountId", *account_id));
  if (partition && partition->compare(0, 3, "aws") != 0)
    messages.push_back(fmt::format(
        "{} override '{}' is not a valid partition (expected an 'aws'-family value such as aws, aws-cn, or "
        "aws-us-gov)",
        "AWS::Partition", *partition));
  return messages;
}

}  // namespace stackvet::template_model::model

namespace stackvet::template_model::pseudo {

std::string url_suffix_for_region(const model::PseudoParameterOverrides& overrides) {
  std::string region = overrides.region ? *overrides.region : std::string("us-east-1");
  if (region == "cn-north-1" || region == "cn-northwest-1") return "amazonaws.com.cn";
  return "amazonaws.com";
}

}  // namespace stackvet::template_model::pseudo
