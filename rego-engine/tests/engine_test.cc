// Construction and evaluation of the Rego engine: caller packages, rule
// listing, the evaluation context, caller schemas in the data document.
#include "rego-engine/src/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "rego-engine/src/eval_context.h"
#include "rego-engine/src/policies.h"
#include "rego-engine/tests/builtins_fixture.h"
#include "support/src/log.h"
#include "validation-engine/src/engine/pipeline.h"

namespace stackvet::rego_engine {

// Replaces the function that yields the step budget, so a test can make policies run out of steps
// without a huge template. It takes a plain function pointer, so a lambda passed here must not
// capture anything.
struct RegoEngineTestAccess {
  static void set_policy_budget(RegoEngine& engine, std::uint64_t (*budget)(std::size_t)) {
    engine.policy_budget_ = budget;
  }
};

}  // namespace stackvet::rego_engine

namespace stackvet::rego_engine::testing {
namespace {

using rules::registry::RuleOrigin;
using validation_engine::engine::ExternalRuleSource;

// Built on the first call and shared by the tests, so the schemas are loaded once; the reference
// stays valid for the rest of the run. If creation fails the exception leaves the static
// uninitialised, and the next call tries again.
const schema_validator::SchemaValidator& validator() {
  static const auto built = [] {
    auto v = schema_validator::SchemaValidator::create({});
    if (!v.ok()) throw std::runtime_error(v.error().display());
    return std::move(v).value();
  }();
  return *built;
}

EngineConfig caller_rules(std::vector<ExternalRuleSource> rego) {
  EngineConfig config;
  config.custom_rules = std::move(rego);
  return config;
}

// Returns null after recording the failure, so a test has to assert the pointer before it uses the
// engine.
std::shared_ptr<const RegoEngine> external(std::vector<ExternalRuleSource> rego) {
  auto built = RegoEngine::new_external(caller_rules(std::move(rego)), validator());
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().display());
  return built.ok() ? built.value() : nullptr;
}

// Yields an empty string when construction succeeds, so a test that expects an error fails on the
// comparison and never reads an error that is not there.
std::string construction_error(std::vector<ExternalRuleSource> rego) {
  auto built = RegoEngine::new_external(caller_rules(std::move(rego)), validator());
  return built.ok() ? "" : built.error().display();
}

constexpr std::string_view kBucket = R"({"Resources": {"Bucket": {"Type": "AWS::S3::Bucket",
  "Properties": {"BucketName": "logs"}}}})";

// A caller package reporting one finding per resource, and one when a
// built-in rule is switched off for the run.
constexpr std::string_view kCallerPolicy = R"(package custom.checks
import rego.v1

violation contains make_diag_at("C100", "WARN", id, "Properties.BucketName", sprintf("bucket %s", [id])) if {
  some id in resources_of_type("AWS::S3::Bucket")
}

violation contains make_diag("C101", "INFO", "", "E3012 is off") if {
  not cfn_rule_active("E3012")
}
)";

ValidationOptions options() { return ValidationOptions{}; }

// Keeps order and duplicates, so comparing the result checks the sequence of the findings and not
// just which rules fired.
std::vector<std::string> rule_ids(const std::vector<Finding>& findings) {
  std::vector<std::string> ids;
  for (const auto& f : findings) ids.push_back(f.rule_id);
  return ids;
}

TEST(RegoEngineConstruction, ExternalEngineHasNoLibraryNoRegistryAndEveryBuiltin) {
  // The capture has to exist before the engine is built, because the lines checked below are
  // logged during construction.
  log::ScopedCapture logs;
  auto engine = external({});
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->engine_name(), "rego");
  EXPECT_TRUE(engine->builtins_disabled());
  EXPECT_TRUE(engine->rule_registry().empty());
  EXPECT_TRUE(engine->list_rules().empty());
  EXPECT_GE(engine->engine_init_metric().duration_ms, 0.0);
  std::vector<std::string> lines;
  for (const auto& r : logs.records(kLogTarget)) lines.push_back(r.message);
  // The whole list is compared, so any further line logged to this target during construction
  // breaks the test.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Loaded 32 data files, 0 handwritten rules",
                       "RegoEngine initialized: 0 handwritten rules, 32 data files, 0 registry + 0 Guard metadata entries",
                   }));
}

