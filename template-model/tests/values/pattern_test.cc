#include <string>
#include <string_view>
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

TEST(Pattern, BacktrackingLimitsLeaveTheMatchUndecided) {
  // Catastrophic backtracking with a back-reference forces the backtracking engine.
  PatternRef p = compile("^(a+)+\\1$");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind(), CompiledPattern::Kind::Backtracking);
  const std::string slow = std::string(32, 'a') + "b";
  EXPECT_EQ(p->match(slow), MatchResult::Undecided);
  EXPECT_FALSE(p->is_match(slow));
  EXPECT_EQ(p->match("aa"), MatchResult::Match);
  EXPECT_EQ(p->match("a"), MatchResult::NoMatch);
}

TEST(Pattern, UndecidedIsNeitherMatchNorNoMatch) {
  // ".*" matches, but the first alternative runs out of steps before it is tried.
  const std::string value = std::string(30, 'a') + "!d";
  const char* pattern = "(?=a)(a|aa)+!c|.*";
  EXPECT_EQ(match_anchored(pattern, value, false), MatchResult::Undecided);
  EXPECT_EQ(matches_anchored(pattern, value, false), std::nullopt);
  MatchBudget budget;
  EXPECT_EQ(match_anchored(pattern, value, false, &budget), MatchResult::Undecided);
  EXPECT_TRUE(budget.ran_out());
  EXPECT_EQ(matches_anchored(pattern, "a!c", false), true);

  // In a list one piece that does not match decides; an undecided piece
  // otherwise leaves the whole undecided.
  struct Case {
    std::string value;
    MatchResult expected;
  } cases[] = {
      {value + ",a!c", MatchResult::Undecided},
      {"a!c," + value, MatchResult::Undecided},
      {value + ",x\ny", MatchResult::NoMatch},
      {"a!c, b", MatchResult::Match},
  };
  for (const Case& c : cases) EXPECT_EQ(match_anchored(pattern, c.value, true), c.expected) << c.value;
  EXPECT_EQ(match_anchored("(", "x", false), MatchResult::Undecided);
}

TEST(Pattern, MatchBudgetIsSharedAndNeverOverspent) {
  PatternRef hostile = compile("^(a+)+\\1$");
  PatternRef benign = compile("^(a)\\1$");
  ASSERT_EQ(hostile->kind(), CompiledPattern::Kind::Backtracking);
  ASSERT_EQ(benign->kind(), CompiledPattern::Kind::Backtracking);
  const std::string slow = std::string(32, 'a') + "b";

  MatchBudget budget(1500000);
  // A small match is charged its first attempt only.
  EXPECT_EQ(benign->match("aa", &budget), MatchResult::Match);
  EXPECT_EQ(budget.remaining(), 1500000u - 1000u);
  EXPECT_FALSE(budget.ran_out());
  // The first hostile match grows to the per-match limit and stops there.
  EXPECT_EQ(hostile->match(slow, &budget), MatchResult::Undecided);
  EXPECT_TRUE(budget.ran_out());
  EXPECT_EQ(budget.remaining(), 1500000u - 1000u - (1000u + 4000u + 16000u + 64000u + 256000u + kMatchStepLimit));
  // The next one stops where the allowance ends, and afterwards nothing runs.
  EXPECT_EQ(hostile->match(slow, &budget), MatchResult::Undecided);
  EXPECT_EQ(budget.remaining(), 0u);
  EXPECT_EQ(benign->match("aa", &budget), MatchResult::Undecided);
  // Linear-time patterns take no steps and still answer.
  EXPECT_EQ(compile("^a+$")->match("aaa", &budget), MatchResult::Match);
  // Without a budget the per-match limit alone applies.
  EXPECT_EQ(benign->match("aa"), MatchResult::Match);
}

