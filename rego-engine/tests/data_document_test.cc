// The data document: the embedded documents' members in table order, the
// three documents that caller schemas rewrite, and the checks of each text.
#include "rego-engine/src/data_document.h"

#include <gtest/gtest.h>

#include "template-model/src/json/reader.h"
#include "template-model/src/json/writer.h"

namespace stackvet::rego_engine::data_document {
namespace {

using schema_validator::overlay::OverlayIndexes;
using template_model::JsonData;

// A text that does not parse marks the test as failed but does not stop it; the caller then goes
// on with a default JsonData, so later comparisons may fail as well.
JsonData parse(std::string_view text) {
  auto v = template_model::json_reader::parse_json(text);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().to_string());
  return v.ok() ? std::move(v.value()) : JsonData();
}

// Each embedded document is parsed on its own and its members looked up in the assembled text, so
// a lost or altered value is reported under its key.
TEST(DataDocument, WithoutCallerSchemasItIsTheUnionOfTheEmbeddedDocuments) {
  auto text = assemble(OverlayIndexes::empty());
  ASSERT_TRUE(text.ok()) << text.error();
  JsonData data = parse(*text);
  std::vector<std::string> expected_keys;
  for (const DataDocument& d : rego_data_documents()) {
    JsonData doc = parse(d.text);
    for (const auto& member : doc.as_object()) {
      expected_keys.push_back(member.key);
      const JsonData* got = data.get(member.key);
      ASSERT_NE(got, nullptr) << member.key;
      EXPECT_TRUE(*got == member.value) << member.key;
    }
  }
  std::vector<std::string> keys;
  for (const auto& member : data.as_object()) keys.push_back(member.key);
  // The lookups above ignore order; comparing the two key lists is what checks that members follow
  // the table order of the documents and that nothing extra was added.
  EXPECT_EQ(keys, expected_keys);
  // Five keys more than the 32 documents: rule_data brings four beyond its first and getatt one.
  // Embedding another document changes both numbers.
  EXPECT_EQ(keys.size(), 37u);  // 31 documents of one member, rule_data of five, getatt of two
  EXPECT_EQ(rego_data_documents().size(), 32u);
}

// One type that the embedded data also knows and two new ones. The names and attributes are
// unsorted and Id appears twice, so the expected strings show where a rewrite sorts, removes
// duplicates or keeps the given order.
OverlayIndexes overlay() {
  OverlayIndexes o;
  o.names = {"AWS::S3::Bucket", "Zeta::New::Type", "Alpha::New::Type"};
  o.getatt_attributes["AWS::S3::Bucket"] = {"Arn", "Zzz", "Aaa"};
  o.getatt_attributes["Zeta::New::Type"] = {"Id", "Arn", "Id"};
  o.getatt_attribute_types["AWS::S3::Bucket"] = {{"Arn", "integer"}, {"Zzz", "string"}};
  o.primary_identifiers["AWS::S3::Bucket"] = {"Name", "Region"};
  return o;
}

TEST(DataDocument, CallerSchemasRewriteThreeDocuments) {
  OverlayIndexes o = overlay();
  // The rewrite keeps only its own member, so "other" disappears. AWS::S3::Bucket is already
  // listed and is not added again; the new names follow the embedded ones in overlay order, Zeta
  // before Alpha.
  auto known = rebuild_known_resource_types(R"({"other": 1, "known_resource_types": ["AWS::S3::Bucket", "B"]})", o);
  ASSERT_TRUE(known.ok()) << known.error();
  EXPECT_EQ(**known, R"({"known_resource_types":["AWS::S3::Bucket","B","Zeta::New::Type","Alpha::New::Type"]})");
  // A bare array, even after leading whitespace, is accepted as well and comes back wrapped in the
  // object form.
  auto bare = rebuild_known_resource_types(" \n[\"X\"]", o);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(**bare, R"({"known_resource_types":["X","AWS::S3::Bucket","Zeta::New::Type","Alpha::New::Type"]})");

  // Attribute lists are merged, sorted and freed of duplicates: DomainName, Arn plus Arn, Zzz, Aaa
  // gives Aaa, Arn, DomainName, Zzz. Attribute types merge by name with the overlay winning, so
  // Arn turns from string to integer while DomainName stays. "Other", whose value is not even a
  // list, passes through unchanged.
  auto getatt = rebuild_getatt_attributes(
      R"({"getatt_attributes": {"AWS::S3::Bucket": ["DomainName", "Arn"], "Other": "x"},
          "getatt_attribute_types": {"AWS::S3::Bucket": {"Arn": "string", "DomainName": "string"}}})",
      o);
  ASSERT_TRUE(getatt.ok()) << getatt.error();
  EXPECT_EQ(**getatt,
            R"({"getatt_attributes":{"AWS::S3::Bucket":["Aaa","Arn","DomainName","Zzz"],"Other":"x",)"
            R"("Zeta::New::Type":["Arn","Id"]},"getatt_attribute_types":{"AWS::S3::Bucket":)"
            R"({"Arn":"integer","DomainName":"string","Zzz":"string"}}})");

  // Identifiers are replaced, not merged: BucketName is gone and the overlay's order, Name then
  // Region, is kept.
  auto identifiers = rebuild_primary_identifiers(R"({"primary_identifiers": {"AWS::S3::Bucket": ["BucketName"]}})", o);
  ASSERT_TRUE(identifiers.ok());
  EXPECT_EQ(**identifiers, R"({"primary_identifiers":{"AWS::S3::Bucket":["Name","Region"]}})");

  // Without overlay data nothing is read or rewritten.
  EXPECT_FALSE(rebuild_known_resource_types("not json", OverlayIndexes::empty())->has_value());
  EXPECT_FALSE(rebuild_getatt_attributes("not json", OverlayIndexes::empty())->has_value());
  EXPECT_FALSE(rebuild_primary_identifiers("not json", OverlayIndexes::empty())->has_value());

  // The assembled document carries the rewritten members.
  auto text = assemble(o);
  ASSERT_TRUE(text.ok()) << text.error();
  JsonData data = parse(*text);
  const auto& types = data.get("known_resource_types")->as_array();
  // Caller names are appended after the embedded ones, so the last name of the overlay ends the
  // list.
  EXPECT_EQ(types.back(), JsonData("Alpha::New::Type"));
  EXPECT_EQ(*data.get("primary_identifiers")->get("AWS::S3::Bucket"), parse(R"(["Name", "Region"])"));
}