TEST(RegoEngineConstruction, LibraryEngineListsOnlyRulesItCanRun) {
  auto built = RegoEngine::create({}, validator());
  ASSERT_TRUE(built.ok()) << built.error().display();
  const RegoEngine& engine = **built;
  EXPECT_FALSE(engine.builtins_disabled());
  EXPECT_EQ(engine.handwritten_rule_count(), policies::BUILT_IN_POLICIES.size());
  // Only the core packages that the loaded modules define are queried.
  if (policies::BUILT_IN_POLICIES.empty()) {
    EXPECT_TRUE(engine.core_queries().empty());
  }
  auto missing = policies::rules_of_missing_modules();
  // A rule whose policy module is not loaded must not be offered to callers, since no run could
  // report it.
  for (const auto& info : engine.list_rules()) EXPECT_FALSE(missing.contains(info.id)) << info.id;
  // Rules that no policy module reports stay listed.
  EXPECT_TRUE(engine.rule_registry().contains("E3012"));
  auto infos = engine.list_rules();
  EXPECT_TRUE(std::is_sorted(infos.begin(), infos.end(), [](const auto& a, const auto& b) { return a.id < b.id; }));
}

// Shows how module packages become queries: one query per package with a violation rule, in the
// order of the modules.
TEST(RegoEngineConstruction, CallerPackagesComeFromTheParsedModules) {
  auto engine = external({
      {"a.rego", "package one # a comment\nimport rego.v1\nviolation contains 1 if false\n"},
      {"b.rego", "package one\nimport rego.v1\nhelper := 1\n"},
      {"c.rego", "package x[\"two words\"]\nimport rego.v1\nviolation contains 1 if false\n"},
      {"d.rego", "package resources\nimport rego.v1\nviolation contains 1 if false\n"},
  });
  ASSERT_TRUE(engine);
  std::vector<std::string> queries;
  for (const auto& p : engine->custom_packages()) queries.push_back(p.query);
  // Four modules give three queries. b.rego defines no violation, but it shares package one with
  // a.rego, which does, so it is accepted and adds no second query. The trailing comment is not
  // taken into the package name, and the bracketed part "two words" appears in the query without
  // its quotes.
  EXPECT_EQ(queries, (std::vector<std::string>{"data.one.violation", "data.x.two words.violation",
                                               "data.resources.violation"}));
}

TEST(RegoEngineConstruction, ConstructionErrors) {
  // A package without a violation rule could never be evaluated.
  EXPECT_EQ(construction_error({{"h.rego", "package helpers\nimport rego.v1\nx := 1\n"}}),
            "Rego module 'h.rego' declares package 'helpers', which defines no 'violation' rule");
  // The interpreter's error for a module it rejects.
  EXPECT_EQ(construction_error({{"bad.rego", "import rego.v1\n"}}).rfind("bad.rego:", 0), 0u);
  // The body without "if" and the bracketed rule head are the syntax from before Rego v1, which
  // the interpreter refuses to parse.
  EXPECT_NE(construction_error({{"old.rego", "package old\nviolation[x] { x := 1 }\n"}}).find("rego_parse_error"),
            std::string::npos);
  // A module that calls a builtin with another number of arguments: the
  // registration is refused, and so is the engine.
  std::string arity = construction_error(
      {{"arity.rego", "package arity\nimport rego.v1\nviolation contains x if { x := resolve(\"a\") }\n"}});
  // The module passes one argument to resolve, while the tests below call it with two. The
  // mismatch surfaces when the engine is built, before any template is evaluated.
  EXPECT_NE(arity.find("incorrect number of parameters supplied to extension"), std::string::npos) << arity;
}

