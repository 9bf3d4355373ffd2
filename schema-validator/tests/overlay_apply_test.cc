/*
 * Tests two ways schema overlays come in: apply_overlay() on a single schema store, and
 * build_catalog() on a whole list of sources. Sources go through parse_additional_schema(), which
 * settles the type name. An overlay is then checked and merged into a stored record or added as a
 * new type, and after the last one the references still open are judged and the lookup indexes
 * derived. Most tests apply several overlays in a row, so the order of the calls is part of what
 * they check. Expected messages are compared word for word, so rewording an error or warning means
 * changing it here too.
 */
#include <gtest/gtest.h>

#include "schema-validator/src/catalog/getatt_overrides.h"
#include "schema-validator/src/overlay/overlay.h"
#include "schema-validator/src/store/schema_queries.h"
#include "support/src/log.h"
#include "template-model/src/json/reader.h"

namespace stackvet::schema_validator::overlay {
namespace {

using data_source::AdditionalSchemaSource;
using data_source::additional_schema_source::parse_additional_schema;

// A helper that returns a value cannot use ASSERT_TRUE, which needs a void function. Bad JSON is
// therefore recorded as a non-fatal failure showing the text, and the test goes on with a default
// JsonData.
JsonData json(std::string_view text) {
  auto r = template_model::json_reader::parse_json(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : JsonData{};
}

// The schema comes first here although the struct takes the name first, so that the name can be
// left out. A missing name (nullopt) and an empty one ("") are different inputs, and the tests use
// both.
AdditionalSchemaSource source(std::string schema, std::optional<std::string> name = std::nullopt) {
  return AdditionalSchemaSource{std::move(name), std::move(schema)};
}

// Folds both outcomes into one string so that a single table can hold them. The "ok:" prefix keeps
// an accepted type name from being mistaken for an error text.
std::string parse_error(const AdditionalSchemaSource& s) {
  auto r = parse_additional_schema(s);
  return r.ok() ? "ok:" + r->type_name : r.error();
}

TEST(AdditionalSchemaSources, NamingAndMessages) {
  // The rows fix how the two names combine. An empty name, on either side, counts as not given, so
  // the other side decides. When both are given they must match exactly, case included.
  // Surrounding whitespace is rejected rather than trimmed, and a no-break space counts as
  // whitespace.
  struct Case {
    AdditionalSchemaSource source;
    std::string expected;
  } cases[] = {
      {source(R"({"typeName":"AWS::Demo::Widget"})"), "ok:AWS::Demo::Widget"},
      {source(R"({})", ""), "Additional schema is missing a resource type name (no explicit type name and no typeName in the schema)"},
      {source(R"({)", ""), "Invalid additional schema for '<unnamed>': EOF while parsing an object at line 1 column 1"},
      {source(R"({"typeName":""})", "AWS::Demo::Widget"), "ok:AWS::Demo::Widget"},
      {source(R"({"typeName":"aws::demo::widget"})", "AWS::Demo::Widget"),
       "Invalid additional schema for 'AWS::Demo::Widget': the schema declares typeName 'aws::demo::widget'; remove one of them or make them match"},
      {source(R"({})", "   "), "Invalid additional schema for '   ': type name has leading or trailing whitespace"},
      {source(R"({"typeName":"AWS::Demo::Widget "})"), "Invalid additional schema for '<unnamed>': type name has leading or trailing whitespace"},
      {source(R"({"typeName":"\u00a0AWS::Demo::Widget"})"), "Invalid additional schema for '<unnamed>': type name has leading or trailing whitespace"},
      {source(R"({"typeName":5})", "AWS::Demo::Widget"), "Invalid additional schema for 'AWS::Demo::Widget': 'typeName' must be a string"},
      {source(R"([])", "T"), "Invalid additional schema for 'T': expected a JSON object describing a CloudFormation resource provider schema"},
      {source("{} x", "T"), "Invalid additional schema for 'T': trailing characters at line 1 column 4"},
      {source("{}\n\n  ", "T"), "ok:T"},
  };
  for (const auto& c : cases) {
    std::string got = parse_error(c.source);
    // The search for ':' starts at index 40. With '<unnamed>' the colon after the name is at index
    // 41, so the comparison stops there and ignores the reader's wording. With 'T' that colon is
    // at index 33, before the start; the expected text has no later one, so find() gives npos and
    // the whole expected message is used, column included.
    if (c.expected.find("line 1 column") != std::string::npos) {
      // The reader's own wording: compare up to the description.
      EXPECT_EQ(got.substr(0, got.find(':', 40)), c.expected.substr(0, c.expected.find(':', 40))) << c.source.schema;
    } else {
      EXPECT_EQ(got, c.expected) << c.source.schema;
    }
  }
}

TEST(AdditionalSchemaSources, DeepTextIsAnErrorNotACrash) {
  // 200000 open brackets would need as many nested calls in a recursive reader without a limit.
  // The test expects an ordinary error result instead of an exhausted stack.
  std::string deep(200000, '[');
  auto r = parse_additional_schema(source(deep, "T"));
  ASSERT_FALSE(r.ok());
  // rfind(text, 0) can match at index 0 alone, so this is a "starts with" check that leaves the
  // position after the message open.
  EXPECT_EQ(r.error().rfind("Invalid additional schema for 'T': recursion limit exceeded", 0), 0u) << r.error();
}

class OverlayApply : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so overlays applied to this store in one
  // test are not seen through it in the next.
  store::SchemaStore store_ = store::SchemaStore::load();
  // The boolean in the result is true when the overlay created a new type and false when it was
  // merged into a stored one. The parsed document is a temporary that is gone once this returns,
  // so the store must not keep references into it.
  Result<bool, OverlayError> apply(std::string_view name, std::string_view schema) {
    return apply_overlay(store_, name, json(schema));
  }
  // Success gives an empty string, which cannot be confused with the non-empty messages the tests
  // compare against.
  std::string error(std::string_view name, std::string_view schema) {
    auto r = apply(name, schema);
    return r.ok() ? "" : r.error().display();
  }
};

TEST_F(OverlayApply, RejectionsBeforeAnythingIsStored) {
  // Taken before the rejected calls and compared after the last one, so a rejection that left a
  // record behind would show up.
  std::uint32_t count = store_.schema_count();
  // A name made up of whitespace counts as missing, while the next case, a real name with a
  // leading space, gets the whitespace message.
  EXPECT_EQ(error(" \t", "{}"), OverlayError::missing_type_name().display());
  EXPECT_EQ(error(" AWS::Demo::Widget", "{}"),
            "Invalid additional schema for ' AWS::Demo::Widget': type name has leading or trailing whitespace at ''. "
            "Applying it would validate less than the schema states");
  EXPECT_EQ(error("AWS::Demo::Widget", R"({"typeName":1})"),
            "Invalid additional schema for 'AWS::Demo::Widget': 'typeName' must be a string at 'typeName'. "
            "Applying it would validate less than the schema states");
  EXPECT_EQ(error("AWS::Demo::Widget", R"({"typeName":"AWS::Demo::Other"})"),
            "Invalid additional schema for 'AWS::Demo::Widget': the schema declares typeName 'AWS::Demo::Other' but "
            "was submitted as 'AWS::Demo::Widget'; remove one or make them match at 'typeName'. Applying it would "
            "validate less than the schema states");
  EXPECT_EQ(apply("AWS::Demo::Widget", "[]").error().kind, OverlayError::Kind::NotAnObject);
  // A typeName and a documentation link constrain nothing, so the overlay is refused instead of
  // being accepted without effect.
  EXPECT_EQ(error("AWS::Demo::Widget", R"({"typeName":"AWS::Demo::Widget","documentationUrl":"https://x"})"),
            "Invalid additional schema for 'AWS::Demo::Widget': the schema states no properties, definitions or "
            "constraints, so applying it would have no effect");
  // The printed path begins at the definition where the walk started and ends at the first one met
  // twice. A is not part of the loop between B and C but is still shown, as the way into it.
  EXPECT_EQ(error("AWS::Demo::Widget", R"({"definitions":{"A":{"$ref":"#/definitions/B"},"B":{"$ref":"#/definitions/C"},"C":{"$ref":"#/definitions/B"}},"properties":{"P":{"$ref":"#/definitions/A"}}})"),
            "Invalid additional schema for 'AWS::Demo::Widget': definitions reference each other in a cycle (A -> B -> C -> B)");
  EXPECT_EQ(store_.schema_count(), count);
  EXPECT_EQ(store_.schema("AWS::Demo::Widget"), nullptr);
}

TEST_F(OverlayApply, NestingLimit) {
  // Objects nested so that the innermost scalar sits at depth 128 pass; one more fails.
  auto nested = [](int objects) {
    JsonData v(1);
    for (int i = 0; i < objects; ++i) {
      template_model::JsonObject o;
      // The old value is moved into the new object before v is assigned again, so each round wraps
      // the previous one without copying the tree.
      o.set(i == objects - 1 ? "properties" : "x", std::move(v));
      v = JsonData(std::move(o));
    }
    return v;
  };
  auto ok = apply_overlay(store_, "AWS::Demo::Widget", nested(127));
  // With 127 objects the scalar is at depth 128, just within the limit. The content is not a
  // meaningful schema, so another kind of error is accepted here; TooDeep is the one ruled out.
  EXPECT_TRUE(ok.ok() || ok.error().kind != OverlayError::Kind::TooDeep);
  auto deep = apply_overlay(store_, "AWS::Demo::Widget", nested(128));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().display(),
            "Invalid additional schema for 'AWS::Demo::Widget': nested deeper than the supported limit of 128 levels");
}

TEST_F(OverlayApply, NewTypeThenMerge) {
  std::uint32_t count = store_.schema_count();
  // Port is declared as "null" or "integer" to show that the null alternative is dropped when the
  // attribute type is derived. Name is the primary identifier, and its type becomes the Ref return
  // type.
  auto added = apply("AWS::Demo::Widget", R"({"typeName":"AWS::Demo::Widget",
      "properties":{"Name":{"type":"string"},"Port":{"type":["null","integer"]},"Arn":{"type":"string"}},
      "readOnlyProperties":["/properties/Arn"],"primaryIdentifier":["/properties/Name"],"required":["Name"]})");
  ASSERT_TRUE(added.ok()) << added.error().display();
  EXPECT_TRUE(added.value());
  EXPECT_EQ(store_.schema_count(), count + 1);
  EXPECT_EQ(store_.ref_return_type("AWS::Demo::Widget"), "string");
  EXPECT_EQ(store_.getatt_attribute_type("AWS::Demo::Widget", "Port"), "integer");

  // This overlay states one keyword of one property. The type, the required list and the record
  // count checked below must come through unchanged, which shows that the merge works keyword by
  // keyword and does not replace the property.
  auto merged = apply("AWS::Demo::Widget", R"({"properties":{"Name":{"maxLength":5}}})");
  ASSERT_TRUE(merged.ok()) << merged.error().display();
  EXPECT_FALSE(merged.value());
  EXPECT_EQ(store_.schema_count(), count + 1);
  const auto* s = store_.schema("AWS::Demo::Widget");
  EXPECT_EQ(s->required, std::vector<std::string>{"Name"});
  EXPECT_EQ(s->properties.at("Name").max_length, 5u);
  EXPECT_EQ(s->properties.at("Name").type, store::PropType::single("string"));

  // The process-wide GetAtt data is untouched.
  EXPECT_FALSE(store::SchemaStore::load().getatt_attribute_type("AWS::Demo::Widget", "Port"));
}

// The built-in records point into the process-wide text; texts an overlay
// brings are the merged record's own, so they outlive the caller's document
// (freed once apply() returns), and merging keeps the borrowed texts of the
// built-in record as they are.
TEST_F(OverlayApply, MergedRecordsOwnTheTextsOfTheOverlay) {
  const std::string_view built_in_name = "LifecycleConfiguration";
  const auto* before = store_.schema("AWS::S3::Bucket");
  ASSERT_TRUE(before);
  // Precondition for the last row of the table below: the key has to be borrowed before the merge
  // for "still borrowed" to mean anything.
  ASSERT_TRUE(before->properties.find(built_in_name)->first.borrowed());
  ASSERT_TRUE(apply("AWS::S3::Bucket", R"({"properties":{
      "OverlayPropertyWithALongName":{"$ref":"#/definitions/OverlayDefinitionWithALongName"},
      "LifecycleConfiguration":{"format":"overlay-format-over-fifteen"}},
      "definitions":{"OverlayDefinitionWithALongName":{"type":"string","pattern":"^overlay-pattern-[a-z]+$"}}})")
                  .ok());
  // Looked up again after the merge so that the checks read the merged record and not a pointer
  // obtained before it.
  const auto* s = store_.schema("AWS::S3::Bucket");
  ASSERT_TRUE(s);
  struct Case {
    const store::Text* text;
    std::string_view expected;
    bool borrowed;
  };
  auto added = s->properties.find("OverlayPropertyWithALongName");
  auto built_in = s->properties.find(built_in_name);
  auto definition = s->definitions.find("OverlayDefinitionWithALongName");
  // The iterators and optionals are dereferenced while the table is built, so a missing entry has
  // to stop the test here.
  ASSERT_TRUE(added != s->properties.end() && built_in != s->properties.end() && definition != s->definitions.end());
  ASSERT_TRUE(added->second.ref_name && built_in->second.format && definition->second.pattern);
  // The table holds addresses inside the stored record, so no further overlay may be applied until
  // the loop is done. One property can mix both kinds: LifecycleConfiguration keeps its borrowed
  // key while its new format text is owned.
  const Case cases[] = {
      {&added->first, "OverlayPropertyWithALongName", false},
      {&*added->second.ref_name, "OverlayDefinitionWithALongName", false},
      {&definition->first, "OverlayDefinitionWithALongName", false},
      {&*definition->second.pattern, "^overlay-pattern-[a-z]+$", false},
      {&*built_in->second.format, "overlay-format-over-fifteen", false},
      {&built_in->first, built_in_name, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text->view(), c.expected);
    EXPECT_EQ(c.text->borrowed(), c.borrowed) << c.expected;
  }
}

