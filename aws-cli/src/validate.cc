/*
 * Runs one command from request to result: limits on size, classification, routing, validation of
 * the resulting template, and trimming of the report. A skipped route returns early with its
 * reason and without a report. For a validated route the findings are narrowed first and projected
 * afterwards, so the report's counts describe what the caller sees. The shorter entry points only
 * supply a file path or the built-in catalog and pass the work on.
 */
#include "aws-cli/src/validate.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "aws-cli/src/classify.h"
#include "aws-cli/src/route.h"
#include "validation-engine/src/engine/pipeline.h"

namespace stackvet::validation_engine::aws_cli {

namespace {

using diagnostics::diagnostic::Finding;
using diagnostics::output::FindingReport;
using rules::severity::Severity;

// Rebuilds the counts from the findings that remain, so it must run after each removal.
// Informational is the remainder: 5 findings with 1 error and 2 warnings leave 2.
void recount(FindingReport& report, std::size_t removed) {
  auto& counts = report.metadata.counts;
  counts = {};
  for (const Finding& f : report.findings) {
    switch (f.severity) {
      case Severity::Fatal: ++counts.fatal; break;
      case Severity::Error: ++counts.errors; break;
      case Severity::Warn: ++counts.warnings; break;
      case Severity::Debug: ++counts.debug; break;
      case Severity::Info: break;
    }
  }
  counts.informational = static_cast<std::uint32_t>(report.findings.size()) - counts.fatal - counts.errors -
                         counts.warnings - counts.debug;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Adds in 64 bits and caps the sum, so it cannot wrap: 4294967290 plus 10 is stored as
  // 4294967295.
  report.metadata.suppressed =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(kMax, std::uint64_t{report.metadata.suppressed} + removed));
}

// Removes the findings `drop` selects, keeping the others' order; the number removed.
template <typename Pred>
std::size_t remove_findings(FindingReport& report, Pred drop) {
  auto it = std::remove_if(report.findings.begin(), report.findings.end(), drop);
  // The number is taken before erase, which invalidates the iterator. remove_if has only moved the
  // kept findings to the front; the tail still has to be erased.
  const auto removed = static_cast<std::size_t>(report.findings.end() - it);
  report.findings.erase(it, report.findings.end());
  return removed;
}

// Tells a whole property name from a mere prefix. The end of the path is tested first, so
// path[end] is read only within bounds.
bool ends_name_at(std::string_view path, std::size_t end) {
  return end == path.size() || path[end] == '.' || path[end] == '/' || path[end] == '[';
}

}  // namespace

// Findings of these rules are dropped for templates that the router built, but kept for a template
// the caller wrote. The array size is part of the type, so adding an id means changing the 6 in
// the declaration as well.
const std::array<std::string_view, 6> SYNTHESIS_SUPPRESSED_RULES = {"W1054", "W2501", "W3010",
                                                                    "W9002", "W9010", "W9013"};

engine::ValidationOptions command_validation_options() {
  engine::ValidationOptions options;
  options.detail_level = diagnostics::detail_level::DetailLevel::Standard;
  options.strict = false;
  options.disable_builtin_rules = false;
  // Sets the floor at Warn, so informational findings are not asked for.
  options.severity_level = Severity::Warn;
  return options;
}

bool touches_mapped_property(std::string_view path, const std::set<std::string>& mapped) {
  for (const std::string& name : mapped) {
    // Paths may use dots or slashes, so both spellings are tried. With "Tag" mapped,
    // "Resources.Resource.Properties.Tags[0]" contains "Properties.Tag", but the next character is
    // "s", so it does not match; with "Tags" mapped the next character is "[" and it does.
    for (std::string_view prefix : {std::string_view("Properties."), std::string_view("/Properties/")}) {
      const std::string needle = std::string(prefix) + name;
      const std::size_t at = path.find(needle);
      if (at != std::string_view::npos && ends_name_at(path, at + needle.size())) return true;
    }
  }
  return false;
}