TEST(RegoEngineEvaluation, CallerPackagesRunAndTheirRulesAreLearned) {
  auto engine = external({{"custom.rego", std::string(kCallerPolicy)}});
  ASSERT_TRUE(engine);
  // The engine cannot tell from the module which rule ids a caller package reports; it learns them
  // from findings, so the list is empty until a run has produced one.
  EXPECT_TRUE(engine->list_rules().empty());
  auto model = build_model(kBucket);
  auto findings = engine->evaluate(model, options());
  ASSERT_TRUE(findings.ok()) << findings.error().display();
  // C101 stays silent because cfn_rule_active("E3012") holds in this engine, so only the bucket
  // rule fires.
  ASSERT_EQ(rule_ids(*findings), (std::vector<std::string>{"C100"}));
  const Finding& f = findings->front();
  EXPECT_EQ(f.origin, RuleOrigin::Custom);
  EXPECT_EQ(f.severity, rules::severity::Severity::Warn);
  EXPECT_EQ(f.message, "bucket Bucket");
  EXPECT_EQ(f.property_path, "Properties.BucketName");
  ASSERT_TRUE(f.span.has_value());
  EXPECT_EQ(f.span->start_line, 2u);

  auto infos = engine->list_rules();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].id, "C100");
  EXPECT_EQ(infos[0].origin, RuleOrigin::Custom);
  // The description is the message of the finding from which the rule was learned, names of the
  // template's resources included.
  EXPECT_EQ(infos[0].description, "bucket Bucket");
}

// A caller package reads every reference record: each resource's incoming
// references and the DependsOn entries among the outgoing ones and the edges
// (the built-in rules alone get a document without them).
TEST(RegoEngineEvaluation, CallerPackagesReadEveryReferenceRecord) {
  auto engine = external({{"refs.rego", R"(package custom.refs
import rego.v1

violation contains make_diag("C200", "INFO", name, msg) if {
  some name, resource in input.resources
  depends := [e | some e in resource.outgoingRefs; e.kind == "DependsOn"]
  edges := [e | some e in input.edges; e.source == name; e.kind == "DependsOn"]
  msg := sprintf("%d in, %d depends, %d edges", [count(resource.incomingRefs), count(depends), count(edges)])
}
)"}});
  ASSERT_TRUE(engine);
  auto model = build_model(R"({"Resources": {"A": {"Type": "AWS::SNS::Topic"},
    "B": {"Type": "AWS::SNS::Topic", "DependsOn": "A"}}})");
  auto findings = engine->evaluate(model, options());
  ASSERT_TRUE(findings.ok()) << findings.error().display();
  std::vector<std::string> messages;
  for (const Finding& f : *findings) messages.push_back(f.message);
  // Sorted because the test does not depend on the order in which the two findings come out.
  std::sort(messages.begin(), messages.end());
  // B depends on A. B therefore has no incoming reference, one DependsOn record and one edge
  // starting at it, while A has just the one incoming reference; after sorting, B's message is
  // first.
  EXPECT_EQ(messages, (std::vector<std::string>{"0 in, 1 depends, 1 edges", "1 in, 0 depends, 0 edges"}));
}

TEST(RegoEngineEvaluation, FirstFindingOfACallerRuleDecidesItsMetadata) {
  auto engine = external({{"custom.rego", std::string(kCallerPolicy)}});
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->evaluate(build_model(kBucket), options()).ok());
  auto other = build_model(R"({"Resources": {"Other": {"Type": "AWS::S3::Bucket"}}})");
  ASSERT_TRUE(engine->evaluate(other, options()).ok());
  // The second run reports C100 with the message "bucket Other", but the entry made by the first
  // run is not overwritten.
  EXPECT_EQ(engine->external_rule_metadata().at("C100").description, "bucket Bucket");
}

TEST(RegoEngineEvaluation, SkippedRulesComeFromTheRunsFilters) {
  auto built = RegoEngine::create(caller_rules({{"custom.rego", std::string(kCallerPolicy)}}), validator());
  ASSERT_TRUE(built.ok()) << built.error().display();
  ValidationOptions run = options();
  // The first filter is empty and restricts nothing; the second switches off E3012, which is what
  // the policy's C101 rule asks about.
  run.filters = rules::filter::RuleFilterSet({}, {.ids = {"E3012"}});
  auto findings = (*built)->evaluate(build_model(kBucket), run);
  ASSERT_TRUE(findings.ok()) << findings.error().display();
  // The library's own findings on the bucket are not what this is about.
  std::vector<std::string> caller_ids;
  for (const auto& id : rule_ids(*findings)) {
    if (id.starts_with("C1")) caller_ids.push_back(id);
  }
  // C101 appears only because the run's filters reach cfn_rule_active. The same policy without the
  // filter reports C100 alone.
  EXPECT_EQ(caller_ids, (std::vector<std::string>{"C100", "C101"}));
  // The external engine has no registry, so every rule id stays active.
  auto ext = external({{"custom.rego", std::string(kCallerPolicy)}});
  auto again = ext->evaluate(build_model(kBucket), run);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(rule_ids(*again), (std::vector<std::string>{"C100"}));
}