TEST_F(OverlayApply, RequiredRemovalWarnings) {
  // Must be alive before the first apply(), because the check for an empty log covers the two
  // calls that come before the removals.
  log::ScopedCapture capture;
  ASSERT_TRUE(apply("AWS::Demo::Widget", R"({"properties":{"A":{"type":"object","required":["X","Y"]},"B":{}},
      "definitions":{"D":{"type":"object","required":["P","Q"]}},"required":["A","B"]})").ok());
  ASSERT_TRUE(apply("AWS::Demo::Widget", R"({"properties":{"B":{}}})").ok());
  EXPECT_TRUE(capture.records(kLogTarget).empty());  // no stated "required": nothing removed
  // States "required" at three levels. The resource goes from A, B to nothing, property A from X,
  // Y to X, and definition D from P, Q to nothing. That makes one warning per shortened list,
  // naming the entries that were dropped.
  ASSERT_TRUE(apply("AWS::Demo::Widget", R"({"required":[],"properties":{"A":{"required":["X"]}},
      "definitions":{"D":{"required":[]}}})").ok());
  auto records = capture.records(kLogTarget);
  // The records are read by index, so their order counts too: the resource first, then the
  // property, then the definition.
  ASSERT_EQ(records.size(), 3u);
  const std::string tail = ". An overlay that states 'required' replaces the previous list; omit the keyword to keep it.";
  EXPECT_EQ(records[0].message, "Additional schema for 'AWS::Demo::Widget': the stated 'required' list removes 'A', 'B' from the resource" + tail);
  EXPECT_EQ(records[1].message, "Additional schema for 'AWS::Demo::Widget': the stated 'required' list removes 'Y' from 'A'" + tail);
  EXPECT_EQ(records[2].message, "Additional schema for 'AWS::Demo::Widget': the stated 'required' list removes 'P', 'Q' from 'definitions.D'" + tail);
  EXPECT_TRUE(records[0].level == log::Level::Warn);
  // The warning does not block the change: the empty list that was stated has replaced the old
  // one.
  EXPECT_TRUE(store_.schema("AWS::Demo::Widget")->required.empty());
}

