#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "lang/guard/src/guard.h"

namespace stackvet::lang::guard {
namespace {

constexpr const char* kTemplate = R"(
Resources:
  B1:
    Type: AWS::S3::Bucket
    Properties:
      Name: alpha
      Size: 10
      Tags:
        - Key: env
          Value: prod
        - Key: team
          Value: x
  B2:
    Type: AWS::S3::Bucket
    Properties:
      Name: beta
      Size: 30
      Tags: []
  Q:
    Type: AWS::SQS::Queue
    Properties:
      Delay: 5
      Policy: !Sub '${AWS::Region}'
Parameters:
  Env:
    Type: String
)";

ValuePtr doc() {
  static ValuePtr d = load_yaml(kTemplate).value();
  return d;
}

struct Outcome {
  std::string error;
  Limit limit = Limit::None;
  std::uint64_t bound = 0;
  Status status = Status::Skip;
  std::map<std::string, Status> rules;
  std::shared_ptr<const Record> record;
};

Outcome run(const std::string& rules, ValuePtr data = doc(), EvaluationOptions options = {}) {
  Outcome out;
  auto parsed = parse_rules_file(rules, "t.guard");
  if (!parsed.ok()) {
    out.error = "parse: " + parsed.error().message;
    return out;
  }
  if (!parsed.value()) {
    out.error = "no rules";
    return out;
  }
  auto r = evaluate(*parsed.value(), data, "data", options);
  if (!r.ok()) {
    out.error = r.error().message;
    out.limit = r.error().limit;
    out.bound = r.error().bound;
    return out;
  }
  out.status = r->status;
  for (const auto& [n, s] : r->rule_statuses) out.rules[n] = s;
  out.record = r->record;
  return out;
}

// One rule `r` per case; its verdict against kTemplate.
TEST(GuardEval, ClauseSemantics) {
  struct Case {
    const char* body;
    Status expected;
  };
  const Case cases[] = {
      {"Resources.*.Type exists", Status::Pass},
      // Every selected value must pass, unless `some`.
      {"Resources.*[ Type == 'AWS::S3::Bucket' ].Properties.Size <= 20", Status::Fail},
      {"some Resources.*[ Type == 'AWS::S3::Bucket' ].Properties.Size <= 20", Status::Pass},
      // Nothing selected: value checks fail, even negated ones (a rule that
      // requires something does not pass without it), exists fails, empty
      // and !exists pass; a block over nothing, or a condition that does not
      // hold, skips.
      {"Resources.*[ Type == 'AWS::EC2::Instance' ].Properties.X == 1", Status::Fail},
      {"Resources.*[ Type == 'AWS::EC2::Instance' ].Properties.X != 1", Status::Fail},
      {"some Resources.*[ Type == 'AWS::EC2::Instance' ].Properties.X == 1", Status::Fail},
      {"Resources.*[ Type == 'AWS::EC2::Instance' ].Properties.X is_string", Status::Fail},
      {"let vms = Resources.*[ Type == 'AWS::EC2::Instance' ] \n %vms.Properties.X == 1", Status::Fail},
      {"let vms = Resources.*[ Type == 'AWS::EC2::Instance' ] \n %vms == 1", Status::Fail},
      {"Resources.*[ Type == 'AWS::EC2::Instance' ].Properties.X exists", Status::Fail},
      {"Resources.*[ Type == 'AWS::EC2::Instance' ].Properties.X !exists", Status::Pass},
      {"Resources.*[ Type == 'AWS::EC2::Instance' ] empty", Status::Pass},
      {"Resources.*[ Type == 'AWS::EC2::Instance' ] !empty", Status::Fail},
      {"let vms = Resources.*[ Type == 'AWS::EC2::Instance' ] \n %vms empty", Status::Pass},
      {"Resources.*[ Type == 'AWS::EC2::Instance' ] { Properties.X == 1 }", Status::Skip},
      {"let vms = Resources.*[ Type == 'AWS::EC2::Instance' ] \n %vms.Properties { X == 1 }", Status::Skip},
      {"when Resources.*[ Type == 'AWS::EC2::Instance' ].Properties.X == 1 { Resources.Nope exists }",
       Status::Skip},
      {"let vms = Resources.*[ Type == 'AWS::EC2::Instance' ] \n when %vms !empty { %vms.Properties.X == 1 }",
       Status::Skip},
      // Unresolved values fail value checks (even negated) but satisfy !exists and empty.
      {"Resources.B1.Properties.Missing !exists", Status::Pass},
      {"Resources.B1.Properties.Missing empty", Status::Pass},
      {"Resources.B1.Properties.Missing == 1", Status::Fail},
      {"Resources.B1.Properties.Missing != 1", Status::Fail},
      {"Resources.B1.Properties.Missing is_string", Status::Fail},
      {"Resources.B1.Properties.Missing !is_string", Status::Fail},
      {"Resources.B2.Properties.Tags[*].Key exists", Status::Fail},  // [*] over an empty list
      {"Resources.B2.Properties.Tags[*] empty", Status::Pass},
      // Filters: list elements, values of a map reached by key, keys, `this`.
      {"Resources.B1.Properties.Tags[ Key == 'env' ].Value == 'prod'", Status::Pass},
      {"Resources[ Type == 'AWS::SQS::Queue' ].Properties.Delay == 5", Status::Pass},
      {"Resources[ keys == /^B/ ].Type == 'AWS::S3::Bucket'", Status::Pass},
      {"Resources[ keys == 'Q' ].Properties.Delay == 5", Status::Pass},
      {"Resources.B1.Properties.Tags[ this.Key == 'team' ].Value == 'x'", Status::Pass},
      {"Resources.*[ Properties.Tags[*] !empty ].Properties.Name == 'alpha'", Status::Pass},
      // Blocks inside filters: B2's empty Tags and Q's missing Size drop them.
      {"Resources.*[ Type == 'AWS::S3::Bucket' some Properties.Tags[*] { Key == 'team' } ].Properties.Name == 'alpha'",
       Status::Pass},
      {"Resources.*[ Properties { Size > 20 } ].Properties.Name == 'beta'", Status::Pass},
      {"Resources.*[ Properties.Tags[*] { Key == 'env' } ] empty", Status::Pass},  // B1's 'team' fails it
      // White space before a filter; a quoted name starting a query.
      {"Resources.B1.Properties.Tags [ Key == 'env' ].Value == 'prod'", Status::Pass},
      {"Resources.*[ 'Properties'.Name == 'beta' ].Properties.Size == 30", Status::Pass},
      {"\"Resources\".B1.Type == 'AWS::S3::Bucket'", Status::Pass},
      // A quoted name heading a block.
      {"'Resources' { this exists }", Status::Pass},
      {"Resources.Q.Properties.Policy { 'Fn::Sub' { this == '${AWS::Region}' } }", Status::Pass},
      {"Resources.Q.Properties { \"Policy\" { 'Fn::Sub' == 'x' } }", Status::Fail},
      {"'Nope' { this exists }", Status::Fail},
      // Variables as keys: strings name keys, integers index lists, values
      // the variable could not resolve name nothing (and a check of nothing fails).
      {"let k = 'B1' \n Resources.%k.Properties.Size == 10", Status::Pass},
      {"let ks = ['B1', 'B2'] \n Resources.%ks.Properties.Size == 10", Status::Fail},
      {"let ks = ['B1', 'Nope'] \n Resources.%ks.Type exists", Status::Fail},
      {"let ks = Resources.*.Properties.Missing \n Resources.%ks.Type == 'x'", Status::Fail},
      {"let n = 1 \n Resources.B1.Properties.Tags.%n.Key == 'team'", Status::Pass},
      {"let m = Resources.B1.Properties \n Resources.%m exists", Status::Fail},
      {"let ids = Resources[ Type == 'AWS::SQS::Queue' ] \n Resources.%ids exists", Status::Fail},
      {"let ids = Resources.*[ Type == /S3/ ].Properties.Name \n Resources.%ids empty", Status::Pass},
      // A map is not comparable with a non-map: neither == nor != holds.
      {"Resources.B1.Properties == 'x'", Status::Fail},
      {"Resources.B1.Properties != 'x'", Status::Fail},
      {"Resources.B1.Properties.Tags[0] != ['x']", Status::Fail},
      {"Resources.Q.Properties.Policy != /Region/", Status::Fail},
      {"Resources.B1.Properties not > 1", Status::Fail},
      // Membership is not comparison: a map is not in a list of strings.
      {"Resources.B1.Properties.Tags[0] not IN ['env', 'x']", Status::Pass},
      {"Resources.B1.Properties.Tags[0] IN ['env', 'x']", Status::Fail},
      {"let names = Resources.*[ Type == /S3/ ].Properties.Name \n Resources.B1.Properties not IN %names", Status::Pass},
      {"Resources.B1.Properties.Tags[0] not IN [{Key: 'x'}, 'x']", Status::Pass},
      {"Resources.B1.Properties.Tags[0] IN [{Key: 'env', Value: 'prod'}, 'x']", Status::Pass},
      {"Resources.B1.Properties != null", Status::Pass},
      {"Resources.B1.Properties.Name != 'x'", Status::Pass},
      {"Resources.B1.Properties.Tags != 'x'", Status::Pass},  // a list with a string: unequal
      {"Resources.*.Properties.Tags[0] != Resources.B1.Properties.Name", Status::Fail},
      // Indexes.
      {"Resources.B1.Properties.Tags[-1].Key == 'team'", Status::Pass},
      {"Resources.B1.Properties.Tags[0].Key == 'env'", Status::Pass},
      {"Resources.B1.Properties.Tags.1.Key == 'team'", Status::Pass},
      {"Resources.B1.Properties.Tags[5].Key exists", Status::Fail},
      // Comparisons.
      {"Resources.*.Type IN ['AWS::S3::Bucket', 'AWS::SQS::Queue']", Status::Pass},
      {"Resources.*.Type not IN ['AWS::S3::Bucket']", Status::Fail},
      {"Resources.*[ Type == /S3/ ].Properties.Name == /^(alpha|beta)$/", Status::Pass},
      {"Resources.*[ Type == /S3/ ].Properties.Name != /^al/", Status::Fail},
      {"Resources.*[ Type == /S3/ ].Properties.Name IN [/^al/, 'beta']", Status::Pass},
      {"Resources.B1.Properties.Size IN r[10, 20]", Status::Pass},
      {"Resources.B1.Properties.Size IN r(10, 20]", Status::Fail},
      {"Resources.B1.Properties.Size == 10.0", Status::Pass},
      {"Resources.B1.Properties.Size > 9.5", Status::Pass},
      {"Resources.B1.Properties.Name < 'beta'", Status::Pass},
      {"Resources.B1.Properties.Name < 1", Status::Fail},
      {"Resources.B2.Properties.Tags == []", Status::Pass},
      {"Resources.B1.Properties.Tags[0] == {Key: 'env', Value: 'prod'}", Status::Pass},
      {"Resources.Q.Properties.Policy == {'Fn::Sub': '${AWS::Region}'}", Status::Pass},
      {"Resources.Q.Properties.Policy.'Fn::Sub' is_string", Status::Pass},
      // A value on the left, the query's values on the right: one must match.
      {"10 IN Resources.*[ Type == /S3/ ].Properties.Size", Status::Pass},
      {"10 IN Resources.*.Properties.Size", Status::Fail},  // Q has no Size
      {"40 == Resources.*[ Type == /S3/ ].Properties.Size", Status::Fail},
      {"Resources.B1.Properties.Size == Resources.B2.Properties.Size", Status::Fail},
      {"Resources.B1.Properties.Size == Resources.B1.Properties.Missing", Status::Fail},
      // Type checks.
      {"Resources.B1.Properties is_struct", Status::Pass},
      {"Resources.B1.Properties.Tags is_list", Status::Pass},
      {"Resources.B1.Properties.Size is_int", Status::Pass},
      {"Resources.B1.Properties.Size !is_float", Status::Pass},
      {"Parameters.Env.Type is_string", Status::Pass},
      // Disjunctions.
      {"Resources.B2.Properties.Tags !empty or Resources.B2.Properties.Size > 20", Status::Pass},
      {"Resources.B2.Properties.Tags !empty OR Resources.B2.Properties.Size > 40", Status::Fail},
      // Blocks.
      {"Resources.*[ Type == 'AWS::S3::Bucket' ] { Properties.Size > 5 }", Status::Pass},
      {"Resources.*[ Type == 'AWS::S3::Bucket' ] { Properties.Tags[*] { Key exists } }", Status::Fail},
      {"some Resources.*[ Type == 'AWS::S3::Bucket' ] { Properties.Size > 20 }", Status::Pass},
      {"Resources.Nope { Type exists }", Status::Fail},
      {"AWS::S3::Bucket { Properties.Name exists }", Status::Pass},
      {"AWS::S3::Bucket { Properties.Tags !empty }", Status::Fail},
      {"AWS::EC2::Instance { Properties.X exists }", Status::Skip},
      {"AWS::S3::Bucket when Properties.Size > 20 { Properties.Name == 'beta' }", Status::Pass},
      {"when Parameters.Env exists { Resources.Q.Type == 'AWS::SQS::Queue' }", Status::Pass},
      {"when Parameters.Nope exists { Resources.Q.Type == 'X' }", Status::Skip},
      {"Resources.B1.Properties { let n = Name \n %n == 'alpha' \n this.Size == 10 }", Status::Pass},
      // Functions.
      {"count(Resources.*) == 3", Status::Pass},
      {"count(Resources.*.Nope) == 0", Status::Pass},
      {"join(Resources.*[ Type == /S3/ ].Properties.Name, '+') == 'alpha+beta'", Status::Pass},
      {"to_upper(Resources.B1.Properties.Name) == 'ALPHA'", Status::Pass},
      {"substring(Resources.B1.Properties.Name, 1, 3) == 'lp'", Status::Pass},
      {"regex_replace(Resources.B1.Properties.Name, 'a', '<$0>') == '<a>lph<a>'", Status::Pass},
      {"parse_string(Resources.B1.Properties.Size) == '10'", Status::Pass},
      {"json_parse('{\"a\": [1]}') == {a: [1]}", Status::Pass},
  };
  for (const auto& c : cases) {
    Outcome r = run(std::string("rule r {\n") + c.body + "\n}");
    ASSERT_TRUE(r.error.empty()) << c.body << ": " << r.error;
    EXPECT_EQ(status_name(r.rules["r"]), std::string(status_name(c.expected))) << c.body;
  }
}

// A quoted name that starts a clause is the query's first key, as the same
// name unquoted is, wherever the clause stands; a quoted text on the right
// or in a list is a string.
TEST(GuardEval, QuotedNamesStartingAClauseAreKeys) {
  struct Case {
    const char* quoted;
    const char* unquoted;
    Status expected;
  };
  const Case cases[] = {
      {"Resources.B1.Properties { 'Name' == 'alpha' }", "Resources.B1.Properties { Name == 'alpha' }", Status::Pass},
      {"Resources.B1.Properties { \"Name\" == 'beta' }", "Resources.B1.Properties { Name == 'beta' }", Status::Fail},
      {"Resources.B1.Properties { 'Nope' exists }", "Resources.B1.Properties { Nope exists }", Status::Fail},
      {"Resources.B1.Properties { 'Nope' !exists }", "Resources.B1.Properties { Nope !exists }", Status::Pass},
      {"Resources.B1.Properties { 'Name' == 'Name' }", "Resources.B1.Properties { Name == 'Name' }", Status::Fail},
      {"Resources.B1.Properties { 'Name' IN ['Name'] }", "Resources.B1.Properties { Name IN ['Name'] }",
       Status::Fail},
      {"Resources.B1.Properties { some 'Tags'[*].Key == 'team' }",
       "Resources.B1.Properties { some Tags[*].Key == 'team' }", Status::Pass},
      {"'Nope' exists", "Nope exists", Status::Fail},
      {"'alpha' == Resources.B1.Properties.Name", "alpha == Resources.B1.Properties.Name", Status::Fail},
      // In conditions and filters.
      {"when 'Parameters' exists { Resources.Q.Type == 'AWS::SQS::Queue' }",
       "when Parameters exists { Resources.Q.Type == 'AWS::SQS::Queue' }", Status::Pass},
      {"when 'Nope' exists { Resources.Q.Type == 'X' }", "when Nope exists { Resources.Q.Type == 'X' }",
       Status::Skip},
      {"Resources.*[ 'Type' == 'AWS::SQS::Queue' ].Properties.Delay == 5",
       "Resources.*[ Type == 'AWS::SQS::Queue' ].Properties.Delay == 5", Status::Pass},
      {"AWS::S3::Bucket when 'Nope' exists { Properties.Name == 'x' }",
       "AWS::S3::Bucket when Nope exists { Properties.Name == 'x' }", Status::Skip},
  };
  for (const auto& c : cases) {
    for (const char* body : {c.quoted, c.unquoted}) {
      Outcome r = run(std::string("rule r {\n") + body + "\n}");
      ASSERT_TRUE(r.error.empty()) << body << ": " << r.error;
      EXPECT_EQ(status_name(r.rules["r"]), std::string(status_name(c.expected))) << body;
    }
  }
}

TEST(GuardEval, RulesVariablesAndReferences) {
  Outcome r = run(
      "let buckets = Resources.*[ Type == 'AWS::S3::Bucket' ]\n"
      "let allowed = ['alpha', 'beta']\n"
      "rule has_buckets when %buckets !empty { %buckets.Properties.Name IN %allowed }\n"
      "rule no_instances when Resources.*[ Type == 'AWS::EC2::Instance' ] !empty { Resources exists }\n"
      "rule uses_skipped when no_instances { Resources exists }\n"
      "rule negates when not has_buckets { Resources exists }\n"
      "rule refers { has_buckets \n !negates }\n"
      "rule at_least(v, n) { %v >= %n }\n"
      "rule param_pass { at_least(Resources.B1.Properties.Size, 10) }\n"
      "rule param_fail { at_least(%buckets.Properties.Size, 20) }\n"
      "rule param_not { not at_least(%buckets.Properties.Size, 20) }\n"
      "rule twice { let x = 1 \n let x = 2 \n %x == 2 }\n"
      // A file-level assignment whose filter names rules (checked before any rule is).
      "let named = Resources.*[ has_buckets \n at_least(Properties.Size, 20) ]\n"
      "rule via_assignment { %named.Type == 'AWS::S3::Bucket' }\n");
  ASSERT_TRUE(r.error.empty()) << r.error;
  const std::map<std::string, Status> expected = {
      {"has_buckets", Status::Pass}, {"no_instances", Status::Skip}, {"uses_skipped", Status::Skip},
      {"negates", Status::Skip},     {"refers", Status::Pass},       {"param_pass", Status::Pass},
      {"param_fail", Status::Fail},  {"param_not", Status::Pass},    {"twice", Status::Pass},
      {"via_assignment", Status::Pass},
  };
  for (const auto& [name, st] : expected) {
    EXPECT_EQ(status_name(r.rules[name]), std::string(status_name(st))) << name;
  }
  EXPECT_EQ(r.status, Status::Fail);
}

TEST(GuardEval, FileStatusAndDefaultRule) {
  EXPECT_EQ(run("Resources exists").rules["default"], Status::Pass);
  EXPECT_EQ(run("rule a { Nope exists }\nrule b { Resources exists }").status, Status::Fail);
  EXPECT_EQ(run("rule a when Nope exists { X exists }\nrule b { Resources exists }").status, Status::Pass);
  EXPECT_EQ(run("rule a when Nope exists { X exists }").status, Status::Skip);
}

// Failed checks as the summary reports them.
std::vector<Report> failures(const std::string& rules, ValuePtr data = doc()) {
  Outcome r = run(rules, data);
  EXPECT_TRUE(r.error.empty()) << r.error;
  if (!r.record) return {};
  auto s = summarize(*r.record);
  EXPECT_TRUE(s.ok());
  return s.ok() ? s->non_compliant : std::vector<Report>{};
}

TEST(GuardEval, SummaryOfAnUnresolvedBlock) {
  auto data = load_json(R"({"Resources": {"Bucket": {"Type": "T", "Properties": {"A": 1}}}})").value();
  auto f = failures("rule r { Resources.Bucket.Properties.Tags { Key exists } }", data);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].kind, ReportKind::Rule);
  EXPECT_EQ(f[0].name, "r");
  ASSERT_EQ(f[0].children.size(), 1u);
  const Report& b = f[0].children[0];
  EXPECT_EQ(b.kind, ReportKind::Block);
  EXPECT_TRUE(b.unresolved);
  EXPECT_EQ(b.value->path(), "/Resources/Bucket/Properties");
  EXPECT_EQ(b.remaining_query, "Tags");
}

