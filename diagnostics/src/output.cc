#include "diagnostics/src/output.h"

namespace stackvet::diagnostics::output {

namespace {

template <typename T>
std::optional<T> optional_of(const support::HeapOptional<T>& held) {
  return held.to_optional();
}

// From a finding that is let go: the value is moved out and its heap block
// freed at once.
template <typename T>
std::optional<T> optional_of(support::HeapOptional<T>&& held) {
  if (!held) return std::nullopt;
  std::optional<T> out(std::move(*held));
  held.reset();
  return out;
}

// One body for both projections: `F` is `const Finding&` (copies) or
// `Finding` (moves the finding's texts and values).
template <typename F>
Diagnostic project(F&& f, DetailLevel level) {
  Diagnostic d{
      .rule_id = std::forward<F>(f).rule_id,
      .severity = f.severity,
      .message = std::forward<F>(f).message,
      .source = f.origin,
      .entity = std::forward<F>(f).entity,
      .property_path = std::forward<F>(f).property_path,
      .suggested_fix = optional_of(std::forward<F>(f).suggested_fix),
      .category = std::forward<F>(f).category,
      .related_resources = optional_of(std::forward<F>(f).related_resources),
      .condition_scenario = optional_of(std::forward<F>(f).condition_scenario),
  };
  // A span is carried whole or not at all; its values are not inspected.
  if (f.span) {
    d.start_line = f.span->start_line;
    d.start_column = f.span->start_column;
    d.end_line = f.span->end_line;
    d.end_column = f.span->end_column;
  }
  if (level == DetailLevel::Detailed) {
    d.documentation_url = optional_of(std::forward<F>(f).documentation_url);
    d.rule_description = std::forward<F>(f).rule_description;
    d.phase = f.phase;
    d.context = optional_of(std::forward<F>(f).context);
  }
  return d;
}

}  // namespace

Diagnostic project_diagnostic(const Finding& f, DetailLevel level) { return project(f, level); }

Diagnostic project_diagnostic(Finding&& f, DetailLevel level) { return project(std::move(f), level); }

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
