// Reference graph builtins.
#include "rego-engine/tests/builtins_fixture.h"

namespace stackvet::rego_engine::testing {
namespace {

constexpr std::string_view kTemplate = R"(Parameters:
  Name:
    Type: String
Resources:
  A:
    Type: AWS::SNS::Topic
    Properties:
      TopicName: !Ref B
      DisplayName: !GetAtt B.Arn
  B:
    Type: AWS::SNS::Topic
    DependsOn: C
    Properties:
      TopicName: !Ref Name
  C:
    Type: AWS::SNS::Topic
  Loop1:
    Type: AWS::SNS::Topic
    Properties:
      TopicName: !GetAtt Loop2.TopicName
  Loop2:
    Type: AWS::SNS::Topic
    Properties:
      TopicName: !Sub "${Loop1.TopicName}"
  Subber:
    Type: AWS::SNS::Topic
    Properties:
      TopicName: !Sub "x-${Undeclared}"
)";

TEST(ReferenceGraph, OutgoingAndIncomingReferences) {
  BuiltinsFixture f(kTemplate);
  EXPECT_EQ(f.eval(R"(ref_targets("A"))"), json(R"(["B", "B"])"));
  EXPECT_EQ(f.eval(R"(ref_sources("B"))"), json(R"(["A", "A"])"));
  EXPECT_EQ(f.eval(R"(ref_sources("C"))"), json(R"(["B"])"));
  EXPECT_EQ(f.eval(R"(ref_sources("A"))"), json("[]"));
  EXPECT_EQ(f.eval(R"(ref_sources("Name"))"), json(R"(["B"])"));
  EXPECT_EQ(f.eval(R"(edges_to("A"))"), json("[]"));
  EXPECT_EQ(f.eval(R"(edges_from("A"))"),
            json(R"([{"target": "B", "kind": "Ref", "sourcePath": "Properties.TopicName"},
                     {"target": "B", "kind": "GetAtt { attr: \"Arn\" }", "sourcePath": "Properties.DisplayName"}])"));
  EXPECT_EQ(f.eval(R"(edges_to("C"))"), json(R"([{"source": "B", "kind": "DependsOn", "sourcePath": "DependsOn"}])"));
  // A Sub variable naming an attribute is a GetAtt edge; an unknown one a Sub edge.
  EXPECT_EQ(*f.eval(R"(edges_from("Loop2"))").items()[0].get("kind"), json(R"("GetAtt { attr: \"TopicName\" }")"));
  Value sub = f.eval(R"(edges_from("Subber"))");
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(*sub.items()[0].get("kind"), json(R"("Sub { var: \"Undeclared\" }")"));
}

TEST(ReferenceGraph, TransitiveDependency) {
  BuiltinsFixture f(kTemplate);
  struct Case {
    const char* source;
    const char* target;
    bool expected;
  };
  const Case cases[] = {
      {"A", "C", true},  {"C", "A", false},         {"A", "A", false},
      {"Loop1", "Loop1", true}, {"A", "Name", true}, {"Nope", "A", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.eval(std::string("depends_on(\"") + c.source + "\", \"" + c.target + "\")"), Value::boolean(c.expected))
        << c.source << " -> " << c.target;
  }
}

TEST(ReferenceGraph, WrongKindsAndNoEvaluation) {
  BuiltinsFixture f(kTemplate);
  EXPECT_EQ(f.error(R"(depends_on(1, "A"))"), "not a string");
  EXPECT_EQ(f.error(R"(depends_on("A", 1))"), "not a string");
  EXPECT_EQ(f.error("ref_targets(1)"), "not a string");
  for (const char* call : {R"(ref_targets("A"))", R"(ref_sources("A"))", R"(depends_on("A", "C"))",
                           R"(edges_from("A"))", R"(edges_to("A"))"}) {
    EXPECT_TRUE(f.eval_outside(call).is_undefined()) << call;
  }
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
