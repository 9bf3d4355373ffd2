// Every template of the shared corpus of real templates goes through the
// whole validation run with the CEL engine and all built-in rules, in one
// process. Findings are expected and not asserted; an engine error, a
// template that does not read, a crash or a hang (the test timeout) is a
// fault. Prints the number of templates, findings by severity and the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cel-engine/src/engine.h"
#include "support/tests/corpus_files.h"
#include "validation-engine/src/engine/pipeline.h"

namespace stackvet::native_rules {
namespace {

namespace fs = std::filesystem;
using diagnostics::diagnostic::ReportStatus;
using rules::severity::Severity;

using support::testing::read_file;

TEST(Corpus, EveryTemplateValidatesWithAllBuiltInRules) {
  const fs::path root = fs::path(STACKVET_SHARED_DIR) / "corpus";
  const std::vector<fs::path> files = support::testing::template_files(root);
  ASSERT_FALSE(files.empty()) << "no templates in " << root;

  auto validator = schema_validator::SchemaValidator::create({});
  ASSERT_TRUE(validator.ok());
  auto engine = cel_engine::CelEngine::create({}, **validator);
  ASSERT_TRUE(engine.ok()) << engine.error().display();

  using Clock = std::chrono::steady_clock;
  std::array<std::size_t, 5> by_severity{};  // Debug .. Fatal
  std::size_t incomplete = 0;
  double model_ms = 0, schema_ms = 0, rules_ms = 0;
  const auto start = Clock::now();
  for (const fs::path& path : files) {
    const std::string name = fs::relative(path, root).string();
    auto report = validation_engine::engine::validate_template(**engine, **validator, read_file(path), {}, name);
    ASSERT_TRUE(report.ok()) << name << ": " << report.error().display();
    EXPECT_NE(report->status, ReportStatus::Error)
        << name << " does not read: " << (report->findings.empty() ? "" : report->findings.front().message);
    if (report->status == ReportStatus::AnalysisIncomplete) ++incomplete;
    for (const auto& f : report->findings) ++by_severity[static_cast<std::size_t>(f.severity)];
    model_ms += report->performance.model_build.duration_ms;
    schema_ms += report->performance.schema_validate.duration_ms;
    rules_ms += report->performance.rule_evaluation.duration_ms;
  }
  const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf(
      "[ corpus   ] %zu templates validated with all built-in rules in %.1f ms (model build %.1f, schema %.1f, "
      "rules %.1f); findings: %zu fatal, %zu error, %zu warn, %zu info, %zu debug; %zu analyses incomplete\n",
      files.size(), total, model_ms, schema_ms, rules_ms, by_severity[static_cast<std::size_t>(Severity::Fatal)],
      by_severity[static_cast<std::size_t>(Severity::Error)], by_severity[static_cast<std::size_t>(Severity::Warn)],
      by_severity[static_cast<std::size_t>(Severity::Info)], by_severity[static_cast<std::size_t>(Severity::Debug)],
      incomplete);
}

}  // namespace
}  // namespace stackvet::native_rules
