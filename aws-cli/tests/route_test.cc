#include "aws-cli/src/route.h"

#include <gtest/gtest.h>

#include "aws-cli/src/classify.h"
#include "aws-cli/tests/test_support.h"
#include "template-model/src/json/writer.h"

namespace stackvet::validation_engine::aws_cli {
namespace {

using namespace testing;
using Kind = AwsCliOperationKind;
using template_model::JsonData;
using template_model::JsonObject;

// Classifies and routes against the embedded catalog, or `catalog` when given.
ModeledRequest route(const AwsCliCommandContext& c, const OperationCatalog* catalog = nullptr) {
  const OperationCatalog& cat = catalog ? *catalog : operation_adapters();
  auto classification = classify_operation(c, validator(), cat);
  EXPECT_TRUE(classification.ok());
  auto routed = route_request(c, classification.value(), validator(), cat);
  EXPECT_TRUE(routed.ok()) << routed.error().display();
  return routed.ok() ? routed.value() : ModeledRequest{};
}

constexpr std::string_view kBucket =
    R"({"AWSTemplateFormatVersion":"2010-09-09","Resources":{"Resource":{"Type":"AWS::S3::Bucket","Properties":{"BucketName":"b"}}}})";

TEST(SynthesizeTemplate, CompactOneResourceTemplateInPropertyOrder) {
  JsonObject props;
  props.append("Zeta", JsonData(1));
  props.append("Alpha", JsonData("a\"b"));
  auto bytes = synthesize_template("AWS::Widgets::Widget", props);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value(),
            R"({"AWSTemplateFormatVersion":"2010-09-09","Resources":{"Resource":{"Type":"AWS::Widgets::Widget",)"
            R"("Properties":{"Zeta":1,"Alpha":"a\"b"}}}})");
  EXPECT_EQ(synthesize_template("AWS::S3::Bucket", JsonObject()).value(),
            R"({"AWSTemplateFormatVersion":"2010-09-09","Resources":{"Resource":{"Type":"AWS::S3::Bucket","Properties":{}}}})");
}

struct SkipCase {
  std::string name;
  AwsCliCommandContext context;
  std::string reason;
  std::vector<std::string> types;
};

TEST(RouteRequest, Skips) {
  auto hinted = [](AwsCliCommandContext c) {
    c.is_read_only = true;
    return c;
  };
  const SkipCase cases[] = {
      {"template URL", command("cloudformation", "CreateStack", {{"TemplateURL", text("https://x")}}),
       "TemplateURL content is unavailable to the offline validator", {}},
      {"empty body falls through to the URL", command("cloudformation", "UpdateStack", {{"TemplateBody", text("")}, {"TemplateURL", null_value()}}),
       "TemplateURL content is unavailable to the offline validator", {}},
      {"empty body, no URL", command("cloudformation", "CreateStack", {{"TemplateBody", text("")}}),
       "no adapter maps this operation to a CloudFormation resource", {}},
      {"body of another kind", command("cloudformation", "CreateStack", {{"TemplateBody", object({})}}),
       "no adapter maps this operation to a CloudFormation resource", {}},
      {"validate without parameters", command("cloudformation", "ValidateTemplate"),
       "read-only calls do not need validation", {}},
      {"read-only hint", hinted(command("s3", "DeleteBucket")), "read-only calls do not need validation", {}},
      {"catalog delete", command("s3", "DeleteBucket", {{"Bucket", text("b")}}),
       "classification has no representable resource state", {"AWS::S3::Bucket"}},
      {"unmapped delete", command("widgets", "DeleteWidget"), "classification has no representable resource state", {}},
      {"data plane", command("sqs", "SendMessage"), "classification has no representable resource state", {}},
      {"cloud control delete", command("cloudcontrol", "DeleteResource", {{"TypeName", text("AWS::S3::Bucket")}}),
       "classification has no representable resource state", {"AWS::S3::Bucket"}},
      {"cloud control update", command("cloudcontrol", "UpdateResource", {{"TypeName", text("AWS::S3::Bucket")}}),
       "Cloud Control UpdateResource uses PatchDocument and cannot be synthesized", {"AWS::S3::Bucket"}},
      {"cloud control update, unknown type", command("cloudcontrol", "UpdateResource", {{"TypeName", text("AWS::No::Such")}}),
       "Cloud Control UpdateResource uses PatchDocument and cannot be synthesized", {}},
      {"cloud control create, unknown type",
       command("cloudcontrol", "CreateResource", {{"TypeName", text("AWS::No::Such")}, {"DesiredState", text("{}")}}),
       "DesiredState has no known CloudFormation TypeName", {}},
      {"cloud control create, no desired state, unknown type",
       command("cloudcontrol", "CreateResource", {{"TypeName", text("AWS::No::Such")}}),
       "classification has no representable resource state", {}},
      {"desired state as an object value",
       command("cloudcontrol", "CreateResource", {{"TypeName", text("AWS::S3::Bucket")}, {"DesiredState", object({})}}),
       "DesiredState is missing", {"AWS::S3::Bucket"}},
      {"empty desired state",
       command("cloudcontrol", "CreateResource", {{"TypeName", text("AWS::S3::Bucket")}, {"DesiredState", bytes("")}}),
       "DesiredState is missing", {"AWS::S3::Bucket"}},
      {"desired state with trailing text",
       command("cloudcontrol", "CreateResource", {{"TypeName", text("AWS::S3::Bucket")}, {"DesiredState", text(R"({"a":1} x)")}}),
       "DesiredState is not valid JSON", {"AWS::S3::Bucket"}},
      {"desired state not UTF-8",
       command("cloudcontrol", "CreateResource", {{"TypeName", text("AWS::S3::Bucket")}, {"DesiredState", bytes("{\"a\":\"\xff\"}")}}),
       "DesiredState is not valid JSON", {"AWS::S3::Bucket"}},
      {"desired state an array",
       command("cloudcontrol", "CreateResource", {{"TypeName", text("AWS::S3::Bucket")}, {"DesiredState", text("[1]")}}),
       "DesiredState is not a JSON object", {"AWS::S3::Bucket"}},
  };
  for (const SkipCase& c : cases) {
    ModeledRequest r = route(c.context);
    EXPECT_TRUE(r.skipped()) << c.name;
    EXPECT_FALSE(r.template_source) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
    EXPECT_EQ(r.resource_types, c.types) << c.name;
  }
}