// Template patterns whose linear-time program would be large (a Unicode class
// repeated many times) go to the backtracking engine at once.
TEST(Pattern, LargeTemplatePatternsUseTheBacktrackingEngine) {
  struct Case {
    const char* pattern;
    CompiledPattern::Kind kind;
  } cases[] = {
      {"^[\\w-]{1,1000}$", CompiledPattern::Kind::Backtracking},
      {"^[\\w-]{1,64}$", CompiledPattern::Kind::Backtracking},
      {"^[\\w+=,.@-]{1,64}$", CompiledPattern::Kind::Backtracking},
      {"\\w{1,64}", CompiledPattern::Kind::Backtracking},
      {"^[\\w%+.-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,63}$", CompiledPattern::Kind::Linear},
      {"((\\d{1,3})\\.){3}\\d{1,3}/\\d{1,2}", CompiledPattern::Kind::Linear},
      {"^[a-zA-Z0-9-]{1,1000}$", CompiledPattern::Kind::Linear},
  };
  for (const Case& c : cases) {
    PatternRef p = compile(c.pattern, PatternSource::Template);
    ASSERT_NE(p, nullptr) << c.pattern;
    EXPECT_EQ(p->kind(), c.kind) << c.pattern;
  }
  // The two sources are cached apart.
  EXPECT_NE(compile("^[\\w-]{1,64}$", PatternSource::Template), compile("^[\\w-]{1,64}$"));
  EXPECT_EQ(compile("^[\\w-]{1,64}$")->kind(), CompiledPattern::Kind::Linear);
}

