#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/src/log.h"
#include "support/src/name_sort.h"
#include "support/src/number_text.h"
#include "support/src/result.h"

namespace stackvet::support {
namespace {

TEST(NumberText, FollowsTheOneFloatConvention) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {0.05, "0.05"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.000000125, "1.25e-7"},
      {1234.5, "1234.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.text;
}

TEST(NumberText, IntegersInFull) {
  std::string s;
  append_integer(s, std::numeric_limits<std::uint64_t>::max());
  s += ' ';
  append_integer(s, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(s, "18446744073709551615 -9223372036854775808");
}

// Names whose first eight bytes tie, differ only past them, are prefixes of
// each other, hold NUL or bytes above 0x7F: the order is byte order all the same.
TEST(NameSort, OrdersAsByteComparison) {
  using namespace std::string_literals;
  const std::vector<std::string> names = {
      "R0000010", "R0000001", "R00000010", "R0000001\x01", "R0000001\0"s, "R", ""s, "R\0"s, "R\0\0"s,
      "\xFF", "\x7F", "\x80" "a", "\xC3\xA9t\xC3\xA9", "abc", "ABCDEFGHIJ", "ABCDEFGHI", "ABCDEFGH",
      "ABCDEFG", "ABCDEFGHIJ", "R0000002",
  };
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> sorted = names;
  sort_by_name(sorted, [](const std::string& s) -> const std::string& { return s; });
  EXPECT_EQ(sorted, expected);

  // Records carried along with their names, here indexes into the names.
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  sort_by_name(order, [&](std::size_t i) -> const std::string& { return names[i]; });
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(names[order[i]], expected[i]) << i;
}

TEST(Log, CaptureSeesRecordsAndRestores) {
  EXPECT_FALSE(log::enabled(log::Level::Error));
  {
    log::ScopedCapture capture;
    log::warn("rules::filter", "bad pattern {}", "x(");
    log::debug("other", "d");
    auto recs = capture.records("rules::filter");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].message, "bad pattern x(");
    EXPECT_EQ(recs[0].level, log::Level::Warn);
    EXPECT_EQ(capture.records().size(), 2u);
  }
  EXPECT_FALSE(log::enabled(log::Level::Error));
}

TEST(Result, HoldsValueOrError) {
  Result<int, std::string> ok = 5;
  Result<int, std::string> bad = Err{std::string("nope")};
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 5);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "nope");
}

}  // namespace
}  // namespace stackvet::support
