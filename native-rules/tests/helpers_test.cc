/*
 * Pins down how the resource-property helpers read property values, turn resolved values into
 * JSON, reason about condition scenarios and pick apart protocols, ARNs and paths. Two tests build
 * a model from the shared template and query it by logical id and dotted path; the others make
 * their inputs by hand and need no model. Results are mostly compared as serialized text, so key
 * order, number form and the difference between null and absent all count. No state passes between
 * tests.
 */
#include <gtest/gtest.h>

#include "native-rules/src/resource_properties/helpers.h"
#include "native-rules/tests/fixture.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/json/writer.h"

namespace stackvet::native_rules::resource_properties {
namespace {

using template_model::resolver::Enum;
using template_model::resolver::List;
using template_model::resolver::Map;
using template_model::resolver::MapEntry;
using template_model::resolver::RefKind;
using testing::build;

// A parse failure is recorded without stopping the test, and the default value stands in so that
// the caller can carry on.
JsonData json(std::string_view text) {
  auto parsed = template_model::json_reader::parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : JsonData();
}

std::string text(const JsonData& v) { return template_model::to_json(v); }
// An absent value prints as none without quotes, so it cannot be confused with JSON null or with
// the JSON string "none", which keeps its quotes.
std::string text(const std::optional<JsonData>& v) { return v ? template_model::to_json(*v) : "none"; }
// An empty vector gives an empty string, while a vector holding one null gives "null"; the tests
// rely on that difference.
std::string texts(const std::vector<JsonData>& vs) {
  std::string out;
  for (const JsonData& v : vs) out += (out.empty() ? "" : " ") + text(v);
  return out;
}

ResolvedValue concrete(std::string_view json_text) { return ResolvedValue::concrete(json(json_text)); }

// IsProd and IsDev compare the same parameter with different values, so they can never both be
// true. Free has neither a default nor allowed values, so a Ref to it has no known value. The
// scenario and Fargate tests depend on both facts.
constexpr std::string_view kTemplate = R"(
Parameters:
  Env: {Type: String, AllowedValues: [prod, dev]}
  Free: {Type: String}
Conditions:
  IsProd: !Equals [!Ref Env, prod]
  IsDev: !Equals [!Ref Env, dev]
Resources:
  Thing:
    Type: AWS::Test::Thing
    Properties:
      Mode: !If [IsProd, fast, slow]
      Mixed: !If [IsProd, text, !Ref Free]
      Nested: !If [IsProd, !If [IsDev, 1, 2], 3]
      Items: [a, !If [IsProd, b, c]]
      Plain: {Key: v, Gone: null}
  Whole:
    Type: AWS::Test::Thing
    Properties: !If [IsProd, {Name: first}, {Name: second}]
  ProdOnly:
    Type: AWS::Test::Thing
    Condition: IsProd
  Task:
    Type: AWS::ECS::TaskDefinition
    Properties: {RequiresCompatibilities: [EC2, FARGATE]}
  LowerTask:
    Type: AWS::ECS::TaskDefinition
    Properties: {RequiresCompatibilities: [fargate]}
  CondTask:
    Type: AWS::ECS::TaskDefinition
    Properties: {RequiresCompatibilities: !If [IsProd, [FARGATE], [EC2]]}
)";

TEST(PropertyReaders, LookupsAndFallbacks) {
  auto b = build(kTemplate);
  // The reference points into the model that b owns, so b has to stay alive as long as m is used.
  const SemanticModel& m = b.m();
  // A conditional value is not plain JSON and has no scenario fallback.
  EXPECT_EQ(text(property_json(m, "Thing", "Properties.Mode")), "none");
  // Nothing resolves under a Properties-level Fn::If: the first feasible scenario answers.
  EXPECT_EQ(text(property_json(m, "Whole", "Properties.Name")), "\"first\"");
  // A null member inside an object is kept when the whole object is read.
  EXPECT_EQ(text(property_json(m, "Thing", "Properties.Plain")), R"({"Key":"v","Gone":null})");
  EXPECT_EQ(text(property_json(m, "Missing", "Properties.Mode")), "none");

  // The !Ref Free branch has no known value and adds nothing, which leaves only the IsProd branch.
  EXPECT_EQ(texts(resolved_property(m, "Thing", "Properties.Mixed")), "\"text\"");
  // IsProd and IsDev never hold together: the 1 is never reached.
  EXPECT_EQ(texts(resolved_property(m, "Thing", "Properties.Nested")), "2 3");
  EXPECT_EQ(texts(resolved_property(m, "Thing", "Properties.Absent")), "");

  // With two possible strings, fast and slow, the first is returned. Nested can only be 2 or 3,
  // which are numbers, so it yields no string at all.
  EXPECT_EQ(property_string(m, "Thing", "Properties.Mode"), "fast");
  EXPECT_EQ(property_string(m, "Thing", "Properties.Nested"), std::nullopt);
  EXPECT_EQ(property_string(m, "Thing", "Properties.Absent"), std::nullopt);

  auto items = property_list(m, "Thing", "Properties.Items");
  ASSERT_TRUE(items.has_value());
  // A conditional item contributes its true branch only, so c does not appear and the list keeps
  // two elements.
  EXPECT_EQ(texts(*items), R"("a" "b")");
  // A property whose branches are scalars is reported as no list, not as an empty one.
  EXPECT_EQ(property_list(m, "Thing", "Properties.Mode"), std::nullopt);
}

TEST(Conversions, TheThreeFormsDifferOnlyWhereDocumented) {
  // The first two forms reduce a conditional to its true branch. Only to_json_value keeps the
  // condition name and both branches, as an Fn::If.
  ResolvedValue list = List{{concrete("1"), ResolvedValue::conditional("C", concrete("\"t\""), concrete("\"f\""))}};
  EXPECT_EQ(text(resolved_to_json(list)), R"([1,"t"])");
  EXPECT_EQ(text(resolved_to_marked_json(list)), R"([1,"t"])");
  EXPECT_EQ(text(to_json_value(list)), R"([1,{"Fn::If":["C","t","f"]}])");

  // The attribute name is lost in all three forms: a GetAtt of Arn comes out exactly like a plain
  // Ref to Bucket.
  ResolvedValue getatt = ResolvedValue::reference("Bucket", RefKind::get_att("Arn"));
  for (auto convert : {resolved_to_json, resolved_to_marked_json, to_json_value})
    EXPECT_EQ(text(convert(getatt)), R"({"Ref":"Bucket"})");

  // Only the marked form lets a reader tell an unknown value from a real null, since it carries
  // the reason and, for a typed value, the parameter type. The other forms write null.
  ResolvedValue dynamic = ResolvedValue::dynamic("why");
  ResolvedValue typed = ResolvedValue::typed_dynamic("why", "Number");
  EXPECT_EQ(text(resolved_to_json(dynamic)), "null");
  EXPECT_EQ(text(resolved_to_marked_json(dynamic)), R"({"__dynamic":"why"})");
  EXPECT_EQ(text(resolved_to_marked_json(typed)), R"({"__dynamic":"why","__param_type":"Number"})");
  EXPECT_EQ(text(to_json_value(typed)), "null");

  ResolvedValue all_dynamic = Enum{{dynamic, typed}};
  EXPECT_EQ(text(resolved_to_json(all_dynamic)), "null");
  EXPECT_TRUE(candidate_values(all_dynamic).empty());
  // Unknown members of an Enum are passed over, so the first concrete one, "x", is chosen although
  // it stands second.
  ResolvedValue enum_value = Enum{{dynamic, concrete("\"x\""), concrete("\"y\"")}};
  EXPECT_EQ(text(to_json_value(enum_value)), "\"x\"");

  // Nested true branches are followed; map keys keep their order.
  ResolvedValue deep =
      ResolvedValue::conditional("A", ResolvedValue::conditional("B", concrete("1"), concrete("2")), concrete("3"));
  EXPECT_EQ(text(resolved_to_json(deep)), "1");
  Map map;
  map.entries.emplace_back("z", concrete("1"));
  map.entries.emplace_back("a", dynamic);
  EXPECT_EQ(text(resolved_to_json(ResolvedValue(map))), R"({"z":1,"a":null})");
  // Each input keeps its slot: the unknown value becomes null instead of being dropped, so
  // positions still line up.
  EXPECT_EQ(texts(resolved_list_to_json(std::vector<ResolvedValue>{deep, dynamic})), "1 null");
}

// A wide map keeps its key order in the three forms; a repeated key keeps
// its first place and takes the later value.
TEST(Conversions, WideMapsKeepKeyOrder) {
  Map map;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    map.entries.emplace_back("k" + n, concrete(n));
    // Builds the expected text in insertion order, "k0":0,"k1":1 and so on, with k3 already
    // holding the value that the repeated entry below brings.
    expected += (i ? ",\"k" : "\"k") + n + "\":" + (i == 3 ? "\"later\"" : n);
  }
  // This is the 41st entry but only the 40th distinct key is k39, so the output must still have 40
  // members, with k3 in fourth place.
  map.entries.emplace_back("k3", concrete("\"later\""));
  for (auto convert : {resolved_to_json, resolved_to_marked_json, to_json_value})
    EXPECT_EQ(text(convert(ResolvedValue(map))), "{" + expected + "}");
}

