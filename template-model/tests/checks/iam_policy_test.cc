#include <gtest/gtest.h>

#include "template-model/src/checks/iam_policy.h"
#include "template-model/src/json/reader.h"
#include "template-model/tests/checks/fake_model.h"

namespace stackvet::template_model::iam_policy {
namespace {

using namespace checks::testing;

const std::string kArnPattern(ARN_PATTERN);

}  // namespace
void PrintTo(const CheckFinding& f, std::ostream* os) { *os << "{" << f.path << " | " << f.message << " | " << f.source_path << "}"; }
void PrintTo(const DocumentFinding& f, std::ostream* os) { *os << "{" << f.path << " | " << f.message << "}"; }
namespace {

std::vector<DocumentFinding> check(const JsonData& doc) { return check_policy_document(doc); }

JsonData stmt(std::vector<std::pair<std::string, JsonData>> extra) {
  std::vector<std::pair<std::string, JsonData>> m = {{"Effect", "Allow"}, {"Action", "s3:*"}, {"Resource", "*"}};
  for (auto& e : extra) {
    bool replaced = false;
    for (auto& [k, v] : m)
      if (k == e.first) v = e.second, replaced = true;
    if (!replaced) m.push_back(e);
  }
  return obj(m);
}
JsonData doc(std::vector<JsonData> statements) { return obj({{"Version", "2012-10-17"}, {"Statement", arr(statements)}}); }

TEST(IamPolicyDocument, Structure) {
  using F = std::vector<DocumentFinding>;
  const std::string one_action = "Only one of ['Action', 'NotAction'] is a required property";
  struct Case {
    std::string name;
    JsonData document;
    F expected;
  } cases[] = {
      {"text", "abc", F{{"", "'abc' is not of type 'object'"}}},
      {"marker", obj({{"__ref", "X"}}), F{}},
      {"only version", obj({{"Version", "2012-10-17"}}), F{{"", "'Statement' is a required property"}}},
      {"null statement", obj({{"Statement", nullptr}}), F{{"", "'Statement' is a required property"}}},
      {"empty statements", obj({{"Statement", arr({})}}), F{{"Statement", "[] is too short (minimum 1 item)"}}},
      {"statement text", obj({{"Statement", "x"}}), F{{"Statement", "'x' is not of type 'object', 'array'"}}},
      {"version", obj({{"Version", "2011-01-01"}, {"Statement", arr({stmt({})})}}),
       F{{"Version", "'2011-01-01' is not one of ['2008-10-17', '2012-10-17']"}}},
      {"version number", obj({{"Version", 2012}, {"Statement", arr({stmt({})})}}),
       F{{"Version", "2012 is not of type 'string'"}}},
      {"no version", obj({{"Statement", stmt({})}}), F{}},
      {"extra key", obj({{"Id", "x"}, {"Statement", stmt({})}}),
       F{{"Id", "Additional properties are not allowed ('Id' was unexpected)"}}},
      {"both actions", doc({stmt({{"NotAction", "s3:Get*"}})}),
       F{{"Statement.0.Action", one_action}, {"Statement.0.NotAction", one_action}}},
      {"null action", doc({obj({{"Effect", "Allow"}, {"Action", nullptr}, {"Resource", "*"}})}),
       F{{"Statement.0", one_action}}},
      {"effect", doc({stmt({{"Effect", "allow"}})}), F{{"Statement.0.Effect", "'allow' is not one of ['Allow', 'Deny']"}}},
      {"no effect", doc({obj({{"Action", "a"}, {"Resource", "*"}})}), F{{"Statement.0", "'Effect' is a required property"}}},
      {"effect marker", doc({stmt({{"Effect", obj({{"__ref", "E"}})}})}), F{}},
      {"principal", doc({stmt({{"Principal", "*"}})}),
       F{{"Statement.0.Principal", "Additional properties are not allowed ('Principal' was unexpected)"}}},
      {"sids", doc({stmt({{"Sid", "A"}}), stmt({{"Sid", "B"}}), stmt({{"Sid", "A"}}), stmt({{"Sid", "A"}}),
                    stmt({{"Sid", ""}}), stmt({{"Sid", ""}}), stmt({{"Sid", "a-b"}})}),
       F{{"Statement.2.Sid", "'A' is a duplicate of Statement.0.Sid"},
         {"Statement.3.Sid", "'A' is a duplicate of Statement.0.Sid"},
         {"Statement.6.Sid", "'a-b' does not match '^[A-Za-z0-9]+$'"}}},
      {"sid number", doc({stmt({{"Sid", 5}})}), F{{"Statement.0.Sid", "5 is not of type 'string'"}}},
      {"action list", doc({stmt({{"Action", arr({})}}), stmt({{"Action", arr({"a", nullptr, 1})}}), stmt({{"Action", 3}})}),
       F{{"Statement.0.Action", "[] is too short (minimum 1 item)"},
         {"Statement.1.Action.1", "null is not of type 'string'"},
         {"Statement.1.Action.2", "1 is not of type 'string'"},
         {"Statement.2.Action", "3 is not of type 'string', 'array'"}}},
      {"resource", doc({stmt({{"Resource", "bucket"}}), stmt({{"Resource", arr({true})}}), stmt({{"Resource", obj({})}})}),
       F{{"Statement.0.Resource", "'bucket' does not match '" + kArnPattern + "'"},
         {"Statement.1.Resource.0", "true is not of type 'string'"},
         {"Statement.2.Resource", "{} is not of type 'string', 'array'"}}},
      {"not an object", doc({"x"}), F{{"Statement.0", "'x' is not of type 'object'"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.document), c.expected) << c.name;
}

TEST(IamPolicyDocument, ConditionOperators) {
  using F = std::vector<DocumentFinding>;
  auto with_condition = [](JsonData condition) { return doc({stmt({{"Condition", std::move(condition)}})}); };
  const std::string null_choices = " is not one of ['true', 'false', true, false]";
  struct Case {
    JsonData condition;
    F expected;
  } cases[] = {
      {obj({{"StringEqualsIfExists", obj({{"k", "v"}})},
            {"ForAnyValue:StringLike", obj({{"k", arr({"v"})}})},
            {"ForAllValues:ArnNotLikeIfExists", obj({{"k", "v"}})}}),
       F{}},
      {obj({{"stringequals", obj({})}, {"IfExists", obj({})}, {"ForAnyValue:", obj({})}}),
       F{{"Statement.0.Condition.stringequals", "'stringequals' is not a valid IAM condition operator"},
         {"Statement.0.Condition.IfExists", "'IfExists' is not a valid IAM condition operator"},
         {"Statement.0.Condition.ForAnyValue:", "'ForAnyValue:' is not a valid IAM condition operator"}}},
      {obj({{"ForAnyValue:Null", obj({{"k", "yes"}})}}), F{}},
      {obj({{"Null", obj({{"k", "yes"}, {"l", arr({"true", 1, false})}, {"m", true}})}}),
       F{{"Statement.0.Condition.Null.k", "'yes'" + null_choices}, {"Statement.0.Condition.Null.l.1", "1" + null_choices}}},
      {obj({{"StringEquals", obj({{"k", nullptr}, {"l", arr({"a", 1})}, {"m", obj({{"__ref", "P"}})}})}}),
       F{{"Statement.0.Condition.StringEquals.k", "null is not of type 'boolean', 'number', 'string', 'array'"},
         {"Statement.0.Condition.StringEquals.l.1", "1 is not of type 'string'"}}},
      {obj({{"Bogus", "x"}}),
       F{{"Statement.0.Condition.Bogus", "'Bogus' is not a valid IAM condition operator"},
         {"Statement.0.Condition.Bogus", "'x' is not of type 'object'"}}},
      {"x", F{{"Statement.0.Condition", "'x' is not of type 'object'"}}},
  };
  for (Case& c : cases) EXPECT_EQ(check(with_condition(std::move(c.condition))), c.expected);
}

TEST(IamPolicyDocument, ConditionalResource) {
  JsonData value = obj({{"__conditional", "C"}, {"__if_true", "bucket"}, {"__if_false", arr({"*", 5})}});
  std::vector<DocumentFinding> out;
  check_resource_value(value, "P", out);
  EXPECT_EQ(out, (std::vector<DocumentFinding>{{"P", "'bucket' does not match '" + kArnPattern + "'"},
                                               {"P.1", "5 is not of type 'string'"}}));
}

TEST(IamPolicyFindings, ManagedPolicyDocument) {
  FakeModel m;
  m.add("Policy", "AWS::IAM::ManagedPolicy",
        json(obj({{"PolicyDocument",
                   obj({{"Version", "2011-01-01"},
                        {"Statement", arr({stmt({{"Sid", "One"}, {"Effect", "allow"}, {"NotAction", "s3:Get*"}}),
                                           stmt({{"Sid", "One"}})})}})}})));
  const std::string one_action = "Only one of ['Action', 'NotAction'] is a required property";
  const std::string base = "Properties.PolicyDocument";
  EXPECT_EQ(identity_policy_findings(m, "Policy", base),
            (std::vector<CheckFinding>{
                {"Version", "'2011-01-01' is not one of ['2008-10-17', '2012-10-17']", base + ".Version"},
                {"Statement.0.Effect", "'allow' is not one of ['Allow', 'Deny']", base + ".Statement.0.Effect"},
                {"Statement.0.Action", one_action, base + ".Statement.0.Action"},
                {"Statement.0.NotAction", one_action, base + ".Statement.0.NotAction"},
                {"Statement.1.Sid", "'One' is a duplicate of Statement.0.Sid", base + ".Statement.1.Sid"},
            }));
  EXPECT_TRUE(identity_policy_findings(m, "Policy", "Properties.Missing").empty());
}

TEST(IamPolicyFindings, ScenariosDedupeAndIntrinsics) {
  FakeModel m;
  // A document that is not an object in two scenarios at one source path:
  // one finding; at two source paths (Fn::If branches): two.
  m.add("E", "AWS::IAM::Policy", map({{"PolicyDocument", resolver::Enum{{json("abc"), json(5)}}}}));
  EXPECT_EQ(identity_policy_findings(m, "E", "Properties.PolicyDocument"),
            (std::vector<CheckFinding>{{"", "'abc' is not of type 'object'", "Properties.PolicyDocument"}}));
  m.add("P", "AWS::IAM::Policy", map({{"PolicyDocument", cond("C", json("abc"), json(5))}}));
  EXPECT_EQ(identity_policy_findings(m, "P", "Properties.PolicyDocument"),
            (std::vector<CheckFinding>{{"", "'abc' is not of type 'object'", "Properties.PolicyDocument.Fn::If.1"},
                                       {"", "5 is not of type 'object'", "Properties.PolicyDocument.Fn::If.2"}}));

  // A rejected resource produced by Fn::Sub is reported only when the Sub
  // template itself is rejected.
  ir::NodeRef sub_bad = m.ir_arena.push(ir::IrValue::intrinsic(ir::Intrinsic::Sub{"bucket-${Name}", std::nullopt}), "");
  ir::NodeRef sub_ok = m.ir_arena.push(ir::IrValue::intrinsic(ir::Intrinsic::Sub{"${Arn}", std::nullopt}), "");
  m.add("Q", "AWS::IAM::Policy",
        json(obj({{"PolicyDocument", obj({{"Statement", arr({stmt({{"Resource", arr({"bucket-x", "y"})}})})}})}})));
  const std::string base = "Properties.PolicyDocument.Statement.0.Resource";
  m.intrinsic_paths.insert({"Q", base + ".0"});
  m.intrinsic_paths.insert({"Q", base + ".1"});
  m.nodes[{"Q", base + ".0"}] = sub_bad;
  m.nodes[{"Q", base + ".1"}] = sub_ok;
  EXPECT_EQ(identity_policy_findings(m, "Q", "Properties.PolicyDocument"),
            (std::vector<CheckFinding>{{"Statement.0.Resource.0", "'bucket-x' does not match '" + kArnPattern + "'",
                                        base + ".0"}}));
}

// CloudFormation accepts a JSON text for a Json-typed policy document.
TEST(IamPolicyDocument, WrittenAsJsonText) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "{\"a\":";
  deep += "1" + std::string(200, '}');
  struct Case {
    JsonData value;
    bool holds_object;
  } cases[] = {
      {JsonData(R"({"Statement": []})"), true},
      {JsonData(R"( {"Version": "2012-10-17"} )"), true},
      {JsonData("[1]"), false},
      {JsonData(R"("x")"), false},
      {JsonData(R"({"Statement": )"), false},
      {JsonData(""), false},
      {JsonData(deep), false},  // deeper than the JSON reader accepts
      {obj({{"Statement", arr({})}}), false},  // an object is no text
      {JsonData(5), false},
  };
  for (const Case& c : cases) {
    std::optional<JsonData> held = document_from_text(c.value);
    EXPECT_EQ(held.has_value(), c.holds_object) << render_value(c.value);
    if (held) {
      EXPECT_TRUE(held->is_object());
    }
  }

  // Findings inside the text extend its source path, also in an Fn::If branch.
  FakeModel m;
  const ResolvedValue text = json(R"({"Statement": [{"Effect": "allow", "Action": "s3:*", "Resource": "*"}]})");
  m.add("P", "AWS::IAM::Policy", map({{"PolicyDocument", cond("C", text, json("[1]"))}}));
  EXPECT_EQ(identity_policy_findings(m, "P", "Properties.PolicyDocument"),
            (std::vector<CheckFinding>{
                {"Statement.0.Effect", "'allow' is not one of ['Allow', 'Deny']",
                 "Properties.PolicyDocument.Fn::If.1.Statement.0.Effect"},
                {"", "'[1]' is not of type 'object'", "Properties.PolicyDocument.Fn::If.2"}}));
  // A text built by a function other than Fn::Sub or Fn::Join is not judged,
  // as any value such a function gives.
  m.add("Q", "AWS::IAM::Policy", map({{"PolicyDocument", text}}));
  m.intrinsic_paths.insert({"Q", "Properties.PolicyDocument"});
  EXPECT_TRUE(identity_policy_findings(m, "Q", "Properties.PolicyDocument").empty());
}

// A JSON text that Fn::Sub or Fn::Join builds with values known only at
// deployment resolves to a Dynamic text with those places open; each stands
// for a text, and a string holding one is known only at deployment.
TEST(IamPolicyDocument, TextsTheDeploymentCompletes) {
  struct Case {
    std::string reason;
    std::optional<std::string> held;  // JSON of the object, nothing when not read
  } cases[] = {
      {R"(Sub:{"Statement": [{"Effect": "Allowed", "Resource": "${Queue.Arn}"}]})",
       R"({"Statement": [{"Effect": "Allowed", "Resource": {"__dynamic": "Sub:${Queue.Arn}"}}]})"},
      {R"(Sub:{"Resource": ["arn:aws:s3:::${B}/${!aws:username}", "${!Literal}"]})",
       R"({"Resource": [{"__dynamic": "Sub:arn:aws:s3:::${B}/${aws:username}"}, "${Literal}"]})"},
      // A member name holding a place is kept as written.
      {R"(Sub:{"Condition": {"StringEquals": {"${Issuer}:sub": "system:${Name}"}}})",
       R"({"Condition": {"StringEquals": {"${Issuer}:sub": {"__dynamic": "Sub:system:${Name}"}}}})"},
      {R"(Join:{"Statement": {"Resource": "{ref:Bucket}/*", "Action": "{dynamic}", "Sid": "{refx}"}})",
       R"({"Statement": {"Resource": {"__dynamic": "Join:{ref:Bucket}/*"}, "Action": {"__dynamic": "Join:{dynamic}"}, "Sid": "{refx}"}})"},
      // JSON only once the values are filled in, or not an object.
      {R"(Sub:{"Statement": ${Statements}})", std::nullopt},
      {R"(Join:{"Id": {ref:Topic}})", std::nullopt},
      {R"(Sub:[{"Id": "${X}"}])", std::nullopt},
      {R"(Sub:{"Id": "${X}")", std::nullopt},
      // The marks the reader uses are not read as text.
      {"Sub:{\"Id\": \"\xEE\x80\x80${X}\"}", std::nullopt},
      {R"(Sub:{"Id": "\ue001${X}"})", std::nullopt},
      {"Select with unresolvable arguments", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<JsonData> held = document_from_text(ResolvedValue::dynamic(c.reason));
    std::optional<JsonData> expected;
    if (c.held) expected = json_reader::parse_json(*c.held).value();
    EXPECT_EQ(held, expected) << c.reason;
    // The same text as a value marker.
    EXPECT_EQ(document_from_text(obj({{"__dynamic", c.reason}})), expected) << c.reason;
  }
  EXPECT_EQ(document_from_text(obj({{"__dynamic", "Sub:{}"}, {"__param_type", "String"}})), std::nullopt);

  // Findings inside such a text: everything known is judged; an Fn::Join is
  // judged when it joins text of its own.
  FakeModel m;
  ir::NodeRef sub = m.ir_arena.push(ir::IrValue::intrinsic(ir::Intrinsic::Sub{"{}", std::nullopt}), "");
  m.add("S", "AWS::IAM::ManagedPolicy",
        map({{"PolicyDocument",
              ResolvedValue::dynamic(
                  R"(Sub:{"Statement": [{"Effect": "Allowed", "Action": "s3:*", "Resource": "${B.Arn}"}, )"
                  R"({"Effect": "Allow", "Action": "${Service}:Get*", "Resource": "arn:aws:s3:::${B}/*", "Sid": "${B}"}]})")}}));
  m.intrinsic_paths.insert({"S", "Properties.PolicyDocument"});
  m.nodes[{"S", "Properties.PolicyDocument"}] = sub;
  EXPECT_EQ(identity_policy_findings(m, "S", "Properties.PolicyDocument"),
            (std::vector<CheckFinding>{{"Statement.0.Effect", "'Allowed' is not one of ['Allow', 'Deny']",
                                        "Properties.PolicyDocument.Statement.0.Effect"}}));

  auto joined = [&](std::vector<ir::NodeRef> items) {
    ir::NodeRef delimiter = m.ir_arena.push(ir::IrValue::string(""), "");
    ir::NodeRef values = m.ir_arena.push(ir::IrValue::array(items), "");
    return m.ir_arena.push(ir::IrValue::intrinsic(ir::Intrinsic::Join{delimiter, values}), "");
  };
  const ResolvedValue text = json(R"({"Statement": [{"Effect": "allow", "Action": "s3:*", "Resource": "*"}]})");
  const ir::NodeRef piece = m.ir_arena.push(ir::IrValue::string("{"), "");
  const ir::NodeRef parameter = m.ir_arena.push(ir::IrValue::null(), "");
  struct JoinCase {
    std::string id;
    ir::NodeRef join;
    bool judged;
  } joins[] = {{"Literal", joined({piece, parameter}), true}, {"Passed", joined({parameter}), false}};
  for (const JoinCase& c : joins) {
    m.add(c.id, "AWS::IAM::ManagedPolicy", map({{"PolicyDocument", text}}));
    m.intrinsic_paths.insert({c.id, "Properties.PolicyDocument"});
    m.nodes[{c.id, "Properties.PolicyDocument"}] = c.join;
    EXPECT_EQ(identity_policy_findings(m, c.id, "Properties.PolicyDocument").size(), c.judged ? 1u : 0u) << c.id;
  }
}

TEST(IamPolicyFindings, Placeholders) {
  FakeModel m;
  const std::string templated = "arn:aws:s3:::${BucketParam}/*";
  m.add("P", "AWS::IAM::Policy",
        json(obj({{"PolicyDocument",
                   obj({{"Statement", arr({stmt({{"Resource", arr({templated, "arn:aws:s3:::b/${aws:username}"})}}),
                                           stmt({{"Resource", templated}})})}})}})));
  const std::string message = "'" + templated + "' does not match '" + kArnPattern + "'";
  EXPECT_EQ(identity_policy_findings(m, "P", "Properties.PolicyDocument"),
            (std::vector<CheckFinding>{
                {"Statement.0.Resource.0", message, "Properties.PolicyDocument.Statement.0.Resource.0"},
                {"Statement.1.Resource", message, "Properties.PolicyDocument.Statement.1.Resource"}}));
  // Produced by Fn::Sub: nothing.
  m.intrinsic_paths.insert({"P", "Properties.PolicyDocument.Statement"});
  EXPECT_TRUE(identity_policy_findings(m, "P", "Properties.PolicyDocument").empty());

  // ${*}, ${?} and ${$} are policy variables (a literal '*', '?', '$'); a
  // Resource that is no ARN is reported whatever variables it holds.
  m.add("V", "AWS::IAM::Policy",
        json(obj({{"PolicyDocument",
                   obj({{"Statement", arr({stmt({{"Resource", arr({"arn:aws:ec2:*:*:snapshot/${*}",
                                                                    "arn:aws:s3:::bucket/${?}${$}", "arn:aws:s3:::b/${}",
                                                                    "bucket/${aws:username}"})}})})}})}})));
  EXPECT_EQ(identity_policy_findings(m, "V", "Properties.PolicyDocument"),
            (std::vector<CheckFinding>{
                {"Statement.0.Resource.3", "'bucket/${aws:username}' does not match '" + kArnPattern + "'",
                 "Properties.PolicyDocument.Statement.0.Resource.3"},
                {"Statement.0.Resource.2", "'arn:aws:s3:::b/${}' does not match '" + kArnPattern + "'",
                 "Properties.PolicyDocument.Statement.0.Resource.2"}}));
}

TEST(IamPolicyScenarios, ExpansionAndFiltering) {
  FakeModel m;
  auto action_if = cond("C", json("s3:Get*"), json("s3:Put*"));
  m.add("NoExpand", "AWS::IAM::Policy",
        map({{"PolicyDocument",
              map({{"Statement", list({map({{"Effect", json("Allow")}, {"Action", list({action_if})},
                                             {"Resource", json("*")}})})}})}}));
  auto s = policy_scenarios(m, "NoExpand", "Properties.PolicyDocument", true);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].conditions.empty());

  m.add("Expand", "AWS::IAM::Policy",
        map({{"PolicyDocument",
              map({{"Statement", list({map({{"Effect", cond("C", json("Allow"), json("Deny"))},
                                             {"Action", json("s3:*")}, {"Resource", json("*")}})})}})}}),
        "R");
  s = policy_scenarios(m, "Expand", "Properties.PolicyDocument", true);
  ASSERT_EQ(s.size(), 2u);
  m.contradictions.push_back({{"C", true}, {"R", true}});
  s = policy_scenarios(m, "Expand", "Properties.PolicyDocument", true);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].conditions, (resolved_value::ConditionAssignment{{"C", false}}));
  m.undecided = true;
  EXPECT_TRUE(policy_scenarios(m, "Expand", "Properties.PolicyDocument", true).empty());
  m.undecided = false;

  // Resource items: an Fn::If with a non-ARN branch forces expansion.
  EXPECT_FALSE(statement_is_expansion_free(
      map({{"Resource", list({cond("C", json("arn:aws:s3:::b"), json("bucket"))})}})));
  EXPECT_TRUE(statement_is_expansion_free(
      map({{"Resource", list({cond("C", json("arn:aws:s3:::b"), json("*"))})}})));

  auto curtailed = conditions::curtail_scenarios(map({{"a", list({action_if, json(1)})}, {"b", resolver::Enum{{json(1)}}}}));
  EXPECT_EQ(curtailed, map({{"a", list({ResolvedValue::dynamic("scenario expansion curtailed"), json(1)})},
                            {"b", ResolvedValue::dynamic("scenario expansion curtailed")}}));
}

TEST(IamPolicyScenarios, NormalizeDropsNoValueElements) {
  FakeModel m;
  m.add("P", "AWS::IAM::Policy",
        map({{"PolicyDocument", map({{"Statement", list({json("s0"), cond("C", json("s1"), json(nullptr)), json("s2"),
                                                          json(nullptr)})}})}}));
  m.intrinsic_paths.insert({"P", "Properties.PolicyDocument.Statement.Fn::If.2"});
  m.intrinsic_paths.insert({"P", "Properties.PolicyDocument.Statement.1.Fn::If.2"});
  resolved_value::ConditionAssignment c_false{{"C", false}};
  JsonData doc = obj({{"Statement", arr({"s0", nullptr, "s2", nullptr})}});
  PathMap map_out;
  JsonData rebuilt = normalize_policy_json(doc, m, "P", "Properties.PolicyDocument", "Properties.PolicyDocument",
                                           c_false, map_out);
  EXPECT_EQ(rebuilt, obj({{"Statement", arr({"s0", "s2", nullptr})}}));
  EXPECT_EQ(map_out["Properties.PolicyDocument.Statement.1"], "Properties.PolicyDocument.Statement.2");
  EXPECT_EQ(relative_finding_path("Properties.PolicyDocument", "Properties.PolicyDocument.Fn::If.1.Statement.0", "x"),
            "Statement.0");
  EXPECT_EQ(relative_finding_path("Properties.PolicyDocument", "Properties.PolicyDocumentX.a", "v"), "v");
}

TEST(IamPolicyQueries, InlinePathsAndAllowNotAction) {
  FakeModel m;
  m.add("R1", "AWS::IAM::Role", map({{"Policies", list({json(obj({})), cond("C", json(obj({})), json(nullptr))})}}));
  m.add("R2", "AWS::IAM::Role",
        map({{"Policies", cond("C", json(arr({obj({}), obj({}), obj({})})), json(arr({obj({})})))}}));
  EXPECT_EQ(inline_policy_document_paths(m, "R1", "Properties.Policies"),
            (std::vector<std::string>{"Properties.Policies.0.PolicyDocument", "Properties.Policies.1.PolicyDocument"}));
  EXPECT_EQ(inline_policy_document_paths(m, "R2", "Properties.Policies"),
            (std::vector<std::string>{"Properties.Policies.0.PolicyDocument", "Properties.Policies.1.PolicyDocument",
                                      "Properties.Policies.2.PolicyDocument"}));
  EXPECT_TRUE(inline_policy_document_paths(m, "R2", "Properties.Nothing").empty());

  auto policy = [](JsonData statement) { return json(obj({{"PolicyDocument", obj({{"Statement", std::move(statement)}})}})); };
  m.add("A", "AWS::IAM::Policy", policy(arr({stmt({}), obj({{"Effect", "Allow"}, {"NotAction", "s3:*"}})})));
  m.add("B", "AWS::IAM::Policy", policy(obj({{"Effect", "allow"}, {"NotAction", "s3:*"}})));
  m.add("C", "AWS::IAM::Policy", policy(obj({{"Effect", "Allow"}, {"NotAction", nullptr}})));
  m.add("D", "AWS::IAM::Policy",
        map({{"PolicyDocument", map({{"Statement", map({{"Effect", cond("X", json("Deny"), json("Allow"))},
                                                         {"NotAction", json("s3:*")}})}})}}));
  EXPECT_TRUE(has_allow_not_action(m, "A", "Properties.PolicyDocument"));
  EXPECT_FALSE(has_allow_not_action(m, "B", "Properties.PolicyDocument"));
  EXPECT_FALSE(has_allow_not_action(m, "C", "Properties.PolicyDocument"));
  EXPECT_TRUE(has_allow_not_action(m, "D", "Properties.PolicyDocument"));
}

}  // namespace
}  // namespace stackvet::template_model::iam_policy
