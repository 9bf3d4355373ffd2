// Slots 14 and 15: conditional references and unreachable Fn::If branches.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native-rules/src/conditional_references.h"
#include "native-rules/src/unreachable_if_branches.h"
#include "native-rules/tests/fixture.h"
#include "template-model/src/model/queries.h"

namespace stackvet::native_rules {
namespace {

using testing::build;
using testing::Rows;
using testing::rows_of;

// Env can only be prod, dev or test, so exactly one of IsProd, IsDev and A holds in a deployment,
// and the expected rows rest on that. IsProdToo is IsProd with its operands swapped, and NotDev
// and B both negate IsDev, which gives the cases two names for one truth.
constexpr std::string_view kConditions =
    "Parameters: {Env: {Type: String, AllowedValues: [prod, dev, test]}}\n"
    "Conditions:\n  IsProd: !Equals [!Ref Env, prod]\n  IsDev: !Equals [!Ref Env, dev]\n"
    "  IsProdToo: !Equals [prod, !Ref Env]\n  NotDev: !Not [!Condition IsDev]\n"
    "  Never: !Equals [a, b]\n  Always: !Equals [a, a]\n  A: !Equals [!Ref Env, test]\n  B: !Not [!Condition IsDev]\n";

// Joins plain text, so rest has to start at column zero with a new top-level key such as Rules or
// Resources.
std::string with_conditions(std::string_view rest) { return std::string(kConditions) + std::string(rest); }

// The names are fixed in the text, so a case that expects it has to call its source A with IsProd
// and its target B with IsDev.
constexpr std::string_view kExclusive =
    "Resource 'A' (condition 'IsProd') references 'B' (condition 'IsDev'), but these conditions are mutually "
    "exclusive - this reference will always fail";

// A exists only when Env is prod and B only when it is dev, so no value creates both and the
// reference is reported as W2503. The first template is checked with its related resource; the
// table then covers where the check reports and where it stays silent, and the last lines cover
// the suggested fix.
TEST(ConditionalReferences, ExclusiveConditions) {
  auto b = build(with_conditions(
      "Resources:\n  B: {Type: AWS::SQS::Queue, Condition: IsDev}\n"
      "  A: {Type: AWS::SNS::Topic, Condition: IsProd, Properties: {TopicName: !GetAtt B.QueueName}}\n"));
  auto findings = check_conditional_references(b.context());
  // Has to be an ASSERT: findings[0] is read next, which is undefined behaviour on an empty list.
  // A row holds only rule, resource, path and message, so the related resource needs checks of its
  // own.
  ASSERT_EQ(testing::rows(findings), (Rows{{"W2503", "A", "Properties.TopicName", std::string(kExclusive)}}));
  ASSERT_TRUE(findings[0].related_resources.has_value());
  const auto& related = findings[0].related_resources->front();
  EXPECT_EQ(related.message, "Conditional resource 'B' (condition 'IsDev')");
  EXPECT_EQ(related.resource, (diagnostics::diagnostic::ResourceRef{"B", "AWS::SQS::Queue"}));
  // Asks the model where B is instead of naming a line, so that a longer or shorter kConditions
  // does not break the test.
  EXPECT_EQ(related.location, b.m().queries().source_location("Resources/B"));

  struct Case {
    std::string name;
    std::string yaml;
    Rows expected;
  } cases[] = {
      {"compatible conditions",
       with_conditions("Resources:\n  B: {Type: AWS::SQS::Queue, Condition: NotDev}\n"
                       "  A: {Type: AWS::SNS::Topic, Condition: IsProd, Properties: {TopicName: !Ref B}}\n"),
       {}},
      // A reference that no scenario makes (its Fn::If branch, with the
      // source's condition, cannot hold) is never resolved; one in a branch
      // that can be taken still fails whenever it is.
      {"branch never taken",
       with_conditions("Resources:\n  B: {Type: AWS::SQS::Queue, Condition: IsDev}\n"
                       "  A: {Type: AWS::SNS::Topic, Condition: IsProd,\n"
                       "      Properties: {TopicName: !If [IsProdToo, x, !GetAtt B.QueueName]}}\n"),
       {}},
      {"branch taken",
       with_conditions("Resources:\n  B: {Type: AWS::SQS::Queue, Condition: IsDev}\n"
                       "  A: {Type: AWS::SNS::Topic, Condition: IsProd,\n"
                       "      Properties: {TopicName: !If [NotDev, !GetAtt B.QueueName, x]}}\n"),
       {{"W2503", "A", "Properties.TopicName.Fn::If.1", std::string(kExclusive)}}},
      {"source that is never created",
       with_conditions("Resources:\n  B: {Type: AWS::SQS::Queue, Condition: IsDev}\n"
                       "  A: {Type: AWS::SNS::Topic, Condition: Never, Properties: {TopicName: !Ref B}}\n"),
       {}},
      {"unconditional source",
       with_conditions("Resources:\n  B: {Type: AWS::SQS::Queue, Condition: IsDev}\n"
                       "  A: {Type: AWS::SNS::Topic, Properties: {TopicName: !Ref B}}\n"),
       {}},
      {"outputs",
       with_conditions("Resources:\n  B: {Type: AWS::SQS::Queue, Condition: IsDev}\n"
                       "Outputs: {O: {Condition: IsProd, Value: !Ref B}}\n"),
       {}},
      {"DependsOn between exclusive resources",
       with_conditions("Resources:\n  B: {Type: AWS::SQS::Queue, Condition: IsDev}\n"
                       "  A: {Type: AWS::SNS::Topic, Condition: IsProd, DependsOn: B}\n"),
       {{"W2503", "A", "DependsOn", std::string(kExclusive)},
        {"W2502", "A", "DependsOn",
         "Resource 'A' has DependsOn 'B' which is conditional (condition 'IsDev'), but 'A' does not have a matching "
         "condition"}}},
      {"DependsOn from unconditional and implied resources",
       with_conditions("Resources:\n  P: {Type: AWS::SQS::Queue, Condition: IsProd}\n"
                       "  U: {Type: AWS::SNS::Topic, DependsOn: [P, Plain]}\n  Plain: {Type: AWS::SNS::Topic}\n"
                       "  I: {Type: AWS::SNS::Topic, Condition: IsProdToo, DependsOn: P}\n"),
       {{"W2502", "U", "DependsOn",
         "Resource 'U' has DependsOn 'P' which is conditional (condition 'IsProd'), but 'U' does not have a matching "
         "condition"}}},
      // An assertion without RuleCondition that pins Env to prod makes P
      // always exist and D never; under a RuleCondition it pins nothing.
      {"DependsOn under a pinning assertion",
       with_conditions("Rules:\n  ProdOnly: {Assertions: [{Assert: !Equals [!Ref Env, prod]}]}\n"
                       "Resources:\n  P: {Type: AWS::SQS::Queue, Condition: IsProd}\n"
                       "  D: {Type: AWS::SQS::Queue, Condition: IsDev}\n"
                       "  U: {Type: AWS::SNS::Topic, DependsOn: [P, D]}\n"),
       {{"W2502", "U", "DependsOn",
         "Resource 'U' has DependsOn 'D' which is conditional (condition 'IsDev'), but 'U' does not have a matching "
         "condition"}}},
      {"DependsOn under an assertion with a RuleCondition",
       with_conditions("Rules:\n  WhenTest: {RuleCondition: !Equals [!Ref Env, test],\n"
                       "    Assertions: [{Assert: !Equals [!Ref Env, prod]}]}\n"
                       "Resources:\n  P: {Type: AWS::SQS::Queue, Condition: IsProd}\n"
                       "  U: {Type: AWS::SNS::Topic, DependsOn: P}\n"),
       {{"W2502", "U", "DependsOn",
         "Resource 'U' has DependsOn 'P' which is conditional (condition 'IsProd'), but 'U' does not have a matching "
         "condition"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows_of(check_conditional_references, c.yaml), c.expected);
  }
  // Picks the case by position: 7 is 'DependsOn from unconditional and implied resources'. Adding
  // or moving a case before it changes the template tested here, so the index has to follow.
  auto fixes = check_conditional_references(build(cases[7].yaml).context());
  ASSERT_EQ(fixes.size(), 1u);
  // The fix gives the source its target's condition: with IsProd on U, U exists only where P does.
  EXPECT_EQ(fixes[0].suggested_fix, "Add Condition: IsProd to resource 'U'");
}

// Expected text for an unreachable true branch; in an Fn::If, index 0 is the condition, 1 the true
// branch and 2 the false branch. Unlike the false-branch texts it names no existing status, even
// where one is set: in 'two statuses' A is already True when IsDev is reported.
std::string unreachable_true(std::string_view condition) {
  return fmt::format("['Fn::If', 1] is not reachable. When setting condition '{}' to True", condition);
}

// The walk starts with the resource's or output's own condition as a status and adds those of the
// branches it enters. In 'two statuses', A being True means Env is test, so IsDev cannot be True;
// in its false branch IsProd cannot either; and inside that, B, the negation of IsDev, cannot be
// False. The last text lists A and IsDev but not IsProd, whose branch was itself unreachable.
TEST(UnreachableIfBranches, Walk) {
  struct Case {
    std::string name;
    std::string yaml;
    // An Fn::If on Never or Always has a branch that is not taken, but with no status from outside
    // it gives no row. An inline Fn::Equals gives none either, though IsProd rules it out, yet the
    // walk still enters its branches and finds IsDev there.
    Rows expected;
  } cases[] = {
      {"same condition as the resource",
       with_conditions(
           "Resources: {T: {Type: AWS::SNS::Topic, Condition: IsProd, Properties: {TopicName: !If [IsProd, a, b]}}}"),
       {{"W1028", "T", "Properties.TopicName.Fn::If.2",
         "['Fn::If', 2] is not reachable. When setting condition 'IsProd' to False from current status True"}}},
      {"nested in a true branch",
       with_conditions(
           "Resources: {T: {Type: AWS::SNS::Topic, Properties: {TopicName: !If [IsProd, !If [IsProd, a, b], c]}}}"),
       {{"W1028", "T", "Properties.TopicName.Fn::If.1.Fn::If.2",
         "['Fn::If', 2] is not reachable. When setting condition 'IsProd' to False from current status True"}}},
      {"exclusive with the resource",
       with_conditions(
           "Resources: {T: {Type: AWS::SNS::Topic, Condition: IsProd, Properties: {TopicName: !If [IsDev, a, b]}}}"),
       {{"W1028", "T", "Properties.TopicName.Fn::If.1", unreachable_true("IsDev")}}},
      {"two statuses",
       with_conditions("Resources: {T: {Type: AWS::SNS::Topic, Properties: {TopicName: !If [A, !If [IsDev, x, "
                       "!If [IsProd, !If [B, y, z], w]], v]}}}"),
       {{"W1028", "T", "Properties.TopicName.Fn::If.1.Fn::If.1", unreachable_true("IsDev")},
        {"W1028", "T", "Properties.TopicName.Fn::If.1.Fn::If.2.Fn::If.1", unreachable_true("IsProd")},
        {"W1028", "T", "Properties.TopicName.Fn::If.1.Fn::If.2.Fn::If.1.Fn::If.2",
         "['Fn::If', 2] is not reachable. When setting condition 'B' to False. Where existing status for "
         "condition 'A' is True and condition 'IsDev' is False"}}},
      {"conditions that never or always hold",
       with_conditions(
           "Resources: {T: {Type: AWS::SNS::Topic, Properties: {A: !If [Never, a, b], B: !If [Always, a, b]}}}"),
       {}},
      {"inline conditions",
       with_conditions("Resources: {T: {Type: AWS::SNS::Topic, Condition: IsProd, Properties: {TopicName: "
                       "!If [{'Fn::Equals': [!Ref Env, test]}, x, !If [IsDev, y, z]]}}}"),
       {{"W1028", "T", "Properties.TopicName.Fn::If.2.Fn::If.1", unreachable_true("IsDev")}}},
      {"outputs",
       with_conditions(
           "Resources: {T: {Type: AWS::SNS::Topic}}\nOutputs: {O: {Condition: IsProd, Value: !If [IsProd, a, b]}}"),
       {{"W1028", "", "Outputs/O/Value.Fn::If.2",
         "['Fn::If', 2] is not reachable. When setting condition 'IsProd' to False from current status True"}}},
      {"lists and maps",
       with_conditions("Resources: {T: {Type: AWS::SNS::Topic, Condition: IsProd, Properties: {Tags: [{Key: k, Value: "
                       "!If [IsDev, a, b]}]}}}"),
       {{"W1028", "T", "Properties.Tags.0.Value.Fn::If.1", unreachable_true("IsDev")}}},
      {"attributes are not walked",
       with_conditions("Resources: {T: {Type: AWS::SNS::Topic, Condition: IsProd, Metadata: {M: !If [IsDev, a, b]},"
                       " DeletionPolicy: !If [IsDev, Delete, Retain]}}"),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A path names the branch, not the whole Fn::If, and joins keys and list positions with dots,
    // as in Properties.Tags.0.Value.Fn::If.1. An output has an empty resource and a path that
    // starts with Outputs/O/Value.
    EXPECT_EQ(rows_of(check_unreachable_if_branches, c.yaml), c.expected);
  }
}

// A resource whose own condition never holds: every branch is unreachable,
// and the findings come in walk order (true-branch finding, inside the true
// branch, false-branch finding, inside the false branch).
TEST(UnreachableIfBranches, WalkOrder) {
  const std::string never_true = "When setting condition '{}' to False. Where existing status for condition 'Never' is True";
  auto b = build(with_conditions(
      "Resources: {T: {Type: AWS::SNS::Topic, Condition: Never, Properties: {TopicName: "
      "!If [IsProd, !If [IsDev, a, b], !If [IsDev, c, d]]}}}"));
  auto false_message = [&](std::string_view condition) {
    // never_true is not a compile-time constant, so fmt::runtime is needed to pass it as a format
    // string.
    return "['Fn::If', 2] is not reachable. " + fmt::format(fmt::runtime(never_true), condition);
  };
  // Three Fn::Ifs with two branches each give six rows. The walk goes on inside branches it has
  // already reported, and the inner false-branch texts still name only Never, not IsProd, as an
  // existing status.
  EXPECT_EQ(testing::rows(check_unreachable_if_branches(b.context())),
            (Rows{{"W1028", "T", "Properties.TopicName.Fn::If.1", unreachable_true("IsProd")},
                  {"W1028", "T", "Properties.TopicName.Fn::If.1.Fn::If.1", unreachable_true("IsDev")},
                  {"W1028", "T", "Properties.TopicName.Fn::If.1.Fn::If.2", false_message("IsDev")},
                  {"W1028", "T", "Properties.TopicName.Fn::If.2", false_message("IsProd")},
                  {"W1028", "T", "Properties.TopicName.Fn::If.2.Fn::If.1", unreachable_true("IsDev")},
                  {"W1028", "T", "Properties.TopicName.Fn::If.2.Fn::If.2", false_message("IsDev")}}));
}

}  // namespace
}  // namespace stackvet::native_rules
