#include <gtest/gtest.h>

#include "template-model/src/checks/iam_policy_arn.h"

namespace stackvet::template_model::iam_policy {
namespace {

TEST(IamPolicyArn, ResourceAcceptance) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"*", true},
      {"arn:aws:s3:::bucket/key", true},
      {"arn:aws:s3:::", false},
      {"arn:${AWS::Partition}:s3:::bucket", true},
      {"arn:aws:iam::${AWS::AccountId}:role/x", true},
      {"arn:aws:iam::12345:role/x", false},
      {"arn:aws:iam::123456789012:role/x", true},
      {"arn:AWS:s3:::bucket", false},
      {"arn:aws*:s3:::bucket", true},
      {"arn:aws:s*:::bucket", false},
      {"arn:aws:s3:::bucket/${aws:username}", true},
      {"arn:aws:s3:${aws:region}::bucket", false},
      {"arn:aws:s3:::bucket/${aws", false},
      {"arn:aws:s3", true},
      {"arn:aws:s3:us-east-1:123456789012", true},
      {"arn:aws", false},
      {"ARN:aws:s3:::b", false},
      {"arn:az:s3:::b", false},
      {"arn::s3:::b", false},
      {"arn:${Partition}:${Service}:::b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_resource_arn(c.text), c.accepted) << c.text;
  EXPECT_EQ(ARN_PATTERN.size(), 98u);
}

TEST(IamPolicyArn, PolicyVariables) {
  struct Case {
    const char* text;
    bool variable;
  } cases[] = {
      {"${aws:username}", true}, {"x${a:b}", true},   {"abc${", true},
      {"${AWS::Region}", false}, {"${Param}", false}, {"${}", false},
      {"${AWS::Region}/${aws:userid}", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_sub_variable(c.text), c.variable) << c.text;
  EXPECT_EQ(split_arn("a:${x:y}:b"), (std::vector<std::string>{"a", "${x:y}", "b"}));
  EXPECT_EQ(split_arn("a:${x"), std::nullopt);
  EXPECT_EQ(split_arn(""), (std::vector<std::string>{""}));
  EXPECT_EQ(strip_placeholders("a${b}c"), "ac");
  EXPECT_EQ(strip_placeholders("a${b"), std::nullopt);
}

}  // namespace
}  // namespace stackvet::template_model::iam_policy