TEST_F(OverlayApply, OverlayEnumOnCaseInsensitiveListAndConditionalsMarked) {
  // Sets up conditionals in three places: in allOf at the top level, directly on a property, and
  // inside the "then" branch of that property's conditional.
  ASSERT_TRUE(apply("AWS::Demo::Widget", R"({"properties":{"Mode":{"enumCaseInsensitive":["a","B"]},
      "Cfg":{"type":"object","properties":{"X":{"type":"string"}},
             "if":{"required":["X"]},"then":{"required":["Y"],"if":{"required":["Y"]},"then":{"required":["Z"]}}}},
      "allOf":[{"if":{"properties":{"Mode":{"const":"a"}}},"then":{"required":["Cfg"]}}]})").ok());
  // The overlay says "enum" although the stored property has a case-insensitive list. The new
  // value must replace that list, going from two entries to one, and not fill enum_values beside
  // it.
  ASSERT_TRUE(apply("AWS::Demo::Widget", R"({"properties":{"Mode":{"enum":["c"]}}})").ok());
  const auto* s = store_.schema("AWS::Demo::Widget");
  const auto& mode = s->properties.at("Mode");
  EXPECT_TRUE(mode.enum_values.empty());
  EXPECT_EQ(mode.enum_case_insensitive.size(), 1u);
  // The allOf entry holding an "if" is stored with the conditionals. It came from the first
  // overlay, so its mark also has to survive the second one, which states no conditional.
  ASSERT_EQ(s->if_then_else.size(), 1u);
  EXPECT_TRUE(s->if_then_else[0].from_overlay);
  const auto& cfg = s->properties.at("Cfg");
  ASSERT_EQ(cfg.if_then_else.size(), 1u);
  EXPECT_TRUE(cfg.if_then_else[0].from_overlay);
  ASSERT_TRUE(cfg.if_then_else[0].then_schema);
  // The mark has to reach conditionals nested in a branch, not just those directly on the resource
  // or property.
  ASSERT_EQ(cfg.if_then_else[0].then_schema->if_then_else.size(), 1u);
  EXPECT_TRUE(cfg.if_then_else[0].then_schema->if_then_else[0].from_overlay);
  // A built-in conditional is never marked.
  for (const auto& [name, schema] : std::vector<std::pair<std::string, const store::CompiledSchema*>>{
           {"AWS::S3::Bucket", store_.schema("AWS::S3::Bucket")}}) {
    for (const auto& ite : schema->if_then_else) EXPECT_FALSE(ite.from_overlay) << name;
  }
}

