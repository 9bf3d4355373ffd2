/*
 * Checks the filters through tables of cases, mostly by way of RuleFilterSet. Small builders make
 * findings with a resource, a parameter or no entity, and keeps and skips pass them to a set with
 * the arguments that do not matter held fixed. Further tests cover what happens to patterns that
 * do not compile, including how copied and moved sets share one compilation. The last ones cover
 * emptiness, excluded categories and service prefixes.
 */
#include "rules/src/filter.h"

#include <gtest/gtest.h>

#include "support/src/log.h"

namespace stackvet::rules::filter {
namespace {

using O = std::optional<std::string_view>;

// A finding as the filters see it.
struct F {
  // The builders below fill these fields by position, in the order of keeps_finding's parameters.
  // Several neighbours have the same type, so a swapped pair would still compile and quietly test
  // something else.
  std::string_view rule_id;
  O category;
  O resource_logical_id;
  O resource_type;
  O logical_id;
  std::optional<EntityType> entity_type;
};

// The identifier is given twice because a resource is also a named entity: resource_ids filters
// read the first, logical_ids filters the second.
F on_resource(std::string_view rule, std::string_view id, std::string_view type = "AWS::S3::Bucket") {
  return {rule, std::nullopt, id, type, id, EntityType::Resource};
}
// Leaves both resource fields absent, so a resource filter cannot match even when the parameter
// has the same name.
F on_parameter(std::string_view rule, std::string_view id) {
  return {rule, std::nullopt, std::nullopt, std::nullopt, id, EntityType::Parameter};
}
// A finding tied to no entity, which only the rule-level criteria can match.
F bare(std::string_view rule, O category = std::nullopt) {
  return {rule, category, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

bool keeps(const RuleFilterSet& set, const F& f) {
  return set.keeps_finding(f.rule_id, f.category, f.resource_logical_id, f.resource_type,
                           f.logical_id, f.entity_type);
}
// With strict off and the floor at Debug, no severity lies below the floor. The result then
// depends on the filter criteria alone, whatever `sev` is.
bool skips(const RuleFilterSet& set, std::string_view rule, O category = std::nullopt,
           Severity sev = Severity::Error) {
  return set.skips_rule(rule, category, sev, false, Severity::Debug);
}

struct KeepCase {
  const char* name;
  RuleFilterConfig include;
  RuleFilterConfig exclude;
  F finding;
  bool kept;
};

// Each row pairs two configs with one finding. Most rows fill only one side, so the outcome can be
// traced to a single criterion.
TEST(RuleFilterSet, KeepsFinding) {
  RuleFilterConfig only_e3012{.ids = {"E3012"}};
  RuleFilterConfig bucket{.resource_ids = {{std::nullopt, "MyBucket"}}};
  RuleFilterConfig bucket_w3010{.resource_ids = {{"W3010", "MyBucket"}}};
  RuleFilterConfig w3000s{.id_ranges = {{"W", 3000, 3999}}};
  // The bounds apply to what follows the prefix, not to the full number: "E3019" is tested as 19,
  // and "E3001" as 1.
  RuleFilterConfig e301x{.id_ranges = {{"E30", 10, 19}}};
  RuleFilterConfig pat_e30{.id_patterns = {"E30"}};
  RuleFilterConfig pat_anchored{.id_patterns = {"^E30"}};
  RuleFilterConfig s3{.services = {{std::nullopt, "AWS::S3"}}};
  RuleFilterConfig s3_lower{.services = {{std::nullopt, "aws::s3"}}};
  // Differs from env_any only in naming an entity type. The pair shows that a typed filter spares
  // a resource called "Env", while the untyped one drops both it and the parameter.
  RuleFilterConfig env_param{.logical_ids = {{std::nullopt, "Env", EntityType::Parameter}}};
  RuleFilterConfig env_any{.logical_ids = {{std::nullopt, "Env", std::nullopt}}};
  RuleFilterConfig bucket_type{.resource_types = {{"E3012", "AWS::S3::Bucket"}}};
  RuleFilterConfig security{.categories = {"Security"}};
  // The start lies above the end, so no number satisfies both bounds, not even the 15 used in the
  // table.
  RuleFilterConfig empty_range{.id_ranges = {{"E", 20, 10}}};

  // For an exclude-only row, `true` means that the filter did not match. In the overflow row,
  // "E4294967296" is one above the largest accepted number, so it has no number at all and stays
  // outside even the widest range.
  const KeepCase cases[] = {
      {"no criteria keeps all", {}, {}, bare("W1"), true},
      {"include id keeps it", only_e3012, {}, bare("E3012"), true},
      {"include id drops others", only_e3012, {}, bare("E3013"), false},
      {"include id is case-sensitive", only_e3012, {}, bare("e3012"), false},
      {"include resource keeps it", bucket, {}, on_resource("E3001", "MyBucket"), true},
      {"include resource drops other resource", bucket, {}, on_resource("E3001", "Other"), false},
      {"include resource drops same-named parameter", bucket, {}, on_parameter("E3001", "MyBucket"), false},
      {"include resource drops entity-less", bucket, {}, bare("E3001"), false},
      {"include scoped resource keeps its rule", bucket_w3010, {}, on_resource("W3010", "MyBucket"), true},
      {"include scoped resource drops other rule", bucket_w3010, {}, on_resource("W3005", "MyBucket"), false},
      {"exclude range drops W3005", {}, w3000s, bare("W3005"), false},
      {"exclude range drops W3010", {}, w3000s, bare("W3010"), false},
      {"exclude range keeps W2001", {}, w3000s, bare("W2001"), true},
      {"exclude range keeps other letter", {}, w3000s, bare("E3005"), true},
      {"range prefix E30 matches E3010", {}, e301x, bare("E3010"), false},
      {"range prefix E30 matches E3019", {}, e301x, bare("E3019"), false},
      {"range prefix E30 misses E3001", {}, e301x, bare("E3001"), true},
      {"range needs text after prefix", {}, RuleFilterConfig{.id_ranges = {{"E30", 0, 10}}}, bare("E30"), true},
      {"range accepts plus", {}, RuleFilterConfig{.id_ranges = {{"E", 12, 12}}}, bare("E+12"), false},
      {"range rejects minus", {}, RuleFilterConfig{.id_ranges = {{"E", 0, 4294967295u}}}, bare("E-1"), true},
      {"range rejects overflow", {}, RuleFilterConfig{.id_ranges = {{"E", 0, 4294967295u}}}, bare("E4294967296"), true},
      {"start above end matches nothing", {}, empty_range, bare("E15"), true},
      {"unanchored pattern drops E3001", {}, pat_e30, bare("E3001"), false},
      {"unanchored pattern drops containing id", {}, pat_e30, bare("XE3001"), false},
      {"anchored pattern keeps containing id", {}, pat_anchored, bare("XE3001"), true},
      {"anchored pattern drops prefix id", {}, pat_anchored, bare("E3001"), false},
      {"service matches bucket", {}, s3, on_resource("E3001", "B", "AWS::S3::Bucket"), false},
      {"service is case-sensitive", {}, s3_lower, on_resource("E3001", "B", "AWS::S3::Bucket"), true},
      {"service needs two separators", {}, RuleFilterConfig{.services = {{std::nullopt, "AWS::S3"}}},
       on_resource("E3001", "B", "AWS::S3"), true},
      {"logical id with type matches parameter", {}, env_param, on_parameter("W2001", "Env"), false},
      {"logical id with type misses resource", {}, env_param, on_resource("W2001", "Env"), true},
      {"logical id without type matches parameter", {}, env_any, on_parameter("W2001", "Env"), false},
      {"logical id without type matches resource", {}, env_any, on_resource("W2001", "Env"), false},
      {"resource type scoped to rule", {}, bucket_type, on_resource("E3012", "B"), false},
      {"resource type other rule", {}, bucket_type, on_resource("E3013", "B"), true},
      {"category exclude", {}, security, bare("W2501", "Security"), false},
      {"category absent never matches", {}, security, bare("W2501"), true},
      {"matching include and exclude drops", only_e3012, only_e3012, bare("E3012"), false},
  };
  for (const KeepCase& c : cases) {
    // A new set for each row, so every row compiles its own patterns and none inherits state from
    // the row before.
    RuleFilterSet set(c.include, c.exclude);
    EXPECT_EQ(keeps(set, c.finding), c.kept) << c.name;
  }
}

TEST(RuleFilterSet, SkipsRule) {
  // A rule-level include settles the matter for the whole rule: only E3012 can produce a kept
  // finding, so every other rule is skipped.
  RuleFilterSet only_e3012(RuleFilterConfig{.ids = {"E3012"}}, {});
  EXPECT_FALSE(skips(only_e3012, "E3012"));
  EXPECT_TRUE(skips(only_e3012, "E3013"));
  EXPECT_TRUE(skips(only_e3012, "W3010", "Best Practice", Severity::Warn));

  // The include names no rule, so any rule might report on MyBucket and none can be skipped in
  // advance.
  RuleFilterSet bucket(RuleFilterConfig{.resource_ids = {{std::nullopt, "MyBucket"}}}, {});
  EXPECT_FALSE(skips(bucket, "E3012"));
  EXPECT_FALSE(skips(bucket, "W3010"));

  // Scoped to W3010, the same include can keep findings of that rule alone, so E3012 is skipped.
  RuleFilterSet bucket_w3010(RuleFilterConfig{.resource_ids = {{"W3010", "MyBucket"}}}, {});
  EXPECT_FALSE(skips(bucket_w3010, "W3010"));
  EXPECT_TRUE(skips(bucket_w3010, "E3012"));

  // Entity-level excludes never skip a rule.
  RuleFilterSet exclude_entity({}, RuleFilterConfig{.resource_ids = {{"E3012", "B"}},
                                                    .services = {{std::nullopt, "AWS::S3"}}});
  // Both excludes could drop findings of E3012, but only on resource "B" or on S3 resources.
  // Findings elsewhere would still be reported, so the rule must run.
  EXPECT_FALSE(skips(exclude_entity, "E3012"));

  RuleFilterSet exclude_range({}, RuleFilterConfig{.id_ranges = {{"W", 3000, 3999}}});
  EXPECT_TRUE(skips(exclude_range, "W3005", std::nullopt, Severity::Warn));
  // 2001 lies outside 3000 to 3999, and the empty include accepts every rule.
  EXPECT_FALSE(skips(exclude_range, "W2001", std::nullopt, Severity::Warn));

  // Without criteria on either side, only the severity floor can cause a skip.
  RuleFilterSet none;
  struct FloorCase {
    Severity sev;
    bool strict;
    Severity floor;
    bool skipped;
  } floors[] = {
      {Severity::Warn, false, Severity::Error, true},
      {Severity::Warn, true, Severity::Error, false},
      {Severity::Info, false, Severity::Error, true},
      {Severity::Info, true, Severity::Error, true},
      {Severity::Error, false, Severity::Error, false},
      {Severity::Fatal, false, Severity::Error, false},
      {Severity::Debug, false, Severity::Info, true},
  };
  for (const FloorCase& c : floors)
    EXPECT_EQ(none.skips_rule("X1", std::nullopt, c.sev, c.strict, c.floor), c.skipped)
        << static_cast<int>(c.sev) << " strict=" << c.strict;
}

TEST(RuleFilterSet, InvalidPatternLoggedOnceAndIgnored) {
  // Must exist before the set is first used, since the warning is logged when the patterns are
  // compiled, not when the set is constructed.
  log::ScopedCapture capture;
  RuleFilterSet set({}, RuleFilterConfig{.id_patterns = {"[", "^W"}});
  // This first call compiles the patterns. "[" is left out and "^W" does not match E3012, so the
  // finding stays.
  EXPECT_TRUE(keeps(set, bare("E3012")));
  EXPECT_FALSE(keeps(set, bare("W3010")));
  // Warn is above the Info floor, so the skip can come only from "^W".
  EXPECT_TRUE(set.skips_rule("W1", std::nullopt, Severity::Warn, false, Severity::Info));
  RuleFilterSet copy = set;  // copies share the compiled patterns
  EXPECT_FALSE(keeps(copy, bare("W1")));
  // Copies in fact, because the class declares copy operations and so gets no implicit move. That
  // is why `set` can still be queried two lines below.
  RuleFilterSet moved = std::move(set);
  EXPECT_FALSE(keeps(moved, bare("W1")));
  EXPECT_FALSE(keeps(set, bare("W1")));  // NOLINT(bugprone-use-after-move): still usable
  auto records = capture.records("rules::filter");
  // Six queries on three sets leave a single record, so the copies did not compile again.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  // Only the start is compared, as the rest is RE2's own error text.
  EXPECT_TRUE(records[0].message.starts_with("Invalid rule-id filter pattern '[': ")) << records[0].message;
}

TEST(RuleFilterSet, InvalidPatternIsNamed) {
  struct Case {
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    std::optional<std::string> invalid;
  };
  // Rows with a good pattern before the bad one check that the search goes past the first entry.
  // In the last row both sides fail, and the include side is the one named.
  const Case cases[] = {
      {{}, {}, std::nullopt},
      {{"^E30", "W.*"}, {"[0-9]+$"}, std::nullopt},
      {{"(["}, {}, "the include filter's id pattern '([' does not compile: missing ]: ["},
      {{"^E", "("}, {}, "the include filter's id pattern '(' does not compile: missing ): ("},
      {{}, {"^W", "["}, "the exclude filter's id pattern '[' does not compile: missing ]: ["},
      // Include first, whatever the order of use.
      {{"a)"}, {"["}, "the include filter's id pattern 'a)' does not compile: unexpected ): a)"},
  };
  for (const Case& c : cases) {
    log::ScopedCapture capture;
    RuleFilterSet set(RuleFilterConfig{.id_patterns = c.include}, RuleFilterConfig{.id_patterns = c.exclude});
    // No finding has been tested yet, so invalid_pattern has to start the compilation itself.
    EXPECT_EQ(set.invalid_pattern(), c.invalid) << (c.invalid ? *c.invalid : "none");
    // The patterns that compile still work.
    if (!c.include.empty() && c.include[0] == "^E") {
      // The include is "^E" plus the broken "(". E1 is kept and W1 dropped, so the bad pattern
      // neither disables the include nor matches everything.
      EXPECT_TRUE(keeps(set, bare("E1")));
      EXPECT_FALSE(keeps(set, bare("W1")));
    }
  }
}

TEST(RuleFilterSet, IsEmpty) {
  EXPECT_TRUE(RuleFilterSet().is_empty());
  EXPECT_FALSE(RuleFilterSet({}, RuleFilterConfig{.services = {{std::nullopt, "AWS::S3"}}}).is_empty());
  // A pattern that cannot compile still counts as a criterion, because is_empty looks at the
  // configured text and compiles nothing.
  EXPECT_FALSE(RuleFilterSet(RuleFilterConfig{.id_patterns = {"["}}, {}).is_empty());
}

// "Security" is named on both sides and falls out; the repeated "Best Practice" appears once in
// the result.
TEST(RuleFilterSet, ExcludedCategories) {
  RuleFilterSet set(RuleFilterConfig{.categories = {"Security"}},
                    RuleFilterConfig{.categories = {"Security", "Best Practice", "Best Practice"}});
  EXPECT_EQ(set.excluded_categories(), (std::set<std::string>{"Best Practice"}));
}

// Covers extra segments, which are ignored, and an empty second segment, which gives none. An
// empty first segment is accepted: "::A::B" gives "::A".
TEST(ServicePrefix, Cases) {
  struct Case {
    std::string_view type;
    O expected;
  } cases[] = {
      {"AWS::AutoScaling::LaunchConfiguration", "AWS::AutoScaling"},
      {"Alexa::ASK::Skill", "Alexa::ASK"},
      {"AWS::S3::Bucket::X", "AWS::S3"},
      {"AWS::S3", std::nullopt},
      {"AWS::::Bucket", std::nullopt},
      {"::A::B", "::A"},
      {"", std::nullopt},
      {"AWS", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(service_prefix(c.type), c.expected) << c.type;
}

}  // namespace
}  // namespace stackvet::rules::filter
