// The byte-level reads shared by the fast cursors.
#include "template-model/src/json/cursor_common.h"

#include <gtest/gtest.h>

#include <string>

namespace stackvet::template_model::json_reader {
namespace {

TEST(CursorCommon, PlainStringEnd) {
  struct Case {
    std::string text;
    std::size_t plain;      // where a quote, backslash or control byte stops the run
    std::size_t ascii;      // where a byte other than ASCII also stops it
  };
  const std::string run(40, 'a');
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"ab\"c", 2, 2},
      {"ab\\c", 2, 2},
      {"ab\tc", 2, 2},
      {std::string("ab\x1F") + "c", 2, 2},
      {"ab c", 4, 4},
      {"a\xC3\xA9\"", 3, 1},
      {run + "\"", 40, 40},                         // past two 16-byte blocks, in the tail
      {run.substr(0, 17) + "\\" + run, 17, 17},     // in the second block
      {run.substr(0, 31) + "\xE2\x82\xAC\"", 34, 31},  // the last byte of a block, then the tail
      {run.substr(0, 16) + "\x7F\"", 17, 17},       // DEL is plain
      {run, 40, 40},
  };
  for (const Case& c : cases) {
    const char* b = c.text.data();
    const char* e = b + c.text.size();
    EXPECT_EQ(cursor::plain_string_end<false>(b, e) - b, static_cast<std::ptrdiff_t>(c.plain)) << c.text;
    EXPECT_EQ(cursor::plain_string_end<true>(b, e) - b, static_cast<std::ptrdiff_t>(c.ascii)) << c.text;
  }
}

TEST(CursorCommon, ShortCountsAndLiterals) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> count;  // absent: left to the number reader
    std::size_t end;
  };
  const Case cases[] = {
      {"0", 0, 1},          {"7,", 7, 1},         {"123}", 123, 3},
      {"999999999999999999", 999999999999999999ULL, 18},
      {"1234567890123456789", std::nullopt, 0},  // 19 digits
      {"01", std::nullopt, 0}, {"-1", std::nullopt, 0}, {"1.5", std::nullopt, 0},
      {"1e3", std::nullopt, 0}, {"2E3", std::nullopt, 0}, {"x", std::nullopt, 0}, {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const char* b = c.text.data();
    std::uint64_t v = 0;
    const char* d = cursor::short_count(b, b + c.text.size(), v);
    if (!c.count) {
      EXPECT_EQ(d, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(d, nullptr) << c.text;
    EXPECT_EQ(v, *c.count) << c.text;
    EXPECT_EQ(static_cast<std::size_t>(d - b), c.end) << c.text;
  }

  const std::string t = "true false nul null";
  const char* b = t.data();
  const char* e = b + t.size();
  EXPECT_TRUE(cursor::literal_at(b, e, "true"));
  EXPECT_TRUE(cursor::literal_at(b + 5, e, "false"));
  EXPECT_FALSE(cursor::literal_at(b + 5, e, "true"));
  EXPECT_FALSE(cursor::literal_at(b + 11, e, "null"));  // "nul " is not null
  EXPECT_TRUE(cursor::literal_at(b + 15, e, "null"));
  EXPECT_FALSE(cursor::literal_at(b + 16, e, "null"));  // runs past the end
}

}  // namespace
}  // namespace stackvet::template_model::json_reader
