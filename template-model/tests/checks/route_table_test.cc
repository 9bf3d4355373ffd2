#include <gtest/gtest.h>

#include "template-model/src/checks/route_table.h"
#include "template-model/tests/checks/fake_model.h"

namespace stackvet::template_model::route_table {
namespace {

using namespace checks::testing;

constexpr const char* kAssoc = "AWS::EC2::SubnetRouteTableAssociation";

void assoc(FakeModel& m, std::string id, ResolvedValue subnet, std::optional<std::string> condition = {}) {
  m.add(std::move(id), kAssoc, map({{"SubnetId", std::move(subnet)}, {"RouteTableId", ref("Rt")}}), condition);
}

TEST(RouteTable, Conflicts) {
  using F = std::vector<SubnetAssociationFinding>;
  {
    FakeModel m;
    assoc(m, "A", json("subnet-1"));
    assoc(m, "B", json("subnet-1"));
    assoc(m, "C", json("subnet-1"));
    assoc(m, "D", json("subnet-2"));
    m.add("E", kAssoc, json(obj({{"SubnetId", arr({"subnet-1"})}})));
    m.add("N", kAssoc, json(obj({})));
    EXPECT_EQ(duplicate_subnet_route_table_associations(m),
              (F{{"A", "SubnetId in A is also associated with B, C"},
                 {"B", "SubnetId in B is also associated with A, C"},
                 {"C", "SubnetId in C is also associated with A, B"}}));
  }
  {
    // Only the conditional one is reported, naming the unconditional one.
    FakeModel m;
    assoc(m, "Prod", json("subnet-1"), "IsProd");
    assoc(m, "Plain", json("subnet-1"));
    EXPECT_EQ(duplicate_subnet_route_table_associations(m), (F{{"Prod", "SubnetId in Prod is also associated with Plain"}}));
  }
  {
    FakeModel m;
    assoc(m, "X", json("subnet-1"), "C");
    assoc(m, "Y", json("subnet-1"), "D");
    m.contradictions.push_back({{"C", true}, {"D", true}});
    EXPECT_TRUE(duplicate_subnet_route_table_associations(m).empty());
    // Undecided does not conflict.
    m.contradictions.clear();
    m.undecided = true;
    EXPECT_TRUE(duplicate_subnet_route_table_associations(m).empty());
  }
  {
    FakeModel m;
    assoc(m, "A", cond("UseA", json("s1"), json("s2")));
    assoc(m, "B", json("s1"));
    EXPECT_EQ(duplicate_subnet_route_table_associations(m), (F{{"A", "SubnetId in A is also associated with B"}}));
  }
  {
    FakeModel m;
    assoc(m, "A", cond("C", json("s1"), json("s2")));
    assoc(m, "B", cond("C", json("s1"), json("s2")));
    EXPECT_EQ(duplicate_subnet_route_table_associations(m),
              (F{{"A", "SubnetId in A is also associated with B"}, {"A", "SubnetId in A is also associated with B"},
                 {"B", "SubnetId in B is also associated with A"}, {"B", "SubnetId in B is also associated with A"}}));
  }
  {
    // Same Ref target conflicts; an unresolved value not from an intrinsic function takes no part.
    FakeModel m;
    assoc(m, "A", ref("Subnet"));
    assoc(m, "B", ref("Subnet"));
    assoc(m, "C", ResolvedValue::dynamic("x"));
    assoc(m, "D", ResolvedValue::dynamic("x"));
    EXPECT_EQ(duplicate_subnet_route_table_associations(m),
              (F{{"A", "SubnetId in A is also associated with B"}, {"B", "SubnetId in B is also associated with A"}}));
  }
}

TEST(RouteTable, LabelsAndLiterals) {
  FakeModel m;
  std::vector<SubnetAlternative> out;
  collect_subnet_alternatives(m, "A", cond("C", cond("D", json("s1"), json("s2")), json("s1")), std::string("R"),
                              std::nullopt, "Properties.SubnetId", out);
  EXPECT_EQ(out, (std::vector<SubnetAlternative>{{"R", "C,D", "value:s1"}, {"R", "C,!D", "value:s2"},
                                                 {"R", "!C", "value:s1"}}));
  EXPECT_EQ(alternative_literals(std::string("R"), std::string("C,,!D")),
            (std::vector<checks::ConditionAssignment>{{"R", true}, {"C", true}, {"D", false}}));
  EXPECT_EQ(extend_branch_label(std::nullopt, "C", false), "!C");
}

}  // namespace
}  // namespace stackvet::template_model::route_table
