// The diagnostic model of a 2,000-resource template, built and written as
// the rule input document; the model build of the same template is the
// floor. Also: primary-identifier conflicts when every bucket shares its
// name (the worst grouping case) and a cached property-value lookup.
#include <benchmark/benchmark.h>

#include <string>

#include "template-model/src/model/diagnostic_model.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"

namespace {

using namespace stackvet::template_model;

// Parameters, conditions, and resources with references, Fn::If, Fn::Sub,
// tags and lifecycle attributes; `shared_name` gives every bucket one name.
std::string make_template(int resources, bool shared_name) {
  std::string t = R"({"Parameters":{"Env":{"Type":"String","AllowedValues":["prod","dev","test"]},)"
                  R"("Name":{"Type":"String","Default":"app"}},)"
                  R"("Conditions":{"IsProd":{"Fn::Equals":[{"Ref":"Env"},"prod"]},)"
                  R"("IsDev":{"Fn::Equals":[{"Ref":"Env"},"dev"]},)"
                  R"("IsTest":{"Fn::Equals":[{"Ref":"Env"},"test"]}},"Resources":{)";
  for (int i = 0; i < resources; ++i) {
    std::string id = "Bucket" + std::to_string(i);
    if (i) t += ",";
    t += "\"" + id + "\":{\"Type\":\"AWS::S3::Bucket\",\"DeletionPolicy\":\"Retain\",";
    if (i % 3 == 0) t += "\"Condition\":\"IsProd\",";
    t += "\"Properties\":{\"BucketName\":";
    t += shared_name ? std::string("\"shared\"") : "{\"Fn::Sub\":\"${Name}-" + std::to_string(i) + "\"}";
    t += ",\"Tags\":[{\"Key\":\"env\",\"Value\":{\"Ref\":\"Env\"}},";
    t += "{\"Key\":\"tier\",\"Value\":{\"Fn::If\":[\"IsDev\",\"low\",\"high\"]}}]";
    if (i > 0) t += ",\"Logging\":{\"DestinationBucketName\":{\"Ref\":\"Bucket" + std::to_string(i - 1) + "\"}}";
    t += "}}";
  }
  t += R"(},"Outputs":{"First":{"Value":{"Fn::GetAtt":["Bucket1","Arn"]}}}})";
  return t;
}

std::shared_ptr<const model::SemanticModel> build(const std::string& text) {
  auto built = model::SemanticModel::build(text, {});
  if (!built.ok()) return nullptr;
  return built->model;
}

void BM_ModelBuild_Floor(benchmark::State& state) {
  std::string text = make_template(2000, false);
  for (auto _ : state) benchmark::DoNotOptimize(build(text));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ModelBuild_Floor)->Unit(benchmark::kMillisecond);

void BM_ToDiagnosticModelAndJson(benchmark::State& state) {
  auto m = build(make_template(2000, false));
  if (!m) {
    state.SkipWithError("template did not build");
    return;
  }
  model::ModelQueries q(m);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string doc = diagnostic_model::to_json_text(q.to_diagnostic_model());
    bytes = doc.size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ToDiagnosticModelAndJson)->Unit(benchmark::kMillisecond);

void BM_PrimaryIdentifierConflicts(benchmark::State& state) {
  auto m = build(make_template(static_cast<int>(state.range(0)), true));
  if (!m) {
    state.SkipWithError("template did not build");
    return;
  }
  std::size_t groups = 0;
  for (auto _ : state) {
    // A fresh query object each time, so the scenario caches start empty.
    model::ModelQueries q(m);
    groups = q.primary_identifier_conflicts("AWS::S3::Bucket", {"BucketName"}).size();
  }
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_PrimaryIdentifierConflicts)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_PropertyValueCached(benchmark::State& state) {
  auto m = build(make_template(2000, false));
  if (!m) {
    state.SkipWithError("template did not build");
    return;
  }
  model::ModelQueries q(m);
  for (auto _ : state) benchmark::DoNotOptimize(q.property_value("Bucket1000", "Properties.Tags.1.Value"));
}
BENCHMARK(BM_PropertyValueCached);

}  // namespace

BENCHMARK_MAIN();
