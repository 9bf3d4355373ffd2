// The exported report and its projection from the internal one.
//
//   ValidationReport r = output::project_report(finding_report, DetailLevel::Standard);
//
// Projection copies: it keeps the order and number of findings, flattens the
// span into four optional fields and carries documentation_url,
// rule_description, phase and context only at the Detailed level.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/src/detail_level.h"
#include "diagnostics/src/diagnostic.h"

namespace stackvet::diagnostics::output {

using detail_level::DetailLevel;
using diagnostic::ConditionScenario;
using diagnostic::Entity;
using diagnostic::Finding;
using diagnostic::PerformanceMetrics;
using diagnostic::RelatedResource;
using diagnostic::ReportMetadata;
using diagnostic::ReportStatus;
using diagnostic::ViolationContext;
using phase::Phase;
using rules::registry::RuleOrigin;
using rules::severity::Severity;

// One finding in the public report shape (exported record).
struct Diagnostic {
  std::string rule_id;
  Severity severity = Severity::Error;
  std::string message;
  RuleOrigin source = RuleOrigin::Schema;
  std::optional<Entity> entity{};
  std::optional<std::string> property_path{};
  std::optional<std::string> suggested_fix{};
  std::optional<std::string> category{};
  std::optional<std::uint32_t> start_line{};
  std::optional<std::uint32_t> start_column{};
  std::optional<std::uint32_t> end_line{};
  std::optional<std::uint32_t> end_column{};
  std::optional<std::vector<RelatedResource>> related_resources{};
  std::optional<ConditionScenario> condition_scenario{};
  // Enrichment: present only at the Detailed level.
  std::optional<std::string> documentation_url{};
  std::optional<std::string> rule_description{};
  std::optional<Phase> phase{};
  std::optional<ViolationContext> context{};
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// The serialisable result of one validation run (exported record).
struct ValidationReport {
  std::string file_path;
  ReportStatus status = ReportStatus::Ok;
  std::string version;
  ReportMetadata metadata;
  PerformanceMetrics performance;
  std::vector<Diagnostic> diagnostics;
  friend bool operator==(const ValidationReport&, const ValidationReport&) = default;
};

// The internal report the pipeline assembles: findings already filtered and ordered.
struct FindingReport {
  std::string file_path;
  ReportStatus status = ReportStatus::Ok;
  std::string version;
  ReportMetadata metadata;
  PerformanceMetrics performance;
  std::vector<Finding> findings;
  friend bool operator==(const FindingReport&, const FindingReport&) = default;
};

ValidationReport project_report(const FindingReport& report, DetailLevel level);
Diagnostic project_diagnostic(const Finding& finding, DetailLevel level);
// The same from a finding the caller lets go: its texts and values are moved.
Diagnostic project_diagnostic(Finding&& finding, DetailLevel level);

}  // namespace stackvet::diagnostics::output
