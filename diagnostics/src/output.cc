#include "diagnostics/src/output.h"

namespace stackvet::diagnostics::output {

Diagnostic project_diagnostic(const Finding& f, DetailLevel level) {
  Diagnostic d{
      .rule_id = f.rule_id,
      .severity = f.severity,
      .message = f.message,
      .source = f.origin,
      .entity = f.entity,
      .property_path = f.property_path,
      .suggested_fix = f.suggested_fix.to_optional(),
      .category = f.category,
      .related_resources = f.related_resources.to_optional(),
      .condition_scenario = f.condition_scenario.to_optional(),
  };
  // A span is carried whole or not at all; its values are not inspected.
  if (f.span) {
    d.start_line = f.span->start_line;
    d.start_column = f.span->start_column;
    d.end_line = f.span->end_line;
    d.end_column = f.span->end_column;
  }
  if (level == DetailLevel::Detailed) {
    d.documentation_url = f.documentation_url.to_optional();
    d.rule_description = f.rule_description;
    d.phase = f.phase;
    d.context = f.context.to_optional();
  }
  return d;
}

ValidationReport project_report(const FindingReport& report, DetailLevel level) {
  ValidationReport out{
      .file_path = report.file_path,
      .status = report.status,
      .version = report.version,
      .metadata = report.metadata,
      .performance = report.performance,
      .diagnostics = {},
  };
  out.diagnostics.reserve(report.findings.size());
  for (const Finding& f : report.findings) out.diagnostics.push_back(project_diagnostic(f, level));
  return out;
}

}  // namespace stackvet::diagnostics::output