TEST(GuardEval, SummaryOfClauses) {
  auto f = failures(
      "rule r {\n"
      "  Resources.B1.Properties.Missing.Deeper == 1 <<  look here \n>>\n"
      "  Resources.*[ Type == /S3/ ].Properties.Size < 20\n"
      "  Resources.*[ Type == 'X' ] exists\n"
      "  Resources.B1.Properties.Name == 'x' or Resources.B2.Properties.Name == 'y'\n"
      "  Resources.*[ Type == 'X' ].Properties.Name == 'x'\n"
      "}\n"
      "rule passes { Resources exists }\n");
  ASSERT_EQ(f.size(), 1u);
  const auto& c = f[0].children;
  ASSERT_EQ(c.size(), 5u);
  // Unresolved: the value reached and the query left over; the message as written.
  EXPECT_EQ(c[0].kind, ReportKind::Clause);
  EXPECT_TRUE(c[0].unresolved);
  EXPECT_TRUE(c[0].binary);
  EXPECT_EQ(c[0].value->path(), "/Resources/B1/Properties");
  EXPECT_EQ(c[0].remaining_query, "Missing.Deeper");
  EXPECT_EQ(c[0].custom_message.value_or(""), "  look here \n");
  EXPECT_EQ(c[0].context, "Resources.B1.Properties.Missing.Deeper == 1");
  // Resolved: the failing value (B2 only) and what it was compared with.
  EXPECT_FALSE(c[1].unresolved);
  EXPECT_EQ(c[1].value->path(), "/Resources/B2/Properties/Size");
  EXPECT_EQ(c[1].compared_with->to_text(), "20");
  // Nothing selected: a check without a value, outside any block.
  EXPECT_FALSE(c[2].has_value);
  EXPECT_FALSE(c[2].binary);
  EXPECT_EQ(c[2].block_value, nullptr);
  // Both alternatives failed.
  EXPECT_EQ(c[3].kind, ReportKind::Disjunction);
  ASSERT_EQ(c[3].children.size(), 2u);
  EXPECT_EQ(c[3].children[1].value->path(), "/Resources/B2/Properties/Name");
  // A comparison over nothing selected: a failed check without a value.
  EXPECT_EQ(c[4].kind, ReportKind::Clause);
  EXPECT_FALSE(c[4].has_value);
  EXPECT_EQ(c[4].context, "Resources.*[ Type == 'X' ].Properties.Name == 'x'");
}

