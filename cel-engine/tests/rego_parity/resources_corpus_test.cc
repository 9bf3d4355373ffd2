// The Rego engine with the policy library, and the composite engine with a
// caller Rego package, run every template of the shared corpus through the
// pipeline without an engine error. Hangs are caught by the test timeout.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "cel-engine/src/composite.h"
#include "rego-engine/tests/policies/resources_fixture.h"
#include "validation-engine/src/engine/pipeline.h"

namespace stackvet::rego_engine::testing {
namespace {

// A caller package in the style of the library, so the composite's Rego
// engine has work on every template.
constexpr std::string_view kCallerPolicy = R"(package corpus.checks
import rego.v1

violation contains make_diag_at("C9001", "INFO", id, "Properties", "resource with a condition") if {
  some id, res in input.resources
  res.condition != null
  count(resolve_all(id, "Properties.Tags")) >= 0
}
)";

void run_corpus(const validation_engine::engine::RuleEngine& engine, std::string_view label) {
  const auto files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  std::size_t reported = 0, errors = 0;
  for (const auto& file : files) {
    auto report = validation_engine::engine::validate_template(engine, policy_validator(), read_file(file),
                                                               ValidationOptions{}, file.string());
    if (!report.ok()) {
      ++errors;
      ADD_FAILURE() << label << " " << file << ": " << report.error().display();
      continue;
    }
    reported += report->findings.size();
  }
  std::cout << label << ": " << files.size() << " templates, " << reported << " findings, " << errors
            << " engine errors\n";
}

TEST(ResourcesCorpus, RegoEngineRunsEveryTemplate) { run_corpus(library_engine(), "rego"); }

TEST(ResourcesCorpus, CompositeEngineWithCallerRegoRunsEveryTemplate) {
  validation_engine::engine::CompositeEngineConfig config;
  config.rego_rules = {{"corpus.rego", std::string(kCallerPolicy)}};
  auto composite = cel_engine::make_composite_engine(std::move(config), policy_validator());
  ASSERT_TRUE(composite.ok()) << composite.error().display();
  run_corpus(**composite, "composite");
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