TEST(RegoEngineEvaluation, DisabledBuiltinRulesStillRunCallerPackages) {
  auto built = RegoEngine::create(caller_rules({{"custom.rego", std::string(kCallerPolicy)}}), validator());
  ASSERT_TRUE(built.ok());
  ValidationOptions run = options();
  run.disable_builtin_rules = true;
  auto findings = (*built)->evaluate(build_model(kBucket), run);
  ASSERT_TRUE(findings.ok()) << findings.error().display();
  // Comparing the full list shows that the library adds nothing. C101 is missing too, so turning
  // off the built-in rules as a whole does not make cfn_rule_active treat E3012 as switched off.
  EXPECT_EQ(rule_ids(*findings), (std::vector<std::string>{"C100"}));
}

TEST(RegoEngineEvaluation, FailuresNameTheCategoryAndPackage) {
  struct Case {
    std::string policy;
    std::string expected_start;
  };
  // Three ways to fail: a builtin that rejects its argument while the rule runs, a record without
  // a required field, and a violation that is a number instead of a set. For the last one only the
  // failure is checked, as its empty expected_start skips the text comparison.
  const Case cases[] = {
      {"package bad\nimport rego.v1\nviolation contains x if { x := resolve(1, \"p\") }\n",
       "Custom rule package 'data.bad.violation' failed to evaluate: bad.rego:3: resolve: not a string"},
      {"package bad\nimport rego.v1\nviolation contains {\"rule_id\": \"X1\"} if true\n",
       "Diagnostic 'X1' missing required field 'message'"},
      {"package bad\nimport rego.v1\nviolation := 3\n", ""},
  };
  for (const Case& c : cases) {
    auto engine = external({{"bad.rego", c.policy}});
    ASSERT_TRUE(engine) << c.policy;
    std::size_t depth = eval_context::depth();
    auto result = engine->evaluate(build_model(kBucket), options());
    // The evaluation context must be popped on the error path too; a leftover entry would be
    // visible to whatever runs next.
    EXPECT_EQ(eval_context::depth(), depth);
    ASSERT_FALSE(result.ok()) << c.policy;
    if (!c.expected_start.empty()) {
      EXPECT_EQ(result.error().display().rfind(c.expected_start, 0), 0u) << result.error().display();
    }
    // A failed evaluation teaches the engine nothing.
    EXPECT_TRUE(engine->external_rule_metadata().empty());
  }
}

TEST(RegoEngineEvaluation, ContextStackDepthIsRestoredAndBuiltinsOutsideFindNone) {
  auto engine = external({{"custom.rego", std::string(kCallerPolicy)}});
  ASSERT_TRUE(engine);
  std::size_t depth = eval_context::depth();
  ASSERT_TRUE(engine->evaluate(build_model(kBucket), options()).ok());
  EXPECT_EQ(eval_context::depth(), depth);
  // Equal depths only show that this run left nothing behind; a null innermost context shows that
  // the stack is empty, so a builtin called now would find no evaluation to belong to.
  EXPECT_EQ(eval_context::innermost(), nullptr);
}

