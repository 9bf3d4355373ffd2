/*
 * Pins the operation catalog from two sides: the embedded document, read through
 * load_operation_catalog and find_adapter, must hold certain rows, and small handwritten documents
 * given to parse_operation_catalog fix its error texts and its reading of optional fields. The
 * last cases build OperationCatalog objects around a lambda that supplies the text, so that reads
 * of the source can be counted. A lookup has three outcomes: an error when the catalog itself is
 * unusable, a null pointer when the catalog is good but has no such operation, and otherwise a
 * pointer to the adapter.
 */
#include "aws-cli/src/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace stackvet::validation_engine::aws_cli {
namespace {

using template_model::JsonData;

// A catalog document with one adapter whose body is `adapter` (a JSON object's
// members) and the given format version.
std::string document(std::string_view adapters, std::string_view format = "1") {
  // Both arguments are pasted in as raw JSON, so a caller can pass a malformed version such as 1.5
  // or several adapters joined by commas. The added "source" member shows that a document carrying
  // one still parses.
  return std::string(R"({"format_version":)") + std::string(format) + R"(,"adapters":[)" + std::string(adapters) +
         R"(],"source":{"anything":true}})";
}

// A valid row without the optional ignored_inputs. The fault cases on the format version and on
// trailing text reuse it, so their error can come only from what was put around it.
constexpr std::string_view kVpc =
    R"({"service":"ec2","operation":"CreateVpc","phase":"create","cfn_type":"AWS::EC2::VPC","mappings":[]})";

// Spot checks on the embedded document. The size is a lower bound, not an exact count, so that
// adding operations does not break the test while a badly truncated catalog does.
TEST(OperationCatalog, EmbeddedDocumentLoadsWithItsTellingRows) {
  auto index = load_operation_catalog();
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_GT(index->size(), 1000u);

  struct Row {
    std::string_view service, operation, cfn_type;
    AdapterPhase phase;
  };
  // The phase belongs to the row and does not follow from the verb: PutBucketPolicy and
  // PutLifecycleHook are Create, because the policy and the hook are types of their own.
  const Row rows[] = {
      {"amp", "CreateWorkspace", "AWS::APS::Workspace", AdapterPhase::Create},
      {"accessanalyzer", "CreateAnalyzer", "AWS::AccessAnalyzer::Analyzer", AdapterPhase::Create},
      {"autoscaling", "PutLifecycleHook", "AWS::AutoScaling::LifecycleHook", AdapterPhase::Create},
      {"batch", "CreateJobQueue", "AWS::Batch::JobQueue", AdapterPhase::Create},
      {"s3", "PutBucketPolicy", "AWS::S3::BucketPolicy", AdapterPhase::Create},
      {"s3", "CreateBucket", "AWS::S3::Bucket", AdapterPhase::Create},
      {"s3", "DeleteBucket", "AWS::S3::Bucket", AdapterPhase::Delete},
      {"lambda", "UpdateFunctionConfiguration", "AWS::Lambda::Function", AdapterPhase::Update},
  };
  for (const Row& row : rows) {
    auto found = find_adapter(row.service, row.operation);
    ASSERT_TRUE(found.ok()) << found.error();
    // Must be an ASSERT: the lines below dereference the pointer, and an operation without a row
    // gives null rather than an error.
    ASSERT_NE(found.value(), nullptr) << row.service << " " << row.operation;
    EXPECT_EQ(found.value()->cfn_type, row.cfn_type);
    EXPECT_EQ(found.value()->phase, row.phase);
  }

  // Both operations are among the rows checked above, so at this point the result is known to be
  // good and the pointer not null.
  const OperationAdapter* workspace = find_adapter("amp", "CreateWorkspace").value();
  // Compares the whole list, so an additional ignored input fails here as well as a missing one.
  EXPECT_EQ(workspace->ignored_inputs, std::vector<std::string>{"clientToken"});
  const OperationAdapter* queue = find_adapter("batch", "CreateJobQueue").value();
  // Stays false if the mapping, its domain or either bound is missing, since an empty optional
  // does not equal a number. One expectation after the loop therefore covers all of these.
  bool priority_bounded = false;
  for (const PropertyMapping& m : queue->mappings) {
    if (m.source == "priority" && m.unrepresentable) {
      priority_bounded = m.unrepresentable->minimum == 0.0 && m.unrepresentable->maximum == 1000.0;
    }
  }
  EXPECT_TRUE(priority_bounded);
  // Delete adapters carry no mappings: a delete is never synthesised.
  EXPECT_TRUE(find_adapter("s3", "DeleteBucket").value()->mappings.empty());
}

// Rows of the generated catalog that once were wrong: an operation of another
// service that shares the IAM prefix, a Start or Stop that merely starts or
// stops a resource, configuration calls, resource-naming and request-control
// members, and members whose property has another name.
TEST(OperationCatalog, EmbeddedDocumentCorrectedRows) {
  // The phase defaults to Create, so rows state it only when it is Update or Delete. For a row
  // without a type the phase is not looked at.
  struct Row {
    std::string_view service, operation;
    std::optional<std::string_view> cfn_type;  // none: not catalogued
    AdapterPhase phase = AdapterPhase::Create;
  };
  const Row rows[] = {
      // DocumentDB, Neptune, Classic Load Balancing, Kinesis Analytics v1,
      // Pinpoint SMS Voice v1, Lex V1 and S3 on Outposts buckets are not the
      // services of the RDS, ELBv2, KinesisAnalyticsV2, SMSVOICE, Lex and S3 types.
      {"docdb", "CreateDBCluster", std::nullopt},
      {"docdb", "ModifyDBInstance", std::nullopt},
      {"neptune", "CreateGlobalCluster", std::nullopt},
      {"rds", "CreateGlobalCluster", "AWS::RDS::GlobalCluster"},
      {"elb", "CreateLoadBalancer", std::nullopt},
      {"elbv2", "CreateLoadBalancer", "AWS::ElasticLoadBalancingV2::LoadBalancer"},
      {"kinesisanalytics", "CreateApplication", std::nullopt},
      {"kinesisanalyticsv2", "CreateApplication", "AWS::KinesisAnalyticsV2::Application"},
      {"pinpoint-sms-voice", "CreateConfigurationSet", std::nullopt},
      {"pinpoint-sms-voice-v2", "CreateConfigurationSet", "AWS::SMSVOICE::ConfigurationSet"},
      {"lex-models", "DeleteBot", std::nullopt},
      {"lexv2-models", "CreateBot", "AWS::Lex::Bot"},
      {"s3control", "CreateBucket", std::nullopt},
      {"s3control", "DeleteBucket", std::nullopt},
      {"s3control", "PutBucketPolicy", std::nullopt},
      {"s3control", "CreateAccessPoint", "AWS::S3::AccessPoint"},
      // Start and Stop where the type has its own creation and removal.
      {"ec2", "StartInstances", std::nullopt},
      {"ec2", "RunInstances", "AWS::EC2::Instance"},
      {"lightsail", "StartInstance", std::nullopt},
      {"appflow", "StartFlow", std::nullopt},
      {"synthetics", "StartCanary", std::nullopt},
      {"glue", "StopCrawler", std::nullopt},
      {"glue", "DeleteCrawler", "AWS::Glue::Crawler", AdapterPhase::Delete},
      {"appconfig", "StartDeployment", "AWS::AppConfig::Deployment"},  // no other creation
      // Configuration calls update the bucket.
      {"s3", "PutBucketVersioning", "AWS::S3::Bucket", AdapterPhase::Update},
      {"s3", "PutPublicAccessBlock", "AWS::S3::Bucket", AdapterPhase::Update},
      {"s3", "PutBucketLifecycleConfiguration", "AWS::S3::Bucket", AdapterPhase::Update},
  };
  for (const Row& row : rows) {
    auto found = find_adapter(row.service, row.operation);
    ASSERT_TRUE(found.ok()) << found.error();
    const OperationAdapter* adapter = found.value();
    if (!row.cfn_type) {
      // Compares the type's text instead of testing for null, so that a failure prints the type
      // that was found. Empty text can only mean that there is no adapter, because the parser
      // refuses a blank cfn_type.
      EXPECT_EQ(adapter ? adapter->cfn_type : "", "") << row.service << " " << row.operation;
      continue;
    }
    ASSERT_NE(adapter, nullptr) << row.service << " " << row.operation;
    EXPECT_EQ(adapter->cfn_type, *row.cfn_type) << row.service << " " << row.operation;
    EXPECT_EQ(adapter->phase, row.phase) << row.service << " " << row.operation;
  }

  // An exact, case-sensitive match: input names are listed with the spelling of the request,
  // "clientToken" in one service and "SecretId" in another.
  auto contains = [](const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  struct Ignored {
    std::string_view service, operation, input;
  };
  const Ignored ignored[] = {
      {"s3", "PutBucketVersioning", "Bucket"},         {"secretsmanager", "UpdateSecret", "SecretId"},
      {"ssm", "UpdatePatchBaseline", "BaselineId"},    {"organizations", "UpdatePolicy", "PolicyId"},
      {"ec2", "ModifyHosts", "HostIds"},               {"ec2", "RunInstances", "MinCount"},
      {"ec2", "RunInstances", "MaxCount"},             {"rds", "ModifyDBCluster", "ApplyImmediately"},
      {"ssm", "PutParameter", "Overwrite"},            {"wafv2", "UpdateIPSet", "LockToken"},
      {"ssm", "UpdatePatchBaseline", "Replace"},
  };
  for (const Ignored& i : ignored) {
    // The result is not checked again, as the loop over the rows has already shown that the
    // catalog loads. The pointer still has to be, because these operations are not all among those
    // rows.
    const OperationAdapter* adapter = find_adapter(i.service, i.operation).value();
    ASSERT_NE(adapter, nullptr) << i.service << " " << i.operation;
    EXPECT_TRUE(contains(adapter->ignored_inputs, i.input)) << i.service << " " << i.operation << " " << i.input;
  }

  struct Mapped {
    std::string_view service, operation, source, target;
  };
  // The source is the member of the request and the target the property of the resource type. In
  // the first three rows the two names differ; the last keeps its name and shows that a
  // configuration call still maps its payload although its Bucket input is ignored.
  const Mapped mapped[] = {
      {"ec2", "CreateSecurityGroup", "Description", "GroupDescription"},
      {"elasticache", "CreateCacheSubnetGroup", "CacheSubnetGroupDescription", "Description"},
      {"rds", "CreateDBParameterGroup", "DBParameterGroupFamily", "Family"},
      {"s3", "PutBucketVersioning", "VersioningConfiguration", "VersioningConfiguration"},
  };
  for (const Mapped& m : mapped) {
    const OperationAdapter* adapter = find_adapter(m.service, m.operation).value();
    ASSERT_NE(adapter, nullptr) << m.service << " " << m.operation;
    bool found = false;
    // Source and target must match in the same mapping. A source mapped to another target, or a
    // target filled from another source, does not count.
    for (const PropertyMapping& p : adapter->mappings) found = found || (p.source == m.source && p.target == m.target);
    EXPECT_TRUE(found) << m.service << " " << m.operation << " " << m.source << " -> " << m.target;
  }
}

// The services apply a parameter's pattern to the whole value: every API
// pattern of a divergence is written anchored.
TEST(OperationCatalog, EmbeddedApiPatternsAreAnchored) {
  auto index = load_operation_catalog();
  ASSERT_TRUE(index.ok()) << index.error();
  // Counts the patterns actually seen, so that the test cannot pass merely because the walk found
  // nothing to check.
  std::size_t patterns = 0;
  // A domain can hold further domains for list items, tag keys and tag values, so the check calls
  // itself. It is a std::function because a lambda cannot refer to itself by its own name.
  std::function<void(const UnrepresentableDomain&, const std::string&)> check = [&](const UnrepresentableDomain& d,
                                                                                    const std::string& where) {
    if (d.pattern && d.pattern->api) {
      ++patterns;
      // The group matters as much as the anchors. With alternatives, "^a|b$" ties "a" to the start
      // only and "b" to the end only, whereas "^(?:a|b)$" ties both alternatives to the whole
      // value.
      EXPECT_TRUE(d.pattern->api->starts_with("^(?:") && d.pattern->api->ends_with(")$")) << where << ": "
                                                                                          << *d.pattern->api;
    }
    // Each nested domain is optional and gives a null pointer when absent. The location text is
    // passed on unchanged, so a failure deep inside still names the service, operation and source
    // member.
    for (const auto* nested : {d.items.get(), d.tag_key.get(), d.tag_value.get()}) {
      if (nested) check(*nested, where);
    }
  };
  for (const auto& [key, adapter] : *index) {
    for (const PropertyMapping& m : adapter.mappings) {
      if (m.unrepresentable) check(*m.unrepresentable, key.first + " " + key.second + " " + m.source);
    }
  }
  EXPECT_GT(patterns, 100u);
}

TEST(OperationCatalog, ServiceMatchesInAnyCaseOperationOnlyExactly) {
  for (std::string_view service : {"ec2", "EC2", "Ec2"}) {
    auto found = find_adapter(service, "CreateVpc");
    ASSERT_TRUE(found.ok());
    ASSERT_NE(found.value(), nullptr) << service;
    // The adapter carries the lower-case service whichever spelling was asked for.
    EXPECT_EQ(found.value()->service, "ec2");
  }
  // An operation in the wrong case is treated like one that does not exist: the lookup succeeds
  // and holds null.
  EXPECT_EQ(find_adapter("ec2", "createVpc").value(), nullptr);
  EXPECT_EQ(find_adapter("ec2", "NoSuchOperation").value(), nullptr);
}

TEST(OperationCatalog, DocumentFaults) {
  const std::string invalid = "embedded AWS CLI operation catalog is invalid: ";
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // exact text, or a prefix when it ends with ": "
  };
  const std::string blank = "AWS CLI operation catalog identities must not be blank";
  // Version 2 is a readable number that is refused with its own message, whereas -1, 1.5 and
  // 4294967296 (one more than 32 unsigned bits can hold) make the document invalid. In the "no
  // adapters" text, column 19 is the digit 1, just before the closing brace. A no-break space
  // counts as blank. The last case has "ec2" and then "EC2": keys are compared after the service
  // is lowered, so they collide although their phases differ.
  const Case cases[] = {
      {"not JSON", "{", invalid},
      {"trailing text", document(kVpc) + " x", invalid},
      {"format 2", document(kVpc, "2"), "unsupported AWS CLI operation catalog format 2"},
      {"format -1", document(kVpc, "-1"), invalid},
      {"format 1.5", document(kVpc, "1.5"), invalid},
      {"format too large", document(kVpc, "4294967296"), invalid},
      {"no adapters", R"({"format_version":1})", invalid + "missing field `adapters` at line 1 column 19"},
      {"no cfn_type", document(R"({"service":"ec2","operation":"CreateVpc","phase":"create","mappings":[]})"),
       invalid},
      {"unknown phase",
       document(R"({"service":"ec2","operation":"CreateVpc","phase":"replace","cfn_type":"T","mappings":[]})"),
       invalid},
      {"key twice",
       document(R"({"service":"ec2","service":"ec2","operation":"CreateVpc","phase":"create","cfn_type":"T","mappings":[]})"),
       invalid},
      {"rejected_values null",
       document(R"({"service":"ec2","operation":"CreateVpc","phase":"create","cfn_type":"T","mappings":[)"
                R"({"source":"a","target":"A","unrepresentable":{"rejected_values":null}}]})"),
       invalid},
      {"negative length",
       document(R"({"service":"ec2","operation":"CreateVpc","phase":"create","cfn_type":"T","mappings":[)"
                R"({"source":"a","target":"A","unrepresentable":{"min_length":-1}}]})"),
       invalid},
      {"fractional length",
       document(R"({"service":"ec2","operation":"CreateVpc","phase":"create","cfn_type":"T","mappings":[)"
                R"({"source":"a","target":"A","unrepresentable":{"max_length":1.5}}]})"),
       invalid},
      {"pattern without cloudformation",
       document(R"({"service":"ec2","operation":"CreateVpc","phase":"create","cfn_type":"T","mappings":[)"
                R"({"source":"a","target":"A","unrepresentable":{"pattern":{"api":"x"}}}]})"),
       invalid},
      {"ignored_inputs null",
       document(R"({"service":"ec2","operation":"CreateVpc","phase":"create","cfn_type":"T","mappings":[],"ignored_inputs":null})"),
       invalid},
      {"blank type", document(R"({"service":"ec2","operation":"CreateVpc","phase":"create","cfn_type":"   ","mappings":[]})"),
       blank},
      {"blank service (no-break space)",
       document(R"({"service":"\u00a0","operation":"CreateVpc","phase":"create","cfn_type":"T","mappings":[]})"), blank},
      {"blank operation", document(R"({"service":"ec2","operation":"","phase":"create","cfn_type":"T","mappings":[]})"),
       blank},
      {"duplicate key",
       document(std::string(kVpc) + "," +
                R"({"service":"EC2","operation":"CreateVpc","phase":"delete","cfn_type":"AWS::EC2::VPC","mappings":[]})"),
       "duplicate AWS CLI operation catalog key ec2:CreateVpc"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_operation_catalog(c.text);
    ASSERT_FALSE(parsed.ok()) << c.name;
    // The shared prefix itself ends with ": ", so cases that give only the prefix leave the JSON
    // reader's wording open. The "no adapters" case continues past it and is compared in full.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(parsed.error().starts_with(c.error)) << c.name << ": " << parsed.error();
      // The prefix alone is not enough; some detail about the fault must follow it.
      EXPECT_GT(parsed.error().size(), c.error.size()) << c.name;
    } else {
      EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
  }
}

TEST(OperationCatalog, OptionalFieldsAndNulls) {
  // The first mapping has a null domain, the second one with null, absent, nested and unknown
  // members. Null is accepted for these single values, whereas the fault cases refuse it for the
  // lists ignored_inputs and rejected_values.
  auto parsed = parse_operation_catalog(document(
      R"({"service":"batch","operation":"CreateJobQueue","phase":"create","cfn_type":"AWS::Batch::JobQueue",)"
      R"("extra":[1,2],"mappings":[)"
      R"({"source":"a","target":"A","unrepresentable":null},)"
      R"({"source":"b","target":"B","unrepresentable":{"minimum":null,"maximum":1000,"max_length":null,)"
      R"("pattern":{"api":null,"cloudformation":"^x$"},"items":{"min_length":1},"tag_key":null,)"
      R"("allowed_values":["ABANDON",1.0,null],"unknown":{}}}]})"));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const OperationAdapter& a = parsed->at(CatalogKey{"batch", "CreateJobQueue"});
  EXPECT_TRUE(a.ignored_inputs.empty());
  // Must be an ASSERT, as both mappings are indexed below.
  ASSERT_EQ(a.mappings.size(), 2u);
  EXPECT_FALSE(a.mappings[0].unrepresentable);
  const UnrepresentableDomain& d = *a.mappings[1].unrepresentable;
  // A null bound reads as no bound, not as zero; zero would be a real limit.
  EXPECT_FALSE(d.minimum);
  EXPECT_EQ(d.maximum, 1000.0);  // an integer bound is read as a float
  EXPECT_FALSE(d.max_length);
  ASSERT_TRUE(d.pattern);
  EXPECT_FALSE(d.pattern->api);
  EXPECT_EQ(d.pattern->cloudformation, "^x$");
  ASSERT_TRUE(d.items);
  EXPECT_EQ(d.items->min_length, 1u);
  EXPECT_FALSE(d.tag_key);
  // The values keep their JSON types, and a null inside the list stays as a value of its own,
  // unlike a null given for a whole field.
  EXPECT_EQ(d.allowed_values, (std::vector<JsonData>{JsonData("ABANDON"), JsonData(1.0), JsonData()}));

  // The members may come in either order, and a catalog without adapters is valid and empty,
  // unlike one where the adapters field is missing.
  auto empty = parse_operation_catalog(R"({"adapters":[],"format_version":1})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(OperationCatalog, FailedLoadIsStoredAndNeverRetried) {
  // Counts calls of the source from outside, to be compared with the catalog's own loads(). Three
  // failing lookups must leave both at 1.
  int reads = 0;
  OperationCatalog bad([&reads]() -> std::string_view {
    ++reads;
    return R"({"format_version":2,"adapters":[]})";
  });
  for (int i = 0; i < 3; ++i) {
    auto found = bad.find("ec2", "CreateVpc");
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "unsupported AWS CLI operation catalog format 2");
  }
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(bad.loads(), 1);

  // A source that cannot deliver its document (an image fault) is stored too.
  OperationCatalog broken([]() -> std::string_view { throw std::runtime_error("zstd decode AWS_CLI_OPERATION_CATALOG"); });
  // The text of the exception becomes the error of the lookup. Two different operations get the
  // same text because the fault belongs to the catalog, not to the key asked for.
  EXPECT_EQ(broken.find("ec2", "CreateVpc").error(), "zstd decode AWS_CLI_OPERATION_CATALOG");
  EXPECT_EQ(broken.find("s3", "CreateBucket").error(), "zstd decode AWS_CLI_OPERATION_CATALOG");
  EXPECT_EQ(broken.loads(), 1);

  // The source returns a view into this string, so the string is declared before the catalog and
  // outlives it.
  std::string text = document(kVpc);
  OperationCatalog good([&text]() -> std::string_view { return text; });
  ASSERT_TRUE(good.find("EC2", "CreateVpc").ok());
  EXPECT_NE(good.find("EC2", "CreateVpc").value(), nullptr);
  EXPECT_EQ(good.loads(), 1);
}

TEST(OperationCatalog, ConcurrentFirstLookupsLoadOnce) {
  std::string text = document(kVpc);
  // Atomic so that the count would still be right, and free of a data race, if several threads did
  // reach the source.
  std::atomic<int> reads{0};
  OperationCatalog catalog([&]() -> std::string_view {
    ++reads;
    return text;
  });
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = catalog.find("ec2", "CreateVpc");
      // The threads only count successes and the expectations follow after the join. A thread that
      // met an unfinished load, with an error or a null adapter, would leave the total below 8.
      if (r.ok() && r.value() != nullptr) ++found;
    });
  }
  // Joining comes before the counters are read, and before the catalog and text that the threads
  // use by reference go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(found.load(), 8);
  EXPECT_EQ(reads.load(), 1);
}

}  // namespace
}  // namespace stackvet::validation_engine::aws_cli