// The backtracking twin of a linear-time pattern matches the same texts: the
// same pattern padded with an alternative that makes its program too large
// for a template pattern must agree with the small linear-time pattern.
TEST(Pattern, TwinMatchesLikeTheLinearEngine) {
  const MatchCase cases[] = {
      {"^\\w+$", "\xC3\xA9t\xC3\xA9", true},          // été
      {"^\\w+$", "a\xCC\x81", true},                   // a + COMBINING ACUTE ACCENT
      {"^\\w+$", "\xD9\xA3", true},                    // ARABIC-INDIC DIGIT THREE
      {"^\\w+$", "\xC2\xB2", false},                   // SUPERSCRIPT TWO (No)
      {"^\\w+$", "a\xE2\x80\xBF" "b", true},           // UNDERTIE (Pc)
      {"^\\w+$", "a-b", false},
      {"^\\d$", "\xD9\xA3", true},
      {"^\\d$", "\xC2\xB2", false},
      {"^\\s$", "\xC2\xA0", true},
      {"^\\s$", "\v", true},
      {"^\\s$", "\xE2\x80\x8B", false},                // ZERO WIDTH SPACE
      {"^[\\S]$", "\v", true},                         // ASCII \S inside a class, as RE2 reads it
      {"^[\\S]$", " ", false},
      {"^[\\S]$", "\xC2\xA0", true},
      {"^[^\\S]$", "\t", true},
      {"^[\\W]$", "\xC3\xA9", true},
      {"\\bfoo\\b", "\xC3\xA9" "foo", true},            // ASCII word boundary
      {"^[[:alpha:]]+$", "\xC3\xA9", false},
      {"(?i)^stra\xC3\x9F" "e$", "STRA\xC3\x9F" "E", true},
      {"^a.b$", "a\nb", false},
      {"^a.b$", "a\xC3\xA9" "b", true},
      {"^ab$", "ab\n", false},
      {"(?m)^b$", "a\nb\n", true},
      {"^\\x{1F600}$", "\xF0\x9F\x98\x80", true},
      {"^\\P{Nd}$", "x", true},
  };
  for (const auto& c : cases) {
    PatternRef linear = compile(c.pattern, PatternSource::Template);
    ASSERT_NE(linear, nullptr) << c.pattern;
    ASSERT_EQ(linear->kind(), CompiledPattern::Kind::Linear) << c.pattern;
    EXPECT_EQ(linear->is_match(c.text), c.matches) << c.pattern << " ~ " << c.text;
    const std::string padded = std::string("(?:") + c.pattern + ")|^\\w{1000}!$";
    PatternRef twin = compile(padded, PatternSource::Template);
    ASSERT_NE(twin, nullptr) << padded;
    ASSERT_EQ(twin->kind(), CompiledPattern::Kind::Backtracking) << c.pattern;
    EXPECT_EQ(twin->match(c.text), c.matches ? MatchResult::Match : MatchResult::NoMatch) << c.pattern << " ~ " << c.text;
  }
  PatternRef p = compile("^[\\w-]{1,1000}$", PatternSource::Template);
  EXPECT_EQ(p->match(std::string(1000, 'x')), MatchResult::Match);
  EXPECT_EQ(p->match(std::string(1001, 'x')), MatchResult::NoMatch);
  EXPECT_EQ(p->match(""), MatchResult::NoMatch);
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

// Sets a source's byte bound for one test.
class CacheBound {
 public:
  CacheBound(PatternSource source, std::size_t bytes) : source_(source), old_(set_cache_bytes_for_testing(source, bytes)) {}
  ~CacheBound() { set_cache_bytes_for_testing(source_, old_); }

 private:
  PatternSource source_;
  std::size_t old_;
};

std::string numbered(std::string_view stem, int i) { return "^[a-z]{1,40}-" + std::string(stem) + std::to_string(i) + "$"; }

TEST(PatternCache, StaysWithinItsBytesAndAnswersAlike) {
  constexpr std::size_t kBound = 256 << 10;
  CacheBound bound(PatternSource::Template, kBound);
  PatternRef first = compile(numbered("n", 0), PatternSource::Template);
  ASSERT_NE(first, nullptr);
  for (int i = 1; i < 200; ++i) {
    ASSERT_NE(compile(numbered("n", i), PatternSource::Template), nullptr);
    EXPECT_LE(cache_usage(PatternSource::Template).bytes, kBound);
  }
  EXPECT_LT(cache_usage(PatternSource::Template).entries, 200u);
  // Dropped, then compiled afresh: another object with the same answers.
  PatternRef again = compile(numbered("n", 0), PatternSource::Template);
  EXPECT_NE(again, first);
  for (const char* text : {"abc-n0", "abc-n1", "-n0", "ABC-n0", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopq-n0"}) {
    EXPECT_EQ(again->match(text), first->match(text)) << text;
  }
  // A pattern larger than the whole bound is compiled but not kept.
  CacheBound tiny(PatternSource::Template, 1024);
  PatternRef big = compile(numbered("big", 0), PatternSource::Template);
  ASSERT_NE(big, nullptr);
  EXPECT_NE(compile(numbered("big", 0), PatternSource::Template), big);
  EXPECT_LE(cache_usage(PatternSource::Template).bytes, 1024u);
}

TEST(PatternCache, PatternsLookedUpSinceTheLastSweepStay) {
  CacheBound bound(PatternSource::Template, 256 << 10);
  PatternRef kept = compile("^kept[0-9]+$", PatternSource::Template);
  PatternRef idle = compile("^idle[0-9]+$", PatternSource::Template);
  for (int i = 0; i < 200; ++i) {
    compile(numbered("s", i), PatternSource::Template);
    EXPECT_EQ(compile("^kept[0-9]+$", PatternSource::Template), kept) << i;
  }
  EXPECT_NE(compile("^idle[0-9]+$", PatternSource::Template), idle);
}

// The program of a reduced pattern as written, made when a text needs it,
// counts towards the bound from then on.
TEST(PatternCache, BytesGainedWhileMatchingCount) {
  PatternRef p = compile("^[^a]{1,3}-grows$");
  ASSERT_NE(p, nullptr);
  const std::size_t before = cache_usage(PatternSource::Schema).bytes;
  EXPECT_EQ(p->match("b-grows"), MatchResult::Match);
  EXPECT_EQ(cache_usage(PatternSource::Schema).bytes, before);
  p->match("\xFF-grows");  // not UTF-8: matched as written
  EXPECT_GT(cache_usage(PatternSource::Schema).bytes, before);
}

TEST(Pattern, ConcurrentCompilesAgree) {
  // Once with room for every pattern, once with entries dropped all along.
  for (std::size_t bound : {kSchemaCacheBytes, std::size_t{64} << 10}) {
    CacheBound set(PatternSource::Schema, bound);
    std::vector<std::thread> threads;
    std::atomic<int> matches{0};
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          PatternRef p = compile("^c" + std::to_string(i % 50) + "$");
          if (p && p->is_match("c" + std::to_string(i % 50)) && !p->is_match("c")) ++matches;
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(matches.load(), 8 * 200) << bound;
    EXPECT_LE(cache_usage(PatternSource::Schema).bytes, bound);
  }
}

}  // namespace
}  // namespace stackvet::template_model::pattern
