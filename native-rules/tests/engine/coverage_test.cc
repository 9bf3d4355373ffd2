// Every rule identifier the CEL engine lists is reported by at least one of
// the fixture templates in fixtures/, run through the whole validation run
// with all built-in rules. A fixture file holds templates separated by
// lines "---"; a template whose leading comments include "# region: <name>"
// or "# account-id: <id>" runs with that pseudo-parameter value.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cel-engine/src/engine.h"
#include "validation-engine/src/engine/pipeline.h"

namespace stackvet::native_rules {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fixture file holds one or more templates separated by lines "---".
std::vector<std::string> documents(const std::string& text) {
  std::vector<std::string> out(1);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line == "---") {
      out.emplace_back();
      continue;
    }
    out.back() += line;
    out.back() += '\n';
  }
  return out;
}

// The value of a "# <key>: <value>" line among a document's leading comments.
std::optional<std::string> document_setting(const std::string& text, std::string_view key) {
  const std::string prefix = "# " + std::string(key) + ": ";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line) && line.starts_with("#");)
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  return std::nullopt;
}

// Listed rules that no fixture reports yet, and why.
const std::set<std::string, std::less<>> kWithoutFixture = {
    // The embedded instance-type document is empty (no public source), so
    // the check constrains nothing.
    "E3025", "E3062", "E3617", "E3620", "E3621", "E3635", "E3647", "E3667", "E3670", "E3672", "E3675", "E3694",
    // The embedded data holds no value that these report: no resource schema
    // uses these formats, no extension schema, no runtime blocked for create
    // or update, no sunsetting service.
    "E1150", "E1151", "E1152", "E1153", "E1154", "E1155", "E1156", "E9006", "I9002", "E2531", "E2533", "W3696",
    "E3002", "E3031", "E3032", "E3717", "E3718", "E3719",
    // The rule input document lists no Fn::Select indexes.
    "F1050",
    // No resource schema holds a requiredXor, requiredOr or mutually
    // exclusive property group.
    "F3014", "F3020", "F3058",
    // No fixture written yet.
    "E1103", "E3011", "E3012", "E3030", "E3034", "E3040", "E9003", "F0014", "F3017", "W9052",
    // The rule input document lists no reference source path that names
    // Fn::ImportValue, and no Ref to an unknown name.
    "E1016", "F1010",
};

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += " " + id;
  return out;
}

TEST(RuleCoverage, EveryListedRuleIsReportedByAFixture) {
  const fs::path root = fs::path(STACKVET_SOURCE_DIR) / "native-rules/tests/engine/fixtures";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  auto validator = schema_validator::SchemaValidator::create({});
  ASSERT_TRUE(validator.ok());
  auto engine = cel_engine::CelEngine::create({}, **validator);
  ASSERT_TRUE(engine.ok()) << engine.error().display();

  // Rule identifier -> the fixtures that report it.
  std::map<std::string, std::set<std::string>> reported;
  for (const fs::path& path : files) {
    const std::vector<std::string> docs = documents(read_file(path));
    for (std::size_t i = 0; i < docs.size(); ++i) {
      validation_engine::engine::ValidationOptions options;
      options.severity_level = rules::severity::Severity::Debug;
      options.pseudo_parameter_overrides.region = document_setting(docs[i], "region");
      options.pseudo_parameter_overrides.account_id = document_setting(docs[i], "account-id");
      const std::string name = path.filename().string() + "#" + std::to_string(i + 1);
      auto report = validation_engine::engine::validate_template(**engine, **validator, docs[i], options, name);
      ASSERT_TRUE(report.ok()) << name << ": " << report.error().display();
      for (const auto& f : report->findings) reported[f.rule_id].insert(name);
    }
  }

  std::vector<std::string> missing;
  std::vector<std::string> stale;
  for (const auto& rule : (*engine)->list_rules()) {
    const bool excused = kWithoutFixture.contains(rule.id);
    if (!reported.contains(rule.id) && !excused) missing.push_back(rule.id);
    if (reported.contains(rule.id) && excused) stale.push_back(rule.id);
  }
  EXPECT_TRUE(missing.empty()) << "listed rules that no fixture reports:" << joined(missing);
  EXPECT_TRUE(stale.empty()) << "rules a fixture now reports; drop them from kWithoutFixture:" << joined(stale);
}

}  // namespace
}  // namespace stackvet::native_rules
