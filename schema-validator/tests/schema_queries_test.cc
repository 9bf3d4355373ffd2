/*
 * Checks the queries on a property schema against small schemas parsed from JSON text: following a
 * ref_name through a map of definitions, asking whether a schema constrains anything, matching a
 * value to a type name, and laying one schema over another. The helpers build the inputs, which
 * the tests hand straight to the function under test. The resolve_ref tests compare addresses as
 * well as fields, so they pin down when a result is borrowed from the caller's schema or map and
 * when it is a merged copy of its own.
 */
#include <gtest/gtest.h>

#include "schema-validator/src/overlay/merge.h"
#include "schema-validator/src/store/schema_queries.h"

namespace stackvet::schema_validator::store {
namespace {

// A text that does not parse records a failure and yields an empty PropSchema, so the calling test
// runs on. ASSERT_TRUE cannot be used in a function that returns a value.
PropSchema prop(std::string_view text) {
  auto r = PropSchema::from_json(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : PropSchema{};
}

PropMap defs(std::initializer_list<std::pair<const char*, const char*>> entries) {
  PropMap m;
  for (auto& [k, v] : entries) m.emplace(k, prop(v));
  return m;
}

TEST(ResolveRef, BorrowsWhenNothingIsMerged) {
  PropMap d = defs({{"A", R"({"type":"string"})"}, {"Self", R"({"ref_name":"Self"})"}});
  PropSchema plain = prop(R"({"type":"integer"})");
  auto r1 = resolve_ref(plain, d);
  EXPECT_FALSE(r1.is_owned());
  // Equal addresses prove that nothing was copied: without a ref_name the result is the argument
  // itself.
  EXPECT_EQ(&r1.get(), &plain);

  PropSchema pure = prop(R"({"ref_name":"A"})");
  auto r2 = resolve_ref(pure, d);
  EXPECT_FALSE(r2.is_owned());
  // The reference states no keyword of its own, so there is nothing to merge and the result is the
  // map's entry A.
  EXPECT_EQ(&r2.get(), &d.at("A"));

  // Missing name, and empty definitions: the schema itself, reference kept.
  PropSchema missing = prop(R"({"ref_name":"Nope"})");
  EXPECT_EQ(&resolve_ref(missing, d).get(), &missing);
  EXPECT_EQ(&resolve_ref(pure, PropMap{}).get(), &pure);

  // A definition that refers to itself: one look-up, returned uncopied.
  PropSchema self = prop(R"({"ref_name":"Self"})");
  auto r3 = resolve_ref(self, d);
  // self and the map's entry have the same content, so the address is what shows that the look-up
  // took place.
  EXPECT_EQ(&r3.get(), &d.at("Self"));
  EXPECT_EQ(r3->ref_name, "Self");
}

TEST(ResolveRef, MergesAlongTheChainStrongestFirst) {
  // The chain runs from referring through A and B to C, and for each keyword the schema nearest
  // the start wins. max_length is 5 from referring, over 9 in B and 100 in C; min_length is 1 from
  // A, over 2 in B. type and required come from C, the one schema that states them.
  PropMap d = defs({{"A", R"({"ref_name":"B","min_length":1,"pattern":"a"})"},
                    {"B", R"({"ref_name":"C","min_length":2,"max_length":9,"pattern":"b"})"},
                    {"C", R"({"type":"string","max_length":100,"required":["X"]})"}});
  PropSchema referring = prop(R"({"ref_name":"A","max_length":5})");
  auto r = resolve_ref(referring, d);
  ASSERT_TRUE(r.is_owned());
  // The chain was followed to its end, so the merged copy has no reference left.
  EXPECT_FALSE(r->ref_name);
  EXPECT_EQ(r->type, PropType::single("string"));
  EXPECT_EQ(r->min_length, 1u);
  EXPECT_EQ(r->max_length, 5u);
  EXPECT_EQ(r->pattern, "a");
  EXPECT_EQ(r->required, std::vector<std::string>{"X"});
}

TEST(ResolveRef, StopsAfter64LookupsAndAtLoops) {
  PropMap d;
  // Each definition refers to the next, so without a limit the look-ups would go on to D69, whose
  // target D70 does not exist.
  for (int i = 0; i < 70; ++i) {
    PropSchema p;
    p.ref_name = std::string("D").append(std::to_string(i + 1));
    // D63 states a keyword, yet the result below is still borrowed: the schemas before it add
    // nothing, so the end schema needs no merge.
    if (i == 63) p.max_length = 63;
    d.emplace(std::string("D").append(std::to_string(i)), std::move(p));
  }
  PropSchema start = prop(R"({"ref_name":"D0"})");
  // Look-ups D0..D63: the 64th definition reached (D63) is the end schema.
  auto r = resolve_ref(start, d);
  EXPECT_FALSE(r.is_owned());
  EXPECT_EQ(&r.get(), &d.at("D63"));
  EXPECT_EQ(r->ref_name, "D64");

  PropMap loop = defs({{"A", R"({"ref_name":"B"})"}, {"B", R"({"ref_name":"A"})"}});
  // The referring schema is a temporary that is gone after this statement; l can be read later
  // because it refers to an entry of loop.
  auto l = resolve_ref(prop(R"({"ref_name":"A"})"), loop);
  EXPECT_EQ(l->ref_name, "A");  // stopped at B's reference back to A: end schema is B
  EXPECT_EQ(&l.get(), &loop.at("B"));
}

TEST(SchemaQueries, HasConstraints) {
  EXPECT_FALSE(has_constraints(prop("{}")));
  // The two functions differ in both directions: has_constraints counts a ref_name but not a false
  // unique_items, while has_constraints_besides_ref counts the stated false but not the ref_name.
  EXPECT_FALSE(has_constraints(prop(R"({"unique_items":false})")));
  EXPECT_TRUE(has_constraints_besides_ref(prop(R"({"unique_items":false})")));
  EXPECT_TRUE(has_constraints(prop(R"({"additional_properties":false})")));
  EXPECT_TRUE(has_constraints(prop(R"({"ref_name":"A"})")));
  EXPECT_FALSE(has_constraints_besides_ref(prop(R"({"ref_name":"A"})")));
}

TEST(SchemaQueries, JsonTypeMatchesAndPrimaryType) {
  // 3.0 passes as an integer because it has no fractional part, and the string "3" is not
  // converted. Type names are case-sensitive, and a name that is not recognised, such as
  // "Integer", accepts the value.
  struct Case {
    JsonData value;
    const char* type;
    bool expected;
  } cases[] = {{JsonData(3.0), "integer", true}, {JsonData(3.5), "integer", false},
               {JsonData("3"), "integer", false}, {JsonData("x"), "Integer", true},
               {JsonData(nullptr), "null", true}, {JsonData(nullptr), "string", false},
               {JsonData(1), "number", true},     {JsonData(true), "boolean", true}};
  for (const auto& c : cases) EXPECT_EQ(json_type_matches(c.value, c.type), c.expected) << c.type;

  // In a list, null is passed over in favour of another type, and a list with nothing else gives
  // no value. A single null is returned as it is.
  EXPECT_EQ(primary_type(PropType::multiple({"null", "string"})), "string");
  EXPECT_EQ(primary_type(PropType::single("null")), "null");
  EXPECT_FALSE(primary_type(PropType::multiple({"null"})));
  EXPECT_FALSE(primary_type(PropType::multiple({})));
}

TEST(MergePropSchema, RulesOfTheKeywords) {
  // Stated required replaces, unstated extends.
  PropSchema stored = prop(R"({"required":["A","B"]})");
  PropSchema over = prop(R"({"required":["A"]})");
  // The flag is set by hand because the parsed text alone leads to extending, as the second merge
  // shows.
  over.required_stated = true;
  overlay::merge_prop_schema(stored, std::move(over));
  EXPECT_EQ(stored.required, std::vector<std::string>{"A"});
  stored = prop(R"({"required":["A","B"]})");
  overlay::merge_prop_schema(stored, prop(R"({"required":["C","A"]})"));
  EXPECT_EQ(stored.required, (std::vector<std::string>{"A", "B", "C"}));

  // An enum laid over a case-insensitive list stays case-insensitive.
  stored = prop(R"({"enum":["x"],"enum_case_insensitive":["a"]})");
  overlay::merge_prop_schema(stored, prop(R"({"enum":["b","c"]})"));
  EXPECT_TRUE(stored.enum_values.empty());
  // Two entries, not three: the overlay's b and c take the place of a, and the stored enum value x
  // is dropped.
  EXPECT_EQ(stored.enum_case_insensitive.size(), 2u);

  // dependent_required extends per key without repeats.
  stored = prop(R"({"dependent_required":{"X":["A"]}})");
  overlay::merge_prop_schema(stored, prop(R"({"dependent_required":{"X":["B","A"],"Y":["C","C"]}})"));
  EXPECT_EQ(stored.dependent_required.at("X"), (std::vector<std::string>{"A", "B"}));
  // Y was not stored before, yet the repeat inside the overlay's own list is still dropped.
  EXPECT_EQ(stored.dependent_required.at("Y"), std::vector<std::string>{"C"});

  // Nothing stated: unchanged; empty any_of keeps, non-empty replaces.
  stored = prop(R"({"type":"string","any_of":[{"min_length":1}]})");
  overlay::merge_prop_schema(stored, prop("{}"));
  EXPECT_EQ(stored.type, PropType::single("string"));
  overlay::merge_prop_schema(stored, prop(R"({"max_length":3})"));
  EXPECT_EQ(stored.any_of.size(), 1u);
  overlay::merge_prop_schema(stored, prop(R"({"any_of":[{"min_length":2},{"min_length":3}]})"));
  EXPECT_EQ(stored.any_of.size(), 2u);

  // items adopted, then merged; properties merged by key.
  stored = prop(R"({"properties":{"A":{"type":"string"}}})");
  overlay::merge_prop_schema(stored, prop(R"({"items":{"type":"integer"},"properties":{"A":{"max_length":2},"B":{}}})"));
  ASSERT_TRUE(stored.items);
  EXPECT_EQ(stored.items->type, PropType::single("integer"));
  // A keeps its stored type beside the max_length from the overlay, so an entry with the same key
  // is merged and not replaced.
  EXPECT_EQ(stored.properties.at("A").type, PropType::single("string"));
  EXPECT_EQ(stored.properties.at("A").max_length, 2u);
  EXPECT_TRUE(stored.properties.contains("B"));
}

}  // namespace
}  // namespace stackvet::schema_validator::store
