// Reads arbitrary bytes as a YAML template. Any input must end in a template
// or a parse error, within the reader's limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "template-model/src/parser/yaml_events.h"
#include "template-model/src/parser/yaml_tree_builder.h"

namespace yaml = stackvet::template_model::parser::yaml;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (yaml::utf8_error(text)) return 0;
  yaml::YamlTreeBuilder builder(nullptr);
  auto error = yaml::run_events(text, builder);
  if (!error && !builder.first_error()) yaml::resolve_merge_keys(builder.tree());
  return 0;
}