TEST(GuardEval, SummaryOfNamedRules) {
  auto f = failures(
      "rule inner { Resources.B2.Properties.Size < 20 }\n"
      "rule outer { inner }\n"
      "rule negated { not outer_ok }\n"
      "rule outer_ok { Resources exists }\n");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].name, "inner");
  EXPECT_EQ(f[1].name, "outer");
  ASSERT_EQ(f[1].children.size(), 1u);
  EXPECT_EQ(f[1].children[0].kind, ReportKind::Rule);
  EXPECT_EQ(f[1].children[0].name, "inner");
  ASSERT_EQ(f[1].children[0].children.size(), 1u);
  EXPECT_EQ(f[1].children[0].children[0].value->path(), "/Resources/B2/Properties/Size");
  EXPECT_EQ(f[2].name, "negated");
  ASSERT_EQ(f[2].children.size(), 1u);
  EXPECT_EQ(f[2].children[0].kind, ReportKind::Clause);
  EXPECT_FALSE(f[2].children[0].has_value);
}

TEST(GuardEval, RecordsAreOffWhenNotAsked) {
  EvaluationOptions o;
  o.record = false;
  Outcome r = run("rule r { Resources exists }", doc(), o);
  EXPECT_TRUE(r.error.empty());
  EXPECT_EQ(r.rules["r"], Status::Pass);
  EXPECT_EQ(r.record, nullptr);
}

