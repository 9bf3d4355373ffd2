#include <gtest/gtest.h>

#include "schema-validator/tests/validate/validate_test_util.h"

namespace stackvet::schema_validator::validate::testing {
namespace {

TEST(Smoke, Bucket) {
  static const store::SchemaStore store = catalog();
  Findings f = validate_template(store, R"({"Resources": {"B": {"Type": "AWS::S3::Bucket", "Properties": {"BucketNme": "x", "VersioningConfiguration": {"Status": "On"}}},
   "Q": {"Type": "AWS::SQS::Queue", "Properties": {"DelaySeconds": 9000, "MessageRetentionPeriod": "abc"}}}})");
  for (auto& s : describe_all(f)) std::cout << s << "\n";
}

}  // namespace
}  // namespace stackvet::schema_validator::validate::testing
