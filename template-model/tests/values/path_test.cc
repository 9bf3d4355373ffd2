#include <gtest/gtest.h>

#include "template-model/src/values/path.h"
#include "template-model/tests/values/test_support.h"

namespace stackvet::template_model::resolved_value {
namespace {

using namespace value_test;

const char* const kDoc = R"({"a": [{"b": 1}, {"b": 2}]})";

TEST(ValuePath, NavigateConcrete) {
  ResolvedValue v = C(kDoc);
  struct Case {
    const char* path;
    std::optional<ResolvedValue> expected;
  } cases[] = {
      {"a.1.b", C("2")},
      {"a.+1.b", C("2")},
      {"a.01.b", C("2")},
      {"a.0", C(R"({"b": 1})")},
      {"a.2.b", std::nullopt},
      {"a.-1.b", std::nullopt},
      {"a.x.b", std::nullopt},
      {"a..b", std::nullopt},
      {"a.18446744073709551616", std::nullopt},
      {"a.{}.b", E({C("1"), C("2")})},
      {"a.{}", E({C(R"({"b": 1})"), C(R"({"b": 2})")})},
      {"a.{}.c", std::nullopt},
      {"a.0.", std::nullopt},  // asks the object for the empty key
      {"z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(navigate(v, c.path), c.expected) << c.path;

  // A key that merely contains "{}" takes the selection route.
  EXPECT_EQ(navigate(C(R"({"x{}y": 5})"), "x{}y"), E({C("5")}));
  EXPECT_EQ(navigate(C(R"({"": 5})"), ""), C("5"));
}

TEST(ValuePath, NavigateResolved) {
  ResolvedValue list = L({S("first"), Ref("B")});
  struct Case {
    ResolvedValue value;
    const char* path;
    std::optional<ResolvedValue> expected;
  } cases[] = {
      {list, "0.", S("first")},  // trailing "." ignored on a List
      {list, "0", S("first")},
      {list, "1", Ref("B")},
      {list, "1.x", std::nullopt},
      {list, "2", std::nullopt},
      {list, "", std::nullopt},
      {list, "{}", E({S("first"), Ref("B")})},
      {L({}), "{}", std::nullopt},
      {L({C(R"({"k": 1})"), C(R"({"j": 2})")}), "{}.k", E({C("1")})},
      {M({{"Port", C("80")}, {"Port", C("81")}}), "Port", C("80")},
      {M({{"Tags", L({C(R"({"Key": "a"})")})}}), "Tags.0.Key", S("a")},
      {If("C", M({{"Port", C("80")}}), S("x")), "Port",
       If("C", C("80"), Dyn("path not found in false branch"))},
      {If("C", S("x"), M({{"Port", C("80")}})), "Port",
       If("C", Dyn("path not found in true branch"), C("80"))},
      {If("C", S("x"), S("y")), "Port", std::nullopt},
      {E({M({{"a", S("1")}}), M({{"k", S("v")}})}), "k", E({S("v")})},
      {E({S("x")}), "k", std::nullopt},
      {Ref("B"), "x", std::nullopt},
      {Dyn("d"), "x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(navigate(c.value, c.path), c.expected) << c.path;

  std::vector<ResolvedValue> many(30, S("x"));
  EXPECT_EQ(navigate(L(many), "18446744073709551616"), std::nullopt);
}

TEST(ValuePath, SelectPath) {
  JsonData v = json(kDoc);
  struct Case {
    const char* path;
    std::vector<JsonData> expected;
  } cases[] = {
      {"a.{}.b", {JsonData(1), JsonData(2)}},
      {"a.{}.c", {}},
      {"a.5", {}},
      {"a.", {json(R"([{"b": 1}, {"b": 2}])")}},
      {"a.+", {}},
      {"a.-", {}},
      {"a..b", {}},
      {"a.1.b", {JsonData(2)}},
      {"x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(json_value::select_path(v, c.path), c.expected) << c.path;
  EXPECT_EQ(json_value::select_path(json(R"({"{}": 1})"), "{}"), std::vector<JsonData>{JsonData(1)});
  EXPECT_TRUE(json_value::select_path(JsonData(5), "a").empty());
}

TEST(ValuePath, SourcePath) {
  ResolvedValue props = M({{"Tags", If("IsProd", C(R"([{"Key": "a"}])"), C(R"([{"Key": "b"}, {"Key": "c"}])"))},
                           {"Name", Dyn("d")},
                           {"List", L({S("x"), Ref("B")})},
                           {"Inner", M({{"k", Ref("B")}})},
                           {"Choice", E({M({{"a", S("1")}}), M({{"k", S("v")}})})}});
  ConditionAssignment prod{{"IsProd", true}};
  ConditionAssignment dev{{"IsProd", false}};
  struct Case {
    const char* path;
    const ConditionAssignment& assignment;
    std::optional<std::string> expected;
  } cases[] = {
      {"Tags.0.Key", prod, "Properties.Tags.Fn::If.1.0.Key"},
      {"Tags.1.Key", dev, "Properties.Tags.Fn::If.2.1.Key"},
      {"Tags.1.Key", prod, std::nullopt},
      {"Tags.0.Key", {}, std::nullopt},
      {"Tags", prod, "Properties.Tags.Fn::If.1"},
      {"Tags..+0", prod, "Properties.Tags.Fn::If.1.+0"},
      {"Name", {}, "Properties.Name"},
      {"Name.x", {}, std::nullopt},
      {"List", {}, std::nullopt},
      {"List.1", {}, "Properties.List.1"},
      {"Inner", {}, std::nullopt},
      {"Choice.k", {}, "Properties.Choice.k"},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(source_path(props, c.path, c.assignment, "Properties"), c.expected) << c.path;
  EXPECT_EQ(source_path(C(R"({"a": [1]})"), "a", {}, ""), "a");
  EXPECT_EQ(source_path(C(R"({"a": [1]})"), "", {}, ""), "");
}

TEST(ValuePath, StripIfBranches) {
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  } cases[] = {
      {"", ""},
      {"Properties.Tags.Fn::If.1.0.Key", "Properties.Tags.0.Key"},
      {"Fn::If.2", ""},
      {"Fn::If.1.Fn::If.2.a", "a"},
      {"Fn::If", std::nullopt},
      {"a.Fn::If.3", std::nullopt},
      {"a.Fn::If", std::nullopt},
      {"a..b", std::nullopt},
      {".a", std::nullopt},
      {"a.", std::nullopt},
      {"a.fn::if.1", "a.fn::if.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(path::strip_if_branches(c.path), c.expected) << c.path;
  EXPECT_EQ(path::join_segment("", "a"), "a");
  EXPECT_EQ(path::join_segment("p", "a"), "p.a");
}

}  // namespace
}  // namespace stackvet::template_model::resolved_value