TEST(RegoEngineEvaluation, PoliciesReadTheDataDocumentAndTheRegion) {
  auto engine = external({{"data.rego", R"(package d
import rego.v1
violation contains make_diag("D1", "INFO", "", sprintf("%d %v %v", [count(data.sensitive_ports), input_region(),
  data.codepipeline_action_artifact_counts["AWS/Build/CodeBuild"].max_input])) if true
)"}});
  ASSERT_TRUE(engine);
  ValidationOptions run = options();
  // The region reaches the policy through the run's options and not the engine's configuration, so
  // one engine can serve runs for different regions.
  run.pseudo_parameter_overrides.region = "eu-west-1";
  auto findings = engine->evaluate(build_model(kBucket), run);
  ASSERT_TRUE(findings.ok()) << findings.error().display();
  ASSERT_EQ(findings->size(), 1u);
  // The 7 and the 5 come from the embedded data documents, so a change to sensitive_ports or to
  // the CodeBuild entry has to be followed here.
  EXPECT_EQ(findings->front().message, "7 eu-west-1 5");
}

// A caller package that runs out of a limit adds none of its records and
// names the limit's budget; the other caller packages still report.
TEST(RegoEngineEvaluation, RunawayCallerPackagesAreLeftOutWithTheirBudget) {
  using template_model::BudgetKind;
  struct Case {
    std::string body;
    BudgetKind kind;
    std::uint64_t limit;
  };
  // The first body tries 1000 x 1000 x 1000 combinations, far above 5,000,000 steps, and its final
  // false keeps it from ever producing a record. In the second, five doublings of 16 characters
  // make s5 512 characters long, and joining 600,000 copies needs 307,200,000 bytes against a
  // limit of 16,777,216.
  const Case cases[] = {
      {"violation contains x if { some i in numbers.range(1, 1000); some j in numbers.range(1, 1000);\n"
       "  some k in numbers.range(1, 1000); x := i + j + k; false }\n",
       BudgetKind::CustomRuleSteps, 5'000'000},
      {"s0 := \"0123456789abcdef\"\ns1 := concat(\"\", [s0, s0])\ns2 := concat(\"\", [s1, s1])\n"
       "s3 := concat(\"\", [s2, s2])\ns4 := concat(\"\", [s3, s3])\ns5 := concat(\"\", [s4, s4])\n"
       "violation contains make_diag(\"R0\", \"WARN\", \"\", \"early\") if true\n"
       "violation contains count(t) if { t := concat(\"\", [x | some i in numbers.range(1, 600000); x := s5]) }\n",
       BudgetKind::CustomRuleMemory, std::uint64_t{16} << 20},
  };
  for (const Case& c : cases) {
    auto engine = external({{"runaway.rego", "package runaway\nimport rego.v1\n" + c.body},
                            {"custom.rego", std::string(kCallerPolicy)}});
    ASSERT_TRUE(engine);
    // A new model for each case, since exhausted budgets are recorded on the model and would
    // otherwise add up.
    auto model = build_model(kBucket);
    auto result = engine->evaluate(model, options());
    ASSERT_TRUE(result.ok()) << result.error().display();
    // R0 does not depend on the oversized string, yet it is missing: a package that hits a limit
    // loses its complete result, not just the rule that ran out. The run itself still succeeds.
    EXPECT_EQ(rule_ids(*result), (std::vector<std::string>{"C100"}));
    EXPECT_EQ(model->exhausted_budgets(), std::vector<BudgetKind>{c.kind});
    EXPECT_EQ(model->budget_limit(c.kind), c.limit);
  }
}

TEST(RegoEngineEvaluation, EvaluationsOnSeveralThreadsSeeTheirOwnRun) {
  auto engine = external({{"custom.rego", std::string(kCallerPolicy)}});
  ASSERT_TRUE(engine);
  // Sized before the threads start, so the vector never reallocates, and each thread writes only
  // its own element; that is why no lock is needed.
  std::vector<std::string> messages(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // The index is captured by value because the loop goes on changing its own copy while the
    // threads run.
    threads.emplace_back([&, i] {
      std::string id = "Bucket" + std::to_string(i);
      auto model = build_model(R"({"Resources": {")" + id + R"(": {"Type": "AWS::S3::Bucket",
        "Properties": {"BucketName": "n"}}}})");
      // Repeated rounds on the one shared engine let the evaluations overlap, so a context leaking
      // between threads would show up as another bucket's name.
      for (int round = 0; round < 5; ++round) {
        auto findings = engine->evaluate(model, options());
        if (findings.ok() && findings->size() == 1) messages[i] = findings->front().message;
      }
    });
  }
  for (auto& t : threads) t.join();
  // The messages are checked after all threads have joined, which makes their writes visible here.
  // An element left empty means that no round returned exactly one finding.
  for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i], "bucket Bucket" + std::to_string(i));
}

