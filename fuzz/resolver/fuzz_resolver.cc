#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "template-model/src/resolver/graph.h"
#include "template-model/src/json/writer.h"
#include "template-model/src/values/mappings.h"
#include "template-model/src/values/parameters.h"
#include "template-model/src/reader/parse.h"
#include "template-model/src/resolver/resolver.h"
#include "template-model/src/resolver/serialization_json.h"

using namespace stackvet::template_model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  auto result = parser::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!result.ok()) return 0;
  const parser::ParsedTemplate& parsed = result.value();
  resolver::ParameterMap params = resolver::extract_parameters(parsed).parameters;
  resolver::Mappings mappings = resolver::extract_mappings(parsed).mappings;
  resolver::ParameterOverrides overrides;
  model::PseudoParameterOverrides pseudo;
  std::vector<std::string> ids;
  const ir::IrMembers* resources = parsed.arena.value(parsed.resources).if_object();
  if (resources)
    for (const ir::IrMember& m : *resources) ids.push_back(m.key);
  resolver::Resolver r(parsed.arena, params, mappings, resolver::ResourceIdSet(ids.begin(), ids.end()), overrides,
                       pseudo);
  auto resolve = [&](const std::string& item, std::string path, ir::NodeRef node) {
    r.current_resource = item;
    r.path = std::move(path);
    resolver::ResolvedValue v = r.resolve_node(node);
    std::string text = to_json(serialization::resolved_value_to_json(v));
    (void)serialization::resolved_value_to_plain_json(v);
    (void)text;
  };
  if (resources) {
    for (const ir::IrMember& m : *resources) {
      const ir::IrMember* props = parsed.arena.value(m.node).member("Properties");
      if (props == nullptr) continue;
      if (const ir::IrMembers* members = parsed.arena.value(props->node).if_object())
        for (const ir::IrMember& p : *members) resolve(m.key, "Properties." + p.key, p.node);
    }
  }
  if (const ir::IrMembers* outputs = parsed.arena.value(parsed.outputs).if_object()) {
    for (const ir::IrMember& o : *outputs)
      if (const ir::IrMember* value = parsed.arena.value(o.node).member("Value"))
        resolve("__output__" + o.key, "Outputs/" + o.key + "/Value", value->node);
  }
  r.current_resource.reset();
  graph::ReferenceGraph g = graph::ReferenceGraph::build(std::move(r.edges), ids);
  (void)g.cycle_diagnostics(parsed.span_index);
  if (!ids.empty()) (void)g.depends_on(ids.front(), ids.back());
  return 0;
}
