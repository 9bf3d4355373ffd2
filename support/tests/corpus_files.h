// Template files for tests and benchmarks that run over a folder of real
// templates (the shared corpus beside the checkout, by default).
//
//   for (const auto& path : support::testing::corpus_files()) use(support::testing::read_file(path));
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace stackvet::support::testing {

// The templates under `root` (JSON, YAML and .template files at any depth),
// in path order; none when `root` does not exist.
inline std::vector<std::filesystem::path> template_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".json" || ext == ".yaml" || ext == ".yml" || ext == ".template")) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

#ifdef STACKVET_SHARED_DIR
// The shared corpus's templates.
inline std::vector<std::filesystem::path> corpus_files() {
  return template_files(std::filesystem::path(STACKVET_SHARED_DIR) / "corpus");
}
#endif

// A file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace stackvet::support::testing
