// Reads a template (a path argument, or the bundled sample), builds its
// semantic model and prints the model's findings, most severe first.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "diagnostics/src/builder.h"
#include "rules/src/registry.h"
#include "template-model/src/model/model.h"

namespace {

const char* severity_name(stackvet::rules::severity::Severity s) {
  switch (s) {
    case stackvet::rules::severity::Severity::Debug: return "Debug";
    case stackvet::rules::severity::Severity::Info: return "Info";
    case stackvet::rules::severity::Severity::Warn: return "Warn";
    case stackvet::rules::severity::Severity::Error: return "Error";
    case stackvet::rules::severity::Severity::Fatal: return "Fatal";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace stackvet;
  std::string path = argc > 1 ? argv[1] : STACKVET_SOURCE_DIR "/examples/sample-template.yaml";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string bytes = text.str();

  auto built = template_model::model::SemanticModel::build(bytes, {});
  if (!built.ok()) {
    std::printf("%s: template could not be read: %s\n", path.c_str(), built.error().message.c_str());
    return 1;
  }
  const auto& model = *built->model;
  std::vector<diagnostics::diagnostic::Finding> findings;
  for (const auto& d : model.diagnostics) findings.push_back(diagnostics::builder::finding_from_model_diagnostic(d));
  std::stable_sort(findings.begin(), findings.end(), [](const auto& a, const auto& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    return rules::registry::rule_number(a.rule_id) < rules::registry::rule_number(b.rule_id);
  });

  std::printf("%s: %zu resources, %zu parameters, %zu findings (model built in %.2f ms)\n", path.c_str(),
              model.resources.size(), model.parameters.size(), findings.size(), built->build_time_ms);
  for (const auto& f : findings) {
    std::string where;
    if (f.span && !f.span->is_unset())
      where = std::to_string(f.span->start_line) + ":" + std::to_string(f.span->start_column);
    std::string target = f.entity && f.resource_logical_id() ? std::string(*f.resource_logical_id()) : "";
    if (f.property_path) target += (target.empty() ? "" : " ") + *f.property_path;
    std::printf("  %-6s %-5s %-6s %-28s %s\n", f.rule_id.c_str(), severity_name(f.severity), where.c_str(),
                target.c_str(), f.message.c_str());
  }
  return 0;
}
