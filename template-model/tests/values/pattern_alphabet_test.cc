// The reduced-alphabet form of schema patterns matches exactly what the
// linear-time engine matches with the pattern as written, over generated texts
// of ASCII and non-ASCII characters of many categories.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "re2/re2.h"
#include "template-model/src/values/pattern.h"
#include "template-model/src/values/pattern_alphabet.h"

namespace stackvet::template_model::pattern {
namespace {

using detail::ReducedPattern;

// Characters of many categories and the byte range the reduced alphabet uses.
const std::vector<std::string>& pieces() {
  static const auto* p = new std::vector<std::string>{
      "a", "z", "A", "Z", "0", "9", "_", "-", "+", "=", ",", ".", "@", "/", ":", " ", "\n", "\t", "\v", "{", "}",
      "x", "r",
      "\xC3\xA9",          // é (Ll)
      "\xC3\x9F",          // ß (Ll)
      "\xCE\xA9",          // Ω (Lu)
      "\xD9\xA3",          // ARABIC-INDIC DIGIT THREE (Nd)
      "\xE3\x80\x80",      // IDEOGRAPHIC SPACE (Zs)
      "\xCC\x81",          // COMBINING ACUTE ACCENT (Mn)
      "\xEE\x80\x80",      // U+E000 (Co)
      "\xC2\x85",          // NEXT LINE (Cc)
      "\xC2\xA0",          // NO-BREAK SPACE (Zs)
      "\xC2\x80",          // U+0080 (Cc)
      "\xC3\xBF",          // ÿ (Ll)
      "\xC4\x80",          // Ā (Lu)
      "\xF0\x9F\x98\x80",  // U+1F600 (So)
      "\xF4\x8F\xBF\xBF",  // U+10FFFF (Cn)
      "\xE2\x85\xAB",      // ROMAN NUMERAL TWELVE (Nl)
      "\xE2\x80\xBF",      // UNDERTIE (Pc)
      "\xC2\xB2",          // SUPERSCRIPT TWO (No)
  };
  return *p;
}

std::vector<std::string> generated_texts(std::uint32_t seed, std::size_t count, std::size_t max_pieces) {
  std::mt19937 rng(seed);
  std::vector<std::string> out = {""};
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    const std::size_t n = rng() % (max_pieces + 1);
    for (std::size_t k = 0; k < n; ++k) text += pieces()[rng() % pieces().size()];
    out.push_back(std::move(text));
  }
  return out;
}

// Schema-dialect patterns of the costly shapes (with small counts, so that
// the pattern as written compiles quickly for the comparison) and the
// constructs the rewriting reads, each with a text it matches.
struct Case {
  const char* pattern;
  const char* matching;
};
const Case kCases[] = {
    {"^[\\w+=,.@-]{1,16}$", "ab\xC3\xA9_9"},
    {"^arn:(aws|aws-cn):iam::\\d{3}:role/([\\w+=,.@-]{1,8}[/:])*([\\w+=,.@-]{1,6})$",
     "arn:aws:iam::1\xD9\xA3" "3:role/a\xCC\x81" "b/c"},
    {"^[\\p{L}\\p{Z}\\p{N}_.:/=+\\-@]{1,12}$|resource-groups:Name", "\xE3\x80\x80x\xE2\x85\xAB"},
    {"^\\S{1,10}$", "\xC3\xA9x"},
    {"[^a-z]{2,3}x", "A\xC2\xA0x"},
    {"^.{0,5}$", "\xF0\x9F\x98\x80"},
    {"\\x{E9}{2}|[^\\p{Lu}\\x{100}-\\x{17F}]{1,3}", "\xC3\xA9\xC3\xA9"},
    {"^[\\P{L}]{2,4}$", "1\xE3\x80\x80"},
    {"\\W{1,3}", "\xC2\xA0"},
    {"^(?:[\\s\\d]|\\p{Zs}){2,5}z$", "\xC2\xA0" "1z"},
    {"a{x}|[\\w]{2}", "a{x}"},
    {"^\\p{Any}{3}$", "\xEE\x80\x80\n\xF4\x8F\xBF\xBF"},
    {"^[\\pL\\p{^N}]{2,3}$", "\xCE\xA9-"},
    {"^(?P<name>[\\p{Mn}\\p{Pc}]){1,2}\\z", "\xCC\x81\xE2\x80\xBF"},
    {"\\A[\\x{80}-\\x{FF}]{1,4}", "\xC2\x80\xC3\xBF"},
    {"^[]\\-\\w]{2,}$", "]-\xC3\x9F"},
    // Large bounds left out for texts no longer than them.
    {"^([a-c]|\\{x\\}){1,64}$", "ab{x}c"},
    {"^(a{1,70}b){1,14}$", "aabab"},
    {"^(a?){1,100}$", "aaa"},
    {"^(ab|c){2,80}?d$", "abcd"},
    {"x[\\w.]{3,90}y", "x\xC3\xA9..y"},
};

// The matching text with each of its characters replaced in turn by each
// piece, and generated texts.
std::vector<std::string> texts_for(const Case& c, const std::vector<std::string>& generated) {
  std::vector<std::string> out = generated;
  const std::string seed = c.matching;
  out.push_back(seed);
  // Texts longer than the bounds, matched by the pattern as written.
  std::string longer;
  while (longer.size() < 300) longer += seed;
  out.push_back(longer);
  out.push_back(longer + "!");
  out.push_back(seed + std::string(120, 'a'));
  for (std::size_t i = 0; i < seed.size();) {
    std::size_t n = 1;
    while (i + n < seed.size() && (static_cast<unsigned char>(seed[i + n]) & 0xC0) == 0x80) ++n;
    for (const std::string& piece : pieces()) out.push_back(seed.substr(0, i) + piece + seed.substr(i + n));
    out.push_back(seed.substr(0, i) + seed.substr(i + n));
    i += n;
  }
  return out;
}

TEST(ReducedAlphabet, MatchesWhatThePatternAsWrittenMatches) {
  const auto generated = generated_texts(20240611, 2000, 12);
  for (const Case& c : kCases) {
    PatternRef reduced = compile_uncached(c.pattern, PatternSource::Schema);
    ASSERT_NE(reduced, nullptr) << c.pattern;
    StandardResult whole = compile_standard(c.pattern);
    ASSERT_NE(whole.regex, nullptr) << c.pattern << ": " << whole.error;
    EXPECT_TRUE(re2::RE2::PartialMatch(c.matching, *whole.regex)) << c.pattern;
    std::size_t matched = 0, total = 0;
    for (const std::string& t : texts_for(c, generated)) {
      const bool expected = re2::RE2::PartialMatch(t, *whole.regex);
      matched += expected;
      ++total;
      EXPECT_EQ(reduced->match(t), expected ? MatchResult::Match : MatchResult::NoMatch) << c.pattern << " ~ " << t;
    }
    EXPECT_LT(matched, total) << c.pattern;  // both answers are reached
  }
}

TEST(ReducedAlphabet, TakenByTheShapesTheRewritingReads) {
  struct Case {
    const char* engine_text;
    bool reduced;
  } cases[] = {
      {"^[\\p{L}\\p{M}\\p{Nd}\\p{Pc}+=,.@-]{1,512}$", true},
      {"^[^\\t\\n ]{1,1000}$", true},
      {"^[\\p{L}]+$", true},
      {"^([a-z]|\\{x\\}){1,900}$", true},       // a large bound
      {"^[a-z]{1,10}$", false},                 // nothing to gain
      {"^(a?){1,900}$", false},                 // the item may take no character
      {"(?i)[\\p{L}]{1,9}", false},             // flags
      {"\\b[\\p{L}]{1,9}", false},              // word boundary
      {"[[:alpha:]\\p{L}]{1,9}", false},        // POSIX class
      {"[\\p{Greek}]{1,9}", false},             // a script, not a general category
      {"\\Q.\\E[\\p{L}]{1,9}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReducedPattern::make(c.engine_text, kLinearMaxMem) != nullptr, c.reduced) << c.engine_text;
  }
  // Seven atoms that hold non-ASCII characters (six literals and ".") fit
  // the byte of the reduced alphabet; eight do not.
  EXPECT_NE(ReducedPattern::make("\\x{E0}\\x{E1}\\x{E2}\\x{E3}\\x{E4}\\x{E5}.{2}", kLinearMaxMem), nullptr);
  EXPECT_EQ(ReducedPattern::make("\\x{E0}\\x{E1}\\x{E2}\\x{E3}\\x{E4}\\x{E5}\\x{E6}.{2}", kLinearMaxMem), nullptr);
  // A text the engine's parser refuses keeps the engine's own answer.
  EXPECT_EQ(compile_uncached("[\\w]{2,1}", PatternSource::Schema), nullptr);
}

TEST(ReducedAlphabet, TextsThatAreNotUtf8AreMatchedAsWritten) {
  auto p = ReducedPattern::make("^[^a]{1,3}$", kLinearMaxMem);
  ASSERT_NE(p, nullptr);
  re2::RE2 whole("^[^a]{1,3}$");
  for (std::string text : {std::string("\xFF"), std::string("b\xC3"), std::string("\xED\xA0\x80"), std::string("bb")}) {
    EXPECT_EQ(p->partial_match(text), std::optional<bool>(re2::RE2::PartialMatch(text, whole))) << text;
  }
}

TEST(ReducedAlphabet, AsciiCategoriesAreTheEnginesOwn) {
  for (const char* name : {"Any", "C", "Cc", "Cf", "Co", "Cs", "L", "Ll", "Lm", "Lo", "Lt", "Lu", "M", "Mc", "Me",
                           "Mn", "N", "Nd", "Nl", "No", "P", "Pc", "Pd", "Pe", "Pf", "Pi", "Po", "Ps", "S", "Sc",
                           "Sk", "Sm", "So", "Z", "Zl", "Zp", "Zs"}) {
    re2::RE2 category(std::string("\\p{") + name + "}");
    ASSERT_TRUE(category.ok()) << name;
    for (int c = 0; c < 128; ++c) {
      EXPECT_EQ(detail::ascii_in_category(static_cast<char>(c), name),
                re2::RE2::FullMatch(std::string(1, static_cast<char>(c)), category))
          << name << " " << c;
    }
  }
}

}  // namespace
}  // namespace stackvet::template_model::pattern
