// CodePipeline artifact checks.
#include "rego-engine/tests/builtins_fixture.h"

namespace stackvet::rego_engine::testing {
namespace {

std::string pipeline(std::string_view stages) {
  return std::string(R"({"Conditions": {"C": {"Fn::Equals": [{"Ref": "AWS::Region"}, "us-east-1"]}},
  "Resources": {"Pipe": {"Type": "AWS::CodePipeline::Pipeline", "Properties": {"RoleArn": "r", "Stages": )") +
         std::string(stages) + "}}}}";
}

std::string action(std::string_view name, std::string_view type, std::string_view artifacts) {
  std::string owner = std::string(type.substr(0, type.find('/')));
  std::string rest = std::string(type.substr(type.find('/') + 1));
  std::string category = rest.substr(0, rest.find('/'));
  std::string provider = rest.substr(rest.find('/') + 1);
  std::string out = R"({"Name": ")" + std::string(name) + R"(", "ActionTypeId": {"Owner": ")" + owner +
                    R"(", "Category": ")" + category + R"(", "Provider": ")" + provider + R"(", "Version": "1"})";
  if (!artifacts.empty()) out += ", " + std::string(artifacts);
  return out + "}";
}

std::string stage(std::string_view name, std::initializer_list<std::string> actions) {
  std::string out = R"({"Name": ")" + std::string(name) + R"(", "Actions": [)";
  bool first = true;
  for (const std::string& a : actions) {
    out += (first ? "" : ", ") + a;
    first = false;
  }
  return out + "]}";
}

Value issues(std::initializer_list<std::string> messages) {
  lang::rego::Array items;
  for (const std::string& m : messages) items.push_back(Value::object({{Value::string("message"), Value::string(m)}}));
  return Value::object({{Value::string("issues"), Value::array(std::move(items))}});
}

TEST(PipelineArtifacts, DuplicateOutputsAndInputsNotDeclaredBefore) {
  std::string stages =
      "[" + stage("Source", {action("Src", "AWS/Source/S3", R"("OutputArtifacts": [{"Name": "Out"}], "InputArtifacts": [{"Name": "Ghost"}])")}) +
      ", " +
      stage("Build", {action("B", "AWS/Build/CodeBuild",
                             R"("InputArtifacts": [{"Name": "Out"}, {"Name": "Later"}, {"Name": "Self"}],
                                "OutputArtifacts": [{"Name": "Self"}])"),
                      action("Again", "AWS/Build/CodeBuild", R"("OutputArtifacts": [{"Name": "Out"}, {"Name": "Later"}])")}) +
      ", " + R"("not a stage", {"Name": 5, "Actions": [{"InputArtifacts": [{"Name": "Ghost"}]}]})" + "]";
  BuiltinsFixture f(pipeline(stages));
  EXPECT_EQ(f.eval(R"(pipeline_artifacts("Pipe"))"),
            issues({
                "InputArtifact 'Later' in stage 'Build' action 'B' does not reference a previously defined OutputArtifact",
                "Duplicate OutputArtifact name 'Out' in stage 'Build' action 'Again'",
                "InputArtifact 'Ghost' in stage 'unknown' action 'unknown' does not reference a previously defined "
                "OutputArtifact",
            }));
  EXPECT_TRUE(f.eval(R"(pipeline_artifacts("Nope"))").is_undefined());
  EXPECT_EQ(f.eval(R"(pipeline_artifact_count_issues("Nope"))"), issues({}));
  EXPECT_TRUE(f.eval_outside(R"(pipeline_artifacts("Pipe"))").is_undefined());
  EXPECT_TRUE(f.eval_outside(R"(pipeline_artifact_count_issues("Pipe"))").is_undefined());
  EXPECT_EQ(f.error("pipeline_artifacts(1)"), "not a string");
  EXPECT_EQ(f.error("pipeline_artifact_count_issues(1)"), "not a string");
}

TEST(PipelineArtifacts, CountsAgainstTheActionTypeBounds) {
  std::string eleven = "[";
  for (int i = 0; i < 11; ++i) eleven += std::string(i ? ", " : "") + R"({"Name": "i)" + std::to_string(i) + "\"}";
  eleven += "]";
  std::string stages =
      "[" +
      stage("One", {
                       action("Build", "AWS/Build/CodeBuild",
                              R"("InputArtifacts": {"Fn::If": ["C", [{"Name": "a"}], []]})"),
                       action("Half", "AWS/Build/CodeBuild", R"("InputArtifacts": {"Fn::If": ["C", [{"Name": "a"}]]})"),
                       action("Approve", "AWS/Approval/Manual", R"("OutputArtifacts": [{"Name": "x"}])"),
                       action("Src", "AWS/Source/S3", ""),
                       action("Deploy", "AWS/Deploy/CloudFormation", "\"InputArtifacts\": " + eleven),
                       action("Lower", "aws/Source/S3", ""),
                       action("Texty", "AWS/Deploy/S3", R"("InputArtifacts": "a")"),
                       R"({"Name": "Untyped", "ActionTypeId": {"Owner": 1, "Category": "Source", "Provider": "S3"}})",
                   }) +
      "]";
  BuiltinsFixture f(pipeline(stages));
  EXPECT_EQ(f.eval(R"(pipeline_artifact_count_issues("Pipe"))"),
            issues({
                "Action 'Build' (AWS/Build/CodeBuild) has 0 input artifacts, expected at least 1",
                "Action 'Half' (AWS/Build/CodeBuild) has 0 input artifacts, expected at least 1",
                "Action 'Approve' (AWS/Approval/Manual) has 1 output artifacts, expected at most 0",
                "Action 'Src' (AWS/Source/S3) has 0 output artifacts, expected at least 1",
                "Action 'Deploy' (AWS/Deploy/CloudFormation) has 11 input artifacts, expected at most 10",
                "Action 'Texty' (AWS/Deploy/S3) has 0 input artifacts, expected at least 1",
            }));
  // The conditional artifact list leaves Stages unresolved: no name checks.
  EXPECT_EQ(f.eval(R"(pipeline_artifacts("Pipe"))"), issues({}));
}

TEST(PipelineArtifacts, StagesThatAreOneConditionalGiveNoIssues) {
  std::string stages = R"({"Fn::If": ["C", [)" +
                       stage("S", {action("Src", "AWS/Source/S3", "")}) + R"(], []]})";
  BuiltinsFixture f(pipeline(stages));
  EXPECT_EQ(f.eval(R"(pipeline_artifacts("Pipe"))"), issues({}));
  EXPECT_EQ(f.eval(R"(pipeline_artifact_count_issues("Pipe"))"), issues({}));
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