// No model is passed in, so no branch is ruled out as impossible: the nested conditional yields 1,
// 2 and 3. An unknown value gives no candidate on its own or as a branch, but inside a list it
// becomes null and the list survives.
TEST(Conversions, CandidateValues) {
  struct Case {
    ResolvedValue value;
    std::string expected;
  } cases[] = {
      {concrete("null"), "null"},
      {List{{concrete("1"), ResolvedValue::dynamic("d")}}, "[1,null]"},
      {ResolvedValue::conditional("C", concrete("\"s\""), ResolvedValue::dynamic("d")), "\"s\""},
      {ResolvedValue::conditional("A", ResolvedValue::conditional("B", concrete("1"), concrete("2")), concrete("3")),
       "1 2 3"},
      {ResolvedValue::reference("R", RefKind::ref()), R"({"Ref":"R"})"},
      {ResolvedValue::typed_dynamic("d", "String"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(candidate_values(c.value)), c.expected);
}

TEST(Conversions, JsonMember) {
  Map map;
  map.entries.emplace_back("Dyn", ResolvedValue::dynamic("unknown"));
  map.entries.emplace_back("Null", concrete("null"));
  map.entries.emplace_back("Key", concrete("1"));
  map.entries.emplace_back("Key", concrete("2"));
  ResolvedValue value(map);
  EXPECT_EQ(text(json_member(value, "Dyn")), R"({"__dynamic":"unknown"})");
  // A member that is null counts as absent, whereas the unknown member above is returned as a
  // marker object.
  EXPECT_EQ(text(json_member(value, "Null")), "none");
  // For a repeated key the first entry wins here, unlike the JSON conversions, where the later
  // value replaces it.
  EXPECT_EQ(text(json_member(value, "Key")), "1");
  EXPECT_EQ(text(json_member(value, "Missing")), "none");
  EXPECT_EQ(text(json_member(concrete(R"({"A": null, "B": [1]})"), "A")), "none");
  EXPECT_EQ(text(json_member(concrete(R"({"A": null, "B": [1]})"), "B")), "[1]");
  // Lists are not indexed by a numeric name, whether they are concrete JSON or resolved lists.
  EXPECT_EQ(text(json_member(concrete("[1]"), "0")), "none");
  EXPECT_EQ(text(json_member(List{{concrete("1")}}, "0")), "none");
  EXPECT_EQ(text(json_member(json(R"({"A": 2})"), "A")), "2");
}

TEST(Scenarios, SatisfiabilityAndMerging) {
  auto b = build(kTemplate);
  const SemanticModel& m = b.m();
  EXPECT_TRUE(scenario_is_satisfiable(m, "Thing", {}));
  EXPECT_TRUE(scenario_is_satisfiable(m, "ProdOnly", {}));
  EXPECT_FALSE(scenario_is_satisfiable(m, "ProdOnly", {{"IsProd", false}}));
  // The resource's own condition joins the check: IsDev means Env is dev, which contradicts the
  // IsProd that ProdOnly needs.
  EXPECT_FALSE(scenario_is_satisfiable(m, "ProdOnly", {{"IsDev", true}}));
  EXPECT_TRUE(scenario_is_satisfiable(m, "Thing", {{"IsDev", true}}));
  EXPECT_FALSE(scenario_is_satisfiable(m, "Thing", {{"IsDev", true}, {"IsProd", true}}));
  // A logical id that is not in the template adds no condition of its own, so only the given
  // scenario is judged.
  EXPECT_TRUE(scenario_is_satisfiable(m, "Unknown", {{"IsDev", true}}));

  EXPECT_EQ(merge_scenarios(m, "Thing", {{"IsProd", true}}, {{"IsProd", false}}), std::nullopt);
  // The two sides share no condition name, yet the merge fails because no value of Env makes both
  // true.
  EXPECT_EQ(merge_scenarios(m, "Thing", {{"IsProd", true}}, {{"IsDev", true}}), std::nullopt);
  EXPECT_EQ(merge_scenarios(m, "Thing", {{"IsProd", true}}, {{"IsDev", false}}),
            (ConditionScenario{{"IsDev", false}, {"IsProd", true}}));
  // {IsDev: true} is possible by itself; it is the condition on ProdOnly that rejects the merge.
  EXPECT_EQ(merge_scenarios(m, "ProdOnly", {}, {{"IsDev", true}}), std::nullopt);

  std::vector<ConditionScenario> list = {{{"IsProd", false}}, {{"IsDev", false}}};
  EXPECT_TRUE(merges_with_any(m, "Thing", {{"IsProd", true}}, list));
  // Cutting the list to its first entry leaves only {IsProd: false}, which conflicts; the match
  // above came from {IsDev: false}.
  EXPECT_FALSE(merges_with_any(m, "Thing", {{"IsProd", true}}, std::span(list).first(1)));
  EXPECT_FALSE(merges_with_any(m, "Thing", {}, {}));
}

TEST(Scenarios, FargateScenarios) {
  auto b = build(kTemplate);
  // One empty scenario means Fargate applies unconditionally, while an empty vector means it never
  // applies. Callers must keep the two apart.
  EXPECT_EQ(fargate_scenarios(b.m(), "Task"), std::vector<ConditionScenario>{ConditionScenario{}});
  // The match is case-sensitive, so fargate in lower case does not count.
  EXPECT_TRUE(fargate_scenarios(b.m(), "LowerTask").empty());
  EXPECT_EQ(fargate_scenarios(b.m(), "CondTask"), (std::vector<ConditionScenario>{{{"IsProd", true}}}));
  EXPECT_TRUE(fargate_scenarios(b.m(), "Thing").empty());
}

// Both flags false is a third outcome, covering ICMPv6, non-integers and missing values. Names
// match in all-lower or all-upper case only, so "Tcp" falls among the unknown names that ignore
// ports. The number 6.0 is not taken as protocol 6, and 2^63, one above the signed 64-bit maximum,
// lands in neither class.
TEST(Protocols, Classes) {
  struct Case {
    std::optional<JsonData> value;
    bool requires_ports;
    bool ignores_ports;
  } cases[] = {
      {JsonData("tcp"), true, false},
      {JsonData("UDP"), true, false},
      {JsonData("ICMP"), true, false},
      {JsonData("6"), true, false},
      {JsonData("1"), true, false},
      {JsonData(17), true, false},
      {JsonData("icmpv6"), false, false},
      {JsonData("ICMPV6"), false, false},
      {JsonData("58"), false, false},
      {JsonData(58), false, false},
      {JsonData("Tcp"), false, true},
      {JsonData("Icmpv6"), false, true},
      {JsonData("-1"), false, true},
      {JsonData(""), false, true},
      {JsonData(-1), false, true},
      {JsonData(99), false, true},
      {JsonData(6.0), false, false},
      {JsonData(true), false, false},
      {JsonData(), false, false},
      {std::nullopt, false, false},
      {JsonData(std::uint64_t{1} << 63), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.value));
    EXPECT_EQ(protocol_requires_ports(c.value), c.requires_ports);
    EXPECT_EQ(protocol_ignores_ports(c.value), c.ignores_ports);
  }
}

TEST(Texts, SplitJoinQuote) {
  using Parts = std::array<std::string, 6>;
  EXPECT_EQ(split_arn("arn:aws:s3:::bucket"), (Parts{"arn", "aws", "s3", "", "", "bucket"}));
  // Only the first five colons split, so the sixth part keeps its own, as in parameter:x. Parts
  // that are missing become *, while parts present but empty stay empty.
  EXPECT_EQ(split_arn("arn:aws:ssm:r:1:parameter:x"), (Parts{"arn", "aws", "ssm", "r", "1", "parameter:x"}));
  EXPECT_EQ(split_arn("plain"), (Parts{"plain", "*", "*", "*", "*", "*"}));
  EXPECT_EQ(split_arn("a:b"), (Parts{"a", "b", "*", "*", "*", "*"}));

  std::vector<std::optional<std::string>> segments = {"Properties", std::nullopt, "Ebs"};
  // A segment without a value prints as * here but is left out by collect_str_refs, so the two
  // results can differ in length.
  EXPECT_EQ(join_path_segments(segments), "Properties.*.Ebs");
  EXPECT_EQ(join_path_segments(std::span<const std::optional<std::string>>()), "");
  EXPECT_EQ(collect_str_refs(segments), (std::vector<std::string_view>{"Properties", "Ebs"}));

  EXPECT_EQ(quote_join_strings(std::vector<std::string>{}), "[]");
  EXPECT_EQ(quote_join_strings(std::vector<std::string>{"a", "b"}), "['a', 'b']");
  // Quotes inside an item are not escaped, so the result is display text and cannot be parsed back
  // reliably.
  EXPECT_EQ(quote_join_strs(std::vector<std::string_view>{"it's"}), "['it's']");

  // Every separator ends a piece, so three dots give four pieces, and empty text still gives one
  // empty piece.
  EXPECT_EQ(collect_names("a..b.", '.'), (std::vector<std::string_view>{"a", "", "b", ""}));
  EXPECT_EQ(collect_names("", '.'), (std::vector<std::string_view>{""}));

  std::vector<JsonData> items = {JsonData("traffic-port"), JsonData(8080), JsonData(true),
                                 JsonData("80"),           JsonData(-3),   JsonData(2.0)};
  // Numbers and numeric strings pass, in input order; the boolean and "traffic-port" are dropped.
  // The double keeps its decimal part and prints as 2.0.
  EXPECT_EQ(display_to_string(items), (std::vector<std::string>{"8080", "80", "-3", "2.0"}));
  auto set = text_set_from(items);
  // The set takes the two strings and leaves out the numbers and the boolean, so 8080 is not in
  // it.
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains("80"));
}

