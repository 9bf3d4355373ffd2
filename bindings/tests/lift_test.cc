/*
 * Feeds hand-built byte buffers to the lift functions and checks the values they return or the
 * exact error text they give. Buffers are written as hex strings with quoted text mixed in:
 * counts, lengths and enum values take four bytes, high byte first, and an optional field starts
 * with a tag byte, 00 for absent or 01 for present. Small helpers assemble a whole record around
 * the one field a case changes, so an error can be traced to that field. The round-trip tests go
 * the other way round first, writing a value with the input writers and lifting the result. Inputs
 * that are cut short, too long or nested too deeply are covered as well.
 */
#include <string>

#include <gtest/gtest.h>

#include "bindings/src/hostlink/lift.h"
#include "bindings/tests/support/bytes.h"
#include "bindings/tests/support/input_writers.h"

namespace stackvet::bindings::hostlink {
namespace {

using namespace testing;
using namespace validation_engine::aws_cli;
using rules::severity::Severity;
using DetailLevel = diagnostics::detail_level::DetailLevel;

// Eight lists, each nothing but a four-byte count of zero, so 32 bytes for one filter with no
// criteria.
const ByteVector kNoCriteria = hex("00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000");
// detail_level, severity_level absent; no parameter overrides; seven absent pseudo parameters.
const ByteVector kMiddle = hex("00 00 00000000 00 00 00 00 00 00 00");

ByteVector validate_config(const ByteVector& detail, const ByteVector& severity, const ByteVector& params,
                           const ByteVector& strict, const ByteVector& disable) {
  // The order of the parts is the order in which the lift reads them: include filter, exclude
  // filter, detail level, severity, parameter overrides, seven pseudo parameter tags, strict,
  // disable. Fields carry no names on the wire, so swapping two parts here would make every later
  // byte be read as something else.
  return cat({kNoCriteria, kNoCriteria, detail, severity, params, hex("00 00 00 00 00 00 00"), strict, disable});
}

// Gives an empty string when the lift succeeds, so a case that expects an error text also fails if
// the input is accepted.
std::string error_of(const ByteVector& bytes) {
  auto r = lift_validate_config(bytes);
  return r.ok() ? "" : r.error().message;
}

// Two steps are checked apart: the lift leaves absent fields as a default ValidateConfig has them,
// and to_validation_options then fills in the effective values, such as Detailed and Info.
TEST(LiftValidateConfig, AllAbsentConvertsToTheDefaults) {
  auto config = lift_validate_config(validate_config(hex("00"), hex("00"), hex("00000000"), hex("00"), hex("00")));
  ASSERT_TRUE(config.ok()) << config.error().message;
  EXPECT_EQ(*config, ValidateConfig{});
  auto options = to_validation_options(*config);
  EXPECT_EQ(options.detail_level, DetailLevel::Detailed);
  EXPECT_EQ(options.severity_level, Severity::Info);
  EXPECT_FALSE(options.strict);
  EXPECT_FALSE(options.disable_builtin_rules);
  EXPECT_TRUE(options.filters.is_empty());
  EXPECT_TRUE(options.parameter_overrides.empty());
  EXPECT_EQ(options.pseudo_parameter_overrides, template_model::model::PseudoParameterOverrides{});
}

TEST(LiftValidateConfig, PresentFieldsAreKept) {
  // Each optional is tag 01 and then its value: detail level 1 is Standard and severity 5 is
  // Fatal. The override map announces two entries, both with key A, so the second replaces the
  // first and one entry is left. Strict is 01 00, present and false, which is a different input
  // from the single byte 00 for absent.
  ByteVector bytes = validate_config(hex("01 00000001"), hex("01 00000005"),
                                     hex("00000002 00000001 'A' 00000001 '1' 00000001 'A' 00000001 '2'"),
                                     hex("01 00"), hex("01 01"));
  auto config = lift_validate_config(bytes);
  ASSERT_TRUE(config.ok()) << config.error().message;
  EXPECT_EQ(config->detail_level, DetailLevel::Standard);
  EXPECT_EQ(config->severity_level, Severity::Fatal);
  EXPECT_EQ(config->parameter_overrides, (std::map<std::string, std::string>{{"A", "2"}}));  // the later value
  EXPECT_EQ(config->strict, false);
  EXPECT_EQ(config->disable_builtin_rules, true);
  auto options = to_validation_options(*config);
  EXPECT_EQ(options.detail_level, DetailLevel::Standard);
  EXPECT_EQ(options.severity_level, Severity::Fatal);
  EXPECT_FALSE(options.strict);
  EXPECT_TRUE(options.disable_builtin_rules);
}

TEST(LiftValidateConfig, ErrorTexts) {
  struct Case {
    const char* name;
    ByteVector bytes;
    std::string error;
  };
  const ByteVector none = hex("00"), no_params = hex("00000000");
  // Each row spoils one place in an otherwise well-formed config. Enum values are shown as signed
  // numbers, so ffffffff is reported as -1. In the row that ends inside include, ten bytes hold
  // two complete zero counts, and the third count finds 2 of its 4 bytes. A count of 80000001 lies
  // above the largest signed 32-bit value and is refused for that, not for missing items.
  const Case cases[] = {
      {"detail level 0", validate_config(hex("01 00000000"), none, no_params, none, none),
       "Invalid DetailLevel enum value: 0"},
      {"detail level 3", validate_config(hex("01 00000003"), none, no_params, none, none),
       "Invalid DetailLevel enum value: 3"},
      {"severity 6", validate_config(none, hex("01 00000006"), no_params, none, none), "Invalid Severity enum value: 6"},
      {"severity -1", validate_config(none, hex("01 ffffffff"), no_params, none, none),
       "Invalid Severity enum value: -1"},
      {"strict byte 2", validate_config(none, none, no_params, hex("01 02"), none), "unexpected byte for Boolean"},
      {"strict tag 2", validate_config(none, none, no_params, hex("02"), none), "unexpected tag byte for Option"},
      {"one extra byte", cat({validate_config(none, none, no_params, none, none), hex("00")}),
       "junk data left in buffer after lifting (count: 1)"},
      {"ends inside include", hex("00000000 00000000 0000"), "not enough bytes remaining in buffer (2 < 4)"},
      {"list count from 0x80", cat({hex("80000001"), kNoCriteria}), "out of range integral type conversion attempted"},
      {"empty buffer", {}, "not enough bytes remaining in buffer (0 < 4)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.error) << c.name;
}

// RuleFilterConfig with one criterion list set: the eight lists in order.
ByteVector filter_with(int list, const ByteVector& items) {
  ByteVector out;
  // Position counts from zero: with list 2, two zero counts come first, then the given items, then
  // five more zero counts. The items must bring their own count, since nothing is added in front
  // of them.
  for (int i = 0; i < 8; ++i) out = cat({out, i == list ? items : hex("00000000")});
  return out;
}

// Lifting judges only whether the bytes form a record. The range in list 2 is 'E' with 00000064
// and 0000000a, so it starts at 100 and ends at 10, and still comes back unchanged. An enum value
// is different, because a number outside the enum has nothing to map to: in list 5, the logical
// ids, entity type 0000000b fails as 11.
TEST(LiftRuleFilterConfig, CriteriaAreReadNotChecked) {
  // An IdRange with start above end and a pattern that does not compile are taken as they are.
  ByteVector bytes = cat({filter_with(2, hex("00000001 00000001 'E' 00000064 0000000a")), kNoCriteria});
  bytes = cat({bytes, kMiddle, hex("00 00")});
  auto config = lift_validate_config(bytes);
  ASSERT_TRUE(config.ok()) << config.error().message;
  ASSERT_EQ(config->include.id_ranges.size(), 1u);
  EXPECT_EQ(config->include.id_ranges[0], (rules::filter::IdRange{"E", 100, 10}));

  ByteVector bad_entity = cat({filter_with(5, hex("00000001 00 00000001 'B' 01 0000000b")), kNoCriteria, kMiddle,
                               hex("00 00")});
  EXPECT_EQ(error_of(bad_entity), "Invalid EntityType enum value: 11");
}

// Every list gets at least one entry, and the lists whose entries have optional parts include an
// absent one. The tag lands in ids, so an include and an exclude filter built here differ and a
// mix-up of the two would show.
rules::filter::RuleFilterConfig full_filter(const std::string& tag) {
  using namespace rules::filter;
  RuleFilterConfig c;
  c.ids = {"E3012", tag};
  c.categories = {"Best Practice"};
  c.id_ranges = {{"W", 3000, 3999}};
  c.id_patterns = {"^E30[0-9]{2}$"};
  c.resource_ids = {{std::nullopt, "Bucket"}, {"E3012", "Queue"}};
  c.logical_ids = {{"W2001", "Env", rules::EntityType::Parameter}, {std::nullopt, "Out", std::nullopt}};
  c.resource_types = {{std::nullopt, "AWS::S3::Bucket"}};
  c.services = {{"E3012", "AWS::SQS"}};
  return c;
}

// Writes the value, lifts the bytes and writes the result again. Types without an equality
// operator skip the direct comparison through the requires test, and the byte comparison at the
// end still covers them. The helper returns void, as ASSERT_TRUE needs; a failed lift leaves only
// this helper, so the calling test goes on to its next value.
template <typename T, typename Write, typename Lift>
void expect_round_trip(const T& value, Write&& write, Lift&& lift) {
  WireWriter w;
  write(w, value);
  ByteVector bytes = bytes_of(w);
  auto back = lift(bytes);
  ASSERT_TRUE(back.ok()) << back.error().message;
  if constexpr (requires { value == value; }) {
    EXPECT_TRUE(*back == value);
  }
  WireWriter again;
  write(again, *back);
  EXPECT_EQ(bytes_of(again), bytes);
}

TEST(LiftRecords, EveryFieldRoundTrips) {
  ValidateConfig vc;
  vc.include = full_filter("include");
  vc.exclude = full_filter("exclude");
  vc.detail_level = DetailLevel::Standard;
  vc.severity_level = Severity::Warn;
  vc.parameter_overrides = {{"Env", "prod"}, {"Size", "3"}};
  vc.pseudo_parameter_overrides = {"123456789012", "arn:a,arn:b", "aws-cn", "cn-north-1", "stack/id", "app", ""};
  // Strict and disable_builtin_rules sit next to each other in the record and get opposite values,
  // so reading them in the wrong order would not go unnoticed.
  vc.strict = true;
  vc.disable_builtin_rules = false;
  expect_round_trip(vc, write_validate_config, [](Bytes b) { return lift_validate_config(b); });

  schema_validator::SchemaValidatorConfig schemas{{{std::nullopt, "{\"typeName\":\"A::B::C\"}"}, {"X::Y::Z", "{}"}}};
  validation_engine::engine::EngineConfig ec{{{"rules.json", "{\"rules\":[]}"}}, {{"g.guard", "rule r { }"}}, schemas};
  expect_round_trip(ec, write_engine_config, lift_engine_config);
  // The default config covers what the filled one leaves out: empty lists and whatever optional
  // parts are absent by default.
  expect_round_trip(validation_engine::engine::EngineConfig{}, write_engine_config, lift_engine_config);

  validation_engine::engine::CompositeEngineConfig cc{
      {{"p.rego", "package p"}}, {{"c.json", "[]"}}, {{"g.guard", ""}}, std::nullopt};
  expect_round_trip(cc, write_composite_engine_config, lift_composite_engine_config);
  expect_round_trip(schemas, write_schema_validator_config,
                    [](Bytes b) { return lift_schema_validator_config(b); });
}

TEST(LiftTemplateBytes, KeptExactlyWithoutCharacterSet) {
  auto bytes = lift_bytes(hex("00000003 ff 00 'a'"));
  ASSERT_TRUE(bytes.ok());
  // The literal is split because a hex escape takes in as many hex digits as follow, so \x00
  // directly before an a would be read as the single escape \x00a. The explicit length 3 keeps the
  // zero byte from ending the string early.
  EXPECT_EQ(*bytes, std::string("\xff\x00"
                                "a",
                                3));
  EXPECT_EQ(lift_bytes(hex("00000003 ff")).error().message, "not enough bytes remaining in buffer (1 < 3)");
  EXPECT_EQ(lift_bytes(hex("00000000 00")).error().message, "junk data left in buffer after lifting (count: 1)");
}

// A plain text argument has no length in front: the whole buffer is the text, and an empty buffer
// is an empty text. An optional one has a tag and then a length, so an empty buffer is an error
// there, because even the tag is missing.
TEST(LiftTextArguments, CheckedAsUtf8) {
  EXPECT_EQ(*lift_text_argument(hex("'t.yaml'")), "t.yaml");
  EXPECT_EQ(*lift_text_argument({}), "");
  EXPECT_EQ(lift_text_argument(hex("'a' ff")).error().message, "invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(*lift_optional_text_argument(hex("00")), std::nullopt);
  EXPECT_EQ(*lift_optional_text_argument(hex("01 00000002 'eu'")), std::optional<std::string>("eu"));
  EXPECT_EQ(lift_optional_text_argument(hex("02")).error().message, "unexpected tag byte for Option");
  EXPECT_EQ(lift_optional_text_argument({}).error().message, "not enough bytes remaining in buffer (0 < 1)");
}

// An AwsCliCommandContext around `parameters`, with the three optional fields given.
ByteVector context(const ByteVector& parameters, const ByteVector& tail = hex("00 00 00")) {
  return cat({hex("00000002 's3' 00000009 'PutObject'"), parameters, tail});
}

std::string context_error(const ByteVector& bytes) {
  auto r = lift_aws_cli_command_context(bytes);
  return r.ok() ? "" : r.error().message;
}

// The ten entries use kinds 1 to 10, one each. Entries c and d hold the same eight ff bytes, and
// only the kind decides whether they are -1 or 18446744073709551615. Kinds count from 1 while the
// variant index counts from 0, which is why the Null of entry a has index 0.
TEST(LiftAwsCliCommandContext, ValuesOfEveryKind) {
  ByteVector params = hex(
      "0000000a"
      " 00000001 'a' 00000001"                         // Null
      " 00000001 'b' 00000002 01"                      // Boolean
      " 00000001 'c' 00000003 ffffffffffffffff"        // Integer -1
      " 00000001 'd' 00000004 ffffffffffffffff"        // UnsignedInteger max
      " 00000001 'e' 00000005 3ff8000000000000"        // Number 1.5
      " 00000001 'f' 00000006 00000002 'hi'"           // String
      " 00000001 'g' 00000007 00000002 ff fe"          // Bytes (not UTF-8)
      " 00000001 'h' 00000008 00000001 00000001"       // Array [Null]
      " 00000001 'i' 00000009 00000002 00000001 'k' 00000001 00000001 'k' 00000006 00000001 'v'"  // Object, k twice
      " 00000001 'j' 0000000a 00000003 'Set'");        // Unsupported
  auto c = lift_aws_cli_command_context(context(params, hex("01 00000002 's3' 01 00000003 'PUT' 01 00")));
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_EQ(c->service_name, "s3");
  EXPECT_EQ(c->operation_name, "PutObject");
  EXPECT_EQ(c->service_prefix, std::optional<std::string>("s3"));
  EXPECT_EQ(c->http_method, std::optional<std::string>("PUT"));
  EXPECT_EQ(c->is_read_only, std::optional<bool>(false));
  const AwsCliMap& p = c->parameters;
  ASSERT_EQ(p.size(), 10u);
  EXPECT_EQ(p.at("a").value.index(), 0u);
  EXPECT_EQ(std::get<bool>(p.at("b").value), true);
  EXPECT_EQ(std::get<std::int64_t>(p.at("c").value), -1);
  EXPECT_EQ(std::get<std::uint64_t>(p.at("d").value), 18446744073709551615ull);
  EXPECT_EQ(std::get<double>(p.at("e").value), 1.5);
  EXPECT_EQ(std::get<std::string>(p.at("f").value), "hi");
  EXPECT_EQ(std::get<AwsCliBytes>(p.at("g").value).bytes, "\xff\xfe");
  EXPECT_EQ(std::get<AwsCliArray>(p.at("h").value).items.size(), 1u);
  const AwsCliMap& object = std::get<AwsCliObject>(p.at("i").value).entries;
  ASSERT_EQ(object.size(), 1u);
  EXPECT_EQ(*object.at("k").if_string(), "v");  // the later value
  EXPECT_EQ(std::get<AwsCliUnsupported>(p.at("j").value).type_name, "Set");

  // This trip compares values and not bytes: the input named k twice, the map kept one, so the
  // rewritten record cannot equal the original input.
  WireWriter w;
  write_aws_cli_command_context(w, *c);
  auto again = lift_aws_cli_command_context(bytes_of(w));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *c);
}

TEST(LiftAwsCliCommandContext, ErrorTexts) {
  struct Case {
    const char* name;
    ByteVector bytes;
    std::string error;
  };
  // Two rows pass an empty tail so that the buffer ends where the error is meant to arise. With
  // the default three tag bytes, the shortened integer would find 5 bytes and not 2. The count
  // 7fffffff is itself accepted; reading fails at the first key's length, where no bytes are left.
  const Case cases[] = {
      {"one extra byte", cat({context(hex("00000000")), hex("00")}), "junk data left in buffer after lifting (count: 1)"},
      {"is_read_only byte 2", context(hex("00000000"), hex("00 00 01 02")), "unexpected byte for Boolean"},
      {"is_read_only tag 2", context(hex("00000000"), hex("00 00 02")), "unexpected tag byte for Option"},
      {"service_prefix tag 2", context(hex("00000000"), hex("02")), "unexpected tag byte for Option"},
      {"kind 0", context(hex("00000001 00000001 'a' 00000000")), "Invalid AwsCliValue enum value: 0"},
      {"kind 11", context(hex("00000001 00000001 'a' 0000000b")), "Invalid AwsCliValue enum value: 11"},
      {"string not UTF-8", context(hex("00000001 00000001 'a' 00000006 00000001 ff")),
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"boolean 2", context(hex("00000001 00000001 'a' 00000002 02")), "unexpected byte for Boolean"},
      {"integer cut short", context(hex("00000001 00000001 'a' 00000003 0000"), {}),
       "not enough bytes remaining in buffer (2 < 8)"},
      {"huge parameter count", context(hex("7fffffff"), {}), "not enough bytes remaining in buffer (0 < 4)"},
  };
  for (const auto& c : cases) EXPECT_EQ(context_error(c.bytes), c.error) << c.name;
}

// Arrays nested `levels` deep around a Null.
ByteVector nested_arrays(int levels) {
  ByteVector out;
  const ByteVector level = hex("00000008 00000001");
  // A level is eight bytes, kind 8 and a count of one, and the Null at the end adds four.
  // Appending in place matters for the 100000-level input of about 800 kB, since joining with cat
  // at each level would copy everything built so far.
  for (int i = 0; i < levels; ++i) out.insert(out.end(), level.begin(), level.end());
  return cat({out, hex("00000001")});
}

TEST(LiftAwsCliValue, NestingIsCapped) {
  // The parameter's value is level 1; MAX_AWS_CLI_VALUE_DEPTH levels are read.
  ByteVector deepest = nested_arrays(MAX_AWS_CLI_VALUE_DEPTH - 1);
  EXPECT_EQ(context_error(context(cat({hex("00000001 00000001 'a'"), deepest}))), "");
  ByteVector too_deep = nested_arrays(MAX_AWS_CLI_VALUE_DEPTH);
  EXPECT_EQ(context_error(context(cat({hex("00000001 00000001 'a'"), too_deep}))),
            "AwsCliValue nested deeper than 128 levels");
  // Far deeper input fails the same way without exhausting the stack.
  EXPECT_EQ(context_error(context(cat({hex("00000001 00000001 'a'"), nested_arrays(100000)}))),
            "AwsCliValue nested deeper than 128 levels");
}

}  // namespace
}  // namespace stackvet::bindings::hostlink
