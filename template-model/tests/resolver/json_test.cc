// Pseudo-parameter values and resolved values as JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template-model/src/json/writer.h"
#include "template-model/src/resolver/pseudo_parameters.h"
#include "template-model/src/values/serialization.h"
#include "template-model/src/resolver/serialization_json.h"

namespace stackvet::template_model {
namespace {

using model::PseudoParameterOverrides;
using resolver::Conditional;
using resolver::Enum;
using resolver::List;
using resolver::Map;
using resolver::RefKind;
using resolver::ResolvedValue;

TEST(PseudoParameters, Defaults) {
  struct Case {
    PseudoParameterOverrides overrides;
    const char* name;
    const char* expected;
  };
  PseudoParameterOverrides none;
  PseudoParameterOverrides china;
  china.region = "cn-northwest-1";
  PseudoParameterOverrides gov;
  gov.region = "us-gov-west-1";
  PseudoParameterOverrides account;
  account.account_id = "111122223333";
  account.stack_name = "prod";
  PseudoParameterOverrides partition;
  partition.partition = "aws-cn";
  PseudoParameterOverrides stack;
  stack.stack_id = "anything";
  const std::vector<Case> cases = {
      {none, "AWS::Region", "us-east-1"},
      {none, "AWS::AccountId", "123456789012"},
      {none, "AWS::StackName", "teststack"},
      {none, "AWS::Partition", "aws"},
      {none, "AWS::URLSuffix", "amazonaws.com"},
      {none, "AWS::StackId",
       "arn:aws:cloudformation:us-east-1:123456789012:stack/teststack/51af3dc0-da77-11e4-872e-1234567db123"},
      {none, "AWS::NotificationARNs", "arn:aws:sns:us-east-1:123456789012:notification"},
      {china, "AWS::Partition", "aws-cn"},
      {china, "AWS::URLSuffix", "amazonaws.com.cn"},
      {china, "AWS::StackId",
       "arn:aws-cn:cloudformation:cn-northwest-1:123456789012:stack/teststack/51af3dc0-da77-11e4-872e-1234567db123"},
      {gov, "AWS::Partition", "aws-us-gov"},
      {gov, "AWS::URLSuffix", "amazonaws.com"},
      {account, "AWS::AccountId", "111122223333"},
      {account, "AWS::StackName", "prod"},
      {account, "AWS::StackId",
       "arn:aws:cloudformation:us-east-1:123456789012:stack/teststack/51af3dc0-da77-11e4-872e-1234567db123"},
      {partition, "AWS::Partition", "aws-cn"},
      {partition, "AWS::URLSuffix", "amazonaws.com"},
      {partition, "AWS::NotificationARNs", "arn:aws-cn:sns:us-east-1:123456789012:notification"},
      {stack, "AWS::StackId", "anything"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.overrides.value_of(c.name), c.expected) << c.name;
  EXPECT_EQ(none.value_of("AWS::NoValue"), std::nullopt);
  EXPECT_EQ(none.value_of("aws::region"), std::nullopt);
  EXPECT_EQ(none.get("AWS::Region"), std::nullopt);
  EXPECT_EQ(china.get("AWS::Region"), "cn-northwest-1");
  EXPECT_EQ(china.get("AWS::NoValue"), std::nullopt);
}

TEST(PseudoParameters, Validate) {
  const std::string account_msg = "AWS::AccountId override '{}' is not a 12-digit AWS account ID";
  auto account = [](const std::string& v) {
    return "AWS::AccountId override '" + v + "' is not a 12-digit AWS account ID";
  };
  auto partition = [](const std::string& v) {
    return "AWS::Partition override '" + v +
           "' is not a valid partition (expected an 'aws'-family value such as aws, aws-cn, or aws-us-gov)";
  };
  for (const char* bad : {"12345678901", "1234567890123", "12345678901a"}) {
    PseudoParameterOverrides o;
    o.account_id = bad;
    EXPECT_EQ(o.validate(), std::vector<std::string>{account(bad)});
  }
  for (const char* ok : {"aws", "aws-anything"}) {
    PseudoParameterOverrides o;
    o.partition = ok;
    EXPECT_TRUE(o.validate().empty()) << ok;
  }
  for (const char* bad : {"AWS", "az", ""}) {
    PseudoParameterOverrides o;
    o.partition = bad;
    EXPECT_EQ(o.validate(), std::vector<std::string>{partition(bad)});
  }
  PseudoParameterOverrides both;
  both.account_id = "12345678901";
  both.partition = "AWS";
  both.region = "anything";
  EXPECT_EQ(both.validate(), (std::vector<std::string>{account("12345678901"), partition("AWS")}));
}

std::string marker(const ResolvedValue& v) { return to_json(serialization::resolved_value_to_json(v)); }
std::string plain(const ResolvedValue& v) {
  auto j = serialization::resolved_value_to_plain_json(v);
  return j ? to_json(*j) : "nothing";
}

ResolvedValue str(const char* s) { return ResolvedValue::concrete(JsonData(s)); }
ResolvedValue num(int i) { return ResolvedValue::concrete(JsonData(i)); }

TEST(ResolvedValueJson, MarkerAndPlainForms) {
  struct Case {
    ResolvedValue value;
    const char* marker;
    const char* plain;
  };
  Map ref_only;
  ref_only.entries.emplace_back("A", ResolvedValue::reference("B", RefKind::ref()));
  Map repeated;
  repeated.entries.emplace_back("A", num(1));
  repeated.entries.emplace_back("B", ResolvedValue::dynamic("d"));
  repeated.entries.emplace_back("A", num(3));
  const std::vector<Case> cases = {
      {str("a"), R"("a")", R"("a")"},
      {ResolvedValue::concrete(JsonData()), "null", "null"},
      {ResolvedValue::conditional("C", num(1), num(2)), R"({"__conditional":"C","__if_true":1,"__if_false":2})", "1"},
      {ResolvedValue::conditional("C", ResolvedValue::dynamic("r"), num(2)),
       R"({"__conditional":"C","__if_true":{"__dynamic":"r"},"__if_false":2})", "nothing"},
      {ResolvedValue::reference("B", RefKind::ref()), R"({"__ref":"B","__kind":"resource"})", "nothing"},
      {ResolvedValue::reference("B", RefKind::get_att("Arn")), R"({"__ref":"B","__kind":"getatt:Arn"})", "nothing"},
      {ResolvedValue::reference("B", RefKind::sub("B.Arn")), R"({"__ref":"B","__kind":"sub:B.Arn"})", "nothing"},
      {ResolvedValue::reference("B", RefKind::depends_on()), R"({"__ref":"B","__kind":"dependson"})", "nothing"},
      {ResolvedValue::typed_dynamic("r", "String"), R"({"__dynamic":"r","__param_type":"String"})", "nothing"},
      {List{{num(1), ResolvedValue::dynamic("x"), num(3)}}, R"([1,{"__dynamic":"x"},3])", "[1,3]"},
      {Enum{{str("a"), str("b")}}, R"({"__enum":["a","b"]})", R"(["a","b"])"},
      {Enum{{str("a"), ResolvedValue::reference("B", RefKind::ref())}},
       R"({"__enum":["a",{"__ref":"B","__kind":"resource"}]})", R"("a")"},
      {Enum{{ResolvedValue::reference("B", RefKind::ref())}}, R"({"__enum":[{"__ref":"B","__kind":"resource"}]})",
       "nothing"},
      {ref_only, R"({"A":{"__ref":"B","__kind":"resource"}})", "{}"},
      {repeated, R"({"A":3,"B":{"__dynamic":"d"}})", R"({"A":3})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marker(c.value), c.marker);
    EXPECT_EQ(plain(c.value), c.plain) << c.marker;
  }
}

TEST(ResolvedValueJson, GetAttRefsAndNullBranches) {
  std::vector<serialization::GetAttRef> refs;
  serialization::collect_getatt_refs(List{{ResolvedValue::reference("A", RefKind::get_att("X"))}}, refs);
  EXPECT_TRUE(refs.empty());
  serialization::collect_getatt_refs(
      ResolvedValue::conditional("C", ResolvedValue::reference("A", RefKind::get_att("X")),
                                 ResolvedValue::reference("B", RefKind::get_att("Y"))),
      refs);
  EXPECT_EQ(refs, (std::vector<serialization::GetAttRef>{{"A", "X"}, {"B", "Y"}}));

  ResolvedValue null = ResolvedValue::concrete(JsonData());
  EXPECT_TRUE(serialization::is_null_in_all_branches(null));
  EXPECT_TRUE(serialization::is_null_in_all_branches(
      ResolvedValue::conditional("C", null, ResolvedValue::conditional("D", null, null))));
  EXPECT_FALSE(serialization::is_null_in_all_branches(ResolvedValue::conditional("C", null, str("x"))));
  EXPECT_FALSE(serialization::is_null_in_all_branches(ResolvedValue::dynamic("d")));
}

}  // namespace
}  // namespace stackvet::template_model
