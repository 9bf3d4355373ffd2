#include "template-model/src/values/format.h"

#include <limits>

#include <gtest/gtest.h>

namespace stackvet::template_model::format {
namespace {

JsonData obj(std::initializer_list<std::pair<const char*, JsonData>> members) {
  JsonObject o;
  for (const auto& [k, v] : members) o.append(k, v);
  return o;
}

TEST(RenderValue, Cases) {
  struct Case {
    const char* name;
    JsonData value;
    std::string_view expected;
  } cases[] = {
      {"null", nullptr, "null"},
      {"true", true, "true"},
      {"string unescaped", "it's", "'it's'"},
      {"empty string", "", "''"},
      {"uint max", JsonData(18446744073709551615ull), "18446744073709551615"},
      {"negative int", JsonData(-3), "-3"},
      {"float whole", 1.0, "1.0"},
      {"float hundred", 100.0, "100.0"},
      {"float 1e15", 1e15, "1000000000000000.0"},
      {"float 1e16", 1e16, "1e+16"},
      {"float 1.5e16", 1.5e16, "1.5e+16"},
      {"float 0.05", 0.05, "0.05"},
      {"float 1e-5", 0.00001, "0.00001"},
      {"float 1e-6", 0.000001, "1e-6"},
      {"float 1.25e-7", 0.000000125, "1.25e-7"},
      {"float 1234.5", 1234.5, "1234.5"},
      {"zero", 0.0, "0.0"},
      {"negative zero", -0.0, "-0.0"},
      {"smallest subnormal", std::numeric_limits<double>::denorm_min(), "5e-324"},
      {"empty array", JsonArray{}, "[]"},
      {"empty object", JsonObject{}, "{}"},
      {"object with null", obj({{"k", nullptr}}), "{'k': null}"},
      {"nested list", JsonArray{JsonArray{1, "a"}}, "[[1, 'a']]"},
      {"object in order", obj({{"a", 1}, {"b", JsonArray{"x", true}}}), "{'a': 1, 'b': ['x', true]}"},
      {"insertion order kept", obj({{"z", 1}, {"a", 2}}), "{'z': 1, 'a': 2}"},
      {"objects in list", JsonArray{obj({}), obj({{"a", JsonArray{}}}), 2.5},
       "[{}, {'a': []}, 2.5]"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_value(c.value), c.expected) << c.name;
}

TEST(RenderValue, DeepNestingUsesNoCallStack) {
  JsonData v = 1;
  for (int i = 0; i < 100000; ++i) {
    JsonArray wrap;
    wrap.push_back(std::move(v));
    v = JsonData(std::move(wrap));
  }
  std::string text = render_value(v);
  EXPECT_EQ(text.size(), 200001u);
  EXPECT_EQ(text.substr(99998, 5), "[[1]]");
  // Dismantle iteratively so the test itself does not recurse in destructors.
  while (v.is_array() && !v.as_array().empty()) {
    JsonData inner = std::move(v.as_array()[0]);
    v = std::move(inner);
  }
}

TEST(RenderList, QuotesOnlyStrings) {
  EXPECT_EQ(render_list({"a", 1, nullptr, false}), "['a', 1, null, false]");
  EXPECT_EQ(render_list({}), "[]");
}

TEST(QuotedList, Cases) {
  EXPECT_EQ(quoted_list(std::vector<std::string>{"a", "b"}), "['a', 'b']");
  EXPECT_EQ(quoted_list(std::vector<std::string>{""}), "['']");
  EXPECT_EQ(quoted_list(std::vector<std::string>{}), "[]");
  EXPECT_EQ(quoted_list(std::vector<std::string_view>{"it's"}), "['it's']");
}

}  // namespace
}  // namespace stackvet::template_model::format