TEST(DataDocument, ErrorsOfTheRewrittenDocuments) {
  OverlayIndexes o = overlay();
  // The embedded list itself must have entries; the names that the overlay could add do not make
  // up for an empty one.
  EXPECT_EQ(rebuild_known_resource_types(R"({"known_resource_types": []})", o).error(),
            "Embedded known_resource_types data must not be empty");
  EXPECT_EQ(rebuild_known_resource_types(R"({"other": []})", o).error(),
            "Failed to parse the embedded known_resource_types data: missing field `known_resource_types` at line 1 "
            "column 12");
  // A repeated member is refused instead of letting the last one win. Comparing rfind from
  // position 0 with 0 is a prefix test, which leaves the rest of the message open.
  EXPECT_EQ(rebuild_known_resource_types(R"({"known_resource_types": ["a"], "known_resource_types": ["b"]})", o)
                .error()
                .rfind("Failed to parse the embedded known_resource_types data: duplicate field", 0),
            0u);
  EXPECT_EQ(rebuild_getatt_attributes("{", o).error().rfind("Failed to parse the embedded getatt_attributes data: ", 0),
            0u);
  EXPECT_EQ(rebuild_primary_identifiers("[", o).error().rfind("Failed to parse the embedded primary_identifiers data: ", 0),
            0u);
}

TEST(DataDocument, EveryTextMustBeANonEmptyObject) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An unterminated object gets the same error as an array, and braces with only whitespace
  // between them count as empty.
  const Case cases[] = {
      {"\xff{}", "Embedded JSON data 'data/x' is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"[1]", "Embedded JSON data 'data/x' must be a top-level object"},
      {"{", "Embedded JSON data 'data/x' must be a top-level object"},
      {" { \t } ", "Embedded JSON data 'data/x' must not be empty"},
  };
  for (const Case& c : cases) {
    // The bad text comes second, after a valid document, so the error has to name the document at
    // fault and not just the first one.
    const DataDocument docs[] = {{"data/a", R"({"a": 1})"}, {"data/x", c.text}};
    auto text = assemble_documents(docs, OverlayIndexes::empty());
    ASSERT_FALSE(text.ok()) << c.text;
    EXPECT_EQ(text.error(), c.error);
  }
  const DataDocument ok[] = {{"data/a", " {\"a\": 1} "}, {"data/b", "{\"b\": [2]}\n"}};
  // Outer whitespace is trimmed and the members are joined by a bare comma. The space after each
  // colon survives, unlike in the rewritten documents above, so the texts are spliced and not
  // printed anew.
  EXPECT_EQ(assemble_documents(ok, OverlayIndexes::empty()).value(), R"({"a": 1,"b": [2]})");
}

}  // namespace
}  // namespace stackvet::rego_engine::data_document
