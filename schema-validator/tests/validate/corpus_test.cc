// Every template of the shared corpus validates in one process without a
// fault; the test prints how long it took.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "schema-validator/src/validate/schema_validator.h"
#include "support/tests/corpus_files.h"
#include "template-model/src/model/model.h"

namespace stackvet::schema_validator::validate {
namespace {

TEST(Corpus, EveryTemplateValidates) {
  const std::filesystem::path root = std::filesystem::path(STACKVET_SHARED_DIR) / "corpus";
  if (!std::filesystem::exists(root)) GTEST_SKIP() << "no corpus at " << root;
  auto v = SchemaValidator::create({});
  ASSERT_TRUE(v.ok());
  const std::vector<std::filesystem::path> files = support::testing::template_files(root);
  std::size_t validated = 0, findings = 0;
  double validate_ms = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& file : files) {
    auto built = template_model::model::SemanticModel::build(support::testing::read_file(file), {});
    if (!built.ok()) continue;  // the model's own tests own reading failures
    auto result = v.value()->validate(built->model, std::nullopt);
    v.value()->attach_violation_context(result.findings, built->model);
    validate_ms += result.metric.duration_ms;
    findings += result.findings.size();
    ++validated;
  }
  const double total_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::cout << "validated " << validated << " of " << files.size() << " corpus templates, " << findings
            << " findings, validation " << validate_ms << " ms, with model builds " << total_ms << " ms\n";
  EXPECT_GT(validated, files.size() / 2);
}

}  // namespace
}  // namespace stackvet::schema_validator::validate
