#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "template-model/src/json/reader.h"
#include "template-model/src/model/model.h"
#include "validation-engine/src/engine/rule_output.h"

namespace {

const stackvet::template_model::model::SemanticModel& fixed_model() {
  static const auto model = stackvet::template_model::model::SemanticModel::build(
      "Conditions:\n  C: !Equals [!Ref 'AWS::Region', us-east-1]\nResources:\n  Bucket:\n"
      "    Type: AWS::S3::Bucket\n    Properties:\n      BucketName: !If [C, a, b]\n      Tags: []\n",
      {});
  return *model.value().model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace stackvet;
  auto value = template_model::json_reader::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value.ok()) return 0;
  std::vector<validation_engine::engine::Finding> findings;
  for (auto origin : {std::optional<rules::registry::RuleOrigin>(), std::optional(rules::registry::RuleOrigin::Custom)}) {
    try {
      (void)validation_engine::engine::parse_rule_output(value.value(), fixed_model(), findings, origin);
    } catch (const std::logic_error&) {
      // A built-in record naming a rule outside the registry: the documented internal fault.
    }
  }
  return 0;
}
