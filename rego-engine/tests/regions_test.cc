// Region names, region-scoped allowed values and literal availability zones.
#include "rego-engine/tests/builtins_fixture.h"

namespace stackvet::rego_engine::testing {
namespace {

constexpr std::string_view kFlat =
    R"({"us-east-1": {"enum": ["t3.micro"]}, "eu-west-1": {"enum": ["t3.large"]}, "all": {"enum": ["x1.only"]},
        "description": "test"})";

// Branch 1 applies to MySQL for any class; branch 2 to every resource.
constexpr std::string_view kConditional = R"({
  "eu-west-1": {"allOf": [
    {"if": {"required": ["Engine", "DBInstanceClass"], "properties": {"Engine": {"const": "MySQL"}}},
     "then": {"properties": {"DBInstanceClass": {"enum": ["a", "b"]}}}},
    {"if": {"required": ["DBInstanceClass"], "properties": {}},
     "then": {"properties": {"DBInstanceClass": {"enum": ["b", "c", "z"]}}}}]},
  "us-east-1": {"allOf": [
    {"if": {"required": ["Engine"], "properties": {"Engine": {"const": "MySQL"}}},
     "then": {"properties": {"DBInstanceClass": {"enum": ["a", "b", "q"]}}}},
    {"if": {"required": ["Engine", "EngineVersion"], "properties": {"Engine": {"const": "MySQL"}, "EngineVersion": {"const": "8"}}},
     "then": {"properties": {"DBInstanceClass": {"enum": ["b", "c"]}}}},
    {"if": {"required": ["Engine"], "properties": {"Engine": {"const": "postgres"}}},
     "then": {"properties": {"DBInstanceClass": {"enum": ["p"]}}}},
    {"if": {"properties": {}}, "then": {"properties": {"DBInstanceClass": {"enum": ["never"]}}}}]}
})";

std::string flat(std::string_view value) {
  return "region_flat_invalid(" + std::string(kFlat) + ", \"" + std::string(value) + "\")";
}

std::string conditional(std::string_view value, std::string_view properties, bool flag = true) {
  return "region_conditional_invalid(" + std::string(kConditional) + ", \"DBInstanceClass\", " +
         (flag ? "true" : "false") + ", \"" + std::string(value) + "\", " + std::string(properties) + ")";
}

TEST(RegionChecks, KnownRegions) {
  BuiltinsFixture f;
  EXPECT_EQ(f.eval_outside(R"(is_valid_region("us-east-1"))"), json("true"));
  for (const char* bad : {"US-EAST-1", "us-east-7", ""}) {
    EXPECT_EQ(f.eval_outside("is_valid_region(\"" + std::string(bad) + "\")"), json("false")) << bad;
  }
  EXPECT_EQ(f.error("is_valid_region(1)"), "not a string");
}

TEST(RegionChecks, FlatDocuments) {
  BuiltinsFixture f;
  f.set_region("us-east-1");
  EXPECT_EQ(f.eval(flat("t2.nano")), json(R"("'t2.nano' is not valid for region 'us-east-1'")"));
  EXPECT_TRUE(f.eval(flat("t3.micro")).is_undefined());
  f.set_region("eu-west-9");
  EXPECT_TRUE(f.eval(flat("t2.nano")).is_undefined());
  f.set_region("all");  // a key that is no region counts only when the run names it
  EXPECT_TRUE(f.eval(flat("x1.only")).is_undefined());
  f.set_region(std::nullopt);
  EXPECT_TRUE(f.eval(flat("t3.large")).is_undefined());
  EXPECT_EQ(f.eval(flat("x1.only")), json(R"("'x1.only' is not valid in any region")"));
  EXPECT_TRUE(f.eval(R"(region_flat_invalid("not an object", "x"))").is_undefined());
  EXPECT_EQ(f.error(R"(region_flat_invalid({}, 1))"), "not a string");
}

