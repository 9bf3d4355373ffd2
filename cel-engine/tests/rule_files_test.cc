#include "cel-engine/src/rule_files.h"

#include <gtest/gtest.h>

#include "template-model/src/json/reader.h"

namespace stackvet::cel_engine {
namespace {

using template_model::json_reader::JsonCursor;
using template_model::json_reader::read_document;

// The reader's text without its " at line L column C" suffix.
std::string description(const std::string& error) {
  auto at = error.rfind(" at line ");
  return at == std::string::npos ? error : error.substr(0, at);
}

struct FileCase {
  std::string text;
  std::string error;  // empty: reads
  std::size_t rules = 0;
};

TEST(CustomRuleFile, AcceptedShapesAndFailures) {
  const std::string rule = R"({"rule_id":"R1","severity":"ERROR","expression":"true","message":"m"})";
  const FileCase cases[] = {
      {R"({"rules": []})", "", 0},
      {"[[]]", "", 0},
      {R"({"version": 2, "rules": []})", "", 0},
      {"{\"rules\": [" + rule + "]}", "", 1},
      {"[[" + rule + "]]", "", 1},
      {R"({"rules":[["R1","WARN",null,null,"true","m"]]})", "", 1},
      {R"({"rules":[["R1","WARN","Security","AWS::S3::Bucket","true","m","Properties.X","fix"]]})", "", 1},
      {"[]", "invalid length 0, expected struct CustomRuleFile with 1 element"},
      {"", "EOF while parsing a value"},
      {" \n\t", "EOF while parsing a value"},
      {"{}", "missing field `rules`"},
      {R"({"rules": [], "rules": []})", "duplicate field `rules`"},
      {"[" + rule + "]", "invalid type: map, expected a sequence"},
      {R"({"rules": {}})", "invalid type: map, expected a sequence"},
      {R"("rules")", "invalid type: string \"rules\", expected struct CustomRuleFile"},
      {R"({"rules": []} x)", "trailing characters"},
      {R"({"rules": [1]})", "invalid type: integer `1`, expected struct CustomRuleDef"},
      // First absent required field in declared order.
      {R"({"rules":[{"rule_id":"R1","expression":"true","message":"m"}]})", "missing field `severity`"},
      {R"({"rules":[{"expression":"true","message":"m"}]})", "missing field `rule_id`"},
      {R"({"rules":[{"rule_id":"R1","severity":"ERROR","expression":"true"}]})", "missing field `message`"},
      // Severity names and forms.
      {R"({"rules":[{"rule_id":"R1","severity":"error","expression":"e","message":"m"}]})",
       "unknown variant `error`, expected one of `DEBUG`, `INFO`, `WARN`, `ERROR`, `FATAL`"},
      {R"({"rules":[{"rule_id":"R1","severity":{"ERROR":null},"expression":"e","message":"m"}]})", "", 1},
      {R"({"rules":[{"rule_id":"R1","severity":{"ERROR":1},"expression":"e","message":"m"}]})",
       "invalid type: integer `1`, expected unit"},
      {R"({"rules":[{"rule_id":"R1","severity":{"ERROR":null,"WARN":null},"expression":"e","message":"m"}]})",
       "expected value"},
      {R"({"rules":[{"rule_id":"R1","severity":{"Bad":null},"expression":"e","message":"m"}]})",
       "unknown variant `Bad`, expected one of `DEBUG`, `INFO`, `WARN`, `ERROR`, `FATAL`"},
      {R"({"rules":[{"rule_id":"R1","severity":3,"expression":"e","message":"m"}]})", "expected value"},
      {R"({"rules":[{"rule_id":"R1","severity":null,"expression":"e","message":"m"}]})", "expected value"},
      // Positional rules: category may be left out, resource_type may not.
      {R"({"rules":[["R1","ERROR"]]})", "invalid length 3, expected struct CustomRuleDef with 8 elements"},
      {R"({"rules":[["R1","ERROR",null,null,"e","m","p","f","extra"]]})", "trailing characters"},
      {R"({"rules":[["R1","ERROR",null,null,"e","m",]]})", "trailing comma"},
      // Texts must be strings; null only for optional ones.
      {R"({"rules":[{"rule_id":null,"severity":"ERROR","expression":"e","message":"m"}]})",
       "invalid type: null, expected a string"},
      {R"({"rules":[{"rule_id":"R","severity":"ERROR","expression":"e","message":"m","prop_path":7}]})",
       "invalid type: integer `7`, expected a string"},
      // Unknown keys are skipped whatever they hold, but must be well formed.
      {R"({"rules":[{"rule_id":"R","note":{"a":[1,{"b":null}]},"severity":"INFO","expression":"e","message":"m"}]})",
       "", 1},
      {R"({"rules":[{"rule_id":"R","note":[1,},"severity":"INFO","expression":"e","message":"m"}]})",
       "expected value"},
  };
  for (const FileCase& c : cases) {
    auto r = read_custom_rule_file(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.text << " -> " << r.error();
      EXPECT_EQ(r->rules.size(), c.rules) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(description(r.error()), c.error) << c.text;
      EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
  }
}

TEST(CustomRuleFile, FieldsAndAbsentOptionals) {
  auto r = read_custom_rule_file(R"({"rules":[
    {"rule_id":"R1","severity":"WARN","category":"Security","resource_type":"AWS::S3::Bucket",
     "expression":"x","message":"{name} m","prop_path":"Properties.A","suggested_fix":"do"},
    {"rule_id":"R2","severity":"FATAL","expression":"y","message":"n","prop_path":null},
    ["R3","DEBUG",null,null,"z","o"]]})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->rules.size(), 3u);
  EXPECT_EQ(r->rules[0], (CustomRuleDef{"R1", Severity::Warn, "Security", "AWS::S3::Bucket", "x", "{name} m",
                                        "Properties.A", "do"}));
  EXPECT_EQ(r->rules[1], (CustomRuleDef{"R2", Severity::Fatal, {}, {}, "y", "n", {}, {}}));
  EXPECT_EQ(r->rules[2], (CustomRuleDef{"R3", Severity::Debug, {}, {}, "z", "o", {}, {}}));
}