void narrow_command_report(FindingReport& report, AwsCliTemplateSource source,
                           const std::optional<std::set<std::string>>& mapped) {
  // Applies to catalog templates and to wrapped desired states alike. Only the caller's own
  // TemplateBody keeps every rule.
  if (source != AwsCliTemplateSource::TemplateBody) {
    std::size_t removed = remove_findings(report, [](const Finding& f) {
      return std::find(SYNTHESIS_SUPPRESSED_RULES.begin(), SYNTHESIS_SUPPRESSED_RULES.end(), f.rule_id) !=
             SYNTHESIS_SUPPRESSED_RULES.end();
    });
    recount(report, removed);
  }
  // A template that could not be read has only its reading's finding, about
  // the template as a whole (too large, say): it stays.
  if (mapped && report.status != diagnostics::diagnostic::ReportStatus::Error) {
    std::size_t removed = remove_findings(report, [&mapped](const Finding& f) {
      // A finding without a property path cannot be tied to a parameter of the command, so it goes
      // too. Both passes add to the suppressed total, and neither counts a finding twice, since
      // the first has already erased its own.
      return !f.property_path || !touches_mapped_property(*f.property_path, *mapped);
    });
    recount(report, removed);
  }
}

Result<AwsCliCommandValidation, EngineError> validate_aws_cli_command(const engine::RuleEngine& engine,
                                                                      const schema_validator::SchemaValidator& validator,
                                                                      const AwsCliCommandContext& request) {
  return validate_request(engine, validator, request,
                          fmt::format("aws-cli://{}/{}", request.service_name, request.operation_name));
}

Result<AwsCliCommandValidation, EngineError> validate_request(const engine::RuleEngine& engine,
                                                              const schema_validator::SchemaValidator& validator,
                                                              const AwsCliCommandContext& request,
                                                              std::string file_path) {
  return validate_request(engine, validator, request, std::move(file_path), operation_adapters());
}

Result<AwsCliCommandValidation, EngineError> validate_request(const engine::RuleEngine& engine,
                                                              const schema_validator::SchemaValidator& validator,
                                                              const AwsCliCommandContext& request,
                                                              std::string file_path, const OperationCatalog& catalog) {
  // Nothing below walks a request deeper or larger than this.
  for (const auto& [name, value] : request.parameters) {
    // Depth is checked first, so a request nested too deeply is turned away before its size is
    // measured. A value exactly at a limit still passes.
    if (value_depth(value) > kMaxValueDepth) {
      return Err{EngineError::message(
          fmt::format("parameter '{}' is nested deeper than {} levels", name, kMaxValueDepth))};
    }
  }
  const RequestSize size = request_size(request.parameters);
  if (size.values > kMaxRequestValues) {
    return Err{EngineError::message(fmt::format("the request holds more than {} values", kMaxRequestValues))};
  }
  if (size.bytes > kMaxRequestBytes) {
    return Err{EngineError::message(fmt::format("the request holds more than {} bytes", kMaxRequestBytes))};
  }

  // Classification and routing get the same catalog, so the type found here and the adapter looked
  // up later come from one source.
  auto classification = classify_operation(request, validator, catalog);
  if (!classification.ok()) return Err{std::move(classification).error()};
  auto modeled = route_request(request, classification.value(), validator, catalog);
  if (!modeled.ok()) return Err{std::move(modeled).error()};
  ModeledRequest& route = modeled.value();

  AwsCliCommandValidation result;
  result.operation_kind = classification->kind;
  result.resource_types = std::move(route.resource_types);
  result.reason = std::move(route.reason);
  // The reason and the types are already in the result, which is all that a skipped command
  // reports.
  if (route.skipped()) {
    result.status = AwsCliCommandValidationStatus::Skipped;
    return result;
  }

  auto report = engine::validate_template(engine, validator, *route.template_bytes, command_validation_options(),
                                          std::move(file_path));
  if (!report.ok()) return Err{std::move(report).error()};
  // Must come before the projection below, which reads the narrowed findings and their new counts.
  narrow_command_report(report.value(), *route.template_source, route.mapped_properties);

  result.status = AwsCliCommandValidationStatus::Validated;
  result.template_source = route.template_source;
  result.report = diagnostics::output::project_report(report.value(), diagnostics::detail_level::DetailLevel::Standard);
  // Moved only now, because the validation above reads the same bytes. The result thus holds
  // exactly the template that was checked.
  result.template_bytes = std::move(route.template_bytes);
  return result;
}

}  // namespace stackvet::validation_engine::aws_cli
