// What a command-line user pays in a fresh process: build a schema validator
// and an engine, validate one template of one resource, print the number of
// findings. bench_cold_start runs this program again and again.
//
//   cold_start_validate [cel|rego]
//
// With "cel" the engine is the default CEL engine (built-in rules), with
// "rego" the Rego engine with its policy library, without either an engine
// that has no rules.
#include <cstdio>
#include <cstring>

#include "cel-engine/src/engine.h"
#include "rego-engine/src/engine.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "validation-engine/src/engine/pipeline.h"
#include "validation-engine/src/engine/rule_engine.h"
#include "validation-engine/tests/fake_engine.h"

namespace {

using namespace stackvet;

constexpr const char* kTemplate = R"(AWSTemplateFormatVersion: '2010-09-09'
Resources:
  Bucket:
    Type: AWS::S3::Bucket
    Properties:
      BucketName: my-bucket
      VersioningConfiguration:
        Status: Enabled
)";

}  // namespace

int main(int argc, char** argv) {
  auto validator = schema_validator::SchemaValidator::create({});
  if (!validator.ok()) {
    std::fprintf(stderr, "schema validator: %s\n", validator.error().display().c_str());
    return 2;
  }
  validation_engine::engine::testing::FakeEngine none;  // no rules of its own
  none.name = "none";
  std::shared_ptr<const cel_engine::CelEngine> cel;
  if (argc > 1 && std::strcmp(argv[1], "cel") == 0) {
    auto built = cel_engine::CelEngine::create({}, *validator.value());
    if (!built.ok()) {
      std::fprintf(stderr, "CEL engine: %s\n", built.error().display().c_str());
      return 2;
    }
    cel = std::move(built).value();
  }
  std::shared_ptr<const rego_engine::RegoEngine> rego;
  if (argc > 1 && std::strcmp(argv[1], "rego") == 0) {
    auto built = rego_engine::RegoEngine::create({}, *validator.value());
    if (!built.ok()) {
      std::fprintf(stderr, "Rego engine: %s\n", built.error().display().c_str());
      return 2;
    }
    rego = std::move(built).value();
  }
  const validation_engine::engine::RuleEngine& engine =
      cel    ? static_cast<const validation_engine::engine::RuleEngine&>(*cel)
      : rego ? static_cast<const validation_engine::engine::RuleEngine&>(*rego)
             : static_cast<const validation_engine::engine::RuleEngine&>(none);
  auto report = validation_engine::engine::validate_template(engine, *validator.value(), kTemplate, {}, "t.yaml");
  if (!report.ok()) {
    std::fprintf(stderr, "validation: %s\n", report.error().display().c_str());
    return 2;
  }
  std::printf("%zu findings\n", report->findings.size());
  return 0;
}