TEST(RegionChecks, DocumentsOfTheDataDocumentAreReadOnce) {
  // The region builtins know the data document's members by identity; the
  // answers are those of the same document handed over any other way.
  Value data = json(std::string(R"({"flat": )") + std::string(kFlat) + "}");
  BuiltinsFixture f(R"({"Resources": {}})", {.schema_metadata = nullptr, .getatt = nullptr, .data = data, .region_documents = nullptr});
  ASSERT_TRUE(f.interpreter().add_data(data).ok());
  for (const std::optional<std::string>& region : {std::optional<std::string>("us-east-1"), std::optional<std::string>()}) {
    f.set_region(region);
    for (const char* value : {"t2.nano", "t3.micro", "x1.only", "t3.large"}) {
      EXPECT_EQ(f.eval("region_flat_invalid(data.flat, \"" + std::string(value) + "\")"), f.eval(flat(value)))
          << value << " " << region.value_or("-");
    }
  }
}

TEST(RegionChecks, ConditionalDocumentsWithARegion) {
  BuiltinsFixture f;
  f.set_region("us-east-1");
  EXPECT_EQ(f.eval(conditional("q", R"({"Engine": "mysql", "EngineVersion": "8"})")),
            json(R"("'q' is not one of ['b', 'c'] when Engine is 'MySQL' and EngineVersion is '8' in 'us-east-1'")"));
  // Engine compared case-insensitively only when asked.
  EXPECT_EQ(f.eval(conditional("z", R"({"Engine": "mysql"})")),
            json(R"("'z' is not one of ['a', 'b', 'q'] when Engine is 'MySQL' in 'us-east-1'")"));
  EXPECT_TRUE(f.eval(conditional("z", R"({"Engine": "mysql"})", false)).is_undefined());
  EXPECT_TRUE(f.eval(conditional("b", R"({"Engine": "MySQL", "EngineVersion": "8"})")).is_undefined());
  // No Engine: no branch applies.
  EXPECT_TRUE(f.eval(conditional("z", "{}")).is_undefined());
  f.set_region("ap-south-2");
  EXPECT_TRUE(f.eval(conditional("z", R"({"Engine": "MySQL"})")).is_undefined());
  EXPECT_EQ(f.error(R"(region_conditional_invalid({}, 1, true, "x", {}))"), "not a string");
  EXPECT_EQ(f.error(R"(region_conditional_invalid({}, "P", true, 1, {}))"), "not a string");
}

TEST(RegionChecks, ConditionalDocumentsWithoutARegion) {
  BuiltinsFixture f;
  // eu-west-1 (walked first) allows c for PostgreSQL (only its second
  // branch applies): undefined, though us-east-1 would reject it.
  EXPECT_TRUE(f.eval(conditional("c", R"({"Engine": "postgres"})")).is_undefined());
  // Rejected everywhere: the violation with the most allowed values.
  EXPECT_EQ(f.eval(conditional("x", R"({"Engine": "MySQL"})")),
            json(R"("'x' is not one of ['b', 'c', 'z'] in any region")"));
}

TEST(AvailabilityZones, LiteralZones) {
  BuiltinsFixture f(R"(Resources:
  Subnet:
    Type: AWS::EC2::Subnet
    Properties:
      VpcId: vpc-1
      CidrBlock: 10.0.0.0/24
      AvailabilityZone: us-east-1a
  Topic:
    Type: AWS::SNS::Topic
)");
  EXPECT_EQ(f.eval(R"(hardcoded_azs("Subnet", "AWS::EC2::Subnet"))"),
            json(R"([{"path": "Properties.AvailabilityZone", "zone": "us-east-1a"}])"));
  EXPECT_EQ(f.eval(R"(hardcoded_azs("Topic", "AWS::SNS::Topic"))"), json("[]"));
  EXPECT_TRUE(f.eval_outside(R"(hardcoded_azs("Subnet", "AWS::EC2::Subnet"))").is_undefined());
  EXPECT_EQ(f.error(R"(hardcoded_azs("Subnet", 1))"), "not a string");
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
