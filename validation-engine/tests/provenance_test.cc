// Report provenance names the pinned packages of tools/packages.json.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "template-model/src/json/reader.h"
#include "validation-engine/src/engine/provenance.h"

namespace stackvet::validation_engine::engine {
namespace {

TEST(Provenance, NamesThePinnedPackages) {
  std::ifstream in(STACKVET_SOURCE_DIR "/tools/packages.json");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  auto pins = template_model::json_reader::parse_json(text.str());
  ASSERT_TRUE(pins.ok());

  std::string schemas, rule_data;
  for (const auto& package : pins->get("packages")->as_array()) {
    std::string name = package.get("name")->as_string();
    // Keeps what follows the last slash, so "@scope/name" becomes "name". Without a slash, rfind
    // gives npos, and adding 1 wraps to 0, which keeps the whole name.
    name = name.substr(name.rfind('/') + 1);
    std::string entry = name + " " + package.get("version")->as_string();
    auto append = [&](std::string& list) { list += (list.empty() ? "" : ", ") + entry; };
    // The aws-service-spec package goes into both lists and cfn-resource-schemas into the schemas
    // alone. Entries follow the order of the JSON file, so reordering the pins there changes the
    // expected strings.
    if (name == "cfn-resource-schemas" || name == "aws-service-spec") append(schemas);
    if (name != "cfn-resource-schemas") append(rule_data);
  }
  // The API definitions give both the schemas' value constraints and the
  // operation catalog.
  for (const auto& package : pins->get("python_packages")->as_array()) {
    const std::string entry = package.get("name")->as_string() + " " + package.get("version")->as_string();
    // The separator is added without a check for an empty list, so both lists must already hold a
    // package at this point.
    schemas += ", " + entry;
    rule_data += ", " + entry;
  }
  EXPECT_EQ(resource_schema_version(), schemas);
  EXPECT_EQ(keld_version(), rule_data);
  // These checks name two packages outright, so they do not depend on how the loops above read the
  // file.
  EXPECT_NE(resource_schema_version().find("cfn-resource-schemas "), std::string_view::npos);
  EXPECT_NE(resource_schema_version().find("botocore "), std::string_view::npos);
}

}  // namespace
}  // namespace stackvet::validation_engine::engine
