/*
 * Tests strict IPv4 CIDR parsing and the two checks built on CIDR blocks: subnets of one VPC that
 * overlap, and subnets that fall outside their VPC. The parsing test feeds text straight to
 * Ipv4Cidr, while the others fill a FakeModel with resources and compare the findings. Blocks that
 * stay unknown, such as parameters, are expected to yield no finding. Besides the resources, the
 * model holds references, parameters and contradictions, and a test has to enter these by hand
 * before it calls a check.
 */
#include <gtest/gtest.h>

#include "template-model/src/checks/vpc_cidr.h"
#include "template-model/tests/checks/fake_model.h"

namespace stackvet::template_model::vpc_cidr {
namespace {

using namespace checks::testing;

TEST(VpcCidr, ParseStrictIpv4) {
  struct Case {
    std::string text;
    std::optional<std::string> parsed;
  } cases[] = {
      {"10.0.0.0/16", "10.0.0.0/16"},
      {"10.0.1.5/24", "10.0.1.5/24"},
      {"10.0.0.0", "10.0.0.0/32"},
      {"10.0.0.0/255.255.0.0", "10.0.0.0/16"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"255.255.255.255/32", "255.255.255.255/32"},
      {"10.0.0.0/0.0.0.0", "10.0.0.0/0"},
      {"10.0.0.0/33", std::nullopt},
      {"10.0.0.0/8/8", std::nullopt},
      {"10.0.0.0/255.0.255.0", std::nullopt},
      {"2001:db8::/32", std::nullopt},
      {"10.0.0/16", std::nullopt},        // shorthand
      {"10/8", std::nullopt},             // shorthand
      {"010.0.0.0/8", std::nullopt},      // would be octal elsewhere
      {"0x0a.0.0.0/8", std::nullopt},
      {"10.0.0.256/32", std::nullopt},
      {"10.0.0.0/+8", std::nullopt},
      {"10.0.0.0/08", std::nullopt},
      {"10.0.0.0/", std::nullopt},
      {" 10.0.0.0/8", std::nullopt},
      {"10.0.0.0./8", std::nullopt},
      {"10.0.0.0.0/8", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Ipv4Cidr> p = Ipv4Cidr::parse(c.text);
    // Must be an ASSERT: it leaves the test on a mismatch, so *c.parsed below is read only when
    // both sides hold a value.
    ASSERT_EQ(p.has_value(), c.parsed.has_value()) << c.text;
    if (p) {
      EXPECT_EQ(p->to_string(), *c.parsed);
    }
  }
  Ipv4Cidr all = *Ipv4Cidr::parse("0.0.0.0/0");
  EXPECT_EQ(all.broadcast(), 0xFFFFFFFFu);
  EXPECT_TRUE(all.contains(0x0A000001u));
  EXPECT_EQ(Ipv4Cidr::parse("10.0.0.1/32")->broadcast(), 0x0A000001u);
}

struct Net {
  FakeModel m;
  void vpc(std::string id, ResolvedValue cidr) { m.add(id, "AWS::EC2::VPC", map({{"CidrBlock", std::move(cidr)}})); }
  // Stores the VPC link twice, as the VpcId property value and as an entry in m.refs keyed by
  // resource id and property path. A resource added through m.add directly needs its refs entry
  // written separately.
  void subnet(std::string id, std::string vpc, ResolvedValue cidr, std::optional<std::string> condition = {}) {
    m.add(id, "AWS::EC2::Subnet", map({{"VpcId", ref(vpc)}, {"CidrBlock", std::move(cidr)}}), condition);
    m.refs[{id, "Properties.VpcId"}] = vpc;
  }
};

TEST(VpcCidr, OverlappingSubnets) {
  Net n;
  n.vpc("Vpc", json("10.0.0.0/16"));
  n.vpc("Other", json("10.0.0.0/16"));
  n.subnet("A", "Vpc", json("10.0.0.0/24"));
  n.subnet("B", "Vpc", json("10.0.0.128/25"));
  n.subnet("C", "Other", json("10.0.0.0/24"));
  n.subnet("P", "Vpc", ref("CidrParam"));
  // Marks P's block as coming from a parameter; with no concrete range to compare, P appears in no
  // finding.
  n.m.parameters[{"P", "Properties.CidrBlock"}] = "CidrParam";
  // The finding is attached to the later subnet, B, and names the earlier one, A, as the other
  // party.
  EXPECT_EQ(overlapping_subnet_findings(n.m),
            (std::vector<SubnetOverlapFinding>{
                {"B", "'10.0.0.128/25' overlaps with '10.0.0.0/24'", "A", "Overlapping subnet CIDR 10.0.0.0/24"}}));
}

TEST(VpcCidr, OverlapPerScenarioAndCondition) {
  {
    // Every overlapping pair of scenarios assigns C both ways.
    Net n;
    n.subnet("E", "Vpc", cond("C", json("10.0.0.0/24"), json("10.0.1.0/24")));
    n.subnet("L", "Vpc", cond("C", json("10.0.1.0/24"), json("10.0.0.0/24")));
    EXPECT_TRUE(overlapping_subnet_findings(n.m).empty());
  }
  {
    Net n;
    n.subnet("E", "Vpc", json("10.0.0.0/24"), "IsA");
    n.subnet("L", "Vpc", json("10.0.0.0/24"), "IsB");
    // States that IsA and IsB cannot both hold, so the two subnets never exist together. Clearing
    // the entry below brings the overlap back.
    n.m.contradictions.push_back({{"IsA", true}, {"IsB", true}});
    EXPECT_TRUE(overlapping_subnet_findings(n.m).empty());
    n.m.contradictions.clear();
    EXPECT_EQ(overlapping_subnet_findings(n.m).size(), 1u);
    // Undecided counts as compatible.
    n.m.undecided = true;
    EXPECT_EQ(overlapping_subnet_findings(n.m).size(), 1u);
  }
  {
    // Same literal VpcId text: equal identities.
    FakeModel m;
    m.add("E", "AWS::EC2::Subnet", json(obj({{"VpcId", "vpc-123"}, {"CidrBlock", "10.0.0.0/24"}})));
    m.add("L", "AWS::EC2::Subnet", json(obj({{"VpcId", "vpc-123"}, {"CidrBlock", "10.0.0.0/25"}})));
    EXPECT_EQ(overlapping_subnet_findings(m).size(), 1u);
  }
}

TEST(VpcCidr, SubnetsOutsideVpc) {
  Net n;
  n.vpc("Vpc", json("10.0.0.0/16"));
  n.subnet("In", "Vpc", json("10.0.1.0/24"));
  n.subnet("Out", "Vpc", json("10.1.0.0/24"));
  // Both branches give the same block, and the subnet is still reported only once.
  n.subnet("Twice", "Vpc", cond("C", json("10.2.0.0/24"), json("10.2.0.0/24")));
  n.vpc("HostBits", json("10.0.5.0/16"));
  n.subnet("S5", "HostBits", json("10.0.1.0/24"));
  n.vpc("ParamVpc", ref("VpcCidr"));
  n.m.parameters[{"ParamVpc", "Properties.CidrBlock"}] = "VpcCidr";
  n.subnet("S6", "ParamVpc", json("192.168.0.0/24"));
  // VpcId points at a subnet instead of a VPC, so there is no VPC block to compare with and no
  // finding is expected.
  n.subnet("NotVpc", "In", json("192.168.0.0/24"));
  EXPECT_EQ(subnets_outside_vpc_findings(n.m),
            (std::vector<SubnetOutsideVpcFinding>{
                {"Out", "Subnet CIDR '10.1.0.0/24' is not within VPC CIDR '10.0.0.0/16'"},
                {"Twice", "Subnet CIDR '10.2.0.0/24' is not within VPC CIDR '10.0.0.0/16'"},
                {"S5", "Subnet CIDR '10.0.1.0/24' is not within VPC CIDR '10.0.5.0/16'"},
            }));
}

TEST(VpcCidr, AdditionalVpcBlocks) {
  Net n;
  n.vpc("Vpc", json("10.0.0.0/16"));
  n.m.add("Extra", "AWS::EC2::VPCCidrBlock", map({{"VpcId", ref("Vpc")}, {"CidrBlock", json("10.1.0.0/16")}}));
  n.m.refs[{"Extra", "Properties.VpcId"}] = "Vpc";
  // Has no CidrBlock, so it adds nothing to the listed ranges, yet it does not silence the finding
  // for S2 either.
  n.m.add("Empty", "AWS::EC2::VPCCidrBlock", map({{"VpcId", ref("Vpc")}}));
  n.m.refs[{"Empty", "Properties.VpcId"}] = "Vpc";
  n.subnet("S1", "Vpc", json("10.1.0.0/24"));
  n.subnet("S2", "Vpc", json("10.2.0.0/24"));
  EXPECT_EQ(subnets_outside_vpc_findings(n.m),
            (std::vector<SubnetOutsideVpcFinding>{
                {"S2", "Subnet CIDR '10.2.0.0/24' is not within any VPC CIDR ['10.0.0.0/16', '10.1.0.0/16']"}}));

  // A block drawn from an IPAM pool has an address range the template does not state. S2 might lie
  // inside it, so the finding that was expected above must now vanish.
  n.m.add("Pool", "AWS::EC2::VPCCidrBlock", map({{"VpcId", ref("Vpc")}, {"Ipv4IpamPoolId", json("p")}}));
  n.m.refs[{"Pool", "Properties.VpcId"}] = "Vpc";
  EXPECT_TRUE(subnets_outside_vpc_findings(n.m).empty());
}

TEST(VpcCidr, EmptyTemplate) {
  FakeModel m;
  EXPECT_TRUE(overlapping_subnet_findings(m).empty());
  EXPECT_TRUE(subnets_outside_vpc_findings(m).empty());
}

}  // namespace
}  // namespace stackvet::template_model::vpc_cidr
