/*
 * Checks the byte limits put on finding texts and context values. One test drives cut_text on
 * plain strings with exact expected results; the other passes whole ViolationContext records
 * through bound_violation_context. Both run the cut a second time, because a text that already
 * carries the truncation marker must come out unchanged.
 */
#include "diagnostics/src/bounds.h"

#include <gtest/gtest.h>

#include <string>

namespace stackvet::diagnostics::diagnostic {
namespace {

using template_model::JsonArray;
using template_model::JsonData;

TEST(Bounds, CutTextKeepsWholeCharactersAndCutsOnce) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"short", 40, "short"},
      {std::string(100, 'a'), 40, std::string(11, 'a') + "...[truncated from 100 bytes]"},
      // "é" is two bytes; the cut does not split it.
      {"a\xC3\xA9" + std::string(100, 'b'), 32, "a\xC3\xA9...[truncated from 103 bytes]"},
      {"a\xC3\xA9" + std::string(100, 'b'), 31, "a...[truncated from 103 bytes]"},
  };
  for (Case& c : cases) {
    std::string text = c.text;
    cut_text(text, c.max);
    EXPECT_EQ(text, c.expected) << c.text.size();
    EXPECT_LE(text.size(), c.max);
    std::string again = text;
    cut_text(again, c.max);
    EXPECT_EQ(again, text);
  }
}

// A long template text (a whole Fn::Sub string as the value's origin), a
// long string value and a large list: each is cut to its bound, once.
TEST(Bounds, ViolationContextHoldsBoundedTextsAndValues) {
  const std::string long_text = "dynamic (Sub:" + std::string(80000, 'x') + ")";
  JsonArray big;
  for (int i = 0; i < 10000; ++i) big.emplace_back(static_cast<std::int64_t>(i));
  ViolationContext c;
  c.resolution_source = long_text;
  c.actual_value = JsonData(big);
  c.extra = std::map<std::string, JsonData>{{"long", JsonData(std::string(5000, 'y'))}, {"small", JsonData(3)}};
  c.lifecycle = "deprecated";
  const std::size_t bytes = bound_violation_context(c);

  ASSERT_TRUE(c.resolution_source);
  EXPECT_EQ(c.resolution_source->size(), kMaxContextTextBytes);
  // The 13-byte prefix, 80000 letters and the closing bracket make 80014 bytes.
  EXPECT_TRUE(c.resolution_source->ends_with("...[truncated from 80014 bytes]"));
  // A list over the limit changes type: it becomes a string holding the start of its JSON text,
  // and the marker gives a lower bound instead of the full length.
  ASSERT_TRUE(c.actual_value && c.actual_value->is_string());
  EXPECT_TRUE(c.actual_value->as_string().starts_with("[0,1,2,3,"));
  EXPECT_TRUE(c.actual_value->as_string().ends_with("...[truncated from more than 16384 bytes]"));
  EXPECT_LE(c.actual_value->as_string().size(), kMaxContextTextBytes);
  EXPECT_EQ(c.extra->at("long").as_string().size(), kMaxContextTextBytes);
  EXPECT_EQ(c.extra->at("small"), JsonData(3));
  EXPECT_EQ(c.lifecycle, "deprecated");
  // Three members are cut to at most the limit each, so the returned size has room for the small
  // ones below four limits.
  EXPECT_LT(bytes, 4 * kMaxContextTextBytes);

  ViolationContext again = c;
  bound_violation_context(again);
  EXPECT_EQ(again, c);

  // Values within the bounds are left as they are.
  ViolationContext small;
  small.actual_value = JsonData(JsonArray{JsonData(1), JsonData("two")});
  small.expected_constraint = "string";
  const ViolationContext before = small;
  bound_violation_context(small);
  EXPECT_EQ(small, before);
}

}  // namespace
}  // namespace stackvet::diagnostics::diagnostic
