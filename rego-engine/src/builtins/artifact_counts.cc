#include "rego-engine/src/builtins/artifact_counts.h"

#include "template-model/src/json/reader.h"

namespace stackvet::rego_engine::builtins {

namespace jr = template_model::json_reader;

namespace {

ArtifactCountEntry read_entry(jr::JsonCursor& c) {
  ArtifactCountEntry e;
  jr::FieldSet seen({"min_input", "max_input", "min_output", "max_output"});
  c.begin_object("struct ArtifactCountEntry");
  while (auto key = c.next_key()) {
    switch (seen.take(*key, c)) {
      case 0: e.min_input = c.read_u64("u64"); break;
      case 1: e.max_input = c.read_u64("u64"); break;
      case 2: e.min_output = c.read_u64("u64"); break;
      case 3: e.max_output = c.read_u64("u64"); break;
      default: c.skip_value();
    }
  }
  seen.require_all(c);
  c.end_object();
  return e;
}

}  // namespace

Result<ArtifactCountTable, std::string> load_artifact_counts(std::string_view text) {
  auto read = jr::read_document(text, [](jr::JsonCursor& c) {
    ArtifactCountTable table;
    jr::FieldSet seen({"codepipeline_action_artifact_counts"});
    c.begin_object("struct CodepipelineArtifactCounts");
    while (auto key = c.next_key()) {
      if (seen.take(*key, c) != 0) {
        c.skip_value();
        continue;
      }
      c.begin_object("a map");
      while (auto action = c.next_key()) table.insert_or_assign(*action, read_entry(c));
      c.end_object();
    }
    seen.require_all(c);
    c.end_object();
    return table;
  });
  if (!read.ok()) {
    return Err{"Failed to parse embedded codepipeline_action_artifact_counts data: " + read.error().to_string()};
  }
  if (read->empty()) return Err{std::string("Embedded codepipeline_action_artifact_counts data must not be empty")};
  return std::move(read.value());
}

const ArtifactCountEntry* find_artifact_counts(const ArtifactCountTable& table, std::string_view key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace stackvet::rego_engine::builtins
