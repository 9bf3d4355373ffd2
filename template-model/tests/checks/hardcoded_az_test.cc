#include <gtest/gtest.h>

#include "template-model/src/checks/hardcoded_az.h"
#include "template-model/tests/checks/fake_model.h"

namespace stackvet::template_model::hardcoded_az {
namespace {

using namespace checks::testing;

TEST(HardcodedAz, ZoneShape) {
  struct Case {
    std::string text;
    bool zone;
  } cases[] = {
      {"us-east-1a", true},      {"eu-central-2c", true}, {"us-gov-west-1b", true}, {"ap-southeast-4a", true},
      {"us-east-1", false},      {"US-EAST-1A", false},   {"use1-az1", false},      {"us-east-10a", false},
      {"us-east-1ab", false},    {" us-east-1a", false},  {"us-east-1a\n", false},  {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_availability_zone(c.text), c.zone) << c.text;
  EXPECT_EQ(message("us-east-1a"), "Avoid hardcoding availability zones 'us-east-1a'");
}

TEST(HardcodedAz, WalksTheTableRows) {
  FakeModel m;
  m.add("Asg", "AWS::AutoScaling::AutoScalingGroup",
        json(obj({{"AvailabilityZones", arr({"us-east-1a", "us-east-1b"})}})));
  m.add("Mixed", "AWS::AutoScaling::AutoScalingGroup",
        map({{"AvailabilityZones", list({json("us-east-1a"), ref("Zone")})}}));
  m.add("FromFn", "AWS::AutoScaling::AutoScalingGroup", json(obj({{"AvailabilityZones", arr({"us-east-1a"})}})));
  m.intrinsic_paths.insert({"FromFn", "Properties.AvailabilityZones"});
  m.add("CondList", "AWS::AutoScaling::AutoScalingGroup",
        map({{"AvailabilityZones", cond("C", json(arr({"us-east-1a"})), json(arr({"us-east-1b"})))}}));
  m.add("Inst", "AWS::EC2::Instance", map({{"AvailabilityZone", cond("C", json("us-east-1a"), json("us-east-1b"))}}));
  m.add("Vol", "AWS::EC2::Volume", json(obj({{"AvailabilityZone", "us-west-2c"}, {"Size", 5}})));
  m.add("Fleet", "AWS::EC2::SpotFleet",
        json(obj({{"SpotFleetRequestConfigData",
                   obj({{"LaunchSpecifications", arr({obj({{"Placement", obj({{"AvailabilityZone", "eu-west-1a"}})}})})},
                        {"LaunchTemplateConfigs",
                         arr({obj({{"Overrides", arr({})}}),
                              obj({{"Overrides", arr({obj({{"AvailabilityZone", "eu-west-1b"}}),
                                                      obj({{"AvailabilityZone", "eu-west-1c"}})})}})})}})}})));
  struct Case {
    std::string id, type;
    std::vector<HardcodedAz> expected;
  } cases[] = {
      {"Asg", "AWS::AutoScaling::AutoScalingGroup",
       {{"Properties.AvailabilityZones.0", "us-east-1a"}, {"Properties.AvailabilityZones.1", "us-east-1b"}}},
      {"Mixed", "AWS::AutoScaling::AutoScalingGroup", {{"Properties.AvailabilityZones.0", "us-east-1a"}}},
      {"FromFn", "AWS::AutoScaling::AutoScalingGroup", {}},
      {"CondList", "AWS::AutoScaling::AutoScalingGroup", {}},
      {"Inst", "AWS::EC2::Instance", {}},
      {"Vol", "AWS::EC2::Volume", {{"Properties.AvailabilityZone", "us-west-2c"}}},
      {"Vol", "AWS::S3::Bucket", {}},
      {"Asg", "AWS::EC2::Instance", {}},
      {"Fleet", "AWS::EC2::SpotFleet",
       {{"Properties.SpotFleetRequestConfigData.LaunchSpecifications.0.Placement.AvailabilityZone", "eu-west-1a"},
        {"Properties.SpotFleetRequestConfigData.LaunchTemplateConfigs.1.Overrides.0.AvailabilityZone", "eu-west-1b"},
        {"Properties.SpotFleetRequestConfigData.LaunchTemplateConfigs.1.Overrides.1.AvailabilityZone", "eu-west-1c"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(hardcoded_azs(m, c.id, c.type), c.expected) << c.id;
}

TEST(HardcodedAz, MayBeString) {
  struct Case {
    ResolvedValue value;
    bool expected;
  } cases[] = {
      {json("t3.micro"), true},
      {json(5), false},
      {json(arr({"a"})), false},
      {resolver::Enum{{json(5), json("x")}}, true},
      {resolver::Enum{{json(5)}}, false},
      {cond("C", json(5), json("x")), true},
      {cond("C", json(5), ref("P")), false},
      {list({json(1), cond("C", json(true), json("s"))}), true},
      {map({{"a", json("x")}}), false},
      {ResolvedValue::dynamic("unknown"), false},
      {ref("Param"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(may_be_string(c.value), c.expected);
}

}  // namespace
}  // namespace stackvet::template_model::hardcoded_az