TEST(RouteRequest, CloudControlCreateWithoutDesiredStateHasNoAdapter) {
  ModeledRequest r = route(command("cloudcontrol", "CreateResource", {{"TypeName", text("AWS::S3::Bucket")}}));
  EXPECT_TRUE(r.skipped());
  EXPECT_EQ(r.reason, "no adapter maps this operation to a CloudFormation resource");
  EXPECT_EQ(r.resource_types, std::vector<std::string>{"AWS::S3::Bucket"});
}

TEST(RouteRequest, TemplateBodyIsCopiedExactly) {
  const std::string yaml = "Resources:\n  Q: {Type: 'AWS::SQS::Queue'}\n\xEF\xBB";  // not even valid UTF-8
  for (const AwsCliValue& body : {bytes(yaml), text(yaml)}) {
    ModeledRequest r = route(command("cloudformation", "CreateStack",
                                     {{"TemplateBody", body}, {"TemplateURL", text("https://ignored")}}));
    ASSERT_FALSE(r.skipped());
    EXPECT_EQ(*r.template_bytes, yaml);
    EXPECT_EQ(r.template_source, AwsCliTemplateSource::TemplateBody);
    EXPECT_EQ(r.reason, "using exact request TemplateBody");
    EXPECT_TRUE(r.resource_types.empty());
    EXPECT_FALSE(r.mapped_properties);
  }
  // A read-only template operation with a body is validated too.
  EXPECT_FALSE(route(command("cloudformation", "ValidateTemplate", {{"TemplateBody", text("x")}})).skipped());
}

TEST(RouteRequest, CloudControlDesiredStateKeepsItsKeyOrder) {
  ModeledRequest r = route(command("CloudControl", "CreateResource",
                                   {{"TypeName", text("AWS::S3::Bucket")}, {"DesiredState", text(R"({"BucketName":"b"})")}}));
  ASSERT_FALSE(r.skipped());
  EXPECT_EQ(*r.template_bytes, kBucket);
  EXPECT_EQ(r.template_source, AwsCliTemplateSource::CloudControlDesiredState);
  EXPECT_EQ(r.reason, "wrapped exact Cloud Control desired state");
  EXPECT_EQ(r.resource_types, std::vector<std::string>{"AWS::S3::Bucket"});
  EXPECT_FALSE(r.mapped_properties);

  ModeledRequest ordered = route(command(
      "cloudcontrol", "CreateResource",
      {{"TypeName", text("AWS::S3::Bucket")}, {"DesiredState", bytes(R"( {"Z":1, "A":{"y":2,"x":3}} )")}}));
  EXPECT_EQ(*ordered.template_bytes,
            R"({"AWSTemplateFormatVersion":"2010-09-09","Resources":{"Resource":{"Type":"AWS::S3::Bucket",)"
            R"("Properties":{"Z":1,"A":{"y":2,"x":3}}}}})");
}

// A catalog with one create and one update adapter of a made-up type and an
// adapter of a type no schema describes.
constexpr std::string_view kCatalog = R"({"format_version":1,"adapters":[
  {"service":"widgets","operation":"CreateWidget","phase":"create","cfn_type":"AWS::Widgets::Widget",
   "ignored_inputs":["clientToken"],
   "mappings":[{"source":"name","target":"Name"},{"source":"bucket","target":"BucketName"},
               {"source":"accelerate","target":"AccelerateConfiguration"}]},
  {"service":"widgets","operation":"UpdateWidget","phase":"update","cfn_type":"AWS::Widgets::Widget",
   "mappings":[{"source":"name","target":"Name"}]},
  {"service":"ghosts","operation":"CreateGhost","phase":"create","cfn_type":"AWS::No::Such","mappings":[]}]})";

