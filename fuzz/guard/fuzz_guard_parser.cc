// Parses arbitrary text as a Guard rules file; when it parses, evaluates it
// (small step and memory budgets) against a fixed template and summarises the
// records, once with every record and once with failures only, which must
// summarise alike.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lang/guard/src/guard.h"

namespace guard = stackvet::lang::guard;

namespace {
const guard::ValuePtr& document() {
  static const guard::ValuePtr doc = guard::load_yaml(R"(
Parameters:
  Env: {Type: String, Default: prod}
Resources:
  Bucket:
    Type: AWS::S3::Bucket
    Metadata: {guard: {SuppressedRules: [R1]}}
    Properties:
      BucketName: !Sub '${Env}-b'
      Tags: [{Key: a, Value: '1'}, {Key: b, Value: 2.5}]
      Encryption: {Rules: [], Enabled: true}
  Queue:
    Type: AWS::SQS::Queue
    Properties: {Delay: 5, Policy: '{"a": [1, null]}', Arn: !GetAtt Bucket.Arn}
)").value();
  return doc;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = guard::parse_rules_file(text, "fuzz.guard");
  if (!parsed.ok() || !parsed.value()) return 0;
  guard::EvaluationOptions options;
  options.step_budget = 20'000;
  options.memory_budget = 1 << 20;
  auto run = guard::evaluate(*parsed.value(), document(), "fuzz", options);
  if (!run.ok() || !run->record) return 0;
  auto full = guard::summarize(*run->record);
  options.failures_only = true;
  auto lean_run = guard::evaluate(*parsed.value(), document(), "fuzz", options);
  if (!lean_run.ok() || !lean_run->record) __builtin_trap();
  auto lean = guard::summarize(*lean_run->record);
  if (full.ok() != lean.ok()) __builtin_trap();
  if (full.ok() && (full->status != lean->status || full->non_compliant.size() != lean->non_compliant.size())) {
    __builtin_trap();
  }
  return 0;
}
