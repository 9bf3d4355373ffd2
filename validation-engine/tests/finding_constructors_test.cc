// Finding constructors: entity, property path, fix and the span fallbacks.
#include <string>

#include <gtest/gtest.h>

#include "template-model/src/model/model.h"
#include "validation-engine/src/engine/finding_constructors.h"
#include "validation-engine/tests/fake_engine.h"

namespace stackvet::validation_engine::engine {
namespace {

using template_model::SourceSpan;

constexpr const char* kTemplate =
    "Parameters:\n"                       // 1
    "  Env: {Type: String}\n"             // 2
    "Rules:\n"                            // 3
    "  Check:\n"                          // 4
    "    Assertions: []\n"                // 5
    "Resources:\n"                        // 6
    "  Bucket:\n"                         // 7
    "    Type: AWS::S3::Bucket\n"         // 8
    "    Properties:\n"                   // 9
    "      Tags:\n"                       // 10
    "        - Key: a\n"                  // 11
    "          Value: b\n";               // 12

class FindingConstructors : public ::testing::Test {
 protected:
  std::shared_ptr<const template_model::model::SemanticModel> model = testing::build_model(kTemplate);
};

TEST_F(FindingConstructors, ResourcePropertyIsLocatedAndAttributed) {
  ASSERT_NE(model, nullptr);
  Finding f = make_resource_diagnostic("E3601", "message", *model, "Bucket", "Properties.Tags");
  ASSERT_TRUE(f.entity.has_value());
  EXPECT_EQ(f.entity->logical_id, "Bucket");
  EXPECT_EQ(f.entity->resource_type, std::optional<std::string>("AWS::S3::Bucket"));
  EXPECT_EQ(f.property_path, std::optional<std::string>("Properties.Tags"));
  ASSERT_TRUE(f.span.has_value());
  EXPECT_EQ(f.span->start_line, 10u);
  // Severity and category are not arguments; they follow from the rule id, E3601.
  EXPECT_EQ(f.severity, rules::severity::Severity::Error);
  EXPECT_EQ(f.category, std::optional<std::string>("Resource"));
  EXPECT_FALSE(f.suggested_fix.has_value());
  EXPECT_FALSE(f.phase.has_value());
  EXPECT_FALSE(f.context.has_value());

  // A path below anything recorded falls back to its nearest enclosing node.
  Finding deeper = make_resource_diagnostic("E3601", "m", *model, "Bucket", "Properties.Tags.0.Missing");
  ASSERT_TRUE(deeper.span.has_value());
  // Tags.0 exists but has no Missing key, so the span is that of item 0, which begins at "- Key:
  // a".
  EXPECT_EQ(deeper.span->start_line, 11u);
}

TEST_F(FindingConstructors, UnknownLogicalIdKeepsItsIdWithoutType) {
  // An id that the template lacks is still reported as the entity, so the finding says what it is
  // about even when no type can be looked up.
  Finding f = make_resource_diagnostic("E3601", "m", *model, "Ghost", "Properties.X");
  ASSERT_TRUE(f.entity.has_value());
  EXPECT_EQ(f.entity->logical_id, "Ghost");
  EXPECT_FALSE(f.entity->resource_type.has_value());
  // The nearest recorded node above Resources/Ghost/... is the section key.
  ASSERT_TRUE(f.span.has_value());
  EXPECT_EQ(f.span->start_line, 6u);
}

TEST_F(FindingConstructors, WithoutLogicalIdTheRuleSectionLocates) {
  Finding sectioned = make_diagnostic("W8602", "m", *model, "", "", "");
  EXPECT_FALSE(sectioned.entity.has_value());
  EXPECT_FALSE(sectioned.property_path.has_value());
  ASSERT_TRUE(sectioned.span.has_value());
  EXPECT_EQ(sectioned.span->start_line, 3u);

  Finding unsectioned = make_diagnostic("E3601", "m", *model, "", "", "");
  EXPECT_FALSE(unsectioned.span.has_value());

  // A slash path is resolved from the template root, so it locates the finding without a logical
  // id.
  Finding slash = make_diagnostic("E3601", "m", *model, "", "", "Parameters/Env/Type");
  ASSERT_TRUE(slash.span.has_value());
  EXPECT_EQ(slash.span->start_line, 2u);
}

TEST_F(FindingConstructors, LocationPathWithoutPropertyPathAndFixes) {
  // The location path is resolved under Bucket and only sets the span; it is not copied into
  // property_path. The empty last argument is kept as a present but empty suggested_fix, unlike
  // the empty path before it, which becomes absent.
  Finding f = make_diagnostic("E3601", "m", *model, "Bucket", "", "Properties.Tags", std::string_view(""));
  EXPECT_FALSE(f.property_path.has_value());
  ASSERT_TRUE(f.span.has_value());
  EXPECT_EQ(f.span->start_line, 10u);
  EXPECT_EQ(f.suggested_fix, std::optional<std::string>(""));
}

// Everything that needs a model stays unset; only severity is derived, Info for I9003. An id such
// as X0000 raises std::logic_error instead of producing a finding with a guessed severity.
TEST(DiagnosticDraft, CarriesOnlyIdAndMessage) {
  Finding f = new_diagnostic_draft("I9003", "notice").build();
  EXPECT_EQ(f.rule_id, "I9003");
  EXPECT_EQ(f.message, "notice");
  EXPECT_EQ(f.severity, rules::severity::Severity::Info);
  EXPECT_FALSE(f.entity || f.property_path || f.span || f.phase || f.suggested_fix || f.related_resources ||
               f.condition_scenario);
  EXPECT_THROW(new_diagnostic_draft("X0000", "m").build(), std::logic_error);
}

}  // namespace
}  // namespace stackvet::validation_engine::engine
