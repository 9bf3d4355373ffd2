/*
 * Runs check_depends_on over small templates and compares its findings with expected rows. E3005
 * stands for a DependsOn target that is missing, dynamic or possibly not created, W3005 for a
 * DependsOn that references already enforce, and W1001 for a reference whose conditional target
 * may not exist. The templates share a head with one parameter of three values, so whether a
 * condition implies another can be worked out by going through prod, dev and test. The first two
 * tests are tables of templates; the last builds one template and rewrites the condition context
 * of its single reference between runs.
 */
#include <gtest/gtest.h>

#include "native-rules/src/depends_on.h"
#include "native-rules/tests/fixture.h"

namespace stackvet::native_rules {
namespace {

using testing::Rows;
using testing::rows_of;

// The AllowedValues list matters: only because Env has three values does 'not dev and not test'
// imply prod. IsProdToo is IsProd with its operands swapped, which tests that conditions are
// compared by meaning and not by name. Conditions has to stay the last section, because
// with_more_conditions appends entries to it.
constexpr std::string_view kConditions =
    "Parameters: {Env: {Type: String, AllowedValues: [prod, dev, test]}}\n"
    "Conditions:\n  IsProd: !Equals [!Ref Env, prod]\n  IsDev: !Equals [!Ref Env, dev]\n"
    "  IsProdToo: !Equals [prod, !Ref Env]\n  Never: !Equals [a, b]\n";

std::string with_conditions(std::string_view rest) { return std::string(kConditions) + std::string(rest); }
// Two more conditions: not dev, and not test (so, with not dev, prod).
std::string with_more_conditions(std::string_view rest) {
  // The two entries come first and keep the two-space indent, so they continue the Conditions
  // mapping before rest opens a new top-level key. The joined string is a temporary, which is fine
  // because with_conditions copies it before the statement ends.
  return with_conditions("  IsNotDev: !Not [!Condition IsDev]\n  IsNotTest: !Not [!Equals [!Ref Env, test]]\n" +
                         std::string(rest));
}

// A conditional target is reported unless the source's condition implies the target's: Same and
// Implied exist only in prod, as P does, while Other exists in dev and Plain in every deployment,
// so both are reported. In the SAM case FnRole is not written in the template, but the transform
// creates that role for a function without a Role of its own, so it counts as an existing target.
TEST(DependsOn, Targets) {
  struct Case {
    std::string name;
    std::string yaml;
    // W3005 gives one row per entry and reference, not one per entry: for DependsOn [B, C, A, B]
    // with two references to B and one to A, that is 2 + 0 + 1 + 2 = 5 rows. With Fn::If, the
    // references together have to cover each value of Env for which the resource exists. Covered
    // exists in prod and test; IsProdToo covers prod and the false branch of IsProd covers test,
    // so both references are reported. Gap misses test and gives no row.
    Rows expected;
  } cases[] = {
      {"missing and dynamic targets",
       "Resources: {T: {Type: AWS::SNS::Topic, DependsOn: [Gone, 'x{{resolve:ssm:p}}']}}",
       {{"E3005", "T", "", "DependsOn target 'Gone' does not exist as a resource"},
        {"E3005", "T", "", "DependsOn must be a resource logical ID, not a dynamic reference: 'x{{resolve:ssm:p}}'"}}},
      {"implicit SAM resource",
       "Transform: AWS::Serverless-2016-10-31\n"
       "Resources:\n  Fn: {Type: AWS::Serverless::Function, Properties: {Handler: h, Runtime: python3.12, CodeUri: "
       "s3://b/k}}\n"
       "  T: {Type: AWS::SNS::Topic, DependsOn: FnRole}\n",
       {}},
      {"conditional targets",
       with_conditions("Resources:\n  P: {Type: AWS::SNS::Topic, Condition: IsProd}\n"
                       "  Same: {Type: AWS::SNS::Topic, Condition: IsProd, DependsOn: P}\n"
                       "  Implied: {Type: AWS::SNS::Topic, Condition: IsProdToo, DependsOn: P}\n"
                       "  Other: {Type: AWS::SNS::Topic, Condition: IsDev, DependsOn: P}\n"
                       "  Plain: {Type: AWS::SNS::Topic, DependsOn: P}\n"),
       {{"E3005", "Other", "DependsOn", "'P' will not exist when condition 'IsProd' is False"},
        {"E3005", "Plain", "DependsOn", "'P' will not exist when condition 'IsProd' is False"}}},
      // A Rules assertion without RuleCondition holds in every deployment:
      // pinning Env to prod makes P always exist and D never; one that only
      // excludes test, or one under a RuleCondition, leaves P out in dev.
      {"conditional targets under a pinning assertion",
       with_conditions("Rules:\n  ProdOnly: {Assertions: [{Assert: !Equals [!Ref Env, prod]}]}\n"
                       "Resources:\n  P: {Type: AWS::SNS::Topic, Condition: IsProd}\n"
                       "  D: {Type: AWS::SNS::Topic, Condition: IsDev}\n"
                       "  Plain: {Type: AWS::SNS::Topic, DependsOn: [P, D]}\n"),
       {{"E3005", "Plain", "DependsOn", "'D' will not exist when condition 'IsDev' is False"}}},
      {"conditional targets under assertions that leave them out",
       with_conditions("Rules:\n  NoTest: {Assertions: [{Assert: !Not [!Equals [!Ref Env, test]]}]}\n"
                       "  WhenTest: {RuleCondition: !Equals [!Ref Env, test],\n"
                       "    Assertions: [{Assert: !Equals [!Ref Env, prod]}]}\n"
                       "Resources:\n  P: {Type: AWS::SNS::Topic, Condition: IsProd}\n"
                       "  Plain: {Type: AWS::SNS::Topic, DependsOn: P}\n"),
       {{"E3005", "Plain", "DependsOn", "'P' will not exist when condition 'IsProd' is False"}}},
      {"already enforced",
       "Resources:\n  B: {Type: AWS::SQS::Queue}\n"
       "  T: {Type: AWS::SNS::Topic, DependsOn: [B], Properties: {TopicName: !Ref B, DisplayName: !GetAtt B.Arn}}\n",
       {{"W3005", "T", "DependsOn", "'B' dependency already enforced by a 'Ref' at 'Properties.TopicName'"},
        {"W3005", "T", "DependsOn", "'B' dependency already enforced by a 'GetAtt' at 'Properties.DisplayName'"}}},
      // Each entry gets its own target's references in reference order,
      // whatever the order of the entries and the other references around.
      {"several entries, one repeated",
       "Resources:\n  A: {Type: AWS::SQS::Queue}\n  B: {Type: AWS::SQS::Queue}\n  C: {Type: AWS::SQS::Queue}\n"
       "  T: {Type: AWS::SNS::Topic, DependsOn: [B, C, A, B],\n"
       "      Properties: {TopicName: !GetAtt B.QueueName, DisplayName: !Ref A, KmsMasterKeyId: !Ref B}}\n",
       {{"W3005", "T", "DependsOn", "'B' dependency already enforced by a 'GetAtt' at 'Properties.TopicName'"},
        {"W3005", "T", "DependsOn", "'B' dependency already enforced by a 'Ref' at 'Properties.KmsMasterKeyId'"},
        {"W3005", "T", "DependsOn", "'A' dependency already enforced by a 'Ref' at 'Properties.DisplayName'"},
        {"W3005", "T", "DependsOn", "'B' dependency already enforced by a 'GetAtt' at 'Properties.TopicName'"},
        {"W3005", "T", "DependsOn", "'B' dependency already enforced by a 'Ref' at 'Properties.KmsMasterKeyId'"}}},
      {"reference in one Fn::If branch enforces nothing in the other",
       with_conditions("Resources:\n  B: {Type: AWS::SQS::Queue}\n"
                       "  T: {Type: AWS::SNS::Topic, DependsOn: B,\n"
                       "      Properties: {DisplayName: !If [IsProd, !GetAtt B.QueueName, standalone]}}\n"
                       // Taken whenever the resource exists, or never.
                       "  Always: {Type: AWS::SNS::Topic, Condition: IsProdToo, DependsOn: B,\n"
                       "      Properties: {DisplayName: !If [IsProd, !GetAtt B.QueueName, standalone]}}\n"
                       "  NotTaken: {Type: AWS::SNS::Topic, Condition: IsProd, DependsOn: B,\n"
                       "      Properties: {DisplayName: !If [IsProd, standalone, !GetAtt B.QueueName]}}\n"),
       {{"W3005", "Always", "DependsOn", "'B' dependency already enforced by a 'GetAtt' at 'Properties.DisplayName.Fn::If.1'"}}},
      {"references in branches that together are always taken",
       with_more_conditions("Resources:\n  B: {Type: AWS::SQS::Queue}\n"
                       "  Both: {Type: AWS::SNS::Topic, DependsOn: B,\n"
                       "      Properties: {DisplayName: !If [IsProd, !GetAtt B.QueueName, !Ref B]}}\n"
                       // Separate Fn::If on one condition: IsProd or not IsProd.
                       "  Apart: {Type: AWS::SNS::Topic, DependsOn: B,\n"
                       "      Properties: {DisplayName: !If [IsProd, !Ref B, x], TopicName: !If [IsProd, y, !Ref B]}}\n"
                       // IsProd or IsDev leaves Env test without the reference.
                       "  Gap: {Type: AWS::SNS::Topic, DependsOn: B,\n"
                       "      Properties: {DisplayName: !If [IsProd, !Ref B, x], TopicName: !If [IsDev, !Ref B, y]}}\n"
                       // Where the resource exists (not IsDev), IsProdToo or the false branch of IsProd holds.
                       "  Covered: {Type: AWS::SNS::Topic, Condition: IsNotDev, DependsOn: B,\n"
                       "      Properties: {DisplayName: !If [IsProdToo, !Ref B, x], TopicName: !If [IsProd, y, !Ref B]}}\n"),
       {{"W3005", "Apart", "DependsOn", "'B' dependency already enforced by a 'Ref' at 'Properties.DisplayName.Fn::If.1'"},
        {"W3005", "Apart", "DependsOn", "'B' dependency already enforced by a 'Ref' at 'Properties.TopicName.Fn::If.2'"},
        {"W3005", "Both", "DependsOn", "'B' dependency already enforced by a 'GetAtt' at 'Properties.DisplayName.Fn::If.1'"},
        {"W3005", "Both", "DependsOn", "'B' dependency already enforced by a 'Ref' at 'Properties.DisplayName.Fn::If.2'"},
        {"W3005", "Covered", "DependsOn", "'B' dependency already enforced by a 'Ref' at 'Properties.DisplayName.Fn::If.1'"},
        {"W3005", "Covered", "DependsOn", "'B' dependency already enforced by a 'Ref' at 'Properties.TopicName.Fn::If.2'"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows expected here go by resource name, not by template order: Apart comes before Both
    // although Both is written first. Within a resource, entries and references keep the order in
    // which they are written.
    EXPECT_EQ(rows_of(check_depends_on, c.yaml), c.expected);
  }
}

// A reference is fine when the conditions around it, together with the owner's own, leave only
// deployments where P exists. For Own, IsNotDev and IsNotTest leave only prod, so nothing is
// reported; for Alone, IsNotTest still leaves dev, so W1001 is. In output H, the true branch of
// IsDev lies inside IsNotDev and cannot be taken, so its reference to P is not reported, and the
// innermost one is reached only in prod.
TEST(DependsOn, ReferencesToConditionalResources) {
  struct Case {
    std::string name;
    std::string yaml;
    // Output rows have an empty resource and carry the output's name in the path. A plain
    // Fn::GetAtt adds its own key, as in Outputs/D/Value.Fn::GetAtt, while a plain Ref stops at
    // Outputs/A/Value.
    Rows expected;
  } cases[] = {
      {"resource references",
       with_more_conditions("Resources:\n  P: {Type: AWS::SQS::Queue, Condition: IsProd}\n"
                       "  Plain: {Type: AWS::SNS::Topic, Properties: {TopicName: !Ref P, DisplayName: !Sub '${P}'}}\n"
                       "  Same: {Type: AWS::SNS::Topic, Condition: IsProd, Properties: {TopicName: !GetAtt P.Arn}}\n"
                       // Inside Fn::If branches whose conditions, with the resource's own or not, imply P's.
                       "  Branch: {Type: AWS::SNS::Topic, Properties: {TopicName: !If [IsProd, !Ref P, x]}}\n"
                       "  Own: {Type: AWS::SNS::Topic, Condition: IsNotDev, Properties: {TopicName: !If [IsNotTest, !Ref P, x]}}\n"
                       "  Nested: {Type: AWS::SNS::Topic,\n"
                       "    Properties: {TopicName: !If [IsNotDev, !If [IsNotTest, !GetAtt P.Arn, x], y]}}\n"
                       // Branches whose conditions do not: P may not exist where they are taken.
                       "  Else: {Type: AWS::SNS::Topic, Properties: {TopicName: !If [IsProd, x, !Ref P]}}\n"
                       "  Alone: {Type: AWS::SNS::Topic, Properties: {TopicName: !If [IsNotTest, !Ref P, x]}}\n"),
       // The model records a Fn::Sub variable as a Ref.
       {{"W1001", "Alone", "Properties.TopicName.Fn::If.1",
         "Reference to 'P' which is conditional on 'IsProd' - target may not exist"},
        {"W1001", "Else", "Properties.TopicName.Fn::If.2",
         "Reference to 'P' which is conditional on 'IsProd' - target may not exist"},
        {"W1001", "Plain", "Properties.TopicName",
         "Reference to 'P' which is conditional on 'IsProd' - target may not exist"},
        {"W1001", "Plain", "Properties.DisplayName",
         "Reference to 'P' which is conditional on 'IsProd' - target may not exist"}}},
      {"output references",
       with_more_conditions("Resources:\n  P: {Type: AWS::SQS::Queue, Condition: IsProd}\n"
                       "Outputs:\n  A: {Value: !Ref P}\n  C: {Condition: IsProd, Value: !GetAtt P.Arn}\n"
                       "  D: {Condition: IsDev, Value: !GetAtt P.Arn}\n"
                       // Inside Fn::If branches whose conditions imply P's, with the output's own or not.
                       "  E: {Value: !If [IsProd, !GetAtt P.Arn, !Ref AWS::NoValue]}\n"
                       "  G: {Condition: IsNotDev, Value: !If [IsNotTest, !Ref P, '']}\n"
                       "  H: {Value: !If [IsNotDev, !If [IsDev, !Ref P, !If [IsNotTest, !Ref P, '']], '']}\n"
                       // Branches whose conditions do not: P may not exist where they are taken.
                       "  F: {Value: !If [IsDev, '', !Ref P]}\n"
                       "  I: {Value: !If [IsNotTest, !Ref P, '']}\n"),
       {{"W1001", "", "Outputs/A/Value", "Reference to 'P' which is conditional on 'IsProd' - target may not exist"},
        {"W1001", "", "Outputs/D/Value.Fn::GetAtt",
         "Reference to 'P' which is conditional on 'IsProd' - target may not exist"},
        {"W1001", "", "Outputs/F/Value.Fn::If.2",
         "Reference to 'P' which is conditional on 'IsProd' - target may not exist"},
        {"W1001", "", "Outputs/I/Value.Fn::If.1",
         "Reference to 'P' which is conditional on 'IsProd' - target may not exist"}}},
      // A Rules assertion without RuleCondition holds in every deployment:
      // pinning Env to prod makes P always exist; one that only excludes
      // test leaves dev, where P does not.
      {"rules assertions that pin the parameter",
       with_conditions("Rules:\n  ProdOnly: {Assertions: [{Assert: !Equals [!Ref Env, prod]}]}\n"
                       "Resources:\n  P: {Type: AWS::SQS::Queue, Condition: IsProd}\n"
                       "  Plain: {Type: AWS::SNS::Topic, Properties: {TopicName: !GetAtt P.QueueName}}\n"
                       "Outputs:\n  A: {Value: !Ref P}\n  F: {Value: !If [IsDev, '', !Ref P]}\n"),
       {}},
      {"rules assertions that leave the target out",
       with_conditions("Rules:\n  NoTest: {Assertions: [{Assert: !Not [!Equals [!Ref Env, test]]}]}\n"
                       "  WhenTest: {RuleCondition: !Equals [!Ref Env, test],\n"
                       "    Assertions: [{Assert: !Equals [!Ref Env, prod]}]}\n"
                       "Resources:\n  P: {Type: AWS::SQS::Queue, Condition: IsProd}\n"
                       "Outputs:\n  A: {Value: !Ref P}\n"),
       {{"W1001", "", "Outputs/A/Value", "Reference to 'P' which is conditional on 'IsProd' - target may not exist"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows_of(check_depends_on, c.yaml), c.expected);
  }
}

// Feeds the check condition contexts directly, including forms that the templates above do not
// spell out. A context is a comma-separated list of condition names that all have to hold, with
// '!' for negation. '!IsDev' still allows test, where P is absent, so it is reported;
// 'IsDev,IsProd' cannot hold at all, so there is no deployment in which the reference could fail.
TEST(DependsOn, ConditionContexts) {
  auto b =
      testing::build(with_conditions("Resources:\n  P: {Type: AWS::SQS::Queue, Condition: IsProd}\n"
                                     "  S: {Type: AWS::SNS::Topic, Properties: {TopicName: !Ref P}}\n"));
  // A reference into b.input, not a copy, so the edits below reach the next run of the check; b
  // has to outlive it. S has one property that refers to P, so entry 0 is the reference to change.
  template_model::JsonData& ref = b.input.get("resources")->get("S")->get("outgoingRefs")->as_array().at(0);
  struct Case {
    // No value means that the key is absent, which is a different input from ',,', a context that
    // is present but names no condition. Both leave the reference unguarded.
    std::optional<std::string> context;
    bool reported;
  } cases[] = {
      {std::nullopt, true},    {",,", true},     {"IsDev", true},
      {"IsProd", false},                                            // the reference is active only where P exists
      {"IsDev,IsProd", false}, {"!IsDev", true}, {"Never", false},  // a condition that cannot hold guards everything
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context.value_or("(none)"));
    // The model is shared by all the cases, so each one has to set or erase the key. Without the
    // erase, a case with no context would run with the one left by the case before it.
    if (c.context)
      ref.as_object().set("conditionContext", *c.context);
    else
      ref.as_object().erase("conditionContext");
    // The context is built again after each edit. Only W1001 rows are counted, so findings of
    // other rules do not affect the result, and the single reference can give at most one.
    EXPECT_EQ(testing::rows(check_depends_on(b.context()), "W1001").size(), c.reported ? 1u : 0u);
  }
}

}  // namespace
}  // namespace stackvet::native_rules