TEST(Texts, PathPatterns) {
  // The empty braces make a segment without a value, the wildcard that lets the list index 7 match
  // below.
  PropertyPathPattern p{"AWS::EC2::SpotFleet",
                        {{"Properties"}, {"SpotFleetRequestConfigData"}, {"LaunchSpecifications"}, {}, {"ImageId"}}};
  EXPECT_EQ(join_path_segments(p.segments), "Properties.SpotFleetRequestConfigData.LaunchSpecifications.*.ImageId");
  auto pieces = collect_names("Properties.SpotFleetRequestConfigData.LaunchSpecifications.7.ImageId", '.');
  EXPECT_TRUE(path_pattern_matches(p, "AWS::EC2::SpotFleet", pieces));
  EXPECT_FALSE(path_pattern_matches(p, "AWS::EC2::Instance", pieces));
  // Dropping ImageId leaves four pieces against five segments: a path that is only a prefix of the
  // pattern must not match. The lookup at the end uses these shortened pieces too.
  pieces.pop_back();
  EXPECT_FALSE(path_pattern_matches(p, "AWS::EC2::SpotFleet", pieces));
  std::vector<PropertyPathPattern> list = {p};
  EXPECT_EQ(first_matching_path_pattern(list, "AWS::EC2::SpotFleet", pieces), nullptr);
}

