#include <thread>

#include <gtest/gtest.h>

#include "template-model/src/values/pattern.h"

namespace stackvet::template_model::pattern {
namespace {

struct MatchCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(Pattern, MatchesLikeTheSchemaDialect) {
  const MatchCase cases[] = {
      {"^[a-z]+\\Z", "abc", true},
      {"^[a-z]+\\Z", "abc\n", false},
      {"^[a-z]+$", "abc\n", false},
      {"\\u0041\\Z", "A", true},
      {"\\p{Graph}+", "a!", true},
      {"^\\p{Graph}+$", "   ", false},
      {"^[\\p{Print}]+$", "a b", true},
      {"^[\\w-.]+$", "-", true},
      {"^[\\w-.]+$", ".", true},
      {"^[\\w-.]+$", "a", true},
      {"^[\\w-.]+$", "b+", false},
      {"^[[a]+$", "[a[", true},
      {"^[]a]$", "]", true},
      {"^(?=x)*x$", "x", true},
      {"^(?=x)+x$", "x", true},
      {"^(?=y)+x$", "x", false},
      {"(a)\\1", "aa", true},
      {"(a)\\1", "ab", false},
      // Each surrogate class becomes the whole supplementary range.
      {"[\\uD800-\\uDBFF][\\uDC00-\\uDFFF]", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", true},
      {"^[\\uD800-\\uDFFF]$", "\xF0\x9F\x98\x80", true},
      {"[\\uD800-\\uDBFF][\\uDC00-\\uDFFF]", "abc", false},
      // Unicode meanings of the shorthand classes.
      {"^\\d+$", "\xD9\xA3", true},     // ARABIC-INDIC DIGIT THREE
      {"^\\w+$", "\xC3\xA9t\xC3\xA9", true},  // été
      {"^\\s$", "\xC2\xA0", true},      // NO-BREAK SPACE
      {"^\\S$", "\xC2\xA0", false},
      {"^[^\\p{C}]+$", "ab", true},
      {"^[^\\p{C}]+$", "a\x01", false},
      {"\\u{1F600}", "\xF0\x9F\x98\x80", true},
  };
  for (const auto& c : cases) {
    PatternRef p = compile(c.pattern);
    ASSERT_NE(p, nullptr) << c.pattern;
    EXPECT_EQ(p->is_match(c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

TEST(Pattern, TranslationRewritesOnlyWhatEnginesReject) {
  EXPECT_EQ(translate("\\u0041\\Z"), "\\u{0041}\\z");
  EXPECT_EQ(translate("\\u00e9"), "\\u{00E9}");
  EXPECT_EQ(translate("[\\uD800-\\uDBFF][\\uDC00-\\uDFFF]"), "[\\u{10000}-\\u{10FFFF}][\\u{10000}-\\u{10FFFF}]");
  EXPECT_EQ(translate("\\uD801"), "\\u{D7FF}");
  EXPECT_EQ(translate("\\uDC01"), "\\u{E000}");
  EXPECT_EQ(translate("\\u00"), "\\u00");
  EXPECT_EQ(translate("[\\w-.]"), "[\\w\\-.]");
  EXPECT_EQ(translate("[[a]"), "[\\[a]");
  EXPECT_EQ(translate("(?=a)*b(?!c)+"), "b(?!c)");
  EXPECT_EQ(translate("[^\\p{C}]"), "(?:(?!\\p{C})(?s:.))");
}

TEST(Pattern, UnsupportedIsCachedAndReported) {
  EXPECT_EQ(compile("("), nullptr);
  std::size_t before = cache_size_for_testing();
  EXPECT_EQ(compile("("), nullptr);
  EXPECT_EQ(cache_size_for_testing(), before);
  EXPECT_FALSE(is_supported("("));
  EXPECT_TRUE(is_supported("a+"));
}

TEST(Pattern, SameTextSharesOneCompiledPattern) {
  PatternRef a = compile("^shared[0-9]$");
  PatternRef b = compile("^shared[0-9]$");
  EXPECT_EQ(a.get(), b.get());
}

TEST(Pattern, BacktrackingLimitsEndAsNoMatch) {
  // Catastrophic backtracking with a back-reference forces the backtracking engine.
  PatternRef p = compile("^(a+)+\\1b$");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind(), CompiledPattern::Kind::Backtracking);
  EXPECT_FALSE(p->is_match(std::string(40, 'a')));
}

TEST(Pattern, Anchor) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc", "^abc$"}, {"^abc", "^abc$"}, {"abc$", "^abc$"}, {"^abc$", "^abc$"}, {"", "^$"},
      {"a\\$", "^a\\$"},
      // Every alternative must be anchored, or "abc" would pass "a|b".
      {"a|b", "^(?:a|b)$"}, {"(a|b)c", "^(a|b)c$"}, {"[|]", "^[|]$"},
  };
  for (const auto& c : cases) EXPECT_EQ(anchor(c.in), c.out) << c.in;
  EXPECT_EQ(matches_anchored("a|b", "abc", false), false);
}

TEST(Pattern, MatchesAnchoredLists) {
  EXPECT_EQ(matches_anchored("[a-z]+", "a, b,c", true), true);
  EXPECT_EQ(matches_anchored("[a-z]+", "a,,b", true), false);
  EXPECT_EQ(matches_anchored("[a-z]+", "a,b", false), false);
  EXPECT_EQ(matches_anchored("[a-z]+", "abc", false), true);
  EXPECT_EQ(matches_anchored("(", "x", false), std::nullopt);
}

TEST(Pattern, HelperEdges) {
  std::u32string s = U"\\u00e9";
  EXPECT_EQ(decode_unicode_escape(s, 0), 0x00E9);
  EXPECT_EQ(decode_unicode_escape(U"\\u00e", 0), std::nullopt);
  EXPECT_EQ(decode_unicode_escape(U"\\x00e9", 0), std::nullopt);
  EXPECT_EQ(replace_class_name(U"\\p{Graph}", 0, U"\\p{Graph}", "X", false), "[X]");
  EXPECT_EQ(replace_class_name(U"\\p{Graph}", 0, U"\\p{Graph}", "X", true), "X");
  EXPECT_EQ(replace_class_name(U"\\p{Grap", 0, U"\\p{Graph}", "X", true), std::nullopt);
}

TEST(Pattern, ConcurrentCompilesAgree) {
  std::vector<std::thread> threads;
  std::atomic<int> matches{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        PatternRef p = compile("^c" + std::to_string(i % 50) + "$");
        if (p && p->is_match("c" + std::to_string(i % 50))) ++matches;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(matches.load(), 8 * 200);
}

}  // namespace
}  // namespace stackvet::template_model::pattern