// Both rules fail on kBucket, whose bucket is named "logs". The second one has the same id as the
// C100 rule of kCallerPolicy, which sets up the clash tested below.
constexpr std::string_view kGuardRules = R"(rule bucket_named {
  Resources.Bucket.Properties.BucketName == "other" << Bucket name must be other >>
}
rule C100 {
  Resources.Bucket.Properties.BucketName == "x"
}
)";

TEST(RegoEngineGuardRules, RunAfterTheRegoPackagesEvenWithBuiltinRulesOff) {
  EngineConfig config = caller_rules({{"custom.rego", std::string(kCallerPolicy)}});
  config.guard_rules = {{"rules/s3.guard", std::string(kGuardRules)}};
  log::ScopedCapture logs;
  auto built = RegoEngine::create(std::move(config), validator());
  ASSERT_TRUE(built.ok()) << built.error().display();
  const RegoEngine& engine = **built;
  bool counted = false;
  for (const auto& r : logs.records(kLogTarget)) counted = counted || r.message.ends_with("+ 2 Guard metadata entries");
  EXPECT_TRUE(counted);
  // Before any evaluation: the Guard rules, no caller Rego rule.
  auto external = engine.external_rule_metadata();
  EXPECT_TRUE(external.contains("bucket_named"));
  // No Rego finding has been seen yet, so at this point the id C100 belongs to the Guard rule.
  EXPECT_EQ(external.at("C100").origin, RuleOrigin::Guard);

  ValidationOptions run = options();
  run.disable_builtin_rules = true;
  auto findings = engine.evaluate(build_model(kBucket), run);
  ASSERT_TRUE(findings.ok()) << findings.error().display();
  // The first C100 is the Rego package's; the Guard findings follow in the order of their rules in
  // the file. Equal ids are not merged, so C100 is reported twice.
  EXPECT_EQ(rule_ids(*findings), (std::vector<std::string>{"C100", "bucket_named", "C100"}));
  EXPECT_EQ(findings->back().origin, RuleOrigin::Guard);
  // A Guard rule id equal to a caller Rego rule id: the Rego entry is kept.
  EXPECT_EQ(engine.external_rule_metadata().at("C100").origin, RuleOrigin::Custom);
}

TEST(RegoEngineEvaluation, AFailingCorePackageEndsTheRun) {
  // A caller module that declares a core package adds its rules to it.
  EngineConfig config = caller_rules(
      {{"core.rego", "package structure\nimport rego.v1\nviolation contains x if { x := resolve(1, \"p\") }\n"}});
  config.guard_rules = {{"rules/s3.guard", std::string(kGuardRules)}};
  auto built = RegoEngine::create(std::move(config), validator());
  ASSERT_TRUE(built.ok()) << built.error().display();
  // The structure package is queried first, so the failure added by the caller module is met at
  // the start of the run.
  EXPECT_EQ((*built)->core_queries().front(), "data.structure.violation");
  std::size_t depth = eval_context::depth();
  auto result = (*built)->evaluate(build_model(kBucket), options());
  // As with a failing caller package, the context stack must be back at its old depth.
  EXPECT_EQ(eval_context::depth(), depth);
  ASSERT_FALSE(result.ok());
  // The message says "Core rule package" although the failing rule came from a caller module: the
  // package decides the category. The Guard rules are configured as well, but the result is an
  // error, so their findings are not returned.
  EXPECT_EQ(result.error().display().rfind("Core rule package 'data.structure.violation' failed to evaluate: ", 0), 0u)
      << result.error().display();
}

TEST(RegoEngineEvaluation, CoreStepBudgetGrowsWithTheTemplate) {
  // The first two values fit a base of 5,000,000 plus 16 steps per unit of size: 1,000,000 x 16 +
  // 5,000,000 = 21,000,000. By that rule the third would be 1,605,000,000, but it is held at
  // 100,000,000, so a huge template cannot raise the budget without end.
  EXPECT_EQ(policy_step_budget(0), 5'000'000u);
  EXPECT_EQ(policy_step_budget(1'000'000), 21'000'000u);
  EXPECT_EQ(policy_step_budget(100'000'000), 100'000'000u);
}

