#include <cstddef>
#include <cstdint>
#include <string_view>

#include "template-model/src/model/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace stackvet::template_model;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto built = model::SemanticModel::build(text, {});
  if (!built.ok()) {
    (void)model::format_parse_error(built.error());
    return 0;
  }
  const model::SemanticModel& m = *built->model;
  (void)m.authored_template_json();
  (void)m.condition_parameter_values();
  for (const auto& [id, res] : m.resources) {
    (void)m.resource(id);
    for (const auto& [name, value] : res.properties) (void)m.resource_property(id, name);
  }
  return 0;
}
