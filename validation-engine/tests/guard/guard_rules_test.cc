/*
 * Checks how Guard rule files are compiled and how their failed rules become findings located in a
 * CloudFormation template. Most tests follow one path: template text becomes a model, rule sources
 * become a GuardRuleSet, and running the set on the model gives the findings to inspect. Exhausted
 * budgets are not returned but recorded on the model, so tests that look at them use a separate
 * model for each run. The last test evaluates the same parsed rules directly on the template text
 * and requires the same failed rules.
 */
#include "validation-engine/src/guard/guard_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "template-model/src/model/model.h"

namespace stackvet::validation_engine::guard {
namespace {

namespace fs = std::filesystem;
using template_model::model::SemanticModel;

// Shares ownership of the model, so the budgets recorded during a run can still be read after it.
struct Built {
  std::shared_ptr<const SemanticModel> model;
};

Built build(std::string_view text) {
  auto built = SemanticModel::build(text, {});
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
  return Built{built->model};
}

// The result has two layers: an error text when a file does not parse, and an optional that is
// empty when there were no sources. The double dereference unwraps both. Tests of those two
// outcomes call compile_guard_sources directly.
GuardRuleSet compile(std::vector<engine::ExternalRuleSource> sources) {
  auto set = compile_guard_sources(sources);
  EXPECT_TRUE(set.ok()) << (set.ok() ? "" : set.error());
  EXPECT_TRUE(set->has_value());
  return std::move(**set);
}

// A failed run records a test failure and also returns an empty list, so a test that expects no
// findings cannot pass by accident when evaluation broke.
std::vector<Finding> run(const GuardRuleSet& set, const Built& b) {
  auto r = run_guard_checks(set, *b.model);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return r.ok() ? std::move(r).value() : std::vector<Finding>{};
}

TEST(GuardRules, Stem) {
  // The stem comes from the last path component, with either slash as separator. Trailing .guard
  // endings are removed first, repeatedly, and then .ruleset, so x.ruleset.guard gives x but
  // x.guard.ruleset keeps its inner ending as x_guard. Characters other than letters, digits and
  // underscores become underscores, and accented letters stay. A path ending in .. has no file
  // name, so the whole text is used: dir/.. turns into dir___.
  const std::pair<std::string, std::string> cases[] = {
      {"policies/s3-rules.guard", "s3_rules"},
      {"x.ruleset.guard", "x"},
      {"x.guard.ruleset", "x_guard"},
      {"a.guard.guard", "a"},
      {"C:\\rules\\iam.guard", "iam"},
      {"dir/..", "dir___"},
      {"règles ünïcode.guard", "règles_ünïcode"},
      {"plain", "plain"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(rule_name_stem(name), stem) << name;
}

TEST(GuardRules, WhiteSpace) {
  // A no-break space counts as white space too: together with the space after it, it shrinks to a
  // single space. Leading and trailing runs vanish.
  EXPECT_EQ(normalize_whitespace("  Properties.Tags \n\t exists\u00A0 x "), "Properties.Tags exists x");
  EXPECT_EQ(normalize_whitespace(" \n "), "");
}

TEST(GuardRules, Compilation) {
  auto none = compile_guard_sources({});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // One unparseable file fails the whole compilation, even after a good one. Searching with rfind
  // from position 0 tests for a prefix, so the parser's own wording after the file name is left
  // open.
  auto bad = compile_guard_sources({{"ok.guard", "rule a { Resources exists }"}, {"bad.guard", "rule {"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Failed to parse Guard file 'bad.guard': ", 0), 0u) << bad.error();

  GuardRuleSet set = compile({
      {"first.guard", "rule shared { Resources exists <<  first message\n>> }\nrule plain { Resources exists }"},
      {"dir/second-file.guard", "rule shared { Parameters exists << other >> }"},
      {"comments.guard", "# nothing but a comment\n"},
  });
  // A file holding only a comment keeps its place in sources, with no rules and a null parsed
  // pointer. Code that walks the sources has to check that pointer before evaluating.
  ASSERT_EQ(set.sources.size(), 3u);
  EXPECT_EQ(set.sources[1].stem, "second_file");
  EXPECT_TRUE(set.sources[2].rules.empty());
  EXPECT_EQ(set.sources[2].parsed, nullptr);
  // Three rules are declared but two names are used. The first file to declare shared supplies its
  // metadata; the second does not overwrite it.
  ASSERT_EQ(set.metadata.size(), 2u);
  const auto& shared = set.metadata.at("shared");
  EXPECT_EQ(shared.description, "  first message\n");  // as written
  EXPECT_EQ(shared.category, "guard:first");
  EXPECT_EQ(shared.severity, rules::severity::Severity::Error);
  EXPECT_EQ(shared.origin, rules::registry::RuleOrigin::Guard);
  // A rule without a custom message gets a description made from its name.
  EXPECT_EQ(set.metadata.at("plain").description, "Rule plain failed");
}

TEST(GuardRules, CustomMessageFromNestedClauses) {
  auto parsed = parse_guard_file(R"(
rule r {
  Resources.* { Type exists
    Properties { X exists << nested >> } }
  Parameters exists << later >>
})",
                                 "m.guard");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_TRUE(parsed->has_value());
  // The search goes through the clauses in written order and descends into nested blocks: Type
  // exists has no message, the clause inside Properties does, and the one on Parameters comes too
  // late. The spaces around the text are kept.
  EXPECT_EQ(rule_custom_message((*parsed)->rules[0]), " nested ");
}

constexpr std::string_view kTemplate = R"({
  "Parameters": {"Env": {"Type": "String"}},
  "Resources": {
    "Bucket": {"Type": "AWS::S3::Bucket", "Properties": {"BucketName": "b"}},
    "Tagged": {"Type": "AWS::S3::Bucket", "Properties": {"Tags": [{"Key": "k"}]}}
  }
})";

TEST(GuardRules, FindingsFromFailures) {
  Built b = build(kTemplate);
  GuardRuleSet set = compile({{"rules/s3.guard", R"(
rule custom_message {
  Resources.Bucket.Properties.BucketName == "other" <<   Bucket name must be other
  >>
}
rule missing_tags {
  Resources.Bucket.Properties.Tags { Key exists }
}
rule parameter_type {
  Parameters.Env.Type == "Number"
}
rule either {
  Resources.Bucket.Properties.BucketName == "x" or Resources.Bucket.Properties.BucketName == "y"
}
rule passes {
  Resources.Tagged.Properties.Tags[*].Key == "k"
}
)"}});
  std::vector<Finding> findings = run(set, b);
  std::map<std::string, const Finding*> by_rule;
  // A repeated rule id would overwrite its entry here. The count of four together with the four
  // at() lookups below shows that each failing rule gave exactly one finding. The pointers stay
  // valid because the vector is not changed afterwards.
  for (const Finding& f : findings) by_rule[f.rule_id] = &f;
  EXPECT_FALSE(by_rule.contains("passes"));
  ASSERT_EQ(findings.size(), 4u);

  const Finding& custom = *by_rule.at("custom_message");
  // White space is normalised for the message of a finding: the padding and the line break of the
  // rule text are gone, although the metadata description keeps such text as written.
  EXPECT_EQ(custom.message, "Bucket name must be other");
  EXPECT_EQ(custom.category, "guard:s3");
  EXPECT_EQ(custom.severity, rules::severity::Severity::Error);
  EXPECT_EQ(custom.origin, rules::registry::RuleOrigin::Guard);
  ASSERT_TRUE(custom.entity.has_value());
  EXPECT_EQ(custom.entity->logical_id, "Bucket");
  EXPECT_EQ(custom.entity->resource_type, "AWS::S3::Bucket");
  // The path is relative to the resource, whose id is already in the entity.
  EXPECT_EQ(custom.property_path, "Properties.BucketName");
  ASSERT_TRUE(custom.span.has_value());
  EXPECT_EQ(custom.span->start_line, 4u);

  const Finding& missing = *by_rule.at("missing_tags");
  EXPECT_EQ(missing.message, "Guard check `Tags` failed: property `Properties.Tags` is missing");
  EXPECT_EQ(missing.entity->logical_id, "Bucket");
  // Tags does not exist, so the finding is placed at Properties, the last node that does, while
  // the message names the full missing path.
  EXPECT_EQ(missing.property_path, "Properties");

  const Finding& parameter = *by_rule.at("parameter_type");
  EXPECT_EQ(parameter.entity->logical_id, "Env");
  EXPECT_EQ(parameter.entity->entity_type, rules::EntityType::Parameter);
  EXPECT_FALSE(parameter.entity->resource_type.has_value());
  // Failures on a parameter name the parameter itself; the rest of the path, Type, is not reported
  // as a property path.
  EXPECT_FALSE(parameter.property_path.has_value());
  EXPECT_EQ(parameter.message, "Guard check `Parameters.Env.Type == \"Number\"` failed");

  const Finding& either = *by_rule.at("either");
  // Two failed alternatives make one finding, with the lower-case or of the rule printed as OR.
  EXPECT_EQ(either.message,
            "Guard check `Resources.Bucket.Properties.BucketName == \"x\" OR "
            "Resources.Bucket.Properties.BucketName == \"y\"` failed");
}

// Quoted keys starting a clause, and clauses over queries that select
// nothing: which verdicts become findings, and what the findings say. The
// template has two buckets and no REST API.
TEST(GuardRules, QuotedKeysAndEmptySelections) {
  struct Case {
    const char* rules;
    // The one finding expected (none when null): message, entity and property path.
    const char* message;
    const char* logical_id;
    const char* property_path;
  };
  // This text is put before the rules of every case, including those that never use the variable.
  constexpr const char* kApis = "let apis = Resources.*[ Type == 'AWS::ApiGateway::RestApi' ]\n";
  // What matters is where the selection comes up empty. A comparison made directly on it fails,
  // with no entity because there is nothing to point at. A block over it runs zero times, and a
  // when condition on it does not hold, so both stay silent. In the two owner cases the condition
  // on Tags leaves out Bucket, which is why only Tagged is reported.
  const Case cases[] = {
      {"rule r { Resources.Bucket.Properties { 'BucketName' == 'b' } }", nullptr, nullptr, nullptr},
      {"rule r { Resources.Bucket.Properties { 'BucketName' == 'other' } }",
       "Guard check `'BucketName' == 'other'` failed", "Bucket", "Properties.BucketName"},
      {"rule r { Resources.Bucket.Properties { 'Nope' exists } }",
       "Guard check `'Nope' exists` failed: property `Properties.Nope` is missing", "Bucket", "Properties"},
      {"rule r { Resources.Bucket.Properties { 'Nope' !exists } }", nullptr, nullptr, nullptr},
      // A rule that requires a REST API fails without one; the finding names no entity.
      {"rule r { Resources.*[ Type == 'AWS::ApiGateway::RestApi' ].Properties.EndpointConfiguration.Types[*] == "
       "'PRIVATE' }",
       "Guard check `Resources.*[ Type == 'AWS::ApiGateway::RestApi' ].Properties.EndpointConfiguration.Types[*] "
       "== 'PRIVATE'` failed",
       nullptr, nullptr},
      {"rule r { %apis.Properties.EndpointConfiguration.Types[*] == 'PRIVATE' << REST APIs must be private >> }",
       "REST APIs must be private", nullptr, nullptr},
      {"rule r { %apis !empty }", "Guard check `%apis !empty` failed", nullptr, nullptr},
      // Inside a block over resources, the failure is the resource's.
      {"rule r { AWS::S3::Bucket when Properties.Tags exists { Properties.Tags[ Key == 'owner' ].Value == 'me' } }",
       "Guard check `Properties.Tags[ Key == 'owner' ].Value == 'me'` failed", "Tagged", ""},
      // An alternative that checked a value places the failure of the two there.
      {"rule r { AWS::S3::Bucket when Properties.Tags exists {\n"
       "  Properties.Tags[ Key == 'owner' ].Value == 'me' or Properties.Tags[*].Key == 'owner' } }",
       "Guard check `Properties.Tags[ Key == 'owner' ].Value == 'me' OR Properties.Tags[*].Key == 'owner'` failed",
       "Tagged", "Properties.Tags.0.Key"},
      // Rules over the REST APIs there are stay silent.
      {"rule r when %apis !empty { %apis.Properties.EndpointConfiguration.Types[*] == 'PRIVATE' }", nullptr,
       nullptr, nullptr},
      {"rule r { %apis { Properties.EndpointConfiguration.Types[*] == 'PRIVATE' } }", nullptr, nullptr, nullptr},
      {"rule r { AWS::ApiGateway::RestApi { Properties.EndpointConfiguration exists } }", nullptr, nullptr, nullptr},
      {"rule r { %apis empty \n %apis.Properties !exists }", nullptr, nullptr, nullptr},
      {"rule r when %apis.Properties.EndpointConfiguration.Types[*] == 'REGIONAL' { Resources.Nope exists }", nullptr,
       nullptr, nullptr},
  };
  Built b = build(kTemplate);
  for (const Case& c : cases) {
    std::vector<Finding> findings = run(compile({{"apis.guard", std::string(kApis) + c.rules}}), b);
    // A null message marks a case without findings. Leaving the iteration here keeps the code
    // below from indexing an empty list.
    if (!c.message) {
      EXPECT_TRUE(findings.empty()) << c.rules << ": " << (findings.empty() ? "" : findings[0].message);
      continue;
    }
    ASSERT_EQ(findings.size(), 1u) << c.rules;
    const Finding& f = findings[0];
    EXPECT_EQ(f.rule_id, "r");
    EXPECT_EQ(f.message, c.message) << c.rules;
    // Entity, property path and span come together or not at all: without an entity the other two
    // must be absent as well.
    if (c.logical_id) {
      ASSERT_TRUE(f.entity.has_value()) << c.rules;
      EXPECT_EQ(f.entity->logical_id, c.logical_id) << c.rules;
      // An empty expected path also stands for an absent one, as in the case where no tag matched
      // and only the resource is known.
      EXPECT_EQ(f.property_path.value_or(""), c.property_path) << c.rules;
      EXPECT_TRUE(f.span.has_value()) << c.rules;
    } else {
      EXPECT_FALSE(f.entity.has_value()) << c.rules;
      EXPECT_FALSE(f.property_path.has_value()) << c.rules;
      EXPECT_FALSE(f.span.has_value()) << c.rules;
    }
  }
}

TEST(GuardRules, RuleNamesAcrossFilesKeepTheirOwnCategory) {
  Built b = build(kTemplate);
  GuardRuleSet set = compile({{"a.guard", "rule same { Resources.Bucket.Type == 'X' }"},
                              {"b.guard", "rule same { Resources.Tagged.Type == 'Y' }"}});
  std::vector<Finding> findings = run(set, b);
  ASSERT_EQ(findings.size(), 2u);
  // Each finding carries the category of its own file, while the shared metadata entry keeps that
  // of the first. The category of a finding therefore cannot be looked up by rule name.
  EXPECT_EQ(findings[0].category, "guard:a");
  EXPECT_EQ(findings[1].category, "guard:b");
  EXPECT_EQ(set.metadata.at("same").category, "guard:a");
}

// A file that runs out of one of its limits adds nothing and names its
// budget; the other files still run. One whose rules are at fault ends the run.
TEST(GuardRules, FilesOutOfTheirLimitsAreLeftOutWithTheirBudget) {
  using template_model::BudgetKind;
  Built b = build(R"({"Resources": {"Bucket": {"Type": "AWS::S3::Bucket",
      "Properties": {"BucketName": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"}}}})");
  // A backtracking regex over a long name runs out of its match limits.
  GuardRuleSet set = compile({{"limits.guard", "rule r { Resources.Bucket.Properties.BucketName == /(?=a)(a|aa)+$/ }"},
                              {"ok.guard", "rule fails { Resources.Bucket.Type == 'X' }"}});
  std::vector<Finding> findings = run(set, b);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule_id, "fails");
  EXPECT_EQ(b.model->exhausted_budgets(), std::vector<BudgetKind>{BudgetKind::CustomRuleSteps});
  // The limit stored with the budget is the one that was actually hit, here the regex match limit,
  // rather than a step budget computed for the run.
  EXPECT_EQ(b.model->budget_limit(BudgetKind::CustomRuleSteps), lang::guard::kRegexMatchLimit);

  // json_parse of a text nested past the loaders' limit.
  Built deep = build(R"({"Resources": {"Bucket": {"Type": "AWS::S3::Bucket"}}})");
  // Three hundred nested arrays exceed the depth limit. A new model is used because the previous
  // one already has CustomRuleSteps recorded.
  findings = run(compile({{"deep.guard", "let j = json_parse('" + std::string(300, '[') + std::string(300, ']') +
                                             "')\nrule r { %j exists }"},
                          {"ok.guard", "rule fails { Resources.Bucket.Type == 'X' }"}}),
                 deep);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule_id, "fails");
  EXPECT_EQ(deep.model->exhausted_budgets(), std::vector<BudgetKind>{BudgetKind::CustomRuleDepth});
  EXPECT_EQ(deep.model->budget_limit(BudgetKind::CustomRuleDepth),
            static_cast<std::uint64_t>(lang::guard::kMaxValueDepth));

  Built fresh = build(R"({"Resources": {"Bucket": {"Type": "AWS::S3::Bucket", "Properties": {"BucketName": "n"}}}})");
  // json_parse of a name that is not JSON.
  auto r = run_guard_checks(compile({{"ok.guard", "rule fails { Resources.Bucket.Type == 'X' }"},
                                     {"json.guard", "let j = json_parse(Resources.Bucket.Properties.BucketName)\nrule r { %j exists }"}}),
                            *fresh.model);
  // The rule in ok.guard fails on this template, yet its finding is not returned: a file whose
  // evaluation is at fault replaces the whole result with an error, and no budget is recorded for
  // it.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display().rfind("Guard file 'json.guard' failed to evaluate: json_parse: ", 0), 0u)
      << r.error().display();
  EXPECT_TRUE(fresh.model->exhausted_budgets().empty());
}

// The template as a Guard document is as deep as the readers allow: a short-
// form tag nests twice (a map around its list), so 508 tags inside the four
// maps down to the property are 512 YAML containers and 1,020 levels.
TEST(GuardRules, EveryTemplateTheReadersAcceptLoads) {
  // The larger count is the deepest that still reads, as the 509 tags at the end of the test fail.
  for (int n : {130, 508}) {
    std::string text = "Parameters:\n  P: {Type: String, Default: a}\nConditions:\n  C: !Equals [!Ref P, a]\n"
                       "Resources:\n  T:\n    Type: AWS::SNS::Topic\n    Properties:\n      TopicName: ";
    // Every round opens a list inside the third item of the one before, so n closing brackets are
    // needed. Two rounds give !If [C, a, !If [C, a, b]].
    for (int i = 0; i < n; ++i) text += "!If [C, a, ";
    text += "b";
    text += std::string(static_cast<std::size_t>(n), ']');
    text += "\n";
    Built b = build(text);
    ASSERT_NE(b.model, nullptr) << n;
    // The rule named has to pass at full depth, and fails has to fail. Expecting exactly the
    // second one rules out that the file was silently dropped, which would also leave named
    // without a finding.
    std::vector<Finding> findings =
        run(compile({{"g.guard", "rule named { Resources.*[ Type == 'AWS::SNS::Topic' ].Properties.TopicName EXISTS }\n"
                                  "rule fails { Resources.T.Type == 'X' }"}}),
            b);
    ASSERT_EQ(findings.size(), 1u) << n;
    EXPECT_EQ(findings[0].rule_id, "fails");
    EXPECT_TRUE(b.model->exhausted_budgets().empty()) << n;
  }
  // One level deeper than the readers take fails to read, before any rule.
  std::string deeper = "Resources:\n  T:\n    Type: AWS::SNS::Topic\n    Properties:\n      TopicName: ";
  // With the four maps above the property, 509 tags make 513 containers, one more than the 512
  // allowed.
  for (int i = 0; i < 509; ++i) deeper += "!If [C, a, ";
  EXPECT_FALSE(SemanticModel::build(deeper + "b" + std::string(509, ']') + "\n", {}).ok());
}

TEST(GuardRules, BudgetsGrowWithTheTemplateAndRules) {
  EXPECT_EQ(guard_step_budget(0, 0), 2'000'000u);
  // A fixed base grows by 16 steps for each unit of the product of both arguments: 40,000 times
  // 100 adds 64 million, for 66 million in total. The next line shows the cap of 100 million
  // taking over.
  EXPECT_EQ(guard_step_budget(40'000, 100), 2'000'000u + 16u * 40'000u * 100u);
  EXPECT_EQ(guard_step_budget(std::size_t{1} << 40, 100), 100'000'000u);
  constexpr std::uint64_t kMiB = 1 << 20;
  EXPECT_EQ(guard_memory_budget(0, 0), 64 * kMiB);
  // The same shape in bytes: 64 for each unit of the product add 64,000,000 to the base of 64 MiB,
  // still below the cap of 256 MiB.
  EXPECT_EQ(guard_memory_budget(10'000, 100), 64 * kMiB + 64u * 10'000u * 100u);
  EXPECT_EQ(guard_memory_budget(std::size_t{1} << 40, 100), 256 * kMiB);
}

// --- the public Guard conformance material, through this layer --------------

fs::path conformance_root() { return fs::path(STACKVET_SHARED_DIR) / "conformance" / "guard"; }

// Binary mode keeps line endings as they are in the file, so both evaluations see the exact text.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Rule files and CloudFormation templates of the conformance material: every
// rule file runs against every template, through this layer and through the
// language layer on the template text; the failed rules must agree.
TEST(GuardRules, ConformanceVerdictsMatchTheLanguageLayer) {
  if (!fs::exists(conformance_root())) GTEST_SKIP() << "conformance data not present";
  std::vector<fs::path> rule_files, templates;
  for (const auto& entry : fs::recursive_directory_iterator(conformance_root())) {
    if (!entry.is_regular_file()) continue;
    const fs::path& p = entry.path();
    if (p.extension() == ".guard") rule_files.push_back(p);
    if (p.extension() == ".yaml" || p.extension() == ".json") {
      std::string text = slurp(p);
      // A rough text test that leaves out data files which are not templates. Whatever slips
      // through is dropped later if it cannot be read as a model.
      if (text.find("Resources") != std::string::npos && text.find("AWS::") != std::string::npos) {
        templates.push_back(p);
      }
    }
  }
  // Directory iteration has no specified order; sorting makes the pairs run, and fail, in the same
  // sequence on each machine.
  std::sort(rule_files.begin(), rule_files.end());
  std::sort(templates.begin(), templates.end());
  int compared = 0;
  for (const fs::path& t : templates) {
    std::string text = slurp(t);
    auto built = SemanticModel::build(text, {});
    if (!built.ok()) continue;  // not a readable template (malformed on purpose)
    auto direct_doc = lang::guard::load_document(text);
    if (!direct_doc.ok()) continue;
    for (const fs::path& r : rule_files) {
      std::string name = r.filename().string();
      std::string rules = slurp(r);
      // Each rule file is compiled alone, so it is sources[0] and the failed names cannot mix with
      // those of another file.
      auto set = compile_guard_sources({{name, rules}});
      if (!set.ok() || !set->has_value()) continue;  // not parseable by the language layer
      const CompiledGuardSource& source = (*set)->sources[0];
      if (!source.parsed) continue;
      // Both sides get the same parsed rules, so a difference can only arise from how the template
      // is turned into a document or from the layer around the evaluation.
      auto direct = lang::guard::evaluate(*source.parsed, direct_doc.value(), name);
      auto layered = run_guard_checks(**set, *built->model);
      // Errors have to agree as well, not just verdicts. When both sides fail there are no rules
      // to compare, and the pair is passed over.
      ASSERT_EQ(direct.ok(), layered.ok()) << r << " on " << t;
      if (!direct.ok()) continue;
      // Sets of names, because one failed rule may appear in several findings. Rules that were
      // skipped count the same as those that passed.
      std::set<std::string> direct_failed, layer_failed;
      for (const auto& [rule, status] : direct->rule_statuses) {
        if (status == lang::guard::Status::Fail) direct_failed.insert(rule);
      }
      for (const Finding& f : *layered) layer_failed.insert(f.rule_id);
      EXPECT_EQ(direct_failed, layer_failed) << r << " on " << t;
      ++compared;
    }
  }
  // The loops above pass over whatever does not read, parse or evaluate. Without this lower bound
  // the test could succeed having compared nothing.
  EXPECT_GT(compared, 20);
}

}  // namespace
}  // namespace stackvet::validation_engine::guard