// 3,000 chained conditions Ci = Not(C(i-1)), every one but the last used by
// the next: the structure package gets through them within its budget and
// reports the one unused.
TEST(RegoEngineEvaluation, LongConditionChainsGetTheWholeLibrary) {
  std::string conditions = R"("C0": {"Fn::Equals": [{"Ref": "Env"}, "prod"]})";
  // Each condition refers to the one before it, so C0 to C2998 are all used and C2999 is left
  // over. The resource's use of C7 changes nothing, as C8 already refers to it.
  for (int i = 1; i < 3000; ++i) {
    conditions += ",\"C" + std::to_string(i) + R"(": {"Fn::Not": [{"Condition": "C)" + std::to_string(i - 1) + "\"}]}";
  }
  const std::string text = R"({"Parameters": {"Env": {"Type": "String"}}, "Conditions": {)" + conditions +
                           R"(}, "Resources": {"Topic": {"Type": "AWS::SNS::Topic", "Condition": "C7"}}})";
  auto built = RegoEngine::create({}, validator());
  ASSERT_TRUE(built.ok()) << built.error().display();
  ValidationOptions run = options();
  run.detail_level = diagnostics::detail_level::DetailLevel::Standard;
  auto report = validation_engine::engine::validate_template(**built, validator(), text, run, "chain.json");
  ASSERT_TRUE(report.ok()) << report.error().display();
  // The list is optional, so it is read only when present. Other budgets may run out on a template
  // of this size; only the policy steps must not.
  if (report->metadata.budget_exhaustions) {
    for (const auto& b : *report->metadata.budget_exhaustions) EXPECT_NE(b.kind, "policyEvaluationSteps");
  }
  std::vector<std::string> unused;
  for (const Finding& f : report->findings) {
    if (f.rule_id == "W8001") unused.push_back(f.message);
  }
  // An exact list with one message: a chain followed only part of the way would either report
  // further conditions or lose this one.
  EXPECT_EQ(unused, (std::vector<std::string>{"Condition 'C2999' is not used by any resource or Fn::If"}));
}

// A core package that runs out of steps adds nothing; the schema findings
// stay, the budget is recorded with the limit in force and the report is
// incomplete rather than failed.
TEST(RegoEngineEvaluation, CorePackagesOutOfStepsLeaveAnIncompleteReport) {
  // Holds one problem for each side: an unused parameter, found by the structure package, and the
  // misspelt property BucketNam, found by schema validation.
  constexpr std::string_view kTemplate = R"({"Parameters": {"Unused": {"Type": "String"}},
    "Resources": {"Bucket": {"Type": "AWS::S3::Bucket", "Properties": {"BucketNam": "b"}}}})";
  auto built = RegoEngine::create({}, validator());
  ASSERT_TRUE(built.ok()) << built.error().display();
  auto ids = [](const diagnostics::output::FindingReport& report) {
    std::vector<std::string> out;
    for (const Finding& f : report.findings) out.push_back(f.rule_id);
    return out;
  };

  // The run with the normal budget is the baseline. Both ids must appear here, or their presence
  // or absence in the second run would prove nothing.
  auto full = validation_engine::engine::validate_template(**built, validator(), kTemplate, options(), "t.json");
  ASSERT_TRUE(full.ok()) << full.error().display();
  EXPECT_EQ(full->status, diagnostics::output::ReportStatus::Ok);
  const std::vector<std::string> all = ids(*full);
  ASSERT_NE(std::find(all.begin(), all.end(), "W2001"), all.end());  // the structure package's
  ASSERT_NE(std::find(all.begin(), all.end(), "F3002"), all.end());  // schema validation's

  // The cast gives the access struct the mutable reference it needs. Changing the budget on the
  // same engine leaves it as the only difference between the two runs.
  RegoEngine& engine = const_cast<RegoEngine&>(**built);
  RegoEngineTestAccess::set_policy_budget(engine, [](std::size_t) -> std::uint64_t { return 50; });
  auto cut = validation_engine::engine::validate_template(engine, validator(), kTemplate, options(), "t.json");
  ASSERT_TRUE(cut.ok()) << cut.error().display();
  EXPECT_EQ(cut->status, diagnostics::output::ReportStatus::AnalysisIncomplete);
  // W2001 is gone with the package that reports it, F3002 does not depend on policies and stays,
  // and the summary finding is added at the end.
  EXPECT_EQ(ids(*cut), (std::vector<std::string>{"F3002", "W9052"}));  // W9052: the budget summary
  ASSERT_TRUE(cut->metadata.budget_exhaustions.has_value());
  ASSERT_EQ(cut->metadata.budget_exhaustions->size(), 1u);
  EXPECT_EQ(cut->metadata.budget_exhaustions->front().kind, "policyEvaluationSteps");
  // The recorded limit is what the replaced function returned, so a reader of the report sees the
  // budget that really applied.
  EXPECT_EQ(cut->metadata.budget_exhaustions->front().limit, 50u);
}

TEST(RegoEngineGuardRules, UnreadableGuardFileFailsConstruction) {
  EngineConfig config;
  // The rule has neither a name nor a closing brace. The file name given here must come back in
  // the error, so the caller can tell which file to correct.
  config.guard_rules = {{"bad.guard", "rule {"}};
  auto built = RegoEngine::new_external(std::move(config), validator());
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().display().rfind("Failed to parse Guard file 'bad.guard': ", 0), 0u);
}

