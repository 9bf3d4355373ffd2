// ARN comparisons, IAM policy documents and Fargate task sizes.
#include "rego-engine/src/builtins/arn.h"
#include "rego-engine/tests/builtins_fixture.h"

namespace stackvet::rego_engine::testing {
namespace {

TEST(ArnChecks, PiecewiseComparisons) {
  struct Case {
    std::string arn;
    std::string pattern;
    bool matches;
  };
  const Case arn_cases[] = {
      {"arn:aws:s3::bucket", "*:*:*:*:*:*", false},  // five pieces
      {"arn:aws:s3:::bucket", "*:*:*:*:*:*", true},
      {"arn:aws:s3:::bucket", "arn:aws:s3:::bucket*", false},  // compared literally
      {"arn:aws:s3:::bucket:x:y", "arn:*:s3:::bucket", true},  // extra pieces are not looked at
      {"arn:aws:iam::123456789012:role", "arn:aws:iam::*:role", true},
      {"arn:aws:iam::123456789012:role", "arn:aws:iam::*:user", false},
  };
  BuiltinsFixture f;
  for (const Case& c : arn_cases) {
    EXPECT_EQ(f.eval("arn_matches(\"" + c.arn + "\", \"" + c.pattern + "\")"), Value::boolean(c.matches))
        << c.arn << " ~ " << c.pattern;
  }
  const Case format_cases[] = {
      {"*", "arn:${Partition}:a4b:${Region}:${Account}:address-book/.*", true},
      {"arn:aws:s3:::bucket/key", "arn:${Partition}:s3:::.*", true},
      {"arn:aws-cn:s3:::bucket", "arn:${Partition}:s3:::.*", true},
      {"arn:aws:s3:us-east-1:123456789012:accesspoint/ap", "arn:${Partition}:s3:${Region}:${Account}:accesspoint/.*",
       true},
      {"arn:aws:s3:us-east-1:123456789012:job/j", "arn:${Partition}:s3:${Region}:${Account}:accesspoint/.*", false},
      {"arn:aws:sqs:us-east-1:123456789012:accesspoint/ap", "arn:${Partition}:s3:${Region}:${Account}:accesspoint/.*",
       false},
      {"arn:aws:s3:us-east-1:123456789012:*", "arn:${Partition}:s3:${Region}:${Account}:accesspoint/.*", true},
      {"arn:aws:s3:us-east-1:123456789012:accesspoint*", "arn:${Partition}:s3:${Region}:${Account}:accesspoint/.*",
       true},
      {"arn:aws:s3:us-east-1:123456789012:access*", "arn:${Partition}:s3:${Region}:${Account}:accesspoint/.*", false},
      {"arn:aws:s3:us-east-1:123456789012:accesspoints", "arn:${Partition}:s3:${Region}:${Account}:accesspoint/.*",
       false},
      {"arn:aws:logs:us-east-1:1:log-group:*", "arn:${Partition}:logs:${Region}:${Account}:log-group:${Name}", true},
      {"arn:aws:logs:us-east-1:1:log-group:g:x", "arn:${Partition}:logs:${Region}:${Account}:log-group:${Name}", false},
  };
  for (const Case& c : format_cases) {
    EXPECT_EQ(f.eval("arn_matches_format(\"" + c.arn + "\", \"" + c.pattern + "\")"), Value::boolean(c.matches))
        << c.arn << " ~ " << c.pattern;
  }
  EXPECT_EQ(f.error(R"(arn_matches(1, "x"))"), "not a string");
  EXPECT_EQ(f.error(R"(arn_matches_format("x", null))"), "not a string");
  auto parts = builtins::arn_parts("no-colon");
  EXPECT_EQ(parts[0], "no-colon");
  EXPECT_EQ(parts[5], "*");
  EXPECT_EQ(builtins::arn_parts("arn:aws:s3:::b:c")[5], "b:c");
}

TEST(FargateChecks, CpuAndTaskSizes) {
  BuiltinsFixture f;
  struct Case {
    std::string expression;
    std::string expected;  // JSON; empty for undefined
  };
  const Case cases[] = {
      {"fargate_cpu_is_offered(256)", "true"},
      {R"(fargate_cpu_is_offered("1 vCPU"))", "true"},
      {R"(fargate_cpu_is_offered(".5 vCPU"))", "true"},
      {R"(fargate_cpu_is_offered("0.50 VCPU"))", "true"},
      {R"(fargate_cpu_is_offered("1.5 vCPU"))", "false"},
      {R"(fargate_cpu_is_offered("0256"))", "false"},
      {R"(fargate_cpu_is_offered("256 "))", "false"},
      {"fargate_cpu_is_offered(256.5)", ""},
      {"fargate_cpu_is_offered(true)", ""},
      {"fargate_cpu_is_offered(256.0)", "true"},
      {"fargate_task_size_is_offered(256, 512)", "true"},
      {R"(fargate_task_size_is_offered("1024", "2 GB"))", "true"},
      {R"(fargate_task_size_is_offered(256, "0.5 GB"))", "true"},
      {"fargate_task_size_is_offered(256, 4096)", "false"},
      {R"(fargate_task_size_is_offered(512, "1.5 GB"))", "false"},
      {"fargate_task_size_is_offered(256, null)", ""},
  };
  for (const Case& c : cases) {
    Value got = f.eval_outside(c.expression);
    if (c.expected.empty()) {
      EXPECT_TRUE(got.is_undefined()) << c.expression;
    } else {
      EXPECT_EQ(got, json(c.expected)) << c.expression;
    }
  }
}

constexpr std::string_view kTemplate = R"(Conditions:
  C: !Equals [!Ref AWS::Region, us-east-1]
Resources:
  Role:
    Type: AWS::IAM::Role
    Properties:
      AssumeRolePolicyDocument: {}
      Policies:
        - PolicyName: one
          PolicyDocument:
            Version: '2012-10-17'
            Statement:
              - Effect: allow
                Action: s3:GetObject
                Resource: '*'
        - !If
          - C
          - PolicyName: two
            PolicyDocument:
              Version: '2012-10-17'
              Statement:
                - Effect: Allow
                  NotAction: s3:*
                  Resource: '*'
          - !Ref AWS::NoValue
  Policy:
    Type: AWS::IAM::Policy
    Properties:
      PolicyName: p
      PolicyDocument: !If [C, not-a-document, {Version: '2012-10-17', Statement: []}]
)";

TEST(IamChecks, PolicyDocuments) {
  BuiltinsFixture f(kTemplate);
  EXPECT_EQ(f.eval(R"(iam_inline_policy_document_paths("Role", "Properties.Policies"))"),
            json(R"(["Properties.Policies.0.PolicyDocument", "Properties.Policies.1.PolicyDocument"])"));
  EXPECT_EQ(f.eval(R"(iam_inline_policy_document_paths("Role", "Properties.Missing"))"), json("[]"));
  EXPECT_EQ(f.eval(R"(iam_identity_policy_findings("Role", "Properties.Policies.0.PolicyDocument"))"),
            json(R"([{"effective_path": "Properties.Policies.0.PolicyDocument.Statement.0.Effect",
                      "source_path": "Properties.Policies.0.PolicyDocument.Statement.0.Effect",
                      "message": "'allow' is not one of ['Allow', 'Deny']"}])"));
  // A finding on the document itself: the effective path is the path given.
  EXPECT_EQ(f.eval(R"(iam_identity_policy_findings("Policy", "Properties.PolicyDocument"))"),
            json(R"j([{"effective_path": "Properties.PolicyDocument",
                      "source_path": "Properties.PolicyDocument.Fn::If.1",
                      "message": "'not-a-document' is not of type 'object'"},
                     {"effective_path": "Properties.PolicyDocument.Statement",
                      "source_path": "Properties.PolicyDocument.Fn::If.2.Statement",
                      "message": "[] is too short (minimum 1 item)"}])j"));
  EXPECT_EQ(f.eval(R"(iam_policy_has_allow_not_action("Role", "Properties.Policies.1.PolicyDocument"))"), json("true"));
  EXPECT_EQ(f.eval(R"(iam_policy_has_allow_not_action("Role", "Properties.Policies.0.PolicyDocument"))"), json("false"));
  EXPECT_EQ(f.eval_outside(R"(iam_identity_policy_findings(1, 2))"), json("[]"));
  EXPECT_EQ(f.eval_outside(R"(iam_inline_policy_document_paths(1, 2))"), json("[]"));
  EXPECT_EQ(f.eval_outside(R"(iam_policy_has_allow_not_action(1, 2))"), json("false"));
  EXPECT_EQ(f.error(R"(iam_identity_policy_findings("Role", 1))"), "not a string");
  EXPECT_EQ(f.error(R"(iam_policy_has_allow_not_action(1, "x"))"), "not a string");
  // A document written as JSON text gives the object it holds; any other value is given back.
  EXPECT_EQ(f.eval_outside(R"(iam_policy_document(`{"Statement": [{"Effect": "Allow"}]}`))"),
            json(R"({"Statement": [{"Effect": "Allow"}]})"));
  // Also a text that Fn::Sub builds with a value known only at deployment, given as its marker.
  EXPECT_EQ(f.eval_outside(R"(iam_policy_document({"__dynamic": `Sub:{"Statement": {"Resource": "${B.Arn}"}}`}))"),
            json(R"({"Statement": {"Resource": {"__dynamic": "Sub:${B.Arn}"}}})"));
  for (const char* other : {R"("[1]")", R"("{\"Statement\": ")", R"({"Statement": []})", "5", "null",
                            R"({"__dynamic": "Sub:{\"Resource\": ${List}}"})",
                            R"({"__dynamic": "Sub:{}", "__param_type": "String"})"})
    EXPECT_EQ(f.eval_outside("iam_policy_document(" + std::string(other) + ")"), json(other)) << other;
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
