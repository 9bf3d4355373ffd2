// Rule gating, region input, coercions, renderings and regex.match, called
// from Rego.
#include <string>

#include "rego-engine/tests/builtins_fixture.h"

namespace stackvet::rego_engine::testing {
namespace {

struct Case {
  std::string expression;
  std::string expected;  // JSON text; empty for undefined
};

void run_cases(BuiltinsFixture& f, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Value got = f.eval(c.expression);
    if (c.expected.empty()) {
      EXPECT_TRUE(got.is_undefined()) << c.expression << " gave " << ::testing::PrintToString(got);
    } else {
      EXPECT_EQ(got, json(c.expected)) << c.expression;
    }
  }
}

TEST(RuleGating, SkippedRulesAreInactiveAndEverythingElseIsActive) {
  BuiltinsFixture f;
  f.set_skipped(std::make_shared<const eval_context::SkippedRules>(eval_context::SkippedRules{"E3012"}));
  EXPECT_EQ(f.eval(R"(cfn_rule_active("E3012"))"), json("false"));
  EXPECT_EQ(f.eval(R"(cfn_rule_active("E3013"))"), json("true"));
  EXPECT_EQ(f.eval(R"(cfn_rule_active("my.custom-rule"))"), json("true"));
  EXPECT_EQ(f.eval(R"(cfn_rule_active(12))"), json("true"));
  EXPECT_EQ(f.eval_outside(R"(cfn_rule_active("E3012"))"), json("true"));
}

TEST(InputRegion, RegionOfTheRunOrNull) {
  BuiltinsFixture f;
  EXPECT_EQ(f.eval("input_region()"), json("null"));
  EXPECT_EQ(f.eval_outside("input_region()"), json("null"));
  f.set_region("eu-west-1");
  EXPECT_EQ(f.eval("input_region()"), json(R"("eu-west-1")"));
}

TEST(Coercions, AcceptTextsAndTypedValues) {
  BuiltinsFixture f;
  run_cases(f, {
                   {R"(coerce_to_bool("1"))", "true"},
                   {"coerce_to_bool(1)", ""},
                   {R"(coerce_to_bool("Yes"))", "true"},
                   {R"(coerce_to_bool("OFF"))", "false"},
                   {R"(coerce_to_bool("yEs"))", ""},
                   {R"(coerce_to_bool(" yes"))", ""},
                   {"coerce_to_bool(true)", "true"},
                   {"coerce_to_bool(null)", ""},
                   {R"(coerce_to_number("  7 "))", "7"},
                   {R"(coerce_to_number("2.5"))", "2.5"},
                   {R"(coerce_to_number("1e3"))", "1000"},
                   {R"(coerce_to_number("9223372036854775808"))", "9223372036854775807"},
                   {R"(coerce_to_number("-9223372036854775808"))", "-9223372036854775808"},
                   {R"(coerce_to_number("1e300"))", "1e300"},
                   {"coerce_to_number(true)", ""},
                   {R"(coerce_to_number("abc"))", ""},
                   // Not-a-number and infinities are no numbers a template means.
                   {R"(coerce_to_number("nan"))", ""},
                   {R"(coerce_to_number("-Infinity"))", ""},
                   {R"(coerce_to_number("1e400"))", ""},
                   {R"(coerce_to_integer("+42"))", "42"},
                   {R"(coerce_to_integer("42.0"))", "42"},
                   {"coerce_to_integer(42.0)", "42"},
                   {R"(coerce_to_integer("42.5"))", ""},
                   {R"(coerce_to_integer("0x10"))", ""},
                   {"coerce_to_integer(false)", ""},
                   {"coerce_to_string(null)", ""},
                   {"coerce_to_string([1])", ""},
                   {"coerce_to_string(false)", R"("false")"},
                   {"coerce_to_string(2.5)", R"("2.5")"},
                   {"coerce_to_string(12)", R"("12")"},
                   {R"(coerce_to_string("x"))", R"("x")"},
                   {"coerce_port_to_string(443)", R"("443")"},
                   {R"(coerce_port_to_string("443"))", R"("443")"},
                   {"coerce_port_to_string(443.5)", ""},
                   {"coerce_port_to_string(true)", ""},
               });
}

TEST(Renderings, QuoteTextsAndBracketCollections) {
  BuiltinsFixture f;
  run_cases(f, {
                   {R"(render_value({"a": [1, "x"]}))", R"("{'a': [1, 'x']}")"},
                   {R"(render_value("it's"))", R"("'it's'")"},
                   {"render_value(null)", R"("null")"},
                   {"render_value(2.5)", R"("2.5")"},
                   {"render_value({2, 1})", R"("[1, 2]")"},
                   {"render_list([])", R"("[]")"},
                   {R"(render_list("a"))", R"("['a']")"},
                   {R"(render_list([true, "b"]))", R"("[true, 'b']")"},
                   {"render_list({})", R"("[{}]")"},
               });
  // Outside an evaluation the renderings answer all the same.
  EXPECT_EQ(f.eval_outside(R"(render_list(["a"]))"), json(R"("['a']")"));
}

TEST(RegexMatch, LinearTimePatternsAndUndefinedForTheRest) {
  BuiltinsFixture f;
  run_cases(f, {
                   {R"x(regex.match("^ami-[0-9a-f]{8}$", "ami-0123abcd"))x", "true"},
                   {R"x(regex.match("^ami-[0-9a-f]{8}$", "ami-0123abcde"))x", "false"},
                   {R"x(regex.match("b+", "abbbc"))x", "true"},
                   {R"x(regex.match("\\d", "x"))x", "false"},
                   {R"x(regex.match("a(?=b)", "ab"))x", ""},
                   {R"x(regex.match("(a)\\1", "aa"))x", ""},
                   {R"x(regex.match(1, "1"))x", ""},
                   {R"x(regex.match("1", 1))x", ""},
               });
  // A pattern that does not compile stays marked and keeps giving undefined.
  EXPECT_TRUE(builtins::detail::regex_cache_holds("a(?=b)"));
  EXPECT_TRUE(f.eval(R"x(regex.match("a(?=b)", "ab"))x").is_undefined());
}

TEST(RegexMatch, CacheEvictsTheFirstInsertedPatternPastItsBound) {
  BuiltinsFixture f;
  std::string first = "^first-of-many$";
  EXPECT_EQ(f.eval("regex.match(\"" + first + "\", \"x\")"), json("false"));
  for (int i = 0; i < 256; ++i) f.eval("regex.match(\"p" + std::to_string(i) + "\", \"x\")");
  EXPECT_EQ(builtins::detail::regex_cache_size(), 256u);
  EXPECT_FALSE(builtins::detail::regex_cache_holds(first));
  EXPECT_EQ(f.eval("regex.match(\"" + first + "\", \"first-of-many\")"), json("true"));
  EXPECT_TRUE(builtins::detail::regex_cache_holds(first));
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
