#include "template-model/src/reader/diagnostic.h"

#include <utility>
#include <vector>

namespace stackvet::template_model::diagnostic {

namespace {

bool is_resource_attribute_path(const std::vector<std::string_view>& seg) {
  if (seg.size() < 3 || seg[0] != "Resources") return false;
  std::string_view third = seg[2];
  if (third == "UpdatePolicy" || third == "UpdateReplacePolicy" || third == "CreationPolicy" ||
      third == "DeletionPolicy")
    return true;
  return seg.size() >= 4 && (third == "Properties" || third == "Metadata");
}

}  // namespace

ModelDiagnostic ModelDiagnostic::make(std::string_view rule_id, std::string message, SourceSpan span,
                                      std::string_view slash_path) {
  ModelDiagnostic d;
  d.rule_id = std::string(rule_id);
  d.message = std::move(message);
  d.span = span;

  std::vector<std::string_view> seg;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = slash_path.find('/', start);
    if (slash == std::string_view::npos) {
      seg.push_back(slash_path.substr(start));
      break;
    }
    seg.push_back(slash_path.substr(start, slash - start));
    start = slash + 1;
  }
  if (seg.size() < 2) return d;

  if (is_resource_attribute_path(seg)) {
    if (!seg[1].empty()) d.logical_id = std::string(seg[1]);
    std::string dotted;
    for (std::size_t i = 2; i < seg.size(); ++i) {
      if (i > 2) dotted += '.';
      dotted += seg[i];
    }
    if (!dotted.empty()) d.path = std::move(dotted);
    return d;
  }
  d.path = std::string(slash_path);
  return d;
}

ModelDiagnostic ModelDiagnostic::with_path(std::string_view text) const& {
  return ModelDiagnostic(*this).with_path(text);
}

ModelDiagnostic ModelDiagnostic::with_path(std::string_view text) && {
  if (!text.empty()) path = std::string(text);
  return std::move(*this);
}

ModelDiagnostic ModelDiagnostic::with_logical_id(std::string_view text) const& {
  return ModelDiagnostic(*this).with_logical_id(text);
}

ModelDiagnostic ModelDiagnostic::with_logical_id(std::string_view text) && {
  if (!text.empty()) logical_id = std::string(text);
  return std::move(*this);
}

bool is_fatal_rule_id(const ModelDiagnostic& d) { return !d.rule_id.empty() && d.rule_id[0] == 'F'; }

bool is_transform_error(std::string_view message) {
  constexpr std::string_view kPrefix = "Error transforming template:";
  return message.size() >= kPrefix.size() && message.substr(0, kPrefix.size()) == kPrefix;
}

}  // namespace stackvet::template_model::diagnostic
