#include "aws-cli/src/divergence.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "aws-cli/tests/test_support.h"

namespace stackvet::validation_engine::aws_cli {
namespace {

using namespace testing;
using template_model::JsonData;

constexpr std::string_view kTail = ", a constraint the API does not enforce";

UnrepresentableDomain bounds(std::optional<double> min, std::optional<double> max) {
  UnrepresentableDomain d;
  d.minimum = min;
  d.maximum = max;
  return d;
}

UnrepresentableDomain lengths(std::optional<std::uint64_t> min, std::optional<std::uint64_t> max) {
  UnrepresentableDomain d;
  d.min_length = min;
  d.max_length = max;
  return d;
}

UnrepresentableDomain pattern(std::optional<std::string> api, std::string cloudformation) {
  UnrepresentableDomain d;
  d.pattern = PatternDivergence{std::move(api), std::move(cloudformation)};
  return d;
}

UnrepresentableDomain allowed(std::vector<JsonData> values) {
  UnrepresentableDomain d;
  d.allowed_values = std::move(values);
  return d;
}

std::shared_ptr<const UnrepresentableDomain> boxed(UnrepresentableDomain d) {
  return std::make_shared<const UnrepresentableDomain>(std::move(d));
}

struct Case {
  std::string name;
  UnrepresentableDomain domain;
  AwsCliValue value;
  std::optional<std::string> reason;  // without the fixed tail; none: no divergence
};

TEST(UnrepresentableDomain, Reasons) {
  UnrepresentableDomain rejected;
  rejected.rejected_values = {JsonData("S3"), JsonData("EventBridge")};
  UnrepresentableDomain tags = lengths(std::nullopt, 50);
  tags.tag_key = boxed(lengths(1, 127));
  tags.tag_value = boxed(lengths(std::nullopt, 255));
  UnrepresentableDomain items;
  items.items = boxed(pattern(std::nullopt, "^[a-z]+$"));
  UnrepresentableDomain long_and_patterned = lengths(std::nullopt, 3);
  long_and_patterned.pattern = PatternDivergence{std::nullopt, "^[a-z]+$"};
  AwsCliMap many;
  for (int i = 0; i < 51; ++i) many.emplace("k" + std::to_string(i), text("v"));
  AwsCliMap over_long_value{{"", text("v")}};

  const std::string sixty_four_e_acute = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "\xC3\xA9";
    return s;
  }();