TEST(GuardEval, BoundsEndInErrorsNotCrashes) {
  // A budget that runs out.
  EvaluationOptions small;
  small.step_budget = 10;
  EXPECT_NE(run("rule r { Resources.*.Properties.* exists }", doc(), small).error.find("budget"), std::string::npos);
  // Catastrophic backtracking under PCRE2's limits (look-ahead forces PCRE2).
  auto data = load_json(R"({"S": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"})").value();
  EXPECT_NE(run("rule r { S == /(?=a)(a+)+$/ }", data).error.find("match limits"), std::string::npos);
  // A variable defined through itself.
  EXPECT_NE(run("let a = %a\nrule r { %a exists }").error.find("depends on itself"), std::string::npos);
  // A long chain of rule references.
  std::string chain;
  for (int i = 0; i < 1000; ++i) chain += "rule r" + std::to_string(i) + " { r" + std::to_string(i + 1) + " }\n";
  chain += "rule r1000 { Resources exists }\n";
  EXPECT_NE(run(chain).error.find("nested too deeply"), std::string::npos);
  // Comparisons count against the budget: 3,000 values, each looked for in
  // a list of 3,000.
  {
    std::string list = "[";
    for (int i = 0; i < 3000; ++i) list += (i ? "," : "") + std::to_string(i);
    list += "]";
    auto lists = load_json(R"({"A": )" + list + R"(, "B": )" + list + "}").value();
    EXPECT_NE(run("rule r { A[*] IN B }", lists).error.find("budget"), std::string::npos);
    EvaluationOptions big;
    big.step_budget = 20'000'000;
    EXPECT_EQ(run("rule r { A[*] IN B }", lists, big).rules["r"], Status::Pass);
  }
  // Records of failed checks and variables' values count against the memory
  // budget: 2,000 values each failing, or bound to a variable, in 100 KB.
  {
    std::string list = "[";
    for (int i = 0; i < 2000; ++i) list += (i ? "," : "") + std::to_string(i);
    auto many = load_json(R"({"A": )" + list + "]}").value();
    EvaluationOptions tight;
    tight.memory_budget = 100'000;
    EXPECT_NE(run("rule r { A[*] == -1 }", many, tight).error.find("memory budget"), std::string::npos);
    EXPECT_NE(run("let a = A[*]\nrule r { %a exists }", many, tight).error.find("memory budget"), std::string::npos);
    // Checks that pass are not kept when only failures are recorded, nor
    // failed ones under a check that passed (each `some` below passes on the
    // last of 100 values), so neither counts past its clause.
    tight.failures_only = true;
    Outcome lean = run("rule r { A[*] >= 0 }", many, tight);
    EXPECT_TRUE(lean.error.empty()) << lean.error;
    EXPECT_EQ(lean.rules["r"], Status::Pass);
    auto few = load_json(R"({"A": )" + list.substr(0, list.find(",100,")) + "]}").value();
    std::string somes;
    for (int i = 0; i < 50; ++i) somes += "rule s" + std::to_string(i) + " { some A[*] == 99 }\n";
    Outcome some = run(somes, few, tight);
    EXPECT_TRUE(some.error.empty()) << some.error;
    EXPECT_EQ(some.status, Status::Pass);
  }
  // A variable naming its own keys.
  EXPECT_NE(run("let a = Resources.%a\nrule r { %a exists }").error.find("depends on itself"), std::string::npos);
  // Filters holding blocks that hold filters: evaluated while parsing
  // allows the nesting, refused beyond.
  for (int levels : {10, 40}) {
    std::string nested = "Resources.*";
    for (int i = 0; i < levels; ++i) nested += "[ Properties { Tags";
    nested += " exists";
    for (int i = 0; i < levels; ++i) nested += " } ] exists";
    Outcome deep = run("rule r { " + nested + " }");
    if (levels == 10) {
      EXPECT_TRUE(deep.error.empty()) << deep.error;
      EXPECT_EQ(deep.rules["r"], Status::Fail);
    } else {
      EXPECT_NE(deep.error.find("nested too deeply"), std::string::npos) << deep.error;
    }
  }
}

