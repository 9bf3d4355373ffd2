// Every template of the shared corpus of real templates is read and built
// into its model in one process: no crash, no read failure. Findings are
// expected (these are real templates, not clean fixtures). Prints the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/tests/corpus_files.h"
#include "template-model/src/model/model.h"

namespace stackvet::template_model::model {
namespace {

namespace fs = std::filesystem;

using support::testing::read_file;

TEST(Corpus, EveryTemplateReadsAndBuilds) {
  const fs::path root = fs::path(STACKVET_SHARED_DIR) / "corpus";
  const std::vector<fs::path> files = support::testing::template_files(root);
  ASSERT_FALSE(files.empty()) << "no templates in " << root;

  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<double, std::string>> times;
  std::size_t bytes = 0;
  const auto start = Clock::now();
  for (const fs::path& path : files) {
    const std::string name = fs::relative(path, root).string();
    const std::string text = read_file(path);
    bytes += text.size();
    const auto t0 = Clock::now();
    auto built = SemanticModel::build(text, {});
    times.emplace_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), name);
    EXPECT_TRUE(built.ok()) << name << ": " << (built.ok() ? "" : format_parse_error(built.error()));
  }
  const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  std::sort(times.begin(), times.end(), std::greater<>());
  std::printf("[ corpus   ] %zu templates (%zu bytes) read and built in %.1f ms; slowest:", files.size(), bytes, total);
  for (std::size_t i = 0; i < std::min<std::size_t>(3, times.size()); ++i) {
    std::printf(" %s %.1f ms%s", times[i].second.c_str(), times[i].first, i + 1 < 3 ? "," : "");
  }
  std::printf("\n");
}

}  // namespace
}  // namespace stackvet::template_model::model
