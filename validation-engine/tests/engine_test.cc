// The engine interface: the composite engine's construction, evaluation and
// rule listing, the merged rule listing and the text of a caught fault.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "validation-engine/src/engine/composite_engine.h"
#include "validation-engine/tests/fake_engine.h"

namespace stackvet::validation_engine::engine {
namespace {

using rules::registry::RuleInfo;
using rules::registry::RuleOrigin;
using testing::custom_finding;
using testing::entry;
using testing::FakeEngine;

const schema_validator::SchemaValidator& validator() {
  static const std::shared_ptr<const schema_validator::SchemaValidator> v = [] {
    auto built = schema_validator::SchemaValidator::create({});
    if (!built.ok()) throw std::runtime_error(built.error().display());
    return std::move(built).value();
  }();
  return *v;
}

ExternalRuleSource source(std::string name) { return {name, "content of " + name}; }

std::vector<std::string> ids(const std::vector<RuleInfo>& infos) {
  std::vector<std::string> out;
  for (const auto& i : infos) out.push_back(i.id);
  return out;
}

std::vector<std::string> rule_ids(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.rule_id);
  return out;
}

// Records what each inner engine was built from, and hands out fakes.
struct RecordingFactory {
  std::optional<EngineConfig> cel_config;
  std::optional<EngineConfig> rego_config;
  std::shared_ptr<FakeEngine> cel = std::make_shared<FakeEngine>();
  std::shared_ptr<FakeEngine> rego = std::make_shared<FakeEngine>();
  std::optional<EngineError> cel_error;
  std::optional<EngineError> rego_error;

  InnerEngineFactory factory() {
    return InnerEngineFactory{
        .cel = [this](EngineConfig c, const schema_validator::SchemaValidator&) -> Result<EngineHandle, EngineError> {
          cel_config = std::move(c);
          if (cel_error) return Err{*cel_error};
          return EngineHandle(cel);
        },
        .rego = [this](EngineConfig c, const schema_validator::SchemaValidator&) -> Result<EngineHandle, EngineError> {
          rego_config = std::move(c);
          if (rego_error) return Err{*rego_error};
          return EngineHandle(rego);
        },
    };
  }
};

TEST(CompositeSplit, GuardRulesGoToTheCelEngineOnly) {
  schema_validator::SchemaValidatorConfig schemas;
  schemas.additional_schemas.push_back({std::optional<std::string>("Org::X::Y"), R"({"typeName": "Org::X::Y"})"});
  CompositeEngineConfig config{
      .rego_rules = {source("a.rego")},
      .cel_rules = {source("b.json")},
      .guard_rules = {source("c.guard")},
      .schema_validator_config = schemas,
  };
  auto [cel, rego] = CompositeEngine::split_config(config);
  ASSERT_EQ(cel.custom_rules.size(), 1u);
  EXPECT_EQ(cel.custom_rules[0].name, "b.json");
  ASSERT_EQ(cel.guard_rules.size(), 1u);
  EXPECT_EQ(cel.guard_rules[0].name, "c.guard");
  ASSERT_TRUE(rego.has_value());
  ASSERT_EQ(rego->custom_rules.size(), 1u);
  EXPECT_EQ(rego->custom_rules[0].content, "content of a.rego");
  EXPECT_TRUE(rego->guard_rules.empty());
  ASSERT_TRUE(rego->schema_validator_config && cel.schema_validator_config);
  EXPECT_EQ(rego->schema_validator_config->additional_schemas[0].schema,
            cel.schema_validator_config->additional_schemas[0].schema);

  auto [cel_only, none] = CompositeEngine::split_config(CompositeEngineConfig{.guard_rules = {source("g")}});
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(cel_only.guard_rules.size(), 1u);
  EXPECT_FALSE(cel_only.schema_validator_config.has_value());
}

TEST(CompositeEngine, WithoutRegoRulesOnlyTheCelEngineRuns) {
  RecordingFactory f;
  f.cel->findings = {custom_finding("c1", "from cel")};
  auto built = CompositeEngine::create(CompositeEngineConfig{.guard_rules = {source("g.guard")}}, validator(),
                                       f.factory());
  ASSERT_TRUE(built.ok());
  const CompositeEngine& composite = *built.value();
  EXPECT_EQ(composite.engine_name(), "composite");
  EXPECT_EQ(composite.rego(), nullptr);
  EXPECT_FALSE(f.rego_config.has_value());
  ASSERT_TRUE(f.cel_config.has_value());
  EXPECT_EQ(f.cel_config->guard_rules.size(), 1u);

  auto model = testing::build_model(R"({"Resources": {}})");
  auto result = composite.evaluate(model, {});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(rule_ids(result.value()), std::vector<std::string>{"c1"});
  EXPECT_EQ(f.cel->evaluations, 1);
  EXPECT_EQ(f.rego->evaluations, 0);
  EXPECT_GE(composite.engine_init_metric().duration_ms, 0.0);
}

TEST(CompositeEngine, RegoFindingsFollowAndAnErrorDiscardsEverything) {
  RecordingFactory f;
  f.cel->findings = {custom_finding("c1", "a"), custom_finding("c2", "b")};
  f.rego->findings = {custom_finding("r1", "c")};
  auto built = CompositeEngine::create(CompositeEngineConfig{.rego_rules = {source("p.rego")}}, validator(),
                                       f.factory());
  ASSERT_TRUE(built.ok());
  auto model = testing::build_model(R"({"Resources": {}})");
  auto result = built.value()->evaluate(model, {});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(rule_ids(result.value()), (std::vector<std::string>{"c1", "c2", "r1"}));

  f.rego->error = EngineError::message("rego failed");
  auto failed = built.value()->evaluate(model, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "rego failed");

  f.rego->error.reset();
  f.cel->error = EngineError::message("cel failed");
  const int rego_runs = f.rego->evaluations;
  auto cel_failed = built.value()->evaluate(model, {});
  ASSERT_FALSE(cel_failed.ok());
  EXPECT_EQ(cel_failed.error().display(), "cel failed");
  EXPECT_EQ(f.rego->evaluations, rego_runs);
}

TEST(CompositeEngine, TheFirstFailingInnerEngineDecides) {
  {
    RecordingFactory f;
    f.rego_error = EngineError::message("p.rego: parse error");
    auto built = CompositeEngine::create(CompositeEngineConfig{.rego_rules = {source("p.rego")}}, validator(),
                                         f.factory());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().display(), "p.rego: parse error");
    EXPECT_TRUE(f.cel_config.has_value());
    // The CEL engine that was built is released with the failed composite.
    EXPECT_EQ(f.cel.use_count(), 1);
  }
  {
    RecordingFactory f;
    f.cel_error = EngineError::message("g.guard: bad rule");
    auto built = CompositeEngine::create(CompositeEngineConfig{.rego_rules = {source("p.rego")}}, validator(),
                                         f.factory());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().display(), "g.guard: bad rule");
    EXPECT_FALSE(f.rego_config.has_value());
  }
}

