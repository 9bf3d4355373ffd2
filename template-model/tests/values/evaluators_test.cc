/*
 * Runs the template functions, such as join, split, select and the CIDR and zone lookups, on
 * values that may be known, conditional, one of several alternatives or known only at runtime. An
 * evaluator works through branches and alternatives one by one, and where it can't compute a
 * result it returns a dynamic value with a reason, which the tables compare word for word. The
 * later tests cover the byte allowance that several evaluators take as an optional last argument.
 * It is charged before a result is built, so an oversized result is refused with value_too_large()
 * instead of being allocated.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "template-model/src/values/aws.h"
#include "template-model/src/values/cidr.h"
#include "template-model/src/values/evaluators.h"
#include "template-model/src/values/serialization.h"
#include "template-model/src/values/sub_expansion.h"
#include "template-model/tests/values/test_support.h"

namespace stackvet::template_model::resolver {
namespace {

using namespace value_test;

TEST(ValueEvaluators, Join) {
  // Known input of the wrong kind and input that isn't known yet give different reasons. A failure
  // stays within its alternative: when one list can be joined and the other is a reference, the
  // result keeps "x" beside a dynamic value.
  struct Case {
    ResolvedValue list;
    ResolvedValue expected;
  } cases[] = {
      {C(R"(["a", "b"])"), S("a-b")},
      {C("[]"), S("")},
      {C(R"(["a", 1])"), Dyn("Join with non-string elements")},
      {C(R"("ab")"), Dyn("Join with non-string elements")},
      {If("C", C(R"(["a", "b"])"), C(R"(["c"])")), If("C", S("a-b"), S("c"))},
      {E({C(R"(["x"])"), Ref("P")}), E({S("x"), Dyn("Join with unresolvable arguments")})},
      {L({S("a"), Ref("B")}), Dyn("Join with unresolvable arguments")},
      {Ref("B"), Dyn("Join with unresolvable arguments")},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_join("-", c.list), c.expected);
}

TEST(ValueEvaluators, JoinList) {
  // The result holds every combination of the elements' alternatives, with later elements varying
  // fastest. A number standing alone joins as empty text, giving "x-", but a number among
  // alternatives is dropped. If one alternative remains, the result is a plain value, and if none
  // remains it is dynamic.
  struct Case {
    std::vector<ResolvedValue> elements;
    ResolvedValue expected;
  } cases[] = {
      {{E({S("x"), S("y")}), S("z")}, E({S("x-z"), S("y-z")})},
      {{E({S("x"), C("1")})}, S("x")},
      {{E({S("x"), S("y")}), C("5")}, E({S("x-"), S("y-")})},
      {{E({C("1"), C("2")})}, Dyn("Join with non-concrete enum")},
      {{E({})}, Dyn("Join with non-concrete enum")},
      {{E({S("x"), S("y")}), Ref("B")}, Dyn("Join with unresolvable list element")},
      {{E({S("x"), S("y")}), If("C", S("a"), S("b"))}, Dyn("Join with unresolvable list element")},
      {{S("a"), E({S("x"), S("y")}), E({S("1"), S("2")})}, E({S("a-x-1"), S("a-x-2"), S("a-y-1"), S("a-y-2")})},
  };
  for (const auto& c : cases) {
    JoinListResult r = eval_join_list("-", c.elements);
    EXPECT_EQ(r.value, c.expected);
    EXPECT_FALSE(r.truncated);
  }
}

TEST(ValueEvaluators, JoinListCombinationLimit) {
  std::vector<ResolvedValue> elements;
  // Twelve elements with two alternatives each give 2^12 = 4096 combinations, exactly the limit,
  // so nothing is cut.
  for (int i = 0; i < 12; ++i) elements.push_back(E({S("a"), S("b")}));
  JoinListResult twelve = eval_join_list("", elements);
  ASSERT_NE(twelve.value.if_enum(), nullptr);
  EXPECT_EQ(twelve.value.if_enum()->variants.size(), 4096u);
  EXPECT_FALSE(twelve.truncated);

  // A thirteenth element would make 8192. The result stays at 4096 and the flag tells the caller
  // that combinations are missing.
  elements.push_back(E({S("a"), S("b")}));
  JoinListResult thirteen = eval_join_list("", elements);
  ASSERT_NE(thirteen.value.if_enum(), nullptr);
  const auto& v = thirteen.value.if_enum()->variants;
  EXPECT_EQ(v.size(), 4096u);
  EXPECT_TRUE(thirteen.truncated);
  EXPECT_EQ(v.front(), S(std::string(13, 'a')));
  EXPECT_EQ(v.back(), S("abbbbbbbbbbbb"));  // the first 2048 prefixes, each extended twice

  // A further element after the limit was passed extends only the first prefix, so the result
  // shrinks to two texts: thirteen times "a", followed by "c" or "d".
  elements.push_back(E({S("c"), S("d")}));
  JoinListResult fourteen = eval_join_list("", elements);
  EXPECT_TRUE(fourteen.truncated);
  EXPECT_EQ(fourteen.value, E({S(std::string(13, 'a') + "c"), S(std::string(13, 'a') + "d")}));
}

TEST(ValueEvaluators, JoinPartsAndStringItems) {
  // Parts that aren't text keep their place: a reference and a dynamic value become placeholders,
  // a number becomes empty text. string_items below drops such items instead, so its result can be
  // shorter than its input.
  EXPECT_EQ(join_parts({S("arn:"), Ref("Bucket"), Dyn("x"), C("5")}),
            (std::vector<std::string>{"arn:", "{ref:Bucket}", "{dynamic}", ""}));
  EXPECT_EQ(string_items(json(R"(["a", 1, "b", null])").as_array()), (std::vector<std::string>{"a", "b"}));
}

TEST(ValueEvaluators, Split) {
  // Empty pieces are kept, both between neighbouring delimiters and at the ends, so the empty text
  // splits into one empty piece. An empty delimiter splits around each character and therefore
  // adds an empty piece at both ends: "abc" gives five pieces.
  struct Case {
    const char* delimiter;
    ResolvedValue source;
    ResolvedValue expected;
  } cases[] = {
      {",", S("a,,b"), C(R"(["a", "", "b"])")},
      {",", S(""), C(R"([""])")},
      {",", S(",a,"), C(R"(["", "a", ""])")},
      {"", S("abc"), C(R"(["", "a", "b", "c", ""])")},
      {"ab", S("xababy"), C(R"(["x", "", "y"])")},
      {",", C("5"), Dyn("Split with non-string argument")},
      {",", E({S("a,b"), Ref("X")}), E({C(R"(["a", "b"])"), Dyn("Split with unresolvable argument")})},
      {",", Dyn("d"), Dyn("Split with unresolvable argument")},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_split(c.delimiter, c.source), c.expected) << c.delimiter;
  EXPECT_EQ(split_text("a,b", ","), (std::vector<ResolvedValue>{S("a"), S("b")}));
}

TEST(ValueEvaluators, Base64AndLength) {
  // Each row feeds the same input to both evaluators. Base64 takes text only and encodes its UTF-8
  // bytes, so the three characters of the accented sample are five bytes and need one padding
  // sign. Length counts array elements or object members, and a text has no length here.
  struct Case {
    ResolvedValue in, base64, length;
  } cases[] = {
      {S("abc"), S("YWJj"), Dyn("Length with unresolvable argument")},
      {S(""), S(""), Dyn("Length with unresolvable argument")},
      {S("ab"), S("YWI="), Dyn("Length with unresolvable argument")},
      {S("a"), S("YQ=="), Dyn("Length with unresolvable argument")},
      {S("\xc3\xa9t\xc3\xa9"), S("w6l0w6k="), Dyn("Length with unresolvable argument")},
      {C("true"), Dyn("Base64 with non-string argument"), Dyn("Length with unresolvable argument")},
      {C("[1, 2, 3]"), Dyn("Base64 with non-string argument"), C("3")},
      {C(R"({"a": 1, "b": 2})"), Dyn("Base64 with non-string argument"), C("2")},
      {L({S("a")}), Dyn("Base64 with unresolvable argument"), Dyn("Length with unresolvable argument")},
      {If("C", S("a"), C("[1]")), If("C", S("YQ=="), Dyn("Base64 with non-string argument")),
       If("C", Dyn("Length with unresolvable argument"), C("1"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eval_base64(c.in), c.base64);
    EXPECT_EQ(eval_length(c.in), c.length);
  }
}

TEST(ValueEvaluators, Select) {
  // The index must be an integer: the text "1", the float 1.0 and a negative number all give the
  // out-of-bounds reason. A list with unresolved elements can still be indexed, and the result is
  // then the element itself, such as the reference at index 1.
  struct Case {
    ResolvedValue index, list, expected;
  } cases[] = {
      {C("1"), C(R"(["a", "b"])"), S("b")},
      {C("2"), C(R"(["a", "b"])"), Dyn("Select index out of bounds")},
      {C("-1"), C(R"(["a", "b"])"), Dyn("Select index out of bounds")},
      {C("1.0"), C(R"(["a", "b"])"), Dyn("Select index out of bounds")},
      {S("1"), C(R"(["a", "b"])"), Dyn("Select index out of bounds")},
      {C("0"), S("ab"), Dyn("Select index out of bounds")},
      {C("1"), L({S("a"), Ref("B")}), Ref("B")},
      {C("2"), L({S("a"), Ref("B")}), Dyn("Select index out of bounds")},
      {C("0"), E({C(R"(["a"])"), C(R"(["b"])")}), E({S("a"), S("b")})},
      {C("0"), Ref("B"), Dyn("Select with unresolvable arguments")},
      {C("0"), M({{"k", Ref("B")}}), Dyn("Select with unresolvable arguments")},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_select(c.index, c.list), c.expected);
}

TEST(ValueEvaluators, CidrSubnets) {
  using Blocks = std::optional<std::vector<std::string>>;
  struct Case {
    const char* block;
    std::uint64_t count;
    // The number of address bits left inside each new block, so the new prefix is 32 - bits: 8
    // gives /24 and 31 gives /1. The case with 4294967295 guards the sum with the parent's prefix:
    // in 32 bits, 16 + 4294967295 wraps to 15 and would pass a check for less than 32.
    std::uint32_t bits;
    Blocks expected;
  } cases[] = {
      {"10.0.0.0/16", 2, 8, Blocks({"10.0.0.0/24", "10.0.1.0/24"})},
      {"10.0.5.7/16", 1, 8, Blocks({"10.0.0.0/24"})},
      {"10/8", 2, 16, Blocks({"10.0.0.0/16", "10.1.0.0/16"})},
      {"+10.0.0.0/+16", 1, 8, Blocks({"10.0.0.0/24"})},
      {"10.0.0.0/0", 1, 31, Blocks({"0.0.0.0/1"})},
      {"10.0.0.0/16", 0, 8, Blocks(std::vector<std::string>{})},
      {"10.0.0.0/16", 1, 16, std::nullopt},  // prefix + bits not below 32
      {"10.0.0.0", 1, 8, std::nullopt},
      {"10.0.0.256/16", 1, 8, std::nullopt},
      {"10.0.0.0.0/16", 1, 8, std::nullopt},
      {"10..0.0/16", 1, 8, std::nullopt},
      {"10.0.0.-1/16", 1, 8, std::nullopt},
      {"10.0.0.0/16/2", 1, 8, std::nullopt},
      {"10.0.0.0/99999999999999999999", 1, 8, std::nullopt},
      {"10.0.0.0/16", 1, 4294967295u, std::nullopt},
      {"::1/64", 1, 8, std::nullopt},
      // Only as many blocks as fit in the parent.
      {"10.0.0.0/24", 17, 4, std::nullopt},
      {"10.0.0.0/24", 2, 4, Blocks({"10.0.0.0/28", "10.0.0.16/28"})},
  };
  for (const auto& c : cases) EXPECT_EQ(cidr::subnets(c.block, c.count, c.bits), c.expected) << c.block;

  // The parent has room for 2^16 such blocks, yet the answer stops at 256, the last one with index
  // 255. This cap shortens the list without failing, unlike a request for more blocks than the
  // parent holds.
  auto many = cidr::subnets("10.0.0.0/8", 1000, 8);
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->size(), 256u);
  EXPECT_EQ(many->back(), "10.0.255.0/24");
  // Sixteen blocks of 16 addresses fill a /24 exactly, and the last begins at 15 * 16 = 240. One
  // more is refused in the table above.
  auto sixteen = cidr::subnets("10.0.0.0/24", 16, 4);
  ASSERT_TRUE(sixteen.has_value());
  EXPECT_EQ(sixteen->back(), "10.0.0.240/28");
}

TEST(ValueEvaluators, EvalCidr) {
  // Count and bits may also be integers written as text. A count of 2.0 yields an empty list, just
  // as 0 would. A known but unusable block is a failed calculation, whereas an argument that isn't
  // known yet is reported as a runtime value.
  struct Case {
    ResolvedValue block, count, bits, expected;
  } cases[] = {
      {S("10.0.0.0/16"), C("2"), C("8"), C(R"(["10.0.0.0/24", "10.0.1.0/24"])")},
      {S("10.0.0.0/16"), S("2"), S("8"), C(R"(["10.0.0.0/24", "10.0.1.0/24"])")},
      {S("10.0.0.0/16"), C("2.0"), C("8"), C("[]")},
      {S("10.0.0.0/16"), C("2"), C("4294967304"), C(R"(["10.0.0.0/24", "10.0.1.0/24"])")},  // low 32 bits: 8
      {S("10.0.0.0/33"), C("2"), C("8"), Dyn("Cidr calculation failed")},
      {C("5"), C("2"), C("8"), Dyn("Cidr calculation failed")},
      {Ref("Vpc"), C("2"), C("8"), Dyn("Cidr runtime value")},
      {S("10.0.0.0/16"), Dyn("x"), C("8"), Dyn("Cidr runtime value")},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_cidr(c.block, c.count, c.bits), c.expected);
}

TEST(ValueEvaluators, GetAZs) {
  model::PseudoParameterOverrides none;
  model::PseudoParameterOverrides eu;
  eu.region = "eu-west-1";
  // A region name that is given wins over the override. An empty or non-text region falls back to
  // the override, and without one to us-east-1. The zone letters can have gaps, as in us-west-1
  // with a and c, so they can't be derived from a count.
  struct Case {
    ResolvedValue region;
    const model::PseudoParameterOverrides& overrides;
    ResolvedValue expected;
  } cases[] = {
      {S(""), none,
       C(R"(["us-east-1a", "us-east-1b", "us-east-1c", "us-east-1d", "us-east-1e", "us-east-1f"])")},
      {S(""), eu, C(R"(["eu-west-1a", "eu-west-1b", "eu-west-1c"])")},
      {C("5"), eu, C(R"(["eu-west-1a", "eu-west-1b", "eu-west-1c"])")},
      {S("us-west-1"), eu, C(R"(["us-west-1a", "us-west-1c"])")},
      {S("us-west-2"), none, C(R"(["us-west-2a", "us-west-2b", "us-west-2c", "us-west-2d"])")},
      {S("xx-central-9"), none, Dyn("GetAZs unknown region xx-central-9")},
      {E({S("us-west-1"), S("x")}), none, E({C(R"(["us-west-1a", "us-west-1c"])"), Dyn("GetAZs unknown region x")})},
      {Ref("AWS::Region"), none, Dyn("GetAZs runtime value")},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_get_azs(c.region, c.overrides), c.expected);
}

// The zone table has one row per known region, in the same order: a region
// added to the generated list needs its zones here.
TEST(ValueEvaluators, ZoneTableCoversExactlyTheKnownRegions) {
  // This has to be an assertion that ends the test, since the loop below uses one index for both
  // tables.
  ASSERT_EQ(REGION_AVAILABILITY_ZONES.size(), aws::KNOWN_REGIONS.size());
  for (std::size_t i = 0; i < REGION_AVAILABILITY_ZONES.size(); ++i) {
    EXPECT_EQ(REGION_AVAILABILITY_ZONES[i].region, aws::KNOWN_REGIONS[i]);
    EXPECT_FALSE(REGION_AVAILABILITY_ZONES[i].zone_letters.empty()) << aws::KNOWN_REGIONS[i];
  }
  EXPECT_EQ(availability_zones("us-isob-west-1"),
            (std::vector<std::string>{"us-isob-west-1a", "us-isob-west-1b", "us-isob-west-1c"}));
}

TEST(ValueEvaluators, EqualsVariants) {
  // There is one result per variant, in the same order, and a variant without a known value gives
  // a dynamic result instead of false.
  EXPECT_EQ(equals_variants({S("a"), S("b"), Ref("X")}, JsonData("a")),
            (std::vector<ResolvedValue>{C("true"), C("false"), Dyn("condition expression")}));
  // The comparison is strict about number types: the integer 1 and the float 1.0 differ here,
  // although loose_equals treats them as equal. The order of object keys doesn't matter, as the
  // next check shows.
  EXPECT_EQ(equals_variants({C("1")}, JsonData(1.0)), std::vector<ResolvedValue>{C("false")});
  EXPECT_EQ(equals_variants({C(R"({"a": 1, "b": 2})")}, json(R"({"b": 2, "a": 1})")),
            std::vector<ResolvedValue>{C("true")});
}

TEST(ValueEvaluators, AlternativesAndVariantTexts) {
  // Only one level is opened: alternatives nested within alternatives come out as they went in.
  EXPECT_EQ(flatten_alternatives({E({S("a"), E({S("b")})}), S("c")}),
            (std::vector<ResolvedValue>{S("a"), E({S("b")}), S("c")}));
  // The number becomes an empty text, but the reference is left out, so positions in the result
  // don't match positions in the input.
  EXPECT_EQ(concrete_variant_texts({S("a"), C("5"), Ref("X")}), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(strings_to_values({"a"}), std::vector<ResolvedValue>{S("a")});
}

// Stand-in for the resolver core's state: what the FindInMap step touches.
struct FakeResolver {
  // Decides whether map names are recorded: while it is empty, lookups still run but
  // find_in_map_refs stays untouched.
  std::optional<std::string> current_resource;
  std::map<std::string, std::vector<std::string>> find_in_map_refs;
  std::vector<std::string> looked_up;
};
// The code under test finds this overload through the type of its first argument, so it must stay
// in the namespace of FakeResolver. The returned text shows which map name and default flag were
// passed on: "A" without a default gives "A/-".
ResolvedValue eval_find_in_map(FakeResolver& r, std::string_view map_name, const ResolvedValue& top,
                               const ResolvedValue& second, bool has_default, ir::NodeRef default_value) {
  r.looked_up.emplace_back(map_name);
  return S(std::string(map_name) + "/" + (has_default ? "d" : "-"));
}

TEST(ValueEvaluators, FindInMapOverNames) {
  FakeResolver r;
  // The reference yields a dynamic value without any lookup, while the number is looked up under
  // an empty name, hence the result "/-".
  auto out = find_in_map_over_names({S("A"), Ref("X"), C("5")}, r, S("k"), S("k2"), false, ir::NULL_REF);
  EXPECT_EQ(out, (std::vector<ResolvedValue>{S("A/-"), Dyn("non-concrete enum map name"), S("/-")}));
  EXPECT_TRUE(r.find_in_map_refs.empty());
  r.current_resource = "Bucket";
  find_in_map_over_names({S("A"), S("B")}, r, S("k"), S("k2"), true, 3);
  EXPECT_EQ(r.find_in_map_refs["Bucket"], (std::vector<std::string>{"A", "B"}));
  // The log covers both calls: "A" and the empty name from the first, "A" and "B" from the second.
  // The reference left no entry.
  EXPECT_EQ(r.looked_up, (std::vector<std::string>{"A", "", "A", "B"}));
}

TEST(ValueEvaluators, ExpandSubString) {
  using transform_expansion::expand_sub_string;
  transform_expansion::SubVariables vars;
  vars.emplace_back("Num", C("5"));
  vars.emplace_back("Obj", C(R"({"a": [1, true]})"));
  vars.emplace_back("Other", Ref("X"));
  // The escape ${!Literal} comes out as ${Literal} and is not looked up. One unresolved variable
  // or an unclosed placeholder makes the whole result dynamic, with the partly expanded text kept
  // in the reason. Numbers and objects are written into the text as compact JSON.
  struct Case {
    const char* text;
    ResolvedValue expected;
  } cases[] = {
      {"${Env}-${!Literal}", S("dev-${Literal}")},
      {"${Env}-${Other}", Dyn("Sub:dev-${Other}")},
      {"${Env}${", Dyn("Sub:dev${")},
      {"${Env}:${Num}:${Obj}", S(R"(dev:5:{"a":[1,true]})")},
      {"${Env}${Env}", S("devdev")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expand_sub_string(c.text, {{{"Env", "dev"}}}, vars), std::vector<ResolvedValue>{c.expected}) << c.text;
  // Each set of variables gives one text, with A and B taken from the same set, so two sets make
  // two results and not four combinations.
  EXPECT_EQ(expand_sub_string("${A}-${B}", {{{"A", "1"}, {"B", "x"}}, {{"A", "2"}, {"B", "y"}}}, {}),
            (std::vector<ResolvedValue>{S("1-x"), S("2-y")}));
}

// Each evaluator counts what it is about to build before building it: with
// the per-value limit at exactly the size of its result it builds the
// result, one byte lower it refuses, and the total bounds it alike.
TEST(ValueEvaluators, ResultsAreCountedBeforeTheyAreBuilt) {
  using Op = std::function<ResolvedValue(BuildAllowance*)>;
  const model::PseudoParameterOverrides no_overrides;
  const std::vector<std::pair<const char*, Op>> cases = {
      {"join", [](BuildAllowance* a) { return eval_join("--", C(R"(["abc", "", "de"])"), a); }},
      {"join list", [](BuildAllowance* a) {
         // The six results have different lengths, three like "a-xy-1" with 6 bytes and three like
         // "a-z-1" with 5, so a count based on a single length would be off.
         return eval_join_list("-", {S("a"), E({S("xy"), S("z")}), E({S("1"), S("2"), S("3")})}, a).value;
       }},
      {"join list of one text", [](BuildAllowance* a) { return eval_join_list("/", {E({S("x")}), S("yz")}, a).value; }},
      {"split", [](BuildAllowance* a) { return eval_split(",", S("a,,bc,"), a); }},
      {"split per character", [](BuildAllowance* a) { return eval_split("", S("abc"), a); }},
      {"base64", [](BuildAllowance* a) { return eval_base64(S("abcd"), a); }},
      {"availability zones", [&](BuildAllowance* a) { return eval_get_azs(S("us-west-1"), no_overrides, a); }},
  };
  for (const auto& [name, op] : cases) {
    const ResolvedValue expected = op(nullptr);
    // A dynamic result would mean that the evaluator failed, and the size checks below would then
    // measure the reason text.
    ASSERT_EQ(expected.if_dynamic(), nullptr) << name;
    // The second argument caps the count. The largest signed value keeps the cap out of reach, so
    // the size is exact.
    const std::uint64_t size = resolved_value_bytes(expected, ~std::uint64_t{0} >> 1);

    BuildAllowance exact(size, size);
    EXPECT_EQ(op(&exact), expected) << name;
    EXPECT_FALSE(exact.exceeded()) << name;
    // Nothing may be left over: counting too much would have been refused above, and counting too
    // little would leave bytes here.
    EXPECT_EQ(exact.left(), 0u) << name;

    // Here the total is ample, so the refusal can only come from the per-value limit. The next
    // allowance reverses this, with a sufficient limit and a total one byte short.
    BuildAllowance below(size - 1, std::uint64_t{1} << 20);
    EXPECT_EQ(op(&below), value_too_large()) << name;
    EXPECT_TRUE(below.exceeded()) << name;

    BuildAllowance short_total(size, size - 1);
    op(&short_total);
    EXPECT_TRUE(short_total.exceeded()) << name;
  }
}

TEST(ValueEvaluators, CidrCountsItsLongestBlocksFirst) {
  // cidr_bytes sees only the number of blocks, not their addresses, so it has to assume the
  // longest text for each. With room for two blocks the call for two passes, and the call for
  // three is refused before any block is made.
  BuildAllowance allowance(cidr_bytes(2), std::uint64_t{1} << 20);
  EXPECT_EQ(eval_cidr(S("10.0.0.0/16"), C("2"), C("8"), &allowance), C(R"(["10.0.0.0/24", "10.0.1.0/24"])"));
  EXPECT_EQ(eval_cidr(S("10.0.0.0/16"), C("3"), C("8"), &allowance), value_too_large());
  // Past the blocks one call can make, the count no longer matters.
  EXPECT_EQ(cidr_bytes(1000), cidr_bytes(cidr::kMaxSubnets));
}

TEST(ValueEvaluators, BuildAllowance) {
  // The first argument limits a single value, the second the total of all values. The accepted
  // takes of 100, 100 and 50 use up the total of 250 exactly.
  BuildAllowance a(100, 250);
  EXPECT_TRUE(a.take(100));
  EXPECT_FALSE(a.exceeded());
  // Over the per-value limit, or over what is left: refused, and nothing is
  // taken, since nothing was built.
  EXPECT_FALSE(a.take(1000));
  // The flag records that something was refused and stays set, but it doesn't block later takes
  // that fit.
  EXPECT_TRUE(a.exceeded());
  EXPECT_EQ(a.left(), 150u);
  EXPECT_EQ(a.count_cap(), 100u);
  EXPECT_TRUE(a.take(100));
  // 60 is within the per-value limit but more than the 50 left in the total.
  EXPECT_FALSE(a.take(60));
  EXPECT_EQ(a.left(), 50u);
  EXPECT_TRUE(a.take(50));
  EXPECT_FALSE(a.take(1));
  EXPECT_EQ(a.left(), 0u);

  // Bytes kept beside the values never refuse anything, but count.
  BuildAllowance b(100, 250);
  b.spend(200);
  EXPECT_FALSE(b.exceeded());
  EXPECT_FALSE(b.take(60));
  // Spending more than is left stops at zero. The counter is unsigned, so a plain subtraction
  // would wrap to a huge allowance.
  b.spend(1000);
  EXPECT_TRUE(b.exceeded());
  EXPECT_EQ(b.left(), 0u);

  // A window bounds what the parts of one value take together; literals
  // spent inside it count against the total only. Windows nest, and what a
  // dropped value gives back is room again.
  BuildAllowance w(100, 1000);
  {
    const BuildAllowance::ValueWindow window(w);
    EXPECT_TRUE(w.take(60));
    w.spend(300);
    // 60 of the window's 100 are taken, and the 300 spent don't narrow it.
    EXPECT_EQ(w.count_cap(), 40u);
    {
      // An inner window gets no fresh limit: 41 is refused because only 40 remain in the outer
      // one, and what is taken inside counts for both.
      const BuildAllowance::ValueWindow inner(w);
      EXPECT_FALSE(w.take(41));
      EXPECT_TRUE(w.take(40));
    }
    EXPECT_FALSE(w.take(1));
    w.give_back(50);
    EXPECT_TRUE(w.take(50));
  }
  // The next value has its own window, out of what the total has left.
  EXPECT_EQ(w.left(), 1000u - 100u - 300u);
  EXPECT_TRUE(w.take(100));
  // Only what was taken counts here: 60 + 40 - 50 + 50 from the first value and 100 from the
  // second. The 300 spent are not part of it, so give_back can't return them either.
  EXPECT_EQ(w.taken(), 200u);
  w.give_back(1000);  // never more than was taken
  EXPECT_EQ(w.taken(), 0u);
  EXPECT_EQ(w.left(), 1000u - 300u);

  // Sizes: a value and its texts.
  EXPECT_EQ(json_value_bytes(C(R"({"ab": ["c", 1]})").if_concrete()->value, 1000),
            kValueBytes + 2 + kValueBytes + text_value_bytes(1) + kValueBytes);
  // Past the cap, only a result greater than the cap is promised, not the exact size. Callers must
  // therefore compare with the cap and not use the number as a size.
  EXPECT_GT(json_value_bytes(C(R"(["a", "b", "c"])").if_concrete()->value, 40), 40u);
  // A conditional is charged for its condition name and both branches, and a dynamic value for its
  // reason: texts of 4, 1 and 3 bytes.
  EXPECT_EQ(resolved_value_bytes(If("Cond", S("x"), Dyn("why")), 1000),
            text_value_bytes(4) + text_value_bytes(1) + text_value_bytes(3));
}

TEST(ValueEvaluators, NullInAllBranches) {
  using serialization::is_null_in_all_branches;
  EXPECT_TRUE(is_null_in_all_branches(C("null")));
  EXPECT_TRUE(is_null_in_all_branches(If("C", C("null"), C("null"))));
  // Nesting is followed on either side, and a single branch that isn't null makes the answer
  // false.
  EXPECT_TRUE(is_null_in_all_branches(If("C", C("null"), If("D", C("null"), C("null")))));
  EXPECT_TRUE(is_null_in_all_branches(If("C", If("D", C("null"), C("null")), C("null"))));
  EXPECT_FALSE(is_null_in_all_branches(If("C", C("null"), S("x"))));
  EXPECT_FALSE(is_null_in_all_branches(If("C", S("x"), C("null"))));
  // A dynamic value might turn out to be null, but that isn't known, so the answer is false.
  // Alternatives don't count as branches, even if the only one is null.
  EXPECT_FALSE(is_null_in_all_branches(Dyn("x")));
  EXPECT_FALSE(is_null_in_all_branches(E({C("null")})));
}

}  // namespace
}  // namespace stackvet::template_model::resolver
