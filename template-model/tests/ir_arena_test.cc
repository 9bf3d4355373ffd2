#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "support/src/log.h"
#include "template-model/src/ir.h"
#include "template-model/src/json_value.h"

namespace stackvet::template_model {
namespace {

using ir::Intrinsic;
using ir::IrArena;
using ir::IrValue;
using ir::NULL_REF;

TEST(IrArena, MissedLookupsYieldSentinelAndWarn) {
  IrArena arena;
  arena.push(IrValue::string("x"), "A");
  log::ScopedCapture capture;
  EXPECT_TRUE(arena.value(NULL_REF).is_null());
  EXPECT_TRUE(arena.span(NULL_REF).is_unset());
  EXPECT_FALSE(arena.string_at(NULL_REF).has_value());
  EXPECT_FALSE(arena.string_at(1).has_value());
  EXPECT_EQ(arena.string_at(0), "x");
  auto records = capture.records("template_model::ir");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].message, "NodeRef 4294967295 out of bounds (arena size 1), returning sentinel");
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[3].message, "NodeRef 1 out of bounds (arena size 1), returning sentinel");
}

TEST(IrArena, PushKeepsPathAndUnsetSpan) {
  IrArena arena;
  auto a = arena.push(IrValue::integer(1), "A/0");
  auto b = arena.push_node(ir::IrNode{"A/1", IrValue::integer(2), SourceSpan{1, 2, 3, 4}});
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(arena.node(a).path, "A/0");
  EXPECT_TRUE(arena.span(a).is_unset());
  EXPECT_EQ(arena.span(b), (SourceSpan{1, 2, 3, 4}));
}

// Paths and index keys are owned text: they outlive the arena or index they
// were copied or moved from, long texts included.
TEST(IrArena, CopiesAndMovesKeepPathsAndKeys) {
  const std::string long_path(40000, 'p');
  std::optional<IrArena> original(std::in_place);
  std::optional<ir::SpanIndex> spans(std::in_place);
  {
    std::string a = "Resources/A", b = long_path;
    original->push(IrValue::integer(1), a);
    original->push(IrValue::integer(2), b);
    (*spans)[a] = SourceSpan{1, 2, 3, 4};
    spans->try_emplace(b, SourceSpan{5, 6, 7, 8});
  }
  IrArena copy = *original;
  ir::SpanIndex spans_copy = *spans;
  IrArena moved = std::move(*original);
  ir::SpanIndex spans_moved = std::move(*spans);
  original.reset();
  spans.reset();
  for (const IrArena* arena : {&copy, &moved}) {
    EXPECT_EQ(arena->node(0).path, "Resources/A");
    EXPECT_EQ(arena->node(1).path, long_path);
  }
  for (const ir::SpanIndex* index : {&spans_copy, &spans_moved}) {
    EXPECT_EQ(index->at("Resources/A"), (SourceSpan{1, 2, 3, 4}));
    EXPECT_EQ(index->at(long_path), (SourceSpan{5, 6, 7, 8}));
    EXPECT_EQ(index->size(), 2u);
  }
}

TEST(Intrinsic, NameOfEveryKindAndConditionReferences) {
  struct Case {
    Intrinsic call;
    std::string_view name;
  };
  const Case cases[] = {
      {Intrinsic::Ref{"Bucket"}, "Ref"},
      {Intrinsic::Ref{"Condition:IsProd"}, "Condition"},
      {Intrinsic::Ref{"Condition:"}, "Condition"},
      {Intrinsic::Ref{"Condition"}, "Ref"},
      {Intrinsic::If{"C", 0, 1}, "Fn::If"},
      {Intrinsic::IfExpr{0, 1, 2}, "Fn::If"},
      {Intrinsic::make_join(0, 1), "Fn::Join"},
      {Intrinsic::make_each_member_in(0, 1), "Fn::EachMemberIn"},
      {Intrinsic::make_value_of_all("a", "b"), "Fn::ValueOfAll"},
      {Intrinsic::ForEach{"L", "X", 0, 1}, "Fn::ForEach"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call.name(), c.name);
  EXPECT_EQ(Intrinsic(Intrinsic::EachMemberIn{0, 1}).kind(), Intrinsic::Kind::EachMemberIn);
  EXPECT_EQ(static_cast<int>(Intrinsic::Kind::EachMemberIn), 27);
}

TEST(IrValue, KindDescriptions) {
  EXPECT_EQ(IrValue().kind_description(), "null");
  EXPECT_EQ(IrValue::number(1.5).kind_description(), "a number");
  EXPECT_EQ(IrValue::integer(1).kind_description(), "a number");
  EXPECT_EQ(IrValue::array({}).kind_description(), "a list");
  EXPECT_EQ(IrValue::intrinsic(Intrinsic::Ref{"A"}).kind_description(), "an intrinsic function");
}

TEST(Ir, CustomResourceType) {
  struct Case {
    std::string_view type;
    bool custom;
  };
  const Case cases[] = {
      {"Custom::", true},
      {"Custom::Thing", true},
      {"custom::Thing", false},
      {"Custom:", false},
      {"AWS::CloudFormation::CustomResource", true},
      {"AWS::CloudFormation::CustomResourceX", false},
      {"AWS::S3::Bucket", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ir::is_custom_resource_type(c.type), c.custom) << c.type;
}

TEST(JsonValue, FromAuthored) {
  using json_value::JsonValue;
  using E = json_value::JsonValueEnum;
  EXPECT_EQ(JsonValue::from_authored(JsonData(std::numeric_limits<std::uint64_t>::max())).value.v,
            E::Storage(E::Float{18446744073709551616.0}));
  EXPECT_EQ(JsonValue::from_authored(JsonData(9223372036854775807ull)).value.v,
            E::Storage(E::Int{9223372036854775807ll}));
  EXPECT_EQ(JsonValue::from_authored(JsonData(-1)).value.v, E::Storage(E::Int{-1}));

  JsonObject o;
  o.append("a", JsonData(JsonArray{JsonData(1), JsonData("x")}));
  o.append("b", JsonData(nullptr));
  o.append("a", JsonData(true));  // a repeated key replaces the earlier value
  E converted = JsonValue::from_authored(JsonData(std::move(o))).value;
  const auto& obj = std::get<E::Object>(converted.v);
  ASSERT_EQ(obj.size(), 2u);
  EXPECT_EQ(obj.keys[0], "a");
  EXPECT_EQ(obj.values[0].v, E::Storage(E::Bool{true}));
  EXPECT_EQ(obj.find("b")->v, E::Storage(E::Null{}));
}

TEST(JsonValue, DeepNestingConvertsWithoutRecursion) {
  JsonData v = JsonData(1);
  for (int i = 0; i < 5000; ++i) {
    JsonArray wrap;
    wrap.push_back(std::move(v));
    v = JsonData(std::move(wrap));
  }
  auto converted = json_value::JsonValue::from_authored(v);
  const auto* level = &converted.value;
  int depth = 0;
  while (const auto* a = std::get_if<json_value::JsonValueEnum::Array>(&level->v)) {
    level = &a->items.at(0);
    ++depth;
  }
  EXPECT_EQ(depth, 5000);
}

}  // namespace
}  // namespace stackvet::template_model