TEST(CustomRuleFile, ErrorCarriesLineAndColumn) {
  auto r = read_custom_rule_file("{\"rules\": [\n  {\"rule_id\": \"R1\"}\n]}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("missing field `severity` at line 2 column ", 0), 0u) << r.error();
}

TEST(RuleFile, DeclarativeDocument) {
  const FileCase cases[] = {
      {R"({"rules":[]})", "", 0},
      {"[[]]", "", 0},
      {"[]", "invalid length 0, expected struct RuleFile with 1 element"},
      {R"({"rules":[{"rule_id":"W1","resource_type":"","expression":"true","message":"m"}]})", "", 1},
      {R"({"rules":[["W1","AWS::S3::Bucket","true","m"]]})", "", 1},
      {R"({"rules":[{"rule_id":"W1","expression":"true","message":"m"}]})", "missing field `resource_type`"},
      {R"({"rules":[["W1","T","true"]]})", "invalid length 3, expected struct RuleDescriptor with 6 elements"},
      {R"({"rules":[true]})", "invalid type: boolean `true`, expected struct RuleDescriptor"},
  };
  for (const FileCase& c : cases) {
    auto r = read_rule_file(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.text << " -> " << r.error();
      EXPECT_EQ(r->rules.size(), c.rules);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(description(r.error()), c.error) << c.text;
    }
  }
  auto global = read_rule_file(R"({"rules":[["W1","","true","m",null]]})");
  ASSERT_TRUE(global.ok());
  EXPECT_EQ(global->rules[0], (RuleDescriptor{"W1", "", "true", "m", {}, {}}));
}

TEST(SeverityName, ExactUpperCaseOnly) {
  EXPECT_EQ(read_severity_name("WARN").value(), Severity::Warn);
  EXPECT_EQ(read_severity_name("FATAL").value(), Severity::Fatal);
  EXPECT_EQ(read_severity_name("Warn").error(),
            "unknown variant `Warn`, expected one of `DEBUG`, `INFO`, `WARN`, `ERROR`, `FATAL`");
}

}  // namespace
}  // namespace stackvet::cel_engine
