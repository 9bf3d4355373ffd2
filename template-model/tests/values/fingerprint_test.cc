#include <gtest/gtest.h>

#include "support/src/log.h"
#include "template-model/src/values/fingerprint.h"
#include "template-model/tests/values/test_support.h"

namespace stackvet::template_model::ir {
namespace {

struct Builder {
  IrArena arena;
  NodeRef str(std::string s) { return arena.push(IrValue::string(std::move(s)), ""); }
  NodeRef num(std::int64_t i) { return arena.push(IrValue::integer(i), ""); }
  NodeRef flt(double d) { return arena.push(IrValue::number(d), ""); }
  NodeRef arr(std::vector<NodeRef> items) { return arena.push(IrValue::array(std::move(items)), ""); }
  NodeRef obj(IrMembers members) { return arena.push(IrValue::object(std::move(members)), ""); }
  NodeRef call(Intrinsic c) { return arena.push(IrValue::intrinsic(std::move(c)), ""); }
  NodeRef sub(std::string t, std::optional<IrMembers> vars = std::nullopt) {
    return call(Intrinsic::Sub{std::move(t), std::move(vars)});
  }

  struct Out {
    bool ok;
    std::string text;
    bool exceeded;
  };
  Out fp(NodeRef ref) {
    Out o{false, {}, false};
    o.ok = write_fingerprint(arena, ref, 0, o.text, o.exceeded);
    return o;
  }
  std::string text(NodeRef ref) {
    Out o = fp(ref);
    EXPECT_TRUE(o.ok);
    return o.text;
  }
};

TEST(ValueFingerprint, Scalars) {
  Builder b;
  struct Case {
    NodeRef node;
    const char* expected;
  } cases[] = {
      {b.arena.push(IrValue::null(), ""), "null"},
      {b.arena.push(IrValue::boolean(true), ""), "bool:true"},
      {b.num(-12), "int:-12"},
      {b.flt(1.0), "float:1"},
      {b.flt(0.1), "float:0.1"},
      {b.flt(1e21), "float:1000000000000000000000"},
      {b.flt(-0.0), "float:-0"},
      {b.flt(1.5e-7), "float:0.00000015"},
      {b.flt(std::numeric_limits<double>::quiet_NaN()), "float:NaN"},
      {b.flt(-std::numeric_limits<double>::infinity()), "float:-inf"},
      {b.str("a\"b\\c\nd"), "str:\"a\\\"b\\\\c\nd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(b.text(c.node), c.expected);
}

TEST(ValueFingerprint, ObjectsIgnoreKeyOrder) {
  Builder b;
  NodeRef one = b.obj({{"b", b.num(1)}, {"a", b.str("x")}, {"B", b.num(2)}});
  NodeRef two = b.obj({{"B", b.num(2)}, {"a", b.str("x")}, {"b", b.num(1)}});
  EXPECT_EQ(b.text(one), R"({"B"=int:2,"a"=str:"x","b"=int:1})");
  EXPECT_EQ(b.text(one), b.text(two));

  std::string j1, j2;
  json_value::write_fingerprint(value_test::json(R"({"b": true, "a": [1, "x"], "B": 1.5})"), j1);
  json_value::write_fingerprint(value_test::json(R"({"B": 1.5, "a": [1, "x"], "b": true})"), j2);
  EXPECT_EQ(j1, R"({"B"=number:1.5,"a"=[number:1,str:"x"],"b"=bool:true})");
  EXPECT_EQ(j1, j2);
  std::string j3;
  json_value::write_fingerprint(value_test::json(R"([null, -3, 1.0, {}, [], "q\""])"), j3);
  EXPECT_EQ(j3, R"([null,number:-3,number:1.0,{},[],str:"q\""])");
}

TEST(ValueFingerprint, DepthLimit) {
  Builder b;
  NodeRef inner = b.str("x");
  for (int i = 0; i < 64; ++i) inner = b.arr({inner});  // innermost at depth 64
  auto ok = b.fp(inner);
  EXPECT_TRUE(ok.ok);
  EXPECT_FALSE(ok.exceeded);
  EXPECT_EQ(ok.text, std::string(64, '[') + "str:\"x\"" + std::string(64, ']'));

  auto deep = b.fp(b.arr({inner}));
  EXPECT_FALSE(deep.ok);
  EXPECT_TRUE(deep.exceeded);
  EXPECT_EQ(deep.text, std::string(65, '[') + std::string(65, ']'));  // closers still written

  auto null_ref = b.fp(NULL_REF);
  EXPECT_FALSE(null_ref.ok);
  EXPECT_FALSE(null_ref.exceeded);
  EXPECT_EQ(null_ref.text, "");
}

TEST(ValueFingerprint, MissingNodeReadsAsNull) {
  Builder b;
  log::ScopedCapture capture;
  EXPECT_EQ(b.text(b.arr({12345})), "[null]");
  EXPECT_EQ(capture.records("template_model::ir").size(), 1u);
}

TEST(ValueFingerprint, JoinNormalisation) {
  Builder b;
  NodeRef bucket = b.call(Intrinsic::Ref{"Bucket"});
  EXPECT_EQ(b.text(b.call(Intrinsic::Join{b.str(""), b.arr({bucket})})), R"(Ref("Bucket"))");
  EXPECT_EQ(b.text(b.call(Intrinsic::Join{b.str(" "), b.arr({bucket})})),
            R"(Fn::Join(str:" ",[Ref("Bucket")]))");
  EXPECT_EQ(b.text(b.call(Intrinsic::Join{b.str(""), b.arr({bucket, b.str("x")})})),
            R"(Fn::Join(str:"",[Ref("Bucket"),str:"x"]))");
}

TEST(ValueFingerprint, SubNormalisation) {
  Builder b;
  struct Case {
    NodeRef node;
    const char* expected;
  } cases[] = {
      {b.sub("${MyParam}"), R"(Ref("MyParam"))"},
      {b.sub("${Bucket.Arn}"), R"(Fn::GetAtt("Bucket","Arn"))"},
      {b.sub("${A.B.C}"), R"(Fn::GetAtt("A","B.C"))"},
      {b.sub("${!Literal}"), R"(Fn::Sub("${!Literal}"))"},
      {b.sub("${}"), R"(Fn::Sub("${}"))"},
      {b.sub("a${B}"), R"(Fn::Sub("a${B}"))"},
      {b.sub("${A}${B}"), R"(Fn::Sub("${A}${B}"))"},
      {b.sub("${X}", IrMembers{{"X", b.str("abc")}}), R"(str:"abc")"},
      {b.sub("${X}", IrMembers{{"Z", b.num(1)}, {"Y", b.str("v")}}), R"(Fn::Sub("${X}","Y"=str:"v","Z"=int:1))"},
      {b.sub("${X}", IrMembers{}), R"(Fn::Sub("${X}",))"},
      {b.call(Intrinsic::GetAtt{"Bucket", "Arn"}), R"(Fn::GetAtt("Bucket","Arn"))"},
      {b.call(Intrinsic::Ref{"Condition:IsProd"}), R"(Condition("Condition:IsProd"))"},
      {b.call(Intrinsic::Ref{"Condition"}), R"(Ref("Condition"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(b.text(c.node), c.expected);
}

TEST(ValueFingerprint, GeneralForms) {
  Builder b;
  NodeRef m = b.str("M"), k1 = b.str("K1"), k2 = b.str("K2"), d = b.str("D");
  NodeRef role1 = b.str("arn:1"), role2 = b.str("arn:2"), stack = b.str("S");
  struct Case {
    NodeRef node;
    const char* expected;
  } cases[] = {
      {b.call(Intrinsic::FindInMap{m, k1, k2, std::nullopt}), R"(Fn::FindInMap(str:"M",str:"K1",str:"K2"))"},
      {b.call(Intrinsic::FindInMap{m, k1, k2, d}), R"(Fn::FindInMap(str:"M",str:"K1",str:"K2",str:"D"))"},
      {b.call(Intrinsic::GetStackOutput{{{"StackName", stack}, {"RoleArn", role1}}}),
       R"(Fn::GetStackOutput("StackName"=str:"S"))"},
      {b.call(Intrinsic::GetStackOutput{{{"RoleArn", role2}, {"StackName", stack}}}),
       R"(Fn::GetStackOutput("StackName"=str:"S"))"},
      {b.call(Intrinsic::If{"C", k1, k2}), R"(Fn::If("C",str:"K1",str:"K2"))"},
      {b.call(Intrinsic::IfExpr{b.call(Intrinsic::Ref{"Condition:C"}), k1, k2}),
       R"(Fn::If(Condition("Condition:C"),str:"K1",str:"K2"))"},
      {b.call(Intrinsic::And{{}}), "Fn::And()"},
      {b.call(Intrinsic::Or{{k1, k2}}), R"(Fn::Or(str:"K1",str:"K2"))"},
      {b.call(Intrinsic::Transform{"Include", {{"Location", k1}}}), R"(Fn::Transform("Include","Location"=str:"K1"))"},
      {b.call(Intrinsic::ForEach{"Loop", "X", b.arr({k1}), b.obj({})}), R"(Fn::ForEach("Loop","X",[str:"K1"],{}))"},
      {b.call(Intrinsic::RefAll{"AWS::EC2::VPC::Id"}), R"(Fn::RefAll("AWS::EC2::VPC::Id"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(b.text(c.node), c.expected);

  // A missing argument makes the fingerprint incomplete without the flag.
  auto missing = b.fp(b.call(Intrinsic::Select{b.num(0), NULL_REF}));
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(missing.exceeded);
  EXPECT_EQ(missing.text, "Fn::Select(int:0,)");
}

TEST(ValueFingerprint, DeepJsonDoesNotRecurse) {
  JsonData v("x");
  for (int i = 0; i < 100000; ++i) {
    JsonArray wrapper;
    wrapper.push_back(std::move(v));
    v = JsonData(std::move(wrapper));
  }
  std::string out;
  json_value::write_fingerprint(v, out);
  EXPECT_EQ(out.size(), 200000u + 7u);
  // Release without deep recursion.
  std::vector<JsonData> pending;
  pending.push_back(std::move(v));
  while (!pending.empty()) {
    JsonData cur = std::move(pending.back());
    pending.pop_back();
    if (cur.is_array())
      for (auto& x : cur.as_array()) pending.push_back(std::move(x));
  }
}

}  // namespace
}  // namespace stackvet::template_model::ir