TEST(Texts, EnumDocumentBody) {
  absl::flat_hash_map<std::string, JsonData> docs;
  docs["ok"] = json(R"({"doc": {"us-east-1": {"enum": ["a"]}}, "second": {}})");
  docs["empty"] = json("{}");
  docs["scalar"] = json(R"({"doc": 1})");
  docs["list"] = json("[1]");
  // The result is the object under "doc", not the outer document, which is why us-east-1 is found
  // directly in it.
  const JsonObject* body = enum_document_body(docs, "ok");
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->contains("us-east-1"));
  // Null comes back for a document with no members, a member that is not an object, a root that is
  // a list, and an unknown name.
  for (std::string_view name : {"empty", "scalar", "list", "missing"})
    EXPECT_EQ(enum_document_body(docs, name), nullptr);
}

TEST(Texts, FilteredMapEntries) {
  std::map<std::string, int> a = {{"x", 1}, {"y", 2}, {"z", 3}};
  absl::flat_hash_set<std::string> b = {"z", "x"};
  // The result follows the key order of the map, not the set: y is dropped and x comes before z
  // although the set was written the other way round.
  auto kept = filtered_map_iter_next(a, b);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]->first, "x");
  EXPECT_EQ(kept[1]->first, "z");
  EXPECT_TRUE(filtered_map_iter_next(a, absl::flat_hash_set<std::string>{}).empty());
}

}  // namespace
}  // namespace stackvet::native_rules::resource_properties
