// The key-value list form of a tag map.
#include <gtest/gtest.h>

#include "template-model/src/json/writer.h"
#include "validation-engine/src/aws_cli/key_value_list.h"

namespace stackvet::validation_engine::aws_cli {
namespace {

AwsCliValue text(std::string s) { return AwsCliValue{std::move(s)}; }

TEST(KeyValueList, Cases) {
  struct Case {
    const char* name;
    AwsCliMap entries;
    std::string expected;
  };
  // The byte-order case gives its keys as b, ab, a, B and expects B, a, ab, b. Uppercase B is byte
  // 0x42 and sorts before a, 0x61, and a key that is a prefix of another comes first, so a goes
  // before ab.
  const Case cases[] = {
      {"empty map", {}, "[]"},
      {"byte order of keys",
       {{"b", text("1")}, {"ab", text("2")}, {"a", text("3")}, {"B", text("4")}},
       R"([{"Key":"B","Value":"4"},{"Key":"a","Value":"3"},{"Key":"ab","Value":"2"},{"Key":"b","Value":"1"}])"},
      {"empty key and value", {{"", text("")}}, R"([{"Key":"","Value":""}])"},
      {"other kinds left out",
       {{"n", AwsCliValue{AwsCliNull{}}},
        {"b", AwsCliValue{true}},
        {"i", AwsCliValue{std::int64_t{-1}}},
        {"u", AwsCliValue{std::uint64_t{1}}},
        {"f", AwsCliValue{1.5}},
        {"y", AwsCliValue{AwsCliBytes{"raw"}}},
        {"l", AwsCliValue{AwsCliArray{{text("x")}}}},
        {"o", AwsCliValue{AwsCliObject{{{"k", text("v")}}}}},
        {"z", AwsCliValue{AwsCliUnsupported{"Decimal"}}},
        {"s", text("kept")}},
       R"([{"Key":"s","Value":"kept"}])"},
  };
  // The cases share one test, so the name streamed after the check is what tells a failing case
  // apart. EXPECT rather than ASSERT lets the later cases still run.
  for (const Case& c : cases) EXPECT_EQ(template_model::to_json(map_to_key_value_list(c.entries)), c.expected) << c.name;
}

}  // namespace
}  // namespace stackvet::validation_engine::aws_cli