TEST(CompositeEngine, MetadataAndListing) {
  RecordingFactory f;
  f.cel->registry = {{"W1001", entry("builtin w", "Structure", rules::severity::Severity::Warn, RuleOrigin::Keld)},
                     {"E3001", entry("builtin e", "Schema", rules::severity::Severity::Error, RuleOrigin::Schema)}};
  f.cel->external = {{"shared", entry("from cel")}, {"cel_only", entry("cel rule")}};
  f.rego->external = {{"shared", entry("from rego")}, {"a_rego", entry("rego rule")}};
  auto built = CompositeEngine::create(CompositeEngineConfig{.rego_rules = {source("p.rego")}}, validator(),
                                       f.factory());
  ASSERT_TRUE(built.ok());
  const CompositeEngine& composite = *built.value();

  RuleMap external = composite.external_rule_metadata();
  ASSERT_EQ(external.size(), 3u);
  EXPECT_EQ(external.at("shared").description, "from rego");
  EXPECT_EQ(&composite.rule_registry(), &f.cel->registry);

  // Byte order: upper-case letters before lower-case ones.
  EXPECT_EQ(ids(composite.list_rules()), (std::vector<std::string>{"E3001", "W1001", "a_rego", "cel_only", "shared"}));
}

TEST(CollectRuleInfos, SortsByBytesAndKeepsBothCopies) {
  RuleMap registry{{"W1001", entry("w")}, {"E3001", entry("e")}, {"E30", entry("prefix")}};
  RuleMap external{{"E3001", entry("caller")}, {"custom.rule", entry("c", "Mine")}, {"Z-9", entry("z")}};
  std::vector<RuleInfo> infos = collect_rule_infos(registry, external);
  EXPECT_EQ(ids(infos), (std::vector<std::string>{"E30", "E3001", "E3001", "W1001", "Z-9", "custom.rule"}));
  EXPECT_EQ(infos[1].description, "e");
  EXPECT_EQ(infos[2].description, "caller");
  EXPECT_EQ(infos[5].category, std::optional<std::string>("Mine"));
  EXPECT_TRUE(collect_rule_infos({}, {}).empty());
}

TEST(BuiltinRuleRegistry, HoldsEveryBuiltInRule) {
  RuleMap registry = builtin_rule_registry();
  EXPECT_EQ(registry.size(), rules::registry::RULE_COUNT);
  const RuleRegistryEntry& e3601 = registry.at("E3601");
  EXPECT_EQ(e3601.description, "Validate the structure of a StateMachine definition");
  EXPECT_EQ(e3601.category, std::optional<std::string>("Resource"));
  EXPECT_EQ(e3601.severity, rules::severity::Severity::Error);
  EXPECT_EQ(e3601.origin, RuleOrigin::Keld);
}

TEST(PanicMessage, TextsAndOtherPayloads) {
  auto capture = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return panic_message(std::current_exception());
    }
    return std::string("nothing thrown");
  };
  EXPECT_EQ(capture([] { throw std::logic_error("Rule 'X' not found in RULE_REGISTRY"); }),
            "Rule 'X' not found in RULE_REGISTRY");
  EXPECT_EQ(capture([] { throw "fixed text"; }), "fixed text");
  EXPECT_EQ(capture([] { throw std::string("owned text"); }), "owned text");
  EXPECT_EQ(capture([] { throw 42; }), "Panic payload was not a string");
  EXPECT_EQ(panic_message(nullptr), "Panic payload was not a string");
}

TEST(EngineErrorDisplay, MessageOrPositionedParseError) {
  EXPECT_EQ(EngineError::message("boom").display(), "boom");
  EngineError parse{template_model::parser::ParseError{"expected a value", 3u, 7u}};
  EXPECT_EQ(parse.display(), "3:7: expected a value");
  EngineError no_position{template_model::parser::ParseError{"Template exceeds maximum size of 10MB", std::nullopt,
                                                             std::nullopt}};
  EXPECT_EQ(no_position.display(), "Template exceeds maximum size of 10MB");
}

}  // namespace
}  // namespace stackvet::validation_engine::engine
