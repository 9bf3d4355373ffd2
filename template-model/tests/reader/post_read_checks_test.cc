// Checks run after reading: language-extension functions without their
// transform, and CreationPolicy branches that are not objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template-model/src/reader/branch_objects.h"
#include "template-model/src/reader/yaml_reader.h"
#include "template-model/src/reader/transform_expansion.h"

namespace stackvet::template_model {
namespace {

using diagnostic::ModelDiagnostic;

// A parse error is recorded as a test failure and an empty template returned, so the caller can
// carry on. A case that expects no findings therefore still fails when its YAML does not parse.
parser::ParsedTemplate read(const std::string& yaml) {
  auto parsed = parser::yaml::parse_yaml(yaml);
  if (!parsed.ok()) {
    ADD_FAILURE() << parsed.error().message;
    return parser::ParsedTemplate{};
  }
  return std::move(parsed).value();
}

// "rule path" per finding.
std::vector<std::string> summary(const std::vector<ModelDiagnostic>& findings) {
  std::vector<std::string> out;
  for (const ModelDiagnostic& d : findings) {
    // The dot is written only when there is a logical id: with one the text reads "F1030
    // R.Properties.A", without one "F1030 Outputs/O/Value".
    out.push_back(d.rule_id + " " + d.logical_id.value_or("") + (d.logical_id ? "." : "") + d.path.value_or(""));
  }
  return out;
}

// Findings keep the order in which the check adds them, and callers compare whole lists, so that
// order is part of what is tested.
std::vector<std::string> language_findings(const std::string& body) {
  parser::ParsedTemplate t = read(body);
  std::vector<ModelDiagnostic> findings;
  transform_expansion::check_language_extensions(t.arena, t.transforms, findings);
  return summary(findings);
}

using Strings = std::vector<std::string>;

TEST(LanguageExtensionCheckTest, WhereUsesAreReported) {
  // Ends inside Properties, so each case supplies lines indented by six spaces. The transform goes
  // in front because it is a top-level key.
  const std::string head = "Resources:\n  R:\n    Type: T\n    Properties:\n";
  struct Case {
    std::string properties;
    Strings expected;
  };
  // F1030 stands for Length and F1031 for ToJsonString. Length directly in a Join list or as a Sub
  // variable is not reported, but Length under Base64 in a Join is, as is ToJsonString in a Sub
  // variable. Of two nested Length calls only the outer one counts, while a mixed pair gives both,
  // outer first. The path names the place that holds the call.
  const Case cases[] = {
      {"      A: !Length [1]\n", {"F1030 R.Properties.A"}},
      {"      A: !Join ['', [!Length [1]]]\n", {}},
      {"      A: !Join ['', [!Base64 {Fn::Length: [1]}]]\n", {"F1030 R.Properties.A.Fn::Join.1.0.Fn::Base64"}},
      {"      A: !Sub ['${x}', {x: !ToJsonString {a: 1}}]\n", {"F1031 R.Properties.A.Fn::Sub.1.x"}},
      {"      A: !Sub ['${x}', {x: !Length [1]}]\n", {}},
      {"      A: !ToJsonString {Fn::Length: [1]}\n", {"F1031 R.Properties.A", "F1030 R.Properties.A.Fn::ToJsonString"}},
      {"      A: !Length {Fn::ToJsonString: [1]}\n", {"F1030 R.Properties.A", "F1031 R.Properties.A.Fn::Length"}},
      {"      A: !Length {Fn::Length: [1]}\n", {"F1030 R.Properties.A"}},
      {"      A: [{B: !Length [1]}]\n", {"F1030 R.Properties.A.0.B"}},
      {"      A: !If [C, !Length [1], !Ref AWS::NoValue]\n", {"F1030 R.Properties.A.Fn::If.1"}},
      {"      A: !Equals [!Length [1], 1]\n", {"F1030 R.Properties.A.Fn::Equals.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    EXPECT_EQ(language_findings(head + c.properties), c.expected);
    // The same body with the transform declared must give no finding at all.
    EXPECT_EQ(language_findings("Transform: [AWS::LanguageExtensions]\n" + head + c.properties), Strings{});
  }
}

TEST(LanguageExtensionCheckTest, PlacesNotChecked) {
  EXPECT_EQ(language_findings("Parameters:\n  P:\n    Default: !Length [1]\n"
                              "Mappings:\n  M:\n    k: {v: !Length [1]}\n"
                              "Resources:\n  R:\n    Type: !Length [1]\n    DependsOn: !Length [1]\n"
                              "Outputs:\n  O:\n    Value: x\n    Export: {Name: !Length [1]}\n"),
            Strings{});
  // The counterpart to the places above: conditions, output values and resource metadata are
  // checked. Findings outside a resource have no logical id and show their path with slashes.
  EXPECT_EQ(language_findings("Conditions:\n  C: !Equals [!Length [1], 1]\n"
                              "Outputs:\n  O:\n    Value: !ToJsonString [1]\n"
                              "Resources:\n  R:\n    Metadata:\n      M: !Length [1]\n"),
            (Strings{"F1030 Conditions/C/Fn::Equals/0", "F1031 Outputs/O/Value", "F1030 R.Metadata.M"}));
}

// Unsatisfiable only when one condition is assumed both true and false.
bool may_hold(std::span<const ir::ConditionAssumption> assumptions) {
  // Compares each assumption with each other one, so the order does not matter and an empty list
  // holds. IsProd true with IsProd false is rejected, while different condition names never clash.
  for (const auto& a : assumptions) {
    for (const auto& b : assumptions) {
      if (a.condition == b.condition && a.value != b.value) return false;
    }
  }
  return true;
}

// The extra text is pasted between Type and CreationPolicy, so it must be whole lines indented by
// four spaces and ending in a newline.
std::vector<std::string> branch_findings(const std::string& policy, const std::string& extra = "") {
  parser::ParsedTemplate t = read("Resources:\n  R:\n    Type: T\n" + extra + "    CreationPolicy: " + policy + "\n");
  std::vector<ModelDiagnostic> findings;
  // The check takes may_hold as a callback to decide whether a branch can be reached under the
  // conditions around it.
  ir::check_creation_policy_branches(t.arena, t.resources, may_hold, findings);
  std::vector<std::string> out;
  for (const ModelDiagnostic& d : findings) out.push_back(d.path.value_or("") + ": " + d.message);
  return out;
}

TEST(CreationPolicyBranchTest, BranchesMustBeObjects) {
  struct Case {
    std::string policy;
    Strings expected;
  };
  // Item 0 of an If is its condition, so paths end in 1 for the true branch and 2 for the false
  // one. A nested If is not reported itself; its own branches are, with both steps in the path.
  // Calls are described by name, and a reference to AWS::NoValue counts as a Ref, not as an
  // object. A policy without an If has no branches to check.
  const Case cases[] = {
      {"!If [IsProd, {A: 1}, !Ref AWS::NoValue]",
       {"CreationPolicy.Fn::If.2: Fn::If branch in CreationPolicy must be an object, got Ref"}},
      {"!If [IsProd, x, [1]]",
       {"CreationPolicy.Fn::If.1: Fn::If branch in CreationPolicy must be an object, got a string",
        "CreationPolicy.Fn::If.2: Fn::If branch in CreationPolicy must be an object, got a list"}},
      {"!If [IsProd, 1, 1.5]",
       {"CreationPolicy.Fn::If.1: Fn::If branch in CreationPolicy must be an object, got a number",
        "CreationPolicy.Fn::If.2: Fn::If branch in CreationPolicy must be an object, got a number"}},
      // The inner false branch needs IsProd both true and false.
      {"!If [IsProd, !If [IsProd, {A: 1}, 5], {B: 1}]", {}},
      {"!If [IsProd, !If [Other, {A: 1}, !Condition X], {B: 1}]",
       {"CreationPolicy.Fn::If.1.Fn::If.2: Fn::If branch in CreationPolicy must be an object, got Condition"}},
      {"{A: 1}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(branch_findings(c.policy), c.expected);
  }
  // The resource's own condition is assumed true.
  EXPECT_EQ(branch_findings("!If [IsProd, {A: 1}, 5]", "    Condition: IsProd\n"), Strings{});
}

}  // namespace
}  // namespace stackvet::template_model