// A JSON text of `n` nested lists.
std::string deep_json(int n) {
  return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']');
}

// An evaluation that ends at a bound names it and its value; one that ends
// at a fault of the rules names none.
TEST(GuardEval, ErrorsNameTheBoundThatRanOut) {
  std::string chain;
  for (int i = 0; i < 1000; ++i) chain += "rule r" + std::to_string(i) + " { r" + std::to_string(i + 1) + " }\n";
  chain += "rule r1000 { Resources exists }\n";
  std::string list = "[";
  for (int i = 0; i < 2000; ++i) list += (i ? "," : "") + std::to_string(i);
  list += "]";
  EvaluationOptions small_steps;
  small_steps.step_budget = 10;
  EvaluationOptions small_memory;
  small_memory.memory_budget = 100'000;
  struct Case {
    std::string rules;
    ValuePtr data;
    EvaluationOptions options;
    Limit limit;
    std::uint64_t bound;
  };
  const Case cases[] = {
      {"rule r { Resources.*.Properties.* exists }", doc(), small_steps, Limit::Steps, 10},
      {"rule r { S == /(?=a)(a+)+$/ }", load_json(R"({"S": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"})").value(), {},
       Limit::Steps, kRegexMatchLimit},
      {"rule r { A[*] == -1 }", load_json(R"({"A": )" + list + "}").value(), small_memory, Limit::Memory, 100'000},
      {chain, doc(), {}, Limit::Depth, static_cast<std::uint64_t>(kMaxEvalDepth)},
      {"let a = %a\nrule r { %a exists }", doc(), {}, Limit::None, 0},
      {"let j = json_parse(Resources.B1.Properties.Name)\nrule r { %j exists }", doc(), {}, Limit::None, 0},
      // Text nested past the loaders' limit is a limit, not a fault of the rules.
      {"let j = json_parse('" + deep_json(kMaxValueDepth + 1) + "')\nrule r { %j exists }", doc(), {}, Limit::Depth,
       static_cast<std::uint64_t>(kMaxValueDepth)},
      {"let j = json_parse('" + deep_json(3000) + "')\nrule r { %j exists }", doc(), {}, Limit::Depth,
       static_cast<std::uint64_t>(kMaxValueDepth)},
  };
  // At the limit it reads.
  EXPECT_TRUE(run("let j = json_parse('" + deep_json(kMaxValueDepth) + "')\nrule r { %j exists }", doc(), {})
                  .error.empty());
  for (const Case& c : cases) {
    Outcome o = run(c.rules, c.data, c.options);
    ASSERT_FALSE(o.error.empty()) << c.rules.substr(0, 60);
    EXPECT_FALSE(o.error.starts_with("parse: ")) << o.error;
    EXPECT_EQ(o.limit, c.limit) << o.error;
    EXPECT_EQ(o.bound, c.bound) << o.error;
  }
}

