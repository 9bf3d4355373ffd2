// The reference graph: outgoing and incoming references, transitive
// dependency, and the edges with their kind and location.
#include "fmt/format.h"
#include "rego-engine/src/builtins/families.h"

namespace stackvet::rego_engine::builtins {

using template_model::JsonArray;
using template_model::JsonObject;
namespace rv = template_model::resolver;

namespace {

// The name between double quotes; '"' and '\' escaped, tab, CR and LF as
// \t, \r, \n, other control characters as \u{hex}.
std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string edge_kind_text(const rv::RefKind& kind) {
  switch (kind.tag) {
    case rv::RefKind::Tag::Ref: return "Ref";
    case rv::RefKind::Tag::DependsOn: return "DependsOn";
    case rv::RefKind::Tag::GetAtt: return "GetAtt { attr: " + quoted(kind.name) + " }";
    case rv::RefKind::Tag::Sub: return "Sub { var: " + quoted(kind.name) + " }";
  }
  return "Ref";
}

}  // namespace

namespace family {

BuiltinResult ref_targets(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(id, args[0]);
  return texts_to_rego_array(run->m().reference_graph.ref_targets(id));
}

BuiltinResult ref_sources(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(name, args[0]);
  return texts_to_rego_array(run->m().reference_graph.ref_sources(name));
}

BuiltinResult depends_on(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(source, args[0]);
  SV_TRY_STRING(target, args[1]);
  return Value::boolean(run->m().reference_graph.depends_on(source, target));
}

BuiltinResult edges_from(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(id, args[0]);
  JsonArray out;
  for (const rv::ResolverEdge* edge : run->m().reference_graph.edges_from(id)) {
    JsonObject o;
    o.append("target", edge->target);
    o.append("kind", edge_kind_text(edge->kind));
    o.append("sourcePath", edge->source_path);
    out.push_back(std::move(o));
  }
  return json_result(out);
}

BuiltinResult edges_to(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(name, args[0]);
  JsonArray out;
  for (const rv::ResolverEdge* edge : run->m().reference_graph.edges_to(name)) {
    JsonObject o;
    o.append("source", edge->source);
    o.append("kind", edge_kind_text(edge->kind));
    o.append("sourcePath", edge->source_path);
    out.push_back(std::move(o));
  }
  return json_result(out);
}

}  // namespace family
}  // namespace stackvet::rego_engine::builtins
