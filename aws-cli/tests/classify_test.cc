/*
 * Checks how a command gets its kind and, where one applies, its resource type. The first test
 * covers operation_verb, which takes the deciding word from an operation name; the others run
 * classify_operation on whole commands. Together they fix an order of decision: CloudFormation
 * template operations, then a true read-only hint, then the catalog, then the verb, and the HTTP
 * method only when the verb is unknown. The last test shows the same order from the other side,
 * with a catalog that cannot be loaded.
 */
#include "aws-cli/src/classify.h"

#include <gtest/gtest.h>

#include "aws-cli/tests/test_support.h"

namespace stackvet::validation_engine::aws_cli {
namespace {

using namespace testing;
using Kind = AwsCliOperationKind;

TEST(OperationVerb, SplitsWordsAndSkipsBatchPrefixes) {
  struct Case {
    std::string_view name, verb;
  };
  // A word ends before the next capital, so DescribeDBInstances gives Describe. In a run of
  // capitals the last one starts the next word: ABCDef is ABC and Def. Digits form words of their
  // own, hence "2" for 2Get. The case is kept, which is why createStack yields "create" and not
  // "Create".
  const Case cases[] = {
      {"DescribeDBInstances", "Describe"},
      {"BatchGetItem", "Get"},
      {"AdminCreateUser", "Create"},
      {"TransactWriteItems", "Write"},
      {"CopyObject2", "Copy"},
      {"Batch", "Batch"},       // a prefix alone is the verb
      {"createStack", "create"},
      {"", ""},
      {"ABCDef", "ABC"},         // capitals before a capitalised word
      {"Get2Things", "Get"},
      {"2Get", "2"},
      {"PutWidget", "Put"},
  };
  for (const Case& c : cases) EXPECT_EQ(operation_verb(c.name), c.verb) << c.name;
}

// An empty type means that the result must carry no resource type, not that the type is left
// unchecked.
struct ClassifyCase {
  std::string name;
  AwsCliCommandContext context;
  Kind kind;
  std::optional<std::string> type;
};

TEST(ClassifyOperation, Precedence) {
  // Both helpers take the command by value and change one field, so a case differs from the plain
  // command in that field alone.
  auto read_only = [](AwsCliCommandContext c, std::optional<bool> hint) {
    c.is_read_only = hint;
    return c;
  };
  auto method = [](AwsCliCommandContext c, std::string m) {
    c.http_method = std::move(m);
    return c;
  };
  // Neighbouring cases differ in one thing. PutBucketPolicy has a catalog row and is a create,
  // while PutWidget has none and falls back to its verb, a data-plane mutation. For Cloud Control
  // the type comes from the TypeName parameter, which must be text and a known type.
  // UpdateResource keeps that type although its kind is UnmappedMutation.
  const ClassifyCase cases[] = {
      {"template create", command("CloudFormation", "CreateStack"), Kind::CloudFormationCreate, {}},
      {"template change set", command("cloudformation", "CreateChangeSet"), Kind::CloudFormationCreate, {}},
      {"template update", command("CLOUDFORMATION", "UpdateStackSet"), Kind::CloudFormationUpdate, {}},
      {"template read", command("cloudformation", "ValidateTemplate"), Kind::ReadOnly, {}},
      {"template op ignores the hint", read_only(command("cloudformation", "CreateStack"), true),
       Kind::CloudFormationCreate, {}},
      // Not a template operation: the verb "create" is in no table.
      {"lower-case operation", command("cloudformation", "createStack"), Kind::UnmappedMutation, {}},
      {"hint", read_only(command("s3", "DeleteBucket"), true), Kind::ReadOnly, {}},
      {"hint false changes nothing", read_only(command("s3", "DeleteBucket"), false), Kind::CloudFormationDelete,
       "AWS::S3::Bucket"},
      {"catalog over verbs", command("s3", "PutBucketPolicy"), Kind::CloudFormationCreate, "AWS::S3::BucketPolicy"},
      {"catalog delete", command("s3", "DeleteBucket"), Kind::CloudFormationDelete, "AWS::S3::Bucket"},
      {"catalog update", command("lambda", "UpdateFunctionConfiguration"), Kind::CloudFormationUpdate,
       "AWS::Lambda::Function"},
      {"batch read", command("dynamodb", "BatchGetItem"), Kind::ReadOnly, {}},
      {"transact write", command("dynamodb", "TransactWriteItems"), Kind::DataPlaneMutation, {}},
      {"put fallback", command("widgets", "PutWidget"), Kind::DataPlaneMutation, {}},
      {"delete unmapped", command("widgets", "DeleteWidget"), Kind::UnmappedMutation, {}},
      {"unknown verb, get", method(command("widgets", "FrobnicateWidget"), "get"), Kind::ReadOnly, {}},
      {"unknown verb, HEAD", method(command("widgets", "FrobnicateWidget"), "HEAD"), Kind::ReadOnly, {}},
      {"unknown verb, DELETE", method(command("widgets", "FrobnicateWidget"), "DELETE"), Kind::UnmappedMutation, {}},
      {"unknown verb, no method", command("widgets", "FrobnicateWidget"), Kind::UnmappedMutation, {}},
      {"known verb ignores the method", method(command("widgets", "DeleteWidget"), "GET"), Kind::UnmappedMutation, {}},
      {"empty operation", command("widgets", ""), Kind::UnmappedMutation, {}},
      {"cloud control create", command("cloudcontrol", "CreateResource", {{"TypeName", text("AWS::S3::Bucket")}}),
       Kind::CloudFormationCreate, "AWS::S3::Bucket"},
      {"cloud control delete", command("CloudControl", "DeleteResource", {{"TypeName", text("AWS::S3::Bucket")}}),
       Kind::CloudFormationDelete, "AWS::S3::Bucket"},
      {"cloud control update", command("cloudcontrol", "UpdateResource", {{"TypeName", text("AWS::S3::Bucket")}}),
       Kind::UnmappedMutation, "AWS::S3::Bucket"},
      {"cloud control unknown type", command("cloudcontrol", "DeleteResource", {{"TypeName", text("AWS::No::Such")}}),
       Kind::UnmappedMutation, {}},
      {"cloud control type not a text", command("cloudcontrol", "CreateResource", {{"TypeName", bytes("AWS::S3::Bucket")}}),
       Kind::UnmappedMutation, {}},
      {"cloud control without parameters", command("cloudcontrol", "CreateResource"), Kind::UnmappedMutation, {}},
  };
  for (const ClassifyCase& c : cases) {
    auto result = classify_operation(c.context, validator());
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().display();
    // The kind's name is added to the message so that a failure can be read without looking up
    // enum values.
    EXPECT_EQ(result->kind, c.kind) << c.name << ": " << operation_kind_name(result->kind);
    EXPECT_EQ(result->resource_type, c.type) << c.name;
  }
}

TEST(ClassifyOperation, CatalogFaultEndsOnlyCommandsThatConsultIt) {
  auto bad = catalog_of(R"({"format_version":3,"adapters":[]})");
  const std::string fault = "unsupported AWS CLI operation catalog format 3";

  auto failed = classify_operation(command("s3", "CreateBucket"), validator(), *bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), fault);
  // No row is expected for this service, but that can be known only from a readable catalog, so
  // the fault comes before the verb is considered.
  EXPECT_EQ(classify_operation(command("widgets", "ListWidgets"), validator(), *bad).error().display(), fault);

  // The same command that failed above now succeeds, because a true hint settles the kind before
  // the catalog is needed.
  auto hinted = command("s3", "CreateBucket");
  hinted.is_read_only = true;
  EXPECT_EQ(classify_operation(hinted, validator(), *bad)->kind, Kind::ReadOnly);
  EXPECT_EQ(classify_operation(command("cloudformation", "CreateStack"), validator(), *bad)->kind,
            Kind::CloudFormationCreate);
  // Two of the four commands consulted the catalog, yet it was loaded once: the second got the
  // stored fault.
  EXPECT_EQ(bad->loads(), 1);
}

}  // namespace
}  // namespace stackvet::validation_engine::aws_cli