// Runs `fn` on a thread with a 1 MiB stack (hosts may call from such threads).
void on_small_stack(void (*fn)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{1} << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* f) -> void* {
    reinterpret_cast<void (*)()>(f)();
    return nullptr;
  }, reinterpret_cast<void*>(fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Each rule names the one before it in its `when`, so each rule's record
// holds the previous rule's: a chain as long as the file, which must be freed
// (and its rules looked up) without recursion or a scan per reference.
TEST(GuardEval, LongRuleChainsAreRecordedAndFreed) {
  on_small_stack([] {
    constexpr int kRules = 20'000;
    std::string chain = "rule r0 { Resources exists }\n";
    for (int i = 1; i < kRules; ++i) {
      chain += "rule r" + std::to_string(i) + " when r" + std::to_string(i - 1) + " { Resources exists }\n";
    }
    Outcome r = run(chain);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, Status::Pass);
    EXPECT_EQ(r.rules.size(), static_cast<std::size_t>(kRules));
    ASSERT_NE(r.record, nullptr);
    const Record* last = r.record->children.back().get();
    ASSERT_EQ(last->children.front()->kind, RecordKind::RuleCondition);
    EXPECT_EQ(last->children.front()->children.front()->kind, RecordKind::RuleReference);
    r.record.reset();  // the whole chain goes here
  });
}