PropertyTypeSummary widget_summary() {
  PropertyTypeSummary s;
  s.property_types = {{"AccelerateConfiguration", {JsonKind::Object, JsonKind::String}},
                      {"BucketName", {JsonKind::String}},
                      {"Id", {JsonKind::String}},
                      {"Name", {JsonKind::String}}};
  s.read_only_properties = {"Id"};
  s.primary_identifier = {"Id"};
  return s;
}

TEST(RouteRequest, CatalogSynthesis) {
  auto catalog = catalog_of(std::string(kCatalog));
  const OperationAdapter& create = *catalog->find("widgets", "CreateWidget").value();
  const OperationAdapter& update = *catalog->find("widgets", "UpdateWidget").value();

  auto r = synthesize_catalog_request(
      command("widgets", "CreateWidget",
              {{"bucket", text("b")}, {"accelerate", text("Enabled")}, {"clientToken", text("t")}}),
      create, widget_summary());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r->template_bytes,
            R"({"AWSTemplateFormatVersion":"2010-09-09","Resources":{"Resource":{"Type":"AWS::Widgets::Widget",)"
            R"("Properties":{"AccelerateConfiguration":"Enabled","BucketName":"b"}}}})");
  EXPECT_EQ(r->template_source, AwsCliTemplateSource::SynthesizedCreate);
  EXPECT_EQ(r->reason, "synthesized one unambiguous CloudFormation resource");
  EXPECT_EQ(r->resource_types, std::vector<std::string>{"AWS::Widgets::Widget"});
  EXPECT_EQ(r->mapped_properties, (std::set<std::string>{"AccelerateConfiguration", "BucketName"}));

  auto u = synthesize_catalog_request(command("widgets", "UpdateWidget", {{"Id", text("i")}, {"name", text("n")}}),
                                      update, widget_summary());
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->template_source, AwsCliTemplateSource::SynthesizedUpdate);
  EXPECT_EQ(u->reason, "synthesized explicitly updated CloudFormation properties");
  EXPECT_EQ(u->mapped_properties, std::set<std::string>{"Name"});

  auto nothing = synthesize_catalog_request(command("widgets", "CreateWidget", {{"clientToken", text("t")}}), create,
                                            widget_summary());
  EXPECT_EQ(nothing->reason, "no request parameters map to resource properties");
  EXPECT_TRUE(nothing->skipped());
  EXPECT_EQ(nothing->resource_types, std::vector<std::string>{"AWS::Widgets::Widget"});

  auto unmapped = synthesize_catalog_request(command("widgets", "CreateWidget", {{"color", text("red")}}), create,
                                             widget_summary());
  EXPECT_EQ(unmapped->reason, "parameter 'color' has no mapping to a property on AWS::Widgets::Widget");
  EXPECT_EQ(unmapped->resource_types, std::vector<std::string>{"AWS::Widgets::Widget"});

  // A type the validator does not know is skipped before the adapter is used.
  ModeledRequest ghost = route(command("ghosts", "CreateGhost", {{"x", text("y")}}), catalog.get());
  EXPECT_EQ(ghost.reason, "CloudFormation resource type is unknown");
  EXPECT_EQ(ghost.resource_types, std::vector<std::string>{"AWS::No::Such"});
}

TEST(RouteRequest, CatalogFaultEndsCatalogRoutes) {
  auto bad = catalog_of("not json");
  auto c = command("widgets", "CreateWidget");
  auto routed = route_request(c, OperationClassification{Kind::CloudFormationCreate, "AWS::S3::Bucket"}, validator(), *bad);
  ASSERT_FALSE(routed.ok());
  EXPECT_TRUE(routed.error().display().starts_with("embedded AWS CLI operation catalog is invalid: "));
}

TEST(ValueToJson, RepresentableValues) {
  using template_model::to_json;
  EXPECT_EQ(to_json(*value_to_json(object({{"b", array({integer(-1), unsigned_integer(2), number(0.5)})},
                                           {"a", object({{"n", null_value()}, {"t", boolean(true)}})}}))),
            R"({"a":{"n":null,"t":true},"b":[-1,2,0.5]})");
  EXPECT_FALSE(value_to_json(array({text("a"), bytes("b")})));
  EXPECT_FALSE(value_to_json(object({{"x", number(std::numeric_limits<double>::quiet_NaN())}})));
  EXPECT_FALSE(value_to_json(unsupported("datetime")));
  EXPECT_FALSE(value_to_json(number(-std::numeric_limits<double>::infinity())));
}

TEST(ValueToJson, DepthIsBounded) {
  AwsCliValue deep = text("leaf");
  for (std::size_t i = 1; i < kMaxValueDepth; ++i) deep = array({deep});
  EXPECT_EQ(value_depth(deep), kMaxValueDepth);
  EXPECT_TRUE(value_to_json(deep));
  AwsCliValue deeper = object({{"k", deep}});
  EXPECT_EQ(value_depth(deeper), kMaxValueDepth + 1);
  EXPECT_FALSE(value_to_json(deeper));
}

}  // namespace
}  // namespace stackvet::validation_engine::aws_cli
