/*
 * Checks the rule table and the functions that read a rule id: lookup, severity, number, validity,
 * section and value format. The table tests walk RULE_DEFINITIONS and compare totals, so adding or
 * removing a rule means updating the expected counts here. The other tests run short case lists
 * that pin edge behaviour, such as which functions care about letter case. The tests share no
 * mutable state of their own and can run in any order.
 */
#include "rules/src/registry.h"

#include <map>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

namespace stackvet::rules::registry {
namespace {

// The letter totals 153 + 69 + 22 + 64 and the origin totals 93 + 188 + 27 both come to 308, so a
// new row has to raise one number in each group as well as the id count.
TEST(RuleTable, CountsByLetterAndOrigin) {
  std::map<char, int> by_letter;
  std::map<RuleOrigin, int> by_origin;
  // A repeated id collapses in the set while the letter counts still grow, so 308 ids beside
  // letter counts that sum to 308 proves the ids are distinct.
  std::set<std::string_view> ids;
  for (const RuleDefinition& def : RULE_DEFINITIONS) {
    ++by_letter[def.id[0]];
    ++by_origin[def.origin];
    ids.insert(def.id);
    EXPECT_EQ(def.id.size(), 5u) << def.id;
    // Compares with an independent parse: "E3012" gives "3012", then 3012. std::stoul throws when
    // the suffix does not start with a number, which also fails the test.
    EXPECT_EQ(rule_number(def.id), static_cast<std::uint32_t>(std::stoul(std::string(def.id.substr(1)))));
    EXPECT_FALSE(def.description.empty()) << def.id;
    EXPECT_EQ(def.description.find('\n'), std::string_view::npos) << def.id;
    EXPECT_NE(def.category, RuleCategory::General) << def.id;
    EXPECT_LE(static_cast<int>(def.origin), 2) << def.id;
  }
  EXPECT_EQ(ids.size(), 308u);
  // Comparing the whole map also catches a row with an unexpected first letter, which would add a
  // fifth key.
  EXPECT_EQ(by_letter, (std::map<char, int>{{'E', 153}, {'F', 69}, {'I', 22}, {'W', 64}}));
  EXPECT_EQ(by_origin[RuleOrigin::Schema], 93);
  EXPECT_EQ(by_origin[RuleOrigin::Keld], 188);
  EXPECT_EQ(by_origin[RuleOrigin::Engine], 27);
}

TEST(RuleTable, DescriptionsAreDistinct) {
  std::map<std::string_view, std::string_view> seen;
  for (const RuleDefinition& def : RULE_DEFINITIONS) {
    // emplace keeps the existing entry when the key is already there, so on failure it->second is
    // the id of the earlier row with the same text.
    auto [it, inserted] = seen.emplace(def.description, def.id);
    EXPECT_TRUE(inserted) << def.id << " repeats the description of " << it->second;
  }
}

TEST(LookupRule, IsExact) {
  const RuleDefinition* def = lookup_rule("E3012");
  // ASSERT rather than EXPECT, because the lines after it dereference the pointer.
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->id, "E3012");
  EXPECT_EQ(category_name(def->category), "Schema");
  EXPECT_EQ(def->origin, RuleOrigin::Keld);
  // The lookup neither folds case nor trims, so a lower-case letter or one trailing space is a
  // miss, reported as a null pointer.
  EXPECT_EQ(lookup_rule("e3012"), nullptr);
  EXPECT_EQ(lookup_rule("E3012 "), nullptr);
  EXPECT_EQ(lookup_rule(""), nullptr);
  const RuleDefinition* w = lookup_rule("W9054");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->description, "Write-only property referenced in output");
}

TEST(RuleInfo, FromDefinition) {
  RuleInfo info = RuleInfo::from_definition(*lookup_rule("W3010"));
  EXPECT_EQ(info.id, "W3010");
  EXPECT_EQ(info.severity, Severity::Warn);
  EXPECT_EQ(info.category, "Best Practice");
  EXPECT_EQ(info.origin, RuleOrigin::Keld);
  EXPECT_EQ(info.description, lookup_rule("W3010")->description);
}

