// The references package: references between resources whose conditions do
// not go together, DependsOn entries, and unreachable Fn::If branches.
#include <gtest/gtest.h>

#include <string>

#include "rego-engine/tests/policies/policy_fixture.h"

namespace stackvet::rego_engine::testing {
namespace {

constexpr std::string_view kConditions =
    "Parameters:\n  Env: {Type: String, AllowedValues: [prod, dev]}\n"
    "Conditions:\n  IsProd: !Equals [!Ref Env, prod]\n  IsDev: !Equals [!Ref Env, dev]\n";

TEST(ReferencesPolicies, ConditionalTargets) {
  std::string tmpl = cat(kConditions,
                         "Resources:\n"
                         "  Q:\n    Type: AWS::SQS::Queue\n    Condition: IsProd\n"
                         "  Plain:\n    Type: AWS::SNS::Topic\n    Properties: {TopicName: !GetAtt Q.QueueName}\n"
                         "  Guarded:\n    Type: AWS::SNS::Topic\n"
                         "    Properties: {TopicName: !If [IsProd, !GetAtt Q.QueueName, x]}\n"
                         "  Same:\n    Type: AWS::SNS::Topic\n    Condition: IsProd\n    Properties: {TopicName: !Ref Q}\n"
                         "  Other:\n    Type: AWS::SNS::Topic\n    Condition: IsDev\n    Properties: {TopicName: !Ref Q}\n"
                         "Outputs:\n  O:\n    Value: !If [IsProd, !Ref Q, x]\n  P:\n    Value: !Ref Q\n");
  EXPECT_EQ(policy_findings(tmpl, {"W1001", "W2503"}),
            (Findings{
                // A reference inside an Fn::If branch on the target's
                // condition is passed over, from an output as from a
                // resource; outside one it reports.
                {"W1001", "Outputs/P/Value", "Reference to 'Q' which is conditional on 'IsProd' - target may not exist"},
                {"W1001", "Properties.TopicName", "Reference to 'Q' which is conditional on 'IsProd' - target may not exist"},
                {"W1001", "Properties.TopicName", "Reference to 'Q' which is conditional on 'IsProd' - target may not exist"},
                {"W2503", "Properties.TopicName",
                 "Resource 'Other' (condition 'IsDev') references 'Q' (condition 'IsProd'), but these conditions are "
                 "mutually exclusive - this reference will always fail"},
            }));
  EXPECT_EQ(finding_resources(tmpl, "W1001"), (std::vector<std::string>{"", "Other", "Plain"}));
}

// A Rules assertion without RuleCondition holds in every deployment: one that
// pins Env to prod makes Q always exist, one that only a RuleCondition brings
// into force does not.
TEST(ReferencesPolicies, ConditionalTargetsPinnedByRulesAssertions) {
  const std::string rest =
      "Resources:\n  Q:\n    Type: AWS::SQS::Queue\n    Condition: IsProd\n"
      "  Plain:\n    Type: AWS::SNS::Topic\n    Properties: {TopicName: !GetAtt Q.QueueName}\n"
      "Outputs:\n  P:\n    Value: !Ref Q\n";
  const std::string pinned = cat(kConditions, "Rules:\n  ProdOnly:\n    Assertions:\n"
                                              "      - Assert: !Equals [!Ref Env, prod]\n", rest);
  EXPECT_EQ(policy_findings(pinned, {"W1001"}), Findings{});
  const std::string conditional = cat(kConditions, "Rules:\n  ProdOnly:\n    RuleCondition: !Equals [!Ref Env, prod]\n"
                                                   "    Assertions:\n      - Assert: !Equals [!Ref Env, prod]\n", rest);
  EXPECT_EQ(finding_resources(conditional, "W1001"), (std::vector<std::string>{"", "Plain"}));
}

// A reference that no scenario makes (its Fn::If branch, with the source's
// condition, cannot hold) is never resolved; one in a branch that can be
// taken fails whenever it is.
TEST(ReferencesPolicies, ExclusiveReferencesInBranches) {
  std::string tmpl = cat(kConditions,
                         "  IsProdToo: !Equals [prod, !Ref Env]\n  Never: !Equals [a, b]\n"
                         "Resources:\n"
                         "  Q:\n    Type: AWS::SQS::Queue\n    Condition: IsProd\n"
                         "  NotTaken:\n    Type: AWS::SNS::Topic\n    Condition: IsDev\n"
                         "    Properties: {TopicName: !If [IsProdToo, !GetAtt Q.QueueName, x]}\n"
                         "  Taken:\n    Type: AWS::SNS::Topic\n    Condition: IsDev\n"
                         "    Properties: {TopicName: !If [IsProdToo, x, !GetAtt Q.QueueName]}\n"
                         "  NeverMade:\n    Type: AWS::SNS::Topic\n    Condition: Never\n"
                         "    Properties: {TopicName: !Ref Q}\n");
  EXPECT_EQ(policy_findings(tmpl, {"W2503"}),
            (Findings{{"W2503", "Properties.TopicName.Fn::If.2",
                       "Resource 'Taken' (condition 'IsDev') references 'Q' (condition 'IsProd'), but these conditions "
                       "are mutually exclusive - this reference will always fail"}}));
}

TEST(ReferencesPolicies, DependsOnEntries) {
  std::string tmpl = cat(kConditions,
                         "Resources:\n"
                         "  Q:\n    Type: AWS::SQS::Queue\n    Condition: IsProd\n"
                         "  A:\n    Type: AWS::SNS::Topic\n    DependsOn: [Q]\n"
                         "  B:\n    Type: AWS::SNS::Topic\n    Condition: IsProd\n    DependsOn: Q\n"
                         "  C:\n    Type: AWS::SNS::Topic\n    DependsOn: [Nope, '{{resolve:ssm:x}}']\n"
                         "  D:\n    Type: AWS::SNS::Topic\n    DependsOn: [C]\n    Properties: {TopicName: !GetAtt C.TopicName}\n"
                         "  E:\n    Type: AWS::SNS::Topic\n    DependsOn: [C]\n"
                         "    Properties: {TopicName: !If [IsProd, !GetAtt C.TopicName, x]}\n"
                         "  F:\n    Type: AWS::SNS::Topic\n    Condition: IsProd\n    DependsOn: [C]\n"
                         "    Properties: {TopicName: !If [IsProd, !GetAtt C.TopicName, x]}\n"
                         "  G:\n    Type: AWS::SNS::Topic\n    Condition: IsProd\n    DependsOn: [C]\n"
                         "    Properties: {TopicName: !If [IsProd, x, !GetAtt C.TopicName]}\n"
                         // Entries met in any order, one repeated (its finding once).
                         "  H:\n    Type: AWS::SNS::Topic\n    DependsOn: [D, C, E, D]\n"
                         "    Properties: {TopicName: !GetAtt D.TopicName, DisplayName: !Ref C}\n");
  // An unconditional resource depending on a conditional one reports both
  // W2502 and E3005.
  EXPECT_EQ(policy_findings(tmpl, {"W2502", "E3005", "W3005"}),
            (Findings{
                {"E3005", "", "DependsOn must be a resource logical ID, not a dynamic reference: '{{resolve:ssm:x}}'"},
                {"E3005", "", "DependsOn target 'Nope' does not exist as a resource"},
                {"E3005", "DependsOn", "'Q' will not exist when condition 'IsProd' is False"},
                {"W2502", "DependsOn",
                 "Resource 'A' has DependsOn 'Q' which is conditional (condition 'IsProd'), but 'A' does not have a matching condition"},
                // E's GetAtt is made under IsProd only: its DependsOn is
                // needed. F exists only under IsProd, where its branch is
                // always taken; G's branch never is.
                {"W3005", "DependsOn", "'C' dependency already enforced by a 'GetAtt' at 'Properties.TopicName'"},
                {"W3005", "DependsOn", "'C' dependency already enforced by a 'GetAtt' at 'Properties.TopicName.Fn::If.1'"},
                {"W3005", "DependsOn", "'C' dependency already enforced by a 'Ref' at 'Properties.DisplayName'"},
                {"W3005", "DependsOn", "'D' dependency already enforced by a 'GetAtt' at 'Properties.TopicName'"},
            }));
}

// DependsOn on a resource whose condition an assertion without RuleCondition
// makes always true is met; on one the assertion makes never true, or under
// an assertion that only a RuleCondition brings into force, it is not.
TEST(ReferencesPolicies, DependsOnEntriesUnderRulesAssertions) {
  const std::string rest =
      "Resources:\n  Q:\n    Type: AWS::SQS::Queue\n    Condition: IsProd\n"
      "  D:\n    Type: AWS::SQS::Queue\n    Condition: IsDev\n"
      "  A:\n    Type: AWS::SNS::Topic\n    DependsOn: [Q, D]\n";
  const std::string pinned = cat(kConditions, "Rules:\n  ProdOnly:\n    Assertions:\n"
                                              "      - Assert: !Equals [!Ref Env, prod]\n", rest);
  EXPECT_EQ(policy_findings(pinned, {"W2502", "E3005"}),
            (Findings{
                {"E3005", "DependsOn", "'D' will not exist when condition 'IsDev' is False"},
                {"W2502", "DependsOn",
                 "Resource 'A' has DependsOn 'D' which is conditional (condition 'IsDev'), but 'A' does not have a matching condition"},
            }));
  const std::string conditional = cat(kConditions, "Rules:\n  ProdOnly:\n    RuleCondition: !Equals [!Ref Env, prod]\n"
                                                   "    Assertions:\n      - Assert: !Equals [!Ref Env, prod]\n", rest);
  EXPECT_EQ(policy_findings(conditional, {"W2502", "E3005"}),
            (Findings{
                {"E3005", "DependsOn", "'D' will not exist when condition 'IsDev' is False"},
                {"E3005", "DependsOn", "'Q' will not exist when condition 'IsProd' is False"},
                {"W2502", "DependsOn",
                 "Resource 'A' has DependsOn 'D' which is conditional (condition 'IsDev'), but 'A' does not have a matching condition"},
                {"W2502", "DependsOn",
                 "Resource 'A' has DependsOn 'Q' which is conditional (condition 'IsProd'), but 'A' does not have a matching condition"},
            }));
}

// References inside Fn::If branches count where their branches' conditions
// are taken: a resource's or an output's where they (with its own Condition)
// imply the target's, a DependsOn's where, together, they are always taken.
TEST(ReferencesPolicies, BranchConditionsDecide) {
  std::string tmpl =
      "Parameters:\n  Env: {Type: String, AllowedValues: [prod, dev, test]}\n"
      "Conditions:\n  IsProd: !Equals [!Ref Env, prod]\n  IsDev: !Equals [!Ref Env, dev]\n"
      "  IsProdToo: !Equals [prod, !Ref Env]\n  IsNotDev: !Not [!Condition IsDev]\n"
      "  IsNotTest: !Not [!Equals [!Ref Env, test]]\n"
      "Resources:\n  B: {Type: AWS::SQS::Queue}\n  P: {Type: AWS::SQS::Queue, Condition: IsProd}\n"
      "  Both: {Type: AWS::SNS::Topic, DependsOn: B,\n"
      "      Properties: {DisplayName: !If [IsProd, !GetAtt B.QueueName, !Ref B]}}\n"
      "  Apart: {Type: AWS::SNS::Topic, DependsOn: B,\n"
      "      Properties: {DisplayName: !If [IsProd, !Ref B, x], TopicName: !If [IsProd, y, !Ref B]}}\n"
      "  Gap: {Type: AWS::SNS::Topic, DependsOn: B,\n"
      "      Properties: {DisplayName: !If [IsProd, !Ref B, x], TopicName: !If [IsDev, !Ref B, y]}}\n"
      "  Covered: {Type: AWS::SNS::Topic, Condition: IsNotDev, DependsOn: B,\n"
      "      Properties: {DisplayName: !If [IsProdToo, !Ref B, x], TopicName: !If [IsProd, y, !Ref B]}}\n"
      "  Own: {Type: AWS::SNS::Topic, Condition: IsNotDev, Properties: {TopicName: !If [IsNotTest, !Ref P, x]}}\n"
      "  Nested: {Type: AWS::SNS::Topic, Properties: {TopicName: !If [IsNotDev, !If [IsNotTest, !GetAtt P.Arn, x], y]}}\n"
      "  Else: {Type: AWS::SNS::Topic, Properties: {TopicName: !If [IsProd, x, !Ref P]}}\n"
      "  Alone: {Type: AWS::SNS::Topic, Properties: {TopicName: !If [IsNotTest, !Ref P, x]}}\n"
      "Outputs:\n"
      "  E: {Value: !If [IsProd, !GetAtt P.Arn, !Ref AWS::NoValue]}\n"
      "  G: {Condition: IsNotDev, Value: !If [IsNotTest, !Ref P, '']}\n"
      "  H: {Value: !If [IsNotDev, !If [IsDev, !Ref P, !If [IsNotTest, !Ref P, '']], '']}\n"
      "  F: {Value: !If [IsDev, '', !Ref P]}\n"
      "  I: {Value: !If [IsNotTest, !Ref P, '']}\n";
  EXPECT_EQ(policy_findings(tmpl, {"W1001", "W3005"}),
            (Findings{
                {"W1001", "Outputs/F/Value.Fn::If.2", "Reference to 'P' which is conditional on 'IsProd' - target may not exist"},
                {"W1001", "Outputs/I/Value.Fn::If.1", "Reference to 'P' which is conditional on 'IsProd' - target may not exist"},
                {"W1001", "Properties.TopicName.Fn::If.1", "Reference to 'P' which is conditional on 'IsProd' - target may not exist"},
                {"W1001", "Properties.TopicName.Fn::If.2", "Reference to 'P' which is conditional on 'IsProd' - target may not exist"},
                {"W3005", "DependsOn", "'B' dependency already enforced by a 'GetAtt' at 'Properties.DisplayName.Fn::If.1'"},
                {"W3005", "DependsOn", "'B' dependency already enforced by a 'Ref' at 'Properties.DisplayName.Fn::If.1'"},
                {"W3005", "DependsOn", "'B' dependency already enforced by a 'Ref' at 'Properties.DisplayName.Fn::If.1'"},
                {"W3005", "DependsOn", "'B' dependency already enforced by a 'Ref' at 'Properties.DisplayName.Fn::If.2'"},
                {"W3005", "DependsOn", "'B' dependency already enforced by a 'Ref' at 'Properties.TopicName.Fn::If.2'"},
                {"W3005", "DependsOn", "'B' dependency already enforced by a 'Ref' at 'Properties.TopicName.Fn::If.2'"},
            }));
  EXPECT_EQ(finding_resources(tmpl, "W3005"),
            (std::vector<std::string>{"Apart", "Apart", "Both", "Both", "Covered", "Covered"}));
  EXPECT_EQ(finding_resources(tmpl, "W1001"), (std::vector<std::string>{"", "", "Alone", "Else"}));
}

TEST(ReferencesPolicies, UnreachableBranches) {
  std::string tmpl = cat(kConditions,
                         "Resources:\n  T:\n    Type: AWS::SNS::Topic\n    Condition: IsProd\n"
                         "    Properties: {TopicName: !If [IsProd, a, b]}\n"
                         "Outputs:\n  O:\n    Value: !If [IsProd, !If [IsProd, a, b], c]\n");
  Findings found = policy_findings(tmpl, {"W1028"});
  std::vector<std::string> paths;
  for (const auto& f : found) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Outputs/O/Value.Fn::If.1.Fn::If.2", "Properties.TopicName.Fn::If.2"}))
      << ::testing::PrintToString(found);
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
