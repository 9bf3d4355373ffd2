#include <gtest/gtest.h>

#include "template-model/src/reader/diagnostic.h"

namespace stackvet::template_model::diagnostic {
namespace {

TEST(ModelDiagnostic, PathSplitting) {
  struct Case {
    std::string_view slash_path;
    std::optional<std::string> logical_id;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"Resources/MyBucket/Properties/BucketName", "MyBucket", "Properties.BucketName"},
      {"Resources/MyBucket/Properties/Tags/0/Key", "MyBucket", "Properties.Tags.0.Key"},
      {"Resources/MyBucket/Properties", std::nullopt, "Resources/MyBucket/Properties"},
      {"Resources/MyBucket/DeletionPolicy", "MyBucket", "DeletionPolicy"},
      {"Resources/MyBucket/UpdateReplacePolicy", "MyBucket", "UpdateReplacePolicy"},
      {"Resources/MyBucket/Metadata/Key", "MyBucket", "Metadata.Key"},
      {"Resources/MyBucket/Metadata", std::nullopt, "Resources/MyBucket/Metadata"},
      {"Resources/MyBucket/Type", std::nullopt, "Resources/MyBucket/Type"},
      {"Resources/MyBucket", std::nullopt, "Resources/MyBucket"},
      {"Parameters/Env/Default", std::nullopt, "Parameters/Env/Default"},
      {"resources/MyBucket/Properties/X", std::nullopt, "resources/MyBucket/Properties/X"},
      {"Resources", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"Resources//Properties/X", std::nullopt, "Properties.X"},
  };
  for (const Case& c : cases) {
    auto d = ModelDiagnostic::make("E0000", "m", SourceSpan::unset(), c.slash_path);
    EXPECT_EQ(d.logical_id, c.logical_id) << c.slash_path;
    EXPECT_EQ(d.path, c.path) << c.slash_path;
    EXPECT_EQ(d.phase, ModelPhase::Parse);
  }
}

TEST(ModelDiagnostic, WithPathAndLogicalIdIgnoreEmptyText) {
  auto d = ModelDiagnostic::make("E0000", "m", SourceSpan::unset(), "Parameters/A");
  EXPECT_EQ(d.with_path("").path, "Parameters/A");
  EXPECT_EQ(d.with_path("X").path, "X");
  EXPECT_EQ(d.with_logical_id("").logical_id, std::nullopt);
  EXPECT_EQ(std::move(d).with_logical_id("B").logical_id, "B");
}

TEST(ModelDiagnostic, FatalAndTransformTests) {
  auto f = [](std::string_view id) { return is_fatal_rule_id(ModelDiagnostic::make(id, "", {}, "")); };
  EXPECT_TRUE(f("F0001"));
  EXPECT_FALSE(f("f0001"));
  EXPECT_FALSE(f("E0001"));
  EXPECT_FALSE(f(""));
  EXPECT_TRUE(is_transform_error("Error transforming template:"));
  EXPECT_TRUE(is_transform_error("Error transforming template: macro failed"));
  EXPECT_FALSE(is_transform_error("error transforming template: x"));
  EXPECT_FALSE(is_transform_error("Error transforming template x"));
}

}  // namespace
}  // namespace stackvet::template_model::diagnostic
