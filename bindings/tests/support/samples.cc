#include "bindings/tests/support/samples.h"

namespace stackvet::bindings::hostlink::testing {

using namespace diagnostics::diagnostic;
using diagnostics::output::Diagnostic;
using diagnostics::output::ValidationReport;
using template_model::JsonArray;
using template_model::JsonData;
using template_model::JsonObject;
using namespace template_model::resolver;

namespace {

JsonData sample_json() {
  JsonObject o;
  o.set("null", nullptr);
  o.set("true", true);
  o.set("negative", -1);
  o.set("big", 18446744073709551615ull);
  o.set("float", 1.5);
  o.set("text", "héllo");
  o.set("list", JsonArray{JsonData(1), JsonData("two"), JsonData(JsonArray{})});
  o.set("empty", JsonObject{});
  return o;
}

}  // namespace

Diagnostic full_diagnostic() {
  Diagnostic d;
  d.rule_id = "E3012";
  d.severity = Severity::Warn;
  d.message = "Property 'Name' has the wrong type";
  d.source = RuleOrigin::Keld;
  d.entity = Entity{"Bucket", EntityType::Resource, "AWS::S3::Bucket"};
  d.property_path = "Properties.Name";
  d.suggested_fix = "Use a text";
  d.category = "Schema";
  d.start_line = 4;
  d.start_column = 7;
  d.end_line = 4;
  d.end_column = 19;
  d.related_resources = std::vector<RelatedResource>{
      RelatedResource{ResourceRef{"Role", "AWS::IAM::Role"}, template_model::SourceSpan{9, 3, 12, 1}, "referenced here"},
      RelatedResource{std::nullopt, std::nullopt, "no location"},
  };
  d.condition_scenario = ConditionScenario{{"IsProd", false}, {"UseBucket", true}};
  d.documentation_url = "https://example.com/E3012";
  d.rule_description = "Checks property types";
  d.phase = Phase::Lint;
  ViolationContext c;
  c.actual_value = sample_json();
  c.expected_constraint = "string";
  c.property = "Name";
  c.lifecycle = "create-only";
  c.resolution_source = "Ref";
  c.extra = std::map<std::string, JsonData>{{"allowed", JsonArray{JsonData("a")}}, {"limit", 3}};
  d.context = c;
  return d;
}

ValidationReport sample_report() {
  ValidationReport r;
  r.file_path = "templates/app.yaml";
  r.status = ReportStatus::AnalysisIncomplete;
  r.version = "1.12.0";
  r.metadata.rules_evaluated = 287;
  r.metadata.keld_version = "keld 1.0";
  r.metadata.resource_schema_version = "schemas 2.0";
  r.metadata.resources_scanned = 2;
  r.metadata.counts = Summary{1, 2, 3, 4, 5};
  r.metadata.suppressed = 6;
  r.metadata.strict = true;
  r.metadata.severity_level = Severity::Debug;
  r.metadata.budget_exhaustions =
      std::vector<BudgetExhaustionRecord>{{"resolverDepth", "Resolver nesting depth", 512, true}};
  r.performance = PerformanceMetrics{{0.5}, {1.25}, {2.0}, {3.5}, {4.0}, {0.125}, {11.375}};
  Diagnostic minimal;
  minimal.rule_id = "I3011";
  minimal.severity = Severity::Info;
  minimal.message = "m";
  minimal.source = RuleOrigin::Guard;
  r.diagnostics = {full_diagnostic(), minimal};
  return r;
}

std::vector<rules::registry::RuleInfo> sample_rule_infos() {
  return {
      {"E3012", Severity::Error, "Schema", "Checks property types", RuleOrigin::Schema},
      {"custom.rule-1", Severity::Fatal, std::nullopt, "A caller rule", RuleOrigin::Custom},
  };
}

PySchemaValidationResult sample_schema_validation_result() { return {{full_diagnostic()}, {2.75}}; }

validation_engine::aws_cli::AwsCliCommandValidation sample_validated_command() {
  using namespace validation_engine::aws_cli;
  AwsCliCommandValidation v;
  v.operation_kind = AwsCliOperationKind::CloudFormationCreate;
  v.status = AwsCliCommandValidationStatus::Validated;
  v.template_source = AwsCliTemplateSource::TemplateBody;
  v.resource_types = {"AWS::S3::Bucket", "AWS::SQS::Queue"};
  v.reason = "validated the template body";
  v.report = sample_report();
  v.template_bytes = std::string("{\"Resources\":{}}\xff\x00", 18);
  return v;
}

validation_engine::aws_cli::AwsCliCommandValidation sample_skipped_command() {
  using namespace validation_engine::aws_cli;
  AwsCliCommandValidation v;
  v.operation_kind = AwsCliOperationKind::ReadOnly;
  v.status = AwsCliCommandValidationStatus::Skipped;
  v.reason = "read-only operation";
  return v;
}

ResolvedValue sample_resolved_value() {
  Map map;
  map.entries.emplace_back("b", ResolvedValue::dynamic("unknown until deployment"));
  map.entries.emplace_back("a", ResolvedValue::typed_dynamic("parameter without default", "Number"));
  List list;
  list.items.push_back(ResolvedValue::concrete(sample_json()));
  list.items.push_back(ResolvedValue::reference("Bucket", RefKind::ref()));
  list.items.push_back(ResolvedValue::reference("Role", RefKind::get_att("Arn")));
  list.items.push_back(ResolvedValue::reference("Env", RefKind::sub("Env")));
  list.items.push_back(ResolvedValue::reference("Queue", RefKind::depends_on()));
  list.items.push_back(std::move(map));
  Enum choice;
  choice.variants = {ResolvedValue::concrete("dev"), ResolvedValue::concrete("prod")};
  return ResolvedValue::conditional("IsProd", std::move(list), std::move(choice));
}

}  // namespace stackvet::bindings::hostlink::testing