// The map is keyed by id, so a size of 308 also shows that no two rows were folded into one. Each
// entry is then checked against the row that lookup_rule finds for its key.
TEST(RuleInfoMap, HoldsEveryRowWithItsLetterSeverity) {
  RuleInfoMap map = rule_info_map();
  ASSERT_EQ(map.size(), 308u);
  for (const auto& [id, meta] : map) {
    EXPECT_EQ(meta.severity, severity::from_rule_id(id));
    ASSERT_TRUE(meta.category.has_value());
    EXPECT_NE(*meta.category, "General");
    const RuleDefinition* def = lookup_rule(id);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(meta.description, def->description);
  }
}

// The first letter alone decides the severity and its case is ignored: "f" is enough for Fatal.
// lookup_rule, by contrast, rejects "e3012".
TEST(Severity, FromRuleId) {
  struct Case {
    std::string_view id;
    Severity expected;
  } cases[] = {
      {"E3012", Severity::Error}, {"e3012", Severity::Error}, {"F0001", Severity::Fatal},
      {"f", Severity::Fatal},     {"W1", Severity::Warn},     {"i9", Severity::Info},
      {"D0000", Severity::Debug},
  };
  for (const Case& c : cases) EXPECT_EQ(severity::from_rule_id(c.id), c.expected) << c.id;
}

TEST(Severity, FromRuleIdFaults) {
  // try and catch are used instead of EXPECT_THROW because the message is compared too. FAIL() is
  // reached when nothing was thrown.
  try {
    severity::from_rule_id("");
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "RuleDefinition has empty ID");
  }
  try {
    // The literal is split because a hex escape takes as many hex digits as follow; unsplit,
    // "3012" would become part of the escape. The expected message holds both bytes of the first
    // character, not half of it.
    severity::from_rule_id("\xC3\x89" "3012");  // É3012
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Invalid severity prefix: \xC3\x89");
  }
  EXPECT_THROW(severity::from_rule_id("X0001"), std::logic_error);
}