TEST_F(OverlayApply, MergedSchemaThatFailsTheCheckLeavesTheStoredOne) {
  // A valid starting point: P leads to A, A leads to B, and B is a plain string, so the chain
  // ends.
  ASSERT_TRUE(apply("AWS::Demo::Widget", R"({"properties":{"P":{"$ref":"#/definitions/A"}},
      "definitions":{"A":{"$ref":"#/definitions/B"},"B":{"type":"string"}}})").ok());
  // Alone the overlay's chain ends at A (not defined by it); merged, A and B
  // refer to each other.
  auto r = apply("AWS::Demo::Widget", R"({"definitions":{"B":{"$ref":"#/definitions/A"}}})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "Invalid additional schema for 'AWS::Demo::Widget': definitions reference each other in a cycle (A -> B -> A)");
  const auto* stored = store_.schema("AWS::Demo::Widget");
  // B still has no reference, so the failed merge changed nothing in the stored record. The check
  // has to run before the merged result is stored.
  EXPECT_FALSE(stored->definitions.at("B").ref_name);
}

TEST_F(OverlayApply, ListReplacementsAndEmptyRequired) {
  // An empty "required" alone has an effect: a new type that requires nothing.
  auto r = apply("AWS::Demo::Widget", R"({"required":[]})");
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_TRUE(r.value());
  EXPECT_TRUE(store_.schema("AWS::Demo::Widget")->required.empty());

  // Gives the type one plain entry in each list, so the next overlay can show that allOf and anyOf
  // are replaced independently.
  ASSERT_TRUE(apply("AWS::Demo::Widget", R"({"allOf":[{"required":["A"]}],"anyOf":[{"required":["B"]}]})").ok());
  // Only conditional entries: the plain allOf entries go, anyOf stays.
  ASSERT_TRUE(apply("AWS::Demo::Widget", R"({"allOf":[{"if":{"required":["X"]},"then":{"required":["Y"]}}]})").ok());
  // Stating allOf replaces the plain entries even when the new list contributes none of its own,
  // since its single entry went to if_then_else.
  const auto* s = store_.schema("AWS::Demo::Widget");
  EXPECT_TRUE(s->all_of.empty());
  EXPECT_EQ(s->if_then_else.size(), 1u);
  EXPECT_EQ(s->any_of.size(), 1u);
  // Neither list stated: both kept.
  ASSERT_TRUE(apply("AWS::Demo::Widget", R"({"dependentRequired":{"X":["B","A"]}})").ok());
  // Stored is A, B after sorting, and this list sorts to A, C. A is already there, so just C is
  // appended. Unlike "required", this list is extended and not replaced.
  ASSERT_TRUE(apply("AWS::Demo::Widget", R"({"dependentRequired":{"X":["C","A"]}})").ok());
  s = store_.schema("AWS::Demo::Widget");
  EXPECT_EQ(s->if_then_else.size(), 1u);
  // The compiler sorts each list; the merge appends new names after the stored ones.
  EXPECT_EQ(s->dependent_required.at("X"), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(OverlayApply, SchemaWithoutTypedAttributesLeavesTheGetAttTables) {
  // Shows that the lookup works for a built-in type, so that the missing entries further down mean
  // something.
  ASSERT_TRUE(store_.getatt_attribute_type("AWS::S3::Bucket", "Arn").has_value());
  // Every property of the merged schema keeps its built-in type, so replace
  // the type with one whose properties state no type at all.
  ASSERT_TRUE(apply("AWS::Demo::Widget", R"({"properties":{"A":{"type":"string"}}})").ok());
  EXPECT_TRUE(store_.getatt_attribute_type("AWS::Demo::Widget", "A").has_value());
  // A property with a length limit but no type gives nothing to record, so the tables must have no
  // key for this type at all, not an empty entry.
  ASSERT_TRUE(apply("AWS::Demo::Other", R"({"properties":{"A":{"maxLength":3}}})").ok());
  EXPECT_FALSE(store_.getatt()->getatt_attributes.contains("AWS::Demo::Other"));
  EXPECT_FALSE(store_.getatt()->getatt_attribute_types.contains("AWS::Demo::Other"));
  // Without a primary identifier there is no Ref return type.
  EXPECT_FALSE(store_.ref_return_type("AWS::Demo::Other"));
}

TEST(BuildCatalog, SourcesOverlaysAndClosingPass) {
  {
    // An empty source list is valid input and gives a catalog without overlay names.
    auto c = build_catalog({});
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(c->indexes.names.empty());
  }
  {
    // A reference to a definition that a later overlay supplies: a warning, then success.
    log::ScopedCapture capture;
    // Sources are applied in the order given. While the first is applied, Later is undefined,
    // which is worth a warning but no error because the second source can still supply it.
    auto c = build_catalog({source(R"({"properties":{"P":{"$ref":"#/definitions/Later"}}})", "AWS::Demo::Widget"),
                            source(R"({"definitions":{"Later":{"type":"string"}}})", "AWS::Demo::Widget")});
    ASSERT_TRUE(c.ok()) << c.error().display();
    EXPECT_EQ(c->applied_sources, 2u);
    // Both sources count as applied, but they share one type, so the name is listed once.
    EXPECT_EQ(c->indexes.names, std::vector<std::string>{"AWS::Demo::Widget"});
    auto records = capture.records(kLogTarget);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message,
              "Additional schema for 'AWS::Demo::Widget': 'P' references '#/definitions/Later', which the schema "
              "does not define, so nothing constrains it (a later overlay may still supply the definition).");
  }
  {
    // The same open reference as above, but no later source closes it. What was a warning during
    // application becomes an error in the pass after the last overlay.
    auto c = build_catalog({source(R"({"properties":{"P":{"$ref":"#/definitions/Never"}}})", "AWS::Demo::Widget")});
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().display(),
              "Failed to apply an additional schema: Invalid additional schema for 'AWS::Demo::Widget': after every "
              "overlay was applied, 'P' still references '#/definitions/Never', which no overlay defines, so nothing "
              "would constrain it");
  }
  {
    // The second source fails to read: its message alone, nothing applied.
    auto c = build_catalog({source(R"({"properties":{"A":{}}})", "AWS::Demo::Widget"), source("[", "AWS::Demo::Other")});
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().kind, SchemaValidatorError::Kind::Source);
    // The message starts directly with the source's own text, without the "Failed to apply an
    // additional schema: " lead that errors from the apply stage carry.
    EXPECT_EQ(c.error().display().rfind("Invalid additional schema for 'AWS::Demo::Other': ", 0), 0u);
  }
}

TEST(OverlayIndexes, DerivedData) {
  // AWS::B::X appears first and last, so its indexes have to reflect the merged record. The last
  // source repeats one property and must not lose what the first one stated.
  auto c = build_catalog({
      source(R"({"properties":{"Name":{"type":"string"},"Arn":{"type":"string"},
                 "Config":{"$ref":"#/definitions/Config"},"Size":{"type":"integer","minimum":5,"maximum":2.5},
                 "Low":{"type":"number","minimum":-3},
                 "Mode":{"enumCaseInsensitive":["a","B"]},"Flags":{"type":"array","uniqueItems":false}},
                 "definitions":{"Config":{"type":"object","properties":{"Port":{"type":["null","integer"]}}}},
                 "readOnlyProperties":["/properties/Arn","/properties/Config/Port"],
                 "primaryIdentifier":["/properties/Name","/properties/Size"]})",
             "AWS::B::X"),
      source(R"({"properties":{"Arn":{"type":"string"}},"readOnlyProperties":["/properties/Arn"],
                 "primaryIdentifier":["/properties/Arn"]})", "AWS::A::Y"),
      source(R"({"properties":{"Port":{"type":"integer"}}})", "AWS::DocDB::DBCluster"),
      source(R"({"properties":{"Name":{"type":"string"}},"primaryIdentifier":["/properties/Other"]})", "AWS::CodeBuild::Project"),
      source(R"({"properties":{"Name":{"type":"string"}}})", "AWS::B::X"),
  });
  ASSERT_TRUE(c.ok()) << c.error().display();
  const auto& ix = c->indexes;
  // The names come out sorted and without duplicates, whatever the order of the sources.
  EXPECT_EQ(ix.names, (std::vector<std::string>{"AWS::A::Y", "AWS::B::X", "AWS::CodeBuild::Project", "AWS::DocDB::DBCluster"}));
  // Read-only pointers turn into dotted paths: "/properties/Config/Port" becomes "Config.Port".
  // Its type is found by following Config's reference to the definition and dropping "null".
  EXPECT_EQ(ix.getatt_attributes.at("AWS::B::X"), (std::vector<std::string>{"Arn", "Config.Port"}));
  EXPECT_EQ(ix.getatt_attribute_types.at("AWS::B::X").at("Config.Port"), "integer");
  EXPECT_EQ(ix.primary_identifiers.at("AWS::B::X"), (std::vector<std::string>{"Name", "Size"}));
  EXPECT_FALSE(ix.primary_identifiers.contains("AWS::A::Y"));  // read-only identifier
  // The source states "/properties/Other", yet the index holds Name, so for this type the value is
  // not taken from the source's own list.
  EXPECT_EQ(ix.primary_identifiers.at("AWS::CodeBuild::Project"), std::vector<std::string>{"Name"});
  EXPECT_EQ(ix.getatt_attribute_types.at("AWS::DocDB::DBCluster").at("Port"), "string");  // override
  // The read-only identifier is left out of the index above, but the store still derives the Ref
  // type from it. The two answers are independent.
  EXPECT_EQ(c->store.ref_return_type("AWS::A::Y"), "string");
  // Name is a string and Size an integer; with more than one identifier, Ref returns a string.
  EXPECT_EQ(c->store.ref_return_type("AWS::B::X"), "string");  // two identifiers

  const auto& meta = ix.schema_metadata.at("AWS::B::X");
  // The property itself states just a reference; "object" comes from the definition it points to.
  EXPECT_EQ(meta.property_types.at("Config"), "object");
  EXPECT_EQ(meta.property_enums.at("Mode").size(), 2u);
  // "uniqueItems": false restricts nothing, so the property gets no constraint entry.
  EXPECT_FALSE(meta.property_constraints.contains("Flags"));
  // Numbers keep the form they were written in: 5 and -3 stay integers, while 2.5 must remain a
  // float and not be rounded.
  EXPECT_EQ(meta.property_constraints.at("Size").minimum, JsonData(5));
  EXPECT_TRUE(meta.property_constraints.at("Size").maximum->is_float());
  EXPECT_EQ(meta.property_constraints.at("Low").minimum, JsonData(-3));
  // Name comes first in the source but Arn leads here, so the list does not follow the order of
  // the source.
  EXPECT_EQ(meta.properties.front(), "Arn");

  auto getatt = ix.merged_getatt_data();
  ASSERT_TRUE(getatt.ok());
  // Different pointers show that the merge built a separate object and did not add the overlay
  // entries to the shared process-wide data.
  EXPECT_NE(getatt.value().get(), store::getatt_data().value().get());
  EXPECT_EQ(getatt.value()->getatt_attributes.at("AWS::A::Y"), std::vector<std::string>{"Arn"});
  auto metadata = ix.merged_schema_metadata();
  ASSERT_TRUE(metadata.ok());
  EXPECT_TRUE(metadata.value()->contains("AWS::B::X"));

  // Without overlays the process-wide values themselves are handed out.
  OverlayIndexes none = OverlayIndexes::empty();
  // Compares addresses and not contents: with nothing to merge, the shared data has to be returned
  // without a copy.
  EXPECT_EQ(none.merged_getatt_data().value().get(), store::getatt_data().value().get());
  EXPECT_EQ(none.merged_schema_metadata().value().get(), &store::schema_metadata().value()->schema_metadata);
}

