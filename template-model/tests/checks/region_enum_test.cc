#include <gtest/gtest.h>

#include <set>
#include <string>

#include "data-source/src/embedded_data.h"
#include "template-model/src/checks/region_enum.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/values/aws.h"
#include "template-model/tests/checks/fake_model.h"

namespace stackvet::template_model::region_enum {
namespace {

using checks::testing::arr;
using checks::testing::obj;

// The membership answer of a flat check, as the callers compose it.
std::optional<std::string> flat_check(const JsonData& doc, std::string_view value, std::optional<std::string_view> region) {
  std::optional<AllowedSet> allowed = allowed_for_region(doc, region);
  if (!allowed) return std::nullopt;
  if (!allowed->empty() && allowed->contains(value)) return std::nullopt;
  return flat_message(value, region);
}

TEST(RegionEnum, FlatDocuments) {
  JsonData doc = obj({{"us-east-1", obj({{"enum", arr({"t3.micro", "m5.large", 5, nullptr})}})},
                      {"eu-west-1", obj({{"enum", arr({})}})},
                      {"us-west-2", obj({{"allOf", arr({})}})},
                      {"us-isob-west-1", obj({{"enum", arr({"only.isob"})}})},
                      {"all", obj({{"enum", arr({"only.all"})}})},
                      {"xx-fake-1", obj({{"enum", arr({"only.fake"})}})}});
  struct Case {
    std::string value;
    std::optional<std::string> region;
    std::optional<std::string> message;
  } cases[] = {
      {"t3.nano", "us-east-1", "'t3.nano' is not valid for region 'us-east-1'"},
      {"m5.large", "us-east-1", std::nullopt},
      {"5", "us-east-1", "'5' is not valid for region 'us-east-1'"},
      {"anything", "ap-south-1", std::nullopt},   // region missing: no allowed set
      {"m5.large", "eu-west-1", "'m5.large' is not valid for region 'eu-west-1'"},
      {"t3.micro", "us-west-2", std::nullopt},    // conditional entry: no flat set
      {"t3.micro", std::nullopt, std::nullopt},
      {"only.isob", std::nullopt, std::nullopt},  // every known region counts
      {"only.isob", "us-east-1", "'only.isob' is not valid for region 'us-east-1'"},
      {"only.all", std::nullopt, "'only.all' is not valid in any region"},
      {"only.fake", std::nullopt, "'only.fake' is not valid in any region"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> region;
    if (c.region) region = *c.region;
    EXPECT_EQ(flat_check(doc, c.value, region), c.message) << c.value;
    // The scan answers as the set does.
    const std::optional<bool> allows = region_allows(doc, region, c.value);
    const std::optional<AllowedSet> allowed = allowed_for_region(doc, region);
    ASSERT_EQ(allows.has_value(), allowed.has_value()) << c.value;
    if (allows) {
      EXPECT_EQ(*allows, !allowed->empty() && allowed->contains(c.value)) << c.value;
    }
  }
  EXPECT_FALSE(allowed_for_region(obj({{"xx-fake-1", obj({{"enum", arr({"a"})}})}}), std::nullopt).has_value());
}

TEST(RegionEnum, ConditionalBranches) {
  auto branch = [](std::vector<std::string> allowed, std::vector<std::pair<std::string, std::string>> conds = {}) {
    EnumBranch b;
    b.conditions = std::move(conds);
    static std::vector<std::string> storage[8];
    static int next = 0;
    auto& texts = storage[next++ % 8];
    texts = std::move(allowed);
    for (const std::string& t : texts) b.allowed.insert(t);
    return b;
  };
  EXPECT_FALSE(matching_conditional_branches({}, "b").has_value());
  {
    std::vector<EnumBranch> bs = {branch({"a", "b"}), branch({"a"})};
    auto v = matching_conditional_branches(bs, "b");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->allowed, std::vector<std::string>{"a"});
    EXPECT_FALSE(matching_conditional_branches(bs, "a").has_value());
  }
  {
    std::vector<EnumBranch> bs = {branch({"a"}, {{"Engine", "x"}}), branch({"c"}, {{"Engine", "y"}})};
    auto v = matching_conditional_branches(bs, "b");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->allowed, std::vector<std::string>{"c"});
  }
  {
    std::vector<EnumBranch> bs = {branch({})};
    auto v = matching_conditional_branches(bs, "b");
    ASSERT_TRUE(v);
    EXPECT_EQ(allowed_list_message("b", v->allowed, "us-east-1"), "'b' is not one of [] in 'us-east-1'");
  }
  BranchViolation v{{"db.m5.large", "db.t3.micro"}, {{"Engine", "mysql"}}};
  EXPECT_EQ(conditional_message("db.x9.huge", v, "us-east-1"),
            "'db.x9.huge' is not one of ['db.m5.large', 'db.t3.micro'] when Engine is 'mysql' in 'us-east-1'");
  BranchViolation two{{"a"}, {{"Engine", "oracle-se2"}, {"LicenseModel", "bring-your-own-license"}}};
  EXPECT_EQ(conditional_message("z", two, std::nullopt),
            "'z' is not one of ['a'] when Engine is 'oracle-se2' and LicenseModel is 'bring-your-own-license' in any "
            "region");
  BranchViolation none{{"b", "a"}, {}};
  EXPECT_EQ(conditional_message("z", none, "eu-west-1"), "'z' is not one of ['b', 'a'] in 'eu-west-1'");
}

TEST(RegionEnum, EmbeddedDocuments) {
  const JsonData* ec2 = document("aws_ec2_instance_instancetype_enum");
  ASSERT_NE(ec2, nullptr);
  EXPECT_TRUE(ec2->is_object());
  EXPECT_EQ(document("aws_ec2_instance_instancetype_enum"), ec2);
  EXPECT_EQ(document("no_such_document"), nullptr);
}

JsonData parse(std::string_view name, std::string_view text) {
  auto r = json_reader::parse_json(text);
  EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? std::move(r).value() : JsonData();
}

const JsonObject& member_object(const JsonData& doc, std::string_view key) {
  const JsonData* v = doc.get(key);
  static const JsonObject kEmpty;
  EXPECT_TRUE(v && v->is_object()) << key;
  return v && v->is_object() ? v->as_object() : kEmpty;
}

std::set<std::string> texts_of(const JsonData& list) {
  std::set<std::string> out;
  for (const JsonData& v : list.as_array()) out.insert(v.as_string());
  return out;
}

// The embedded region-keyed documents name exactly the regions of the code's list.
TEST(RegionEnum, EmbeddedDocumentsNameTheKnownRegions) {
  const std::set<std::string> known(aws::KNOWN_REGIONS.begin(), aws::KNOWN_REGIONS.end());
  auto keys_of = [](const JsonObject& object) {
    std::set<std::string> keys;
    for (const auto& m : object)
      if (m.key != "description" && m.key != "all") keys.insert(m.key);
    return keys;
  };
  JsonData regions = parse("REGION_RESOURCE_TYPES", data_source::region_resource_types());
  EXPECT_EQ(keys_of(member_object(regions, "region_resource_types")), known);
  JsonData enums = parse("REGION_ENUMS", data_source::region_enums());
  for (const auto& m : enums.as_object()) EXPECT_EQ(keys_of(m.value.as_object()), known) << m.key;
  JsonData ec2 = parse("AWS_EC2_INSTANCE_INSTANCETYPE_ENUM", data_source::aws_ec2_instance_instancetype_enum());
  EXPECT_EQ(keys_of(member_object(ec2, "aws_ec2_instance_instancetype_enum")), known);

  JsonData tables = parse("RULE_TABLES", data_source::rule_tables());
  for (const std::string& region : texts_of(*member_object(tables, "rule_tables").find("snapstart_supported_regions")))
    EXPECT_TRUE(known.contains(region)) << region;
}

}  // namespace
}  // namespace stackvet::template_model::region_enum