// Names match in full and without regard to case, but with no trimming and no prefixes: " warn"
// and "war" both fail. An unknown name is a returned error, unlike the exceptions of from_rule_id.
TEST(Severity, FromName) {
  struct Case {
    std::string_view name;
    std::optional<Severity> expected;
  } cases[] = {
      {"Info", Severity::Info},   {"INFO", Severity::Info},   {"info", Severity::Info},
      {"warn", Severity::Warn},   {"Warn", Severity::Warn},   {"fatal", Severity::Fatal},
      {"eRRoR", Severity::Error}, {"debug", Severity::Debug},
      // Full Unicode upper-casing: dotless i upper-cases to I.
      {"\xC4\xB1nfo", Severity::Info},
      {"warning", std::nullopt},  {" warn", std::nullopt},    {"", std::nullopt},
      {"war", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = severity::from_name(c.name);
    if (c.expected) {
      // Stops the test before the dereference below, since a failed result holds no severity to
      // read.
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_EQ(*r, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
    }
  }
  EXPECT_EQ(severity::from_name("warning").error(),
            "Invalid severity 'warning'; expected one of: fatal, error, warn, info, debug");
  EXPECT_FALSE(severity::from_name(std::string(100000, 'x')).ok());
}

// Pins the order of the enumerators, from Debug as the lowest to Fatal as the highest, for code
// that compares severities with < or >.
TEST(Severity, Ordering) {
  EXPECT_LT(Severity::Debug, Severity::Info);
  EXPECT_LT(Severity::Info, Severity::Warn);
  EXPECT_LT(Severity::Warn, Severity::Error);
  EXPECT_LT(Severity::Error, Severity::Fatal);
}

// The first character is skipped whatever it is, and the rest must be one whole unsigned 32-bit
// number with at most one leading plus. 4294967295 still fits and 4294967296 does not. Leading
// zeros cost nothing, so a long run of them before 12 gives 12.
TEST(RuleNumber, EdgeCases) {
  struct Case {
    std::string_view id;
    std::uint32_t expected;
  } cases[] = {
      {"E3012", 3012},
      {"W0000", 0},
      {"E+12", 12},
      {"E", NO_RULE_NUMBER},
      {"", NO_RULE_NUMBER},
      {"E+", NO_RULE_NUMBER},
      {"E-", NO_RULE_NUMBER},
      {"E-12", NO_RULE_NUMBER},
      {"E++12", NO_RULE_NUMBER},
      {"E12a", NO_RULE_NUMBER},
      {"E 12", NO_RULE_NUMBER},
      {"E4294967295", 4294967295u},
      {"E4294967296", NO_RULE_NUMBER},
      {"E99999999999999999999999", NO_RULE_NUMBER},
      {"E00000000000000000000012", 12},
      {"guard:x", NO_RULE_NUMBER},
      {"custom_rule", NO_RULE_NUMBER},
      {"\xC3\x89" "12", NO_RULE_NUMBER},  // multi-byte first character
      {"x12", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(rule_number(c.id), c.expected) << c.id;
}

// Looks at a capital F alone, so "Foo" counts as fatal while "f0001" does not, although
// severity::from_rule_id reads a small f as Fatal.
TEST(IsFatalRuleId, CaseSensitive) {
  EXPECT_TRUE(is_fatal_rule_id("F0001"));
  EXPECT_TRUE(is_fatal_rule_id("Foo"));
  EXPECT_FALSE(is_fatal_rule_id("f0001"));
  EXPECT_FALSE(is_fatal_rule_id("E0001"));
  EXPECT_FALSE(is_fatal_rule_id(""));
}

// Letters, digits, '-', '_' and '.' appear in accepted ids. The empty id, a colon, a space, a
// slash and a non-ASCII letter are refused.
TEST(IsValidRuleId, Characters) {
  struct Case {
    std::string_view id;
    bool expected;
  } cases[] = {
      {"my-rule_1.2", true}, {"E3012", true},   {"", false},
      {"guard:x", false},    {"a b", false},    {"a/b", false},
      {"caf\xC3\xA9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_rule_id(c.id), c.expected) << c.id;
}

TEST(SectionForRule, Table) {
  struct Case {
    std::string_view id;
    std::optional<std::string_view> expected;
  } cases[] = {
      {"W8602", "Rules"},        {"F0011", "Resources"},
      {"F0003", "Parameters"},   {"E6003", "Outputs"},
      {"E7001", "Mappings"},     {"W8001", "Conditions"},
      {"E1005", "Transform"},    {"F1004", "Description"},
      {"F0002", "AWSTemplateFormatVersion"},
      {"E3012", std::nullopt},   {"f0001", std::nullopt},
      {"F0001 ", std::nullopt},  {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(section_for_rule(c.id), c.expected) << c.id;
  // Every section-level rule is a registry row.
  int count = 0;
  // Walks the registry, so a section rule whose id is missing from the table lowers the count
  // below 56.
  for (const RuleDefinition& def : RULE_DEFINITIONS)
    if (section_for_rule(def.id)) ++count;
  EXPECT_EQ(count, 56);
}

// The type and attribute must match exactly, including case: "VPC" finds a rule where "Vpc" gives
// nullopt.
TEST(RuleForValueFormat, ExactNames) {
  EXPECT_EQ(rule_for_value_format("AWS::EC2::VPC.Id"), "E1151");
  EXPECT_EQ(rule_for_value_format("AWS::IAM::Role.Arn"), "E1156");
  EXPECT_EQ(rule_for_value_format("AWS::EC2::Vpc.Id"), std::nullopt);
  EXPECT_EQ(rule_for_value_format(""), std::nullopt);
}

}  // namespace
}  // namespace stackvet::rules::registry
