#include "template-model/src/values/sub_expansion.h"

#include "template-model/src/json/writer.h"

namespace stackvet::template_model::transform_expansion {
namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  out.append(text, start);
  return out;
}

std::string placeholder(std::string_view name) {
  std::string p = "${";
  p.append(name).append("}");
  return p;
}

bool has_unresolved_variable(std::string_view text) {
  std::size_t at = 0;
  while ((at = text.find("${", at)) != std::string_view::npos) {
    if (at + 2 < text.size() && text[at + 2] == '!') {
      at += 2;
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace

std::vector<resolver::ResolvedValue> expand_sub_string(std::string_view template_text,
                                                       const std::vector<SubCombination>& combinations,
                                                       const SubVariables& variables) {
  // The texts of the concrete variables do not depend on the combination.
  std::vector<std::pair<std::string, std::string>> fixed;
  for (const auto& [name, value] : variables) {
    const resolver::Concrete* c = value.if_concrete();
    if (c == nullptr) continue;
    const std::string* s = c->value.if_string();
    fixed.emplace_back(placeholder(name), s ? *s : to_json(c->value));
  }

  std::vector<resolver::ResolvedValue> out;
  out.reserve(combinations.size());
  for (const SubCombination& combination : combinations) {
    std::string text(template_text);
    for (const auto& [name, chosen] : combination) text = replace_all(text, placeholder(name), chosen);
    for (const auto& [from, to] : fixed) text = replace_all(text, from, to);
    if (has_unresolved_variable(text)) {
      out.push_back(resolver::ResolvedValue::dynamic("Sub:" + text));
      continue;
    }
    out.push_back(resolver::ResolvedValue::concrete(JsonData(replace_all(text, "${!", "${"))));
  }
  return out;
}

}  // namespace stackvet::template_model::transform_expansion