  const Case cases[] = {
      {"maximum equal", bounds(std::nullopt, 1000.0), integer(1000), {}},
      {"maximum above", bounds(std::nullopt, 1000.0), integer(1001),
       "value 1001 is above the CloudFormation maximum 1000"},
      {"minimum below", bounds(0.0, std::nullopt), integer(-1), "value -1 is below the CloudFormation minimum 0"},
      {"fraction below", bounds(0.0, std::nullopt), number(-0.5), "value -0.5 is below the CloudFormation minimum 0"},
      {"unsigned above", bounds(std::nullopt, 10.0), unsigned_integer(std::numeric_limits<std::uint64_t>::max()),
       "value 18446744073709551616 is above the CloudFormation maximum 10"},
      {"NaN compares as neither", bounds(0.0, 1.0), number(std::numeric_limits<double>::quiet_NaN()), {}},
      {"64 characters in 128 bytes", lengths(std::nullopt, 64), text(sixty_four_e_acute), {}},
      {"65 characters", lengths(std::nullopt, 64), text(sixty_four_e_acute + "x"),
       "length 65 is above the CloudFormation maximum 64"},
      {"empty tag key", tags, object({{"", text("v")}}), "length 0 is below the CloudFormation minimum 1"},
      {"51 tags before entries", tags, AwsCliValue{AwsCliObject{many}},
       "entry count 51 is above the CloudFormation maximum 50"},
      {"allowed lower case", allowed({JsonData("ABANDON"), JsonData("CONTINUE")}), text("abandon"),
       R"(value "abandon" is not one of the CloudFormation values ["ABANDON","CONTINUE"])"},
      {"allowed exact", allowed({JsonData("ABANDON"), JsonData("CONTINUE")}), text("ABANDON"), {}},
      {"integer is not a float", allowed({JsonData(1.0)}), integer(1),
       "value 1 is not one of the CloudFormation values [1.0]"},
      {"boolean against texts", allowed({JsonData("ABANDON"), JsonData("CONTINUE")}), boolean(true),
       R"(value true is not one of the CloudFormation values ["ABANDON","CONTINUE"])"},
      {"rejected", rejected, text("S3"), R"(value "S3" is outside the CloudFormation enum)"},
      {"rejected, other value", rejected, text("Salesforce"), {}},
      {"bytes never compared", rejected, bytes("S3"), {}},
      {"unsupported never compared", allowed({JsonData("x")}), unsupported("datetime"), {}},
      {"matches neither pattern", pattern("^a", "^ab$"), text("zz"), {}},
      {"matches only the API pattern", pattern("^a", "^ab$"), text("ac"),
       R"(value "ac" does not match the CloudFormation pattern '^ab$')"},
      {"no API pattern", pattern(std::nullopt, "^ab$"), text("zz"),
       R"(value "zz" does not match the CloudFormation pattern '^ab$')"},
      {"unanchored pattern", pattern(std::nullopt, "b"), text("abc"), {}},
      {"uncompilable CloudFormation pattern", pattern("(", "("), text("x"), {}},
      {"quoted text escapes", pattern(std::nullopt, "^x$"), text("a\"b\\c'\n\t\x01"),
       R"(value "a\"b\\c'\n\t\u{1}" does not match the CloudFormation pattern '^x$')"},
      {"second item off pattern", items, array({text("ok"), text("NO"), text("BAD")}),
       R"(value "NO" does not match the CloudFormation pattern '^[a-z]+$')"},
      {"too long before pattern", long_and_patterned, text("ABCD"), "length 4 is above the CloudFormation maximum 3"},
      {"array count", lengths(2, std::nullopt), array({integer(1)}), "item count 1 is below the CloudFormation minimum 2"},
      {"null has no checks", lengths(1, 1), null_value(), {}},
  };
  for (const Case& c : cases) {
    DomainCheck r = check_unrepresentable_domain(c.domain, c.value);
    EXPECT_FALSE(r.error) << c.name << ": " << *r.error;
    if (c.reason) {
      EXPECT_EQ(r.reason, *c.reason + std::string(kTail)) << c.name;
    } else {
      EXPECT_FALSE(r.reason) << c.name << ": " << *r.reason;
    }
  }
}

TEST(UnrepresentableDomain, UncompilableApiPatternIsAnError) {
  DomainCheck r = check_unrepresentable_domain(pattern("(", "^x$"), text("y"));
  EXPECT_EQ(r.error, "API pattern '(' cannot be compiled");
  EXPECT_FALSE(r.reason);
  // Only a text reaches the pattern step.
  EXPECT_EQ(check_unrepresentable_domain(pattern("(", "^x$"), integer(1)), DomainCheck{});
  // An uncompilable CloudFormation pattern is checked first: no divergence, no error.
  EXPECT_EQ(check_unrepresentable_domain(pattern("(", "("), text("y")), DomainCheck{});
}

TEST(UnrepresentableDomain, DecimalText) {
  EXPECT_EQ(decimal_text(0.0), "0");
  EXPECT_EQ(decimal_text(1000.0), "1000");
  EXPECT_EQ(decimal_text(0.5), "0.5");
  EXPECT_EQ(decimal_text(-0.5), "-0.5");
  EXPECT_EQ(decimal_text(1e21), "1000000000000000000000");
  EXPECT_EQ(decimal_text(0.1), "0.1");
}

}  // namespace
}  // namespace stackvet::validation_engine::aws_cli
