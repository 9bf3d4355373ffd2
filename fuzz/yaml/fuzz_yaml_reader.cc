// Reads arbitrary bytes as a YAML template. Any input must end in a template
// or a parse error, within the reader's limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "template-model/src/parser/yaml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = stackvet::template_model::parser::yaml::parse_yaml(text);
  (void)parsed;
  return 0;
}