TEST(OverlayIndexes, PropertyPathTypes) {
  // Takes the compiled form, with "type_name" and "ref_name", and not the provider form with
  // "typeName" and "$ref" used by the overlays above.
  auto schema = CompiledSchema::from_json(R"({"type_name":"T",
      "properties":{"A":{"ref_name":"D"},"L":{"ref_name":"Loop"}},
      "definitions":{"D":{"type":"object","properties":{"B":{"type":"integer"}}},
                     "Loop":{"type":"object","properties":{"Again":{"ref_name":"Loop"}}}}})");
  ASSERT_TRUE(schema.ok());
  // A refers to D, and D's property B is an integer, so references are followed between path
  // segments. The next check shows that the last segment is resolved as well.
  EXPECT_EQ(property_path_type(*schema, "A.B"), "integer");
  EXPECT_EQ(property_path_type(*schema, "A"), "object");
  EXPECT_FALSE(property_path_type(*schema, "L.Again.Again"));  // same reference twice
  // An empty path and an empty segment between two dots both give no type, rather than the type of
  // the parent.
  EXPECT_FALSE(property_path_type(*schema, ""));
  EXPECT_FALSE(property_path_type(*schema, "A..B"));
}

}  // namespace
}  // namespace stackvet::schema_validator::overlay
