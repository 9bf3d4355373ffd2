#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "cel-engine/src/custom_rules.h"
#include "cel-engine/src/engine.h"
#include "cel-engine/src/rule_files.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "validation-engine/src/engine/rule_input.h"

namespace {

using namespace stackvet;

struct Fixture {
  std::shared_ptr<const template_model::model::SemanticModel> model;
  template_model::JsonData input;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    auto built = template_model::model::SemanticModel::build(
        "Conditions:\n  C: !Equals [!Ref 'AWS::Region', us-east-1]\nResources:\n  Bucket:\n"
        "    Type: AWS::S3::Bucket\n    Properties:\n      BucketName: !If [C, a, b]\n      Tags: [{Key: k}]\n"
        "  Queue:\n    Type: AWS::SQS::Queue\n",
        {});
    auto model = built.value().model;
    return Fixture{model, validation_engine::engine::model_to_rule_input(*model).value()};
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = cel_engine::read_custom_rule_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file.ok()) return 0;
  const Fixture& f = fixture();
  const auto& queries = f.model->queries();
  for (const cel_engine::CustomRuleDef& def : file->rules) {
    auto rule = cel_engine::compile_custom_rule(def);
    if (!rule.ok()) continue;
    cel_engine::CustomRuleDocument document(f.input, queries);
    std::vector<cel_engine::Finding> findings;
    for (std::optional<std::string_view> id : {std::optional<std::string_view>(), std::optional<std::string_view>("Bucket")}) {
      lang::cel::Activation context = cel_engine::custom_rule_context(document, id);
      auto fired = cel_engine::run_custom_rule(*rule, context);
      if (fired.ok() && *fired) cel_engine::custom_rule_finding(findings, *rule, queries, id, rule->message);
    }
  }
  return 0;
}