TEST(GuardEval, LookAroundRegexesMatch) {
  auto data = load_json(R"({"K": "AKIAIOSFODNN7EXAMPLE", "L": "xAKIAIOSFODNN7EXAMPLEx"})").value();
  EXPECT_EQ(run("rule r { K == /(?<![A-Z0-9])[A-Z0-9]{20}(?![A-Z0-9])/ }", data).rules["r"], Status::Pass);
  EXPECT_EQ(run("rule r { L == /(?<![A-Z0-9])[A-Z0-9]{20}(?![A-Z0-9])/ }", data).rules["r"], Status::Pass);
  EXPECT_EQ(run("rule r { L == /(?<![A-Za-z0-9])[A-Z0-9]{20}(?![A-Za-z0-9])/ }", data).rules["r"], Status::Fail);
}

// The function fixtures that come without expected outputs, with the verdicts
// read off their rules and the shared template.
TEST(GuardEval, FunctionFixtures) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(STACKVET_SHARED_DIR) / "conformance/guard/validate/functions";
  auto slurp = [](const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  auto data = load_yaml(slurp(dir / "data/template.yaml"));
  ASSERT_TRUE(data.ok());
  const std::map<std::string, std::map<std::string, Status>> expected = {
      {"complex_rules.guard",
       {{"COMBINED_FUNCTION_AND_PARAMETERIZED_RULES", Status::Pass},
        {"PARAMETERIZED_RULE_WITH_FUNCTION_CALL_IN_PARAMS", Status::Pass}}},
      {"converters.guard",
       {{"test_parse_int", Status::Pass},
        {"test_parse_bool", Status::Pass},
        {"test_parse_float", Status::Pass},
        {"test_parse_str", Status::Pass}}},
      {"count.guard", {{"SOME_RULE", Status::Pass}, {"SOME_BUCKET_RULE", Status::Pass}}},
      {"join.guard", {{"SOME_RULE", Status::Pass}, {"SOME_BUCKET_RULE", Status::Pass}}},
      {"json_parse.guard", {{"SOME_RULE", Status::Pass}}},
      {"regex_replace.guard", {{"SOME_RULE", Status::Pass}}},
      {"string_manipulation.guard", {{"SOME_RULE", Status::Pass}}},
      {"substring.guard", {{"SOME_RULE", Status::Pass}}},
      {"url_decode.guard", {{"SOME_RULE", Status::Pass}}},
  };
  for (const auto& [file, rules] : expected) {
    Outcome r = run(slurp(dir / "rules" / file), data.value());
    ASSERT_TRUE(r.error.empty()) << file << ": " << r.error;
    for (const auto& [name, st] : rules) {
      EXPECT_EQ(status_name(r.rules[name]), std::string(status_name(st))) << file << " " << name;
    }
  }
}

}  // namespace
}  // namespace stackvet::lang::guard
