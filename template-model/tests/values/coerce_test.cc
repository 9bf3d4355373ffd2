/*
 * Checks the conversions between text, numbers and booleans held in JSON values, mostly as tables
 * of an input and the result it must give. An empty optional means that no conversion exists,
 * which is kept apart from results such as infinity or a saturated integer. The tests go from
 * trimming and the two text parsers to the conversions of whole values, then to the type checks
 * and the loose comparison. The last test pins the list of known regions, and no test shares state
 * with another.
 */
#include "template-model/src/values/coerce.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "template-model/src/values/aws.h"

namespace stackvet::template_model::coerce {
namespace {

// The ends of the signed 64-bit range, where a conversion has to choose between saturating and
// giving no result.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(Trim, UnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\n\v\f\r x y \r\n"), "x y");
  // The literals are split because a hex escape takes every hex digit that follows: joined, \xA0
  // and 42 would be read as one escape.
  EXPECT_EQ(trim("\xC2\xA0" "42" "\xE3\x80\x80"), "42");          // U+00A0, U+3000
  EXPECT_EQ(trim("\xC2\x85" "a" "\xE2\x80\x8A"), "a");            // U+0085, U+200A
  EXPECT_EQ(trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");        // U+200B is not white space
  EXPECT_EQ(trim("\xEF\xBB\xBF" "a"), "\xEF\xBB\xBF" "a");        // nor is U+FEFF
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\xC2"), "\xC2");                                // broken sequence kept
  // A continuation byte without a lead byte also stays. Scanning back from the end must not take
  // it for the tail of a white space character.
  EXPECT_EQ(trim("a\x80"), "a\x80");
}

TEST(ParseFloat, Grammar) {
  struct Case {
    std::string_view text;
    // Overflow and underflow are results, not failures: 1e400 gives infinity and 1e-400 gives
    // zero. Only text that breaks the grammar gives nullopt, and that includes a trailing space,
    // since the parser does not trim.
    std::optional<double> expected;
  } cases[] = {
      {"5.", 5.0},       {".5", 0.5},       {"+1.5e3", 1500.0}, {"-2E-2", -0.02},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},   {"0.000e999999999999999999", 0.0},
      {"Infinity", std::numeric_limits<double>::infinity()},
      {"-INF", -std::numeric_limits<double>::infinity()},
      {".", std::nullopt}, {"", std::nullopt},  {"1e", std::nullopt}, {"e5", std::nullopt},
      {"1 ", std::nullopt}, {"0x10", std::nullopt}, {"1.2.3", std::nullopt},
      {"+-1", std::nullopt}, {"infinit", std::nullopt}, {"1e+", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_float(c.text), c.expected) << c.text;
  // NaN is unequal to itself, so it can't stand in the table above, which compares with EXPECT_EQ.
  // It is tested apart, in mixed case as well.
  ASSERT_TRUE(parse_float("NaN").has_value());
  EXPECT_TRUE(std::isnan(*parse_float("nAn")));
}

TEST(ParseInteger, Grammar) {
  EXPECT_EQ(parse_integer("+7"), 7);
  // The magnitude 2^63 has no positive counterpart in 64 signed bits, so reading the digits as a
  // positive number and negating afterwards would refuse this valid input.
  EXPECT_EQ(parse_integer("-9223372036854775808"), kMin);
  EXPECT_EQ(parse_integer("9223372036854775807"), kMax);
  // One past the maximum is refused here, while to_integer turns the same text into kMax.
  EXPECT_EQ(parse_integer("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_integer("-"), std::nullopt);
  EXPECT_EQ(parse_integer("1.0"), std::nullopt);
  EXPECT_EQ(parse_integer(" 1"), std::nullopt);
}

TEST(ToBool, WordList) {
  // Words match in lower case, capitalized or in full upper case, so yES fails. Text is not
  // trimmed, and the number 1 is no boolean although the text "1" is.
  struct Case {
    JsonData value;
    std::optional<bool> expected;
  } cases[] = {
      {"Yes", true},  {"yes", true},  {"ON", true},   {"y", true},     {"1", true},
      {"TRUE", true}, {"0", false},   {"n", false},   {"Off", false},  {"FALSE", false},
      {"yES", std::nullopt}, {" yes", std::nullopt}, {"tRUE", std::nullopt},
      {"", std::nullopt},    {JsonData(0), std::nullopt}, {JsonData(1), std::nullopt},
      {true, true},   {false, false}, {nullptr, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(to_bool(c.value), c.expected) << ::testing::PrintToString(c.value.is_string() ? c.value.as_string() : std::string("<non-string>"));
}

TEST(ToInteger, Cases) {
  // Text is trimmed and may be written as a float, as long as the value is whole: 1e3 gives 1000,
  // 12.5 gives nothing. The double nearest to kMax is 2^63, so that value still counts as in range
  // and saturates to kMax, whereas 1e19 and the largest unsigned value, which rounds to 2^64, give
  // nothing.
  struct Case {
    const char* name;
    JsonData value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"padded text", " 42 ", 42},
      {"plus text", "+7", 7},
      {"exponent text", "1e3", 1000},
      {"integral float text", "12.0", 12},
      {"fractional text", "12.5", std::nullopt},
      {"text above range saturates", "9223372036854775808", kMax},
      {"text far above range", "1e19", std::nullopt},
      {"negative text at limit", "-9223372036854775808", kMin},
      {"float", 2.5, std::nullopt},
      {"integral float", 3.0, 3},
      {"float 2^63 saturates", 9223372036854775808.0, kMax},
      {"float -2^63", -9223372036854775808.0, kMin},
      {"uint at signed max", JsonData(9223372036854775807ull), kMax},
      {"uint 2^63 via float", JsonData(9223372036854775808ull), kMax},
      {"uint max", JsonData(18446744073709551615ull), std::nullopt},
      {"negative", JsonData(-5), -5},
      {"nan text", "nan", std::nullopt},
      {"inf text", "inf", std::nullopt},
      {"bool", true, std::nullopt},
      {"null", nullptr, std::nullopt},
      {"array", JsonArray{1}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(to_integer(c.value), c.expected) << c.name;
}

TEST(ToNumber, Cases) {
  EXPECT_EQ(to_number(" 3.5 "), 3.5);
  EXPECT_EQ(to_number("abc"), std::nullopt);
  EXPECT_TRUE(std::isnan(*to_number("nan")));
  // Infinity is a valid number here, though to_integer has no result for it.
  EXPECT_EQ(to_number("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(to_number(false), std::nullopt);
  // 2^64 - 1 needs 64 significant bits and a double has 53, so the result is rounded up to 2^64.
  EXPECT_EQ(to_number(JsonData(18446744073709551615ull)), 18446744073709551616.0);
  EXPECT_EQ(to_number(JsonData(-2)), -2.0);
}

TEST(ToString, Cases) {
  EXPECT_EQ(to_string(1.5), "1.5");
  // The ".0" keeps a float apart from an integer of the same value, which prints without it.
  EXPECT_EQ(to_string(2.0), "2.0");
  EXPECT_EQ(to_string(1e16), "1e+16");
  EXPECT_EQ(to_string(JsonData(-3)), "-3");
  EXPECT_EQ(to_string(true), "true");
  // Text passes through untrimmed, unlike in the numeric conversions. Null, arrays and objects
  // have no text form, not even when empty.
  EXPECT_EQ(to_string(" x "), " x ");
  EXPECT_EQ(to_string(nullptr), std::nullopt);
  EXPECT_EQ(to_string(JsonArray{}), std::nullopt);
  EXPECT_EQ(to_string(JsonObject{}), std::nullopt);
}

TEST(PortToString, Cases) {
  EXPECT_EQ(port_to_string(JsonData(443)), "443");
  EXPECT_EQ(port_to_string(JsonData(-1)), "-1");
  // A float is refused even when it is whole, where to_string would return "443.0". The range is
  // not checked, as -1 above shows.
  EXPECT_EQ(port_to_string(443.0), std::nullopt);
  EXPECT_EQ(port_to_string("443"), "443");
  EXPECT_EQ(port_to_string(true), std::nullopt);
}

TEST(CfnTypeCompatible, Cases) {
  // Text fits a type when it can be converted to it, but a number does not fit "string". Type
  // names are matched exactly, so "Number" is unknown, and so are "float" and "double", which
  // check_schema_type does accept.
  struct Case {
    JsonData value;
    std::string_view type;
    bool expected;
  } cases[] = {
      {"NaN", "number", true},       {" 1.5 ", "number", true},   {"x", "number", false},
      {JsonData(1), "string", false}, {"on", "boolean", true},     {"maybe", "boolean", false},
      {"12", "integer", true},        {12.5, "integer", false},    {true, "integer", false},
      {nullptr, "null", true},        {JsonArray{}, "array", true}, {JsonObject{}, "object", true},
      {1.0, "float", false},          {1.0, "double", false},      {"1", "Number", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cfn_type_compatible(c.value, c.type), c.expected) << ::testing::PrintToString(c.type) << " " << c.type;
}

TEST(CheckSchemaType, Cases) {
  // The result has three outcomes: the value fits as it is, it fits after a conversion, or it
  // doesn't fit. A conversion carries its label and the new value, so " 7 " becomes the integer 7.
  // NaN and infinity written as text are no number here, although cfn_type_compatible accepts
  // "NaN".
  struct Case {
    const char* name;
    JsonData value;
    std::string_view type;
    SchemaTypeCheck expected;
  } cases[] = {
      {"text true to boolean", "true", "boolean", Coerced{"string to boolean", true}},
      {"boolean matches", false, "boolean", Matches{}},
      {"number to boolean", JsonData(1), "boolean", Mismatch{}},
      {"number to string", JsonData(5), "string", Coerced{"number to string", "5"}},
      {"float to string", 2.0, "string", Coerced{"number to string", "2.0"}},
      {"boolean to string", true, "string", Coerced{"boolean to string", "true"}},
      {"null to string", nullptr, "string", Mismatch{}},
      {"integral float is integer", 3.0, "integer", Matches{}},
      {"1e19 is integer", 1e19, "integer", Matches{}},
      {"fraction is not integer", 3.5, "integer", Mismatch{}},
      {"text to integer", " 7 ", "integer", Coerced{"string to integer", JsonData(7)}},
      {"negative text to integer", "-7", "integer", Coerced{"string to integer", JsonData(-7)}},
      {"boolean is not integer", true, "integer", Mismatch{}},
      {"text inf is not number", "inf", "number", Mismatch{}},
      {"text nan is not number", "nan", "number", Mismatch{}},
      {"text 42 to number", "42", "number", Coerced{"string to number", 42.0}},
      {"float alias", "1.5", "double", Coerced{"string to number", 1.5}},
      {"integer is number", JsonData(3), "float", Matches{}},
      {"boolean is not number", true, "number", Mismatch{}},
      {"capital type name", JsonData(3), "Integer", Mismatch{}},
      {"unknown type", "x", "text", Mismatch{}},
      {"null matches", nullptr, "null", Matches{}},
      {"array never coerces", "[]", "array", Mismatch{}},
  };
  for (const Case& c : cases) EXPECT_EQ(check_schema_type(c.value, c.type), c.expected) << c.name;
}

TEST(LooseEquals, Cases) {
  // Two texts are compared as texts, so "1" and "1.0" differ, while a number against a text is
  // compared by value. That leniency ends at the top level: 1 equals 1.0, but [1] does not equal
  // [1.0].
  struct Case {
    const char* name;
    JsonData a;
    JsonData b;
    bool expected;
  } cases[] = {
      {"texts compared as texts", "1", "1.0", false},
      {"number and text", JsonData(1), "1.0", true},
      {"number and padded text", JsonData(1), " 1 ", true},
      {"int and float", JsonData(1), 1.0, true},
      {"boolean and text", true, "true", true},
      {"number and text number", JsonData(5), "5", true},
      {"null and text null", nullptr, "null", false},
      {"null and null", nullptr, nullptr, true},
      {"list of int vs float", JsonArray{1}, JsonArray{1.0}, false},
      {"equal lists", JsonArray{1, "a"}, JsonArray{1, "a"}, true},
      {"nan text equals nothing", "nan", 1.0, false},
      {"number and boolean", JsonData(1), true, false},
      {"number and unparsable text", JsonData(1), "one", false},
      {"arrays never text-equal", JsonArray{}, "[]", false},
  };
  // Each pair runs in both orders, because the comparison picks its rule by the types of both
  // sides and must stay symmetric.
  for (const Case& c : cases) {
    EXPECT_EQ(loose_equals(c.a, c.b), c.expected) << c.name;
    EXPECT_EQ(loose_equals(c.b, c.a), c.expected) << c.name << " (swapped)";
  }
  // The same members in another order: objects are equal whatever the order in which keys were
  // appended.
  JsonObject x, y;
  x.append("a", 1);
  x.append("b", 2);
  y.append("b", 2);
  y.append("a", 1);
  EXPECT_TRUE(loose_equals(JsonData(x), JsonData(y)));
}

TEST(IsValidRegion, Cases) {
  EXPECT_TRUE(std::is_sorted(aws::KNOWN_REGIONS.begin(), aws::KNOWN_REGIONS.end()));
  for (std::string_view r : aws::KNOWN_REGIONS) EXPECT_TRUE(aws::is_valid_region(r)) << r;
  // Adding a region means raising this count and keeping the list sorted. The zone table in the
  // evaluator tests is matched to the list by index.
  EXPECT_EQ(aws::KNOWN_REGIONS.size(), 46u);
  EXPECT_TRUE(aws::is_valid_region("eusc-de-east-1"));
  EXPECT_TRUE(aws::is_valid_region("us-isob-west-1"));
  // The match is exact: a zone name, another letter case, a leading space and an empty text all
  // fail.
  EXPECT_FALSE(aws::is_valid_region("us-east-1a"));
  EXPECT_FALSE(aws::is_valid_region("US-EAST-1"));
  EXPECT_FALSE(aws::is_valid_region(" us-east-1"));
  EXPECT_FALSE(aws::is_valid_region(""));
}

}  // namespace
}  // namespace stackvet::template_model::coerce