TEST(RegoEngineEvaluation, PrintGoesToTheLoggingFacade) {
  // print runs before the final false, so its line is logged although the rule yields no finding.
  auto engine = external({{"p.rego", "package p\nimport rego.v1\nviolation contains 1 if { print(\"seen\", 2); false }\n"}});
  ASSERT_TRUE(engine);
  log::ScopedCapture logs;
  ASSERT_TRUE(engine->evaluate(build_model(kBucket), options()).ok());
  auto lines = logs.records(kPrintTarget);
  ASSERT_EQ(lines.size(), 1u);
  // The arguments are joined by a space into one record, with the string printed without quotes.
  EXPECT_EQ(lines[0].message, "seen 2");
  EXPECT_EQ(lines[0].level, log::Level::Info);
}

TEST(RegoEngineConstruction, CallerSchemasReachTheDataDocumentAndTheSchemaBuiltins) {
  schema_validator::SchemaValidatorConfig config;
  // The read-only Arn makes it an attribute for GetAtt, and the primary identifier is given as a
  // JSON pointer; the policy below reads both back through the data document.
  config.additional_schemas.push_back(
      {std::nullopt, R"({"typeName": "Demo::Widget::Thing", "properties": {"Name": {"type": "string", "maxLength": 9},
        "Arn": {"type": "string"}}, "readOnlyProperties": ["/properties/Arn"], "primaryIdentifier": ["/properties/Name"],
        "additionalProperties": false})"});
  auto v = schema_validator::SchemaValidator::create(config);
  ASSERT_TRUE(v.ok()) << v.error().display();
  // Built from the validator with the extra schema and not from the shared one, which does not
  // know the type.
  auto engine = RegoEngine::new_external(caller_rules({{"schema.rego", R"(package s
import rego.v1
violation contains make_diag("S1", "INFO", "", sprintf("%v %v %v %v %v", [
  "Demo::Widget::Thing" in data.known_resource_types,
  data.getatt_attributes["Demo::Widget::Thing"],
  data.primary_identifiers["Demo::Widget::Thing"],
  schema_string_length("Demo::Widget::Thing", "Name"),
  getatt_return_type("Demo::Widget::Thing", "Arn")])) if true
)"}}), **v);
  ASSERT_TRUE(engine.ok()) << engine.error().display();
  auto findings = (*engine)->evaluate(build_model(kBucket), options());
  ASSERT_TRUE(findings.ok()) << findings.error().display();
  ASSERT_EQ(findings->size(), 1u);
  // The first three values come from the rewritten data document: the type is known, Arn is its
  // attribute, and the pointer /properties/Name has become plain Name. The last two come from the
  // schema builtins, which report the length limit of Name and the type of Arn.
  EXPECT_EQ(findings->front().message, R"(true ["Arn"] ["Name"] {"maxLength":9} string)");
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
