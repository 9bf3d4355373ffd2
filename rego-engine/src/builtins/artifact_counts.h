// Bounds on the number of input and output artifacts of a CodePipeline
// action, per action type ("Owner/Category/Provider", exactly as written).
//
//   auto table = builtins::load_artifact_counts(data_source::codepipeline_action_artifact_counts());
//   if (!table.ok()) return Err{table.error()};
//   const ArtifactCountEntry* build = builtins::find_artifact_counts(*table, "AWS/Build/CodeBuild");  // 1..5 in
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "support/src/result.h"

namespace stackvet::rego_engine::builtins {

struct ArtifactCountEntry {
  std::uint64_t min_input = 0;
  std::uint64_t max_input = 0;
  std::uint64_t min_output = 0;
  std::uint64_t max_output = 0;
  friend bool operator==(const ArtifactCountEntry&, const ArtifactCountEntry&) = default;
};

using ArtifactCountTable = std::map<std::string, ArtifactCountEntry, std::less<>>;

// Reads {"codepipeline_action_artifact_counts": {key: {"min_input", "max_input",
// "min_output", "max_output"}}}: every bound required once, a non-negative
// integer; other members ignored. Fails with "Failed to parse embedded
// codepipeline_action_artifact_counts data: {reader's description}" or
// "Embedded codepipeline_action_artifact_counts data must not be empty".
Result<ArtifactCountTable, std::string> load_artifact_counts(std::string_view text);

const ArtifactCountEntry* find_artifact_counts(const ArtifactCountTable& table, std::string_view key);

}  // namespace stackvet::rego_engine::builtins
