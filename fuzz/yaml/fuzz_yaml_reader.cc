// Reads arbitrary bytes as a YAML template, then runs the Fn::ForEach
// expansion and the post-read checks on what was read. Any input must end in
// a template or a parse error, within the reader's limits.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "template-model/src/reader/branch_objects.h"
#include "template-model/src/reader/yaml_reader.h"
#include "template-model/src/reader/transform_expansion.h"

namespace tmodel = stackvet::template_model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tmodel::parser::yaml::parse_yaml(text);
  if (!parsed.ok()) return 0;
  tmodel::parser::ParsedTemplate& t = parsed.value();
  std::vector<tmodel::diagnostic::ModelDiagnostic> findings;
  const std::vector<std::string> with_extensions{"AWS::LanguageExtensions"};
  tmodel::transform_expansion::check_language_extensions(t.arena, {}, findings);
  tmodel::transform_expansion::expand_template(
      t.arena, {t.parameters, t.mappings, t.conditions, t.resources, t.outputs}, with_extensions, findings);
  tmodel::ir::check_creation_policy_branches(
      t.arena, t.resources, [](std::span<const tmodel::ir::ConditionAssumption> a) { return a.size() < 3; }, findings);
  return 0;
}
