/*
 * Checks how the embedded JSON documents become the store's tables and how the store answers from
 * them. Small texts written in the tests give exact answers and fault texts, while tests on the
 * embedded documents compare two ways of reading the same data, such as fast pass against cursor
 * or lazy against whole. Faults reach callers of the store and its tables as EmbeddedDataError,
 * whereas the single readers hand back a result holding a value or an error. The remaining tests
 * cover sharing: stores and tables refer to process-wide records, and a change made through one
 * copy must not show in another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "data-source/src/embedded_data.h"
#include "schema-validator/src/catalog/getatt_overrides.h"
#include "schema-validator/src/store/schema_store.h"
#include "template-model/src/json/reader.h"

namespace stackvet::schema_validator::store {
namespace {

// A small, valid set of documents; tests replace one text to break it.
struct Docs {
  std::string compiled = R"({"AWS::EC2::Instance":{"type_name":"AWS::EC2::Instance","properties":{"A":{}}},
                              "AWS::S3::Bucket":{"type_name":"AWS::S3::Bucket"}})";
  std::string ref_types = R"({"ref_returns":{"AWS::S3::Bucket":"string"},"format_compatible_types":{"AWS::EC2::VPC.Id":[]}})";
  // The second entry has a number as its date; that is no fault, and the entry loads without a
  // date.
  std::string lifecycle = R"({"resource_lifecycle":{"AWS::A::B":{"status":"sunset","date":"2026-09-30"},"AWS::C::D":{"status":"maintenance","date":5}}})";
  std::string runtimes = R"({"lambda_runtimes":{"current":["python3.12"],"deprecated":[],"create_blocked":[],"eol":[],
      "lifecycle":{"dotnet9":{"deprecated":"2026-01-01","create_block":"","update_block":"","successor":"dotnet10"},
                   "dotnet10":{"deprecated":"","create_block":"","update_block":"","successor":null}}}})";
  // The first key differs from the schema's AWS::EC2::Instance in letter case, and Custom::Thing
  // belongs to no schema, so both ways of filing a key are covered.
  std::string extensions = R"({"Aws::Ec2::Instance":[{"if":{}},{"cfnGather":{}},{"then":{}}],"Custom::Thing":[1]})";
  // "all" and xx-nowhere-1 are not known regions, so a query across regions must leave out their
  // lists, zz included. c5.large stands in several lists to show that repeats are dropped.
  std::string region_enums = R"({"AWS::GameLift::Fleet::EC2InstanceType":{"all":["c5.large"],"us-east-1":["m5.large","c5.large"],"eu-west-1":["a1.medium","c5.large"],"xx-nowhere-1":["zz"]}})";
  // us-east-1 does not name AWS::EC2::Instance at all, while eu-west-1 names AWS::S3::Bucket with
  // the value false. The queries tell these two situations apart.
  std::string regions = R"({"region_resource_types":{"us-east-1":{"AWS::S3::Bucket":true},"eu-west-1":{"AWS::S3::Bucket":false,"AWS::EC2::Instance":true}}})";

  // The list is filled by position, so its order must follow the members of StoreDocuments. Two
  // swapped texts would still compile, since they have the same type.
  StoreDocuments view() const {
    return {compiled, ref_types, lifecycle, runtimes, extensions, region_enums, regions};
  }
};

// Gives the text of the fault, or an empty string when the documents load. An exception of another
// type is not caught and fails the test.
std::string load_fault(const Docs& d) {
  try {
    SchemaStore::load_from(d.view());
  } catch (const data_source::EmbeddedDataError& e) {
    return e.what();
  }
  return "";
}

TEST(SchemaStore, LoadsSmallDocumentsAndAnswersQueries) {
  Docs d;
  SchemaStore s = SchemaStore::load_from(d.view());
  EXPECT_EQ(s.schema_count(), 2u);
  EXPECT_EQ(s.ref_return_type("AWS::S3::Bucket"), "string");
  // Look-ups by type name are case-sensitive; the relaxed spelling applies to the keys of the
  // extensions document while it is loaded.
  EXPECT_FALSE(s.ref_return_type("aws::s3::bucket"));

  // Relaxed extension keys move under the schema's own spelling.
  const auto* fragments = s.extension_fragments("AWS::EC2::Instance");
  ASSERT_NE(fragments, nullptr);
  EXPECT_EQ(fragments->size(), 3u);
  // The relaxed key is not kept as a second entry, whereas a key that fits no schema stays under
  // its own spelling.
  EXPECT_EQ(s.extension_fragments("Aws::Ec2::Instance"), nullptr);
  EXPECT_NE(s.extension_fragments("Custom::Thing"), nullptr);

  EXPECT_EQ(s.resource_lifecycle().at("AWS::A::B").date, "2026-09-30");
  EXPECT_FALSE(s.resource_lifecycle().at("AWS::C::D").date);
  // An empty date string is kept as an empty string, but a null successor becomes a missing value,
  // so callers must tell the two apart.
  EXPECT_EQ(s.runtime_lifecycle().at("dotnet9").create_block, "");
  EXPECT_EQ(s.runtime_lifecycle().at("dotnet9").successor, "dotnet10");
  EXPECT_FALSE(s.runtime_lifecycle().at("dotnet10").successor);
  EXPECT_TRUE(s.lambda_deprecated().empty() && s.lambda_eol().empty());

  // A region without data answers true, so a missing region is not taken as a missing type.
  // us-east-1 has data that does not name the type, and so answers false.
  EXPECT_TRUE(s.is_available_in_region("AWS::EC2::Instance", "ap-nowhere-9"));
  EXPECT_FALSE(s.is_available_in_region("AWS::EC2::Instance", "us-east-1"));
  EXPECT_TRUE(s.is_available_in_region("AWS::S3::Bucket", "eu-west-1"));  // listed with false
  EXPECT_TRUE(s.is_known_in_any_region("AWS::EC2::Instance"));
  EXPECT_FALSE(s.is_known_in_any_region("Custom::Thing"));

  const char* fleet = "AWS::GameLift::Fleet";
  EXPECT_EQ(s.region_enum_values(fleet, "EC2InstanceType", "all"), std::vector<std::string>{"c5.large"});
  // A query for one region keeps the order of the document, m5.large before c5.large. The query
  // without a region merges us-east-1 and eu-west-1, sorts the values and drops the second
  // c5.large.
  EXPECT_EQ(s.region_enum_values(fleet, "EC2InstanceType", "us-east-1"),
            (std::vector<std::string>{"m5.large", "c5.large"}));
  // A region without a list gives no value; it does not fall back to the "all" list.
  EXPECT_FALSE(s.region_enum_values(fleet, "EC2InstanceType", "ca-central-1"));
  // Without a region: the known regions only ("all" and unknown names left out).
  EXPECT_EQ(s.region_enum_values(fleet, "EC2InstanceType", std::nullopt),
            (std::vector<std::string>{"a1.medium", "c5.large", "m5.large"}));
  EXPECT_FALSE(s.region_enum_values(fleet, "Other", std::nullopt));
}

TEST(SchemaStore, FaultTexts) {
  struct Case {
    // Selects which of the seven texts the case replaces. The other six stay valid, so the fault
    // must come from the replaced one.
    std::string Docs::*doc;
    // A well-formed text of the wrong shape, such as [] for the compiled schemas, is reported with
    // the words for invalid JSON. The runtime lists are checked in turn: with "current":[1] the
    // bad entry is reported although the 'deprecated' list is missing too.
    std::string text;
    // The one case with an empty fault repeats region_resource_types: the later object replaces
    // the earlier array, so the array's wrong shape does not count.
    std::string fault;  // a prefix of the fault text
  } cases[] = {
      {&Docs::compiled, "[]", "Embedded compiled schemas must be valid JSON: "},
      {&Docs::compiled, "{}", "Embedded compiled schemas must not be empty"},
      {&Docs::ref_types, "{", "Embedded ref_types must be valid JSON: "},
      {&Docs::ref_types, R"({"ref_returns":{"A":1},"format_compatible_types":{}})", "Embedded ref_types must contain ref_returns"},
      {&Docs::ref_types, R"({"ref_returns":{"A":"string"},"format_compatible_types":{"F":[1]}})", "Embedded ref_types must contain format_compatible_types"},
      {&Docs::ref_types, R"({"ref_returns":{},"format_compatible_types":{}})", "Embedded ref_returns must not be empty"},
      {&Docs::ref_types, R"({"ref_returns":{"A":"string"},"format_compatible_types":{}})", "Embedded format_compatible_types must not be empty"},
      {&Docs::lifecycle, R"({"resource_lifecycle":[]})", "Embedded resource_lifecycle must contain a resource_lifecycle object"},
      {&Docs::lifecycle, R"({"resource_lifecycle":{}})", "Embedded resource_lifecycle must not be empty"},
      {&Docs::lifecycle, R"({"resource_lifecycle":{"A":"x"}})", "Embedded resource lifecycle entries must contain a status"},
      {&Docs::lifecycle, R"({"resource_lifecycle":{"A":{"status":""}}})", "Embedded resource lifecycle status must not be empty"},
      {&Docs::runtimes, R"({"lambda_runtimes":{"current":[]}})", "Embedded lambda_runtimes must contain a 'deprecated' array"},
      {&Docs::runtimes, R"({"lambda_runtimes":{"current":[1]}})", "Embedded lambda_runtimes 'current' entries must be strings"},
      {&Docs::runtimes, R"({"lambda_runtimes":{"current":[],"deprecated":[],"create_blocked":[],"eol":[]}})", "Embedded lambda_runtimes lists must not all be empty"},
      {&Docs::runtimes, R"({"lambda_runtimes":{"current":["a"],"deprecated":[],"create_blocked":[],"eol":[],"lifecycle":{}}})", "Embedded lambda runtime lifecycle must not be empty"},
      {&Docs::runtimes, R"({"lambda_runtimes":{"current":["a"],"deprecated":[],"create_blocked":[],"eol":[],"lifecycle":{"a":{"deprecated":""}}}})", "Embedded runtime lifecycle must contain a 'create_block' string"},
      {&Docs::extensions, "[]", "Embedded extensions must be valid JSON"},
      {&Docs::extensions, R"({"A":{}})", "Embedded extension entries must be arrays"},
      {&Docs::extensions, R"({"A":[]})", "Embedded extension arrays must not be empty"},
      {&Docs::region_enums, "{}", "Embedded region_enums data must be valid and populated: \"region_enums must not be empty\""},
      {&Docs::region_enums, R"({"K":{"r":[]}})", "Embedded region_enums data must be valid and populated: \"region_enums entries must not be empty\""},
      {&Docs::region_enums, R"({"K":{"r":[1]}})", "Embedded region_enums data must be valid and populated: \"region_enums must be valid JSON: "},
      {&Docs::regions, R"({"region_resource_types":{"us-east-1":[]}})", "Embedded region_resource_types data must be valid and populated: \"region_resource_types entry 'us-east-1' must be an object\""},
      {&Docs::regions, R"({"region_resource_types":{"us-east-1":{}}})", "Embedded region_resource_types data must be valid and populated: \"region_resource_types entry 'us-east-1' must not be empty\""},
      // A syntax fault after a shape fault is still reported as a syntax fault.
      {&Docs::regions, R"({"region_resource_types":{"us-east-1":[]},"x":})", "Embedded region_resource_types data must be valid and populated: \"region_resource_types must be valid JSON: "},
      {&Docs::regions, R"({"region_resource_types":[],"region_resource_types":{"r":{"T":true}}})", ""},
      {&Docs::regions, R"({})", "Embedded region_resource_types data must be valid and populated: \"region_resource_types must contain a region_resource_types object\""},
  };
  for (const auto& c : cases) {
    // Fresh documents for each case keep the broken text of one case out of the next.
    Docs d;
    // Member access binds tighter than .*, so this reads as d.*(c.doc).
    d.*c.doc = c.text;
    std::string fault = load_fault(d);
    // An empty prefix would match whatever fault came back, so a case that must load is compared
    // in full.
    if (c.fault.empty()) {
      EXPECT_EQ(fault, "") << c.text;
      continue;
    }
    // Many expected texts stop before the parser's own wording and position, so just the prefix is
    // compared.
    EXPECT_EQ(fault.substr(0, c.fault.size()), c.fault) << c.text << " -> " << fault;
  }
  // The only non-empty list may be `current`, and the document may carry no
  // extension fragments at all.
  Docs d;
  // In the default runtimes `current` is already the one list with an entry, so emptying the
  // extensions is enough to cover both points.
  d.extensions = "{}";
  EXPECT_EQ(load_fault(d), "");
}

// Region sets: escaped names, values the fast pass leaves to the JSON cursor
// (a number below the double range), and syntax faults with their exact text.
TEST(SchemaStore, RegionSetsFromEveryKindOfText) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: read, with these sets
    // Names count and values do not: T enters the set with false, with 1e-400 and with an object
    // as its value. The lists are written in sorted order, as the comparison below needs.
    std::vector<std::pair<std::string, std::vector<std::string>>> sets;
  };
  const Case cases[] = {
      {R"({"region_resource_types":{"r1":{"AWS::\u0053::B":true,"T":false},"r2":{"T":1e-400}}})", "",
       {{"r1", {"AWS::S::B", "T"}}, {"r2", {"T"}}}},
      {R"({"x":[1e-400],"region_resource_types":{"r":{"T":{"k":[null]}}}})", "", {{"r", {"T"}}}},
      // names shared with the previous region, in order and out of order
      {R"({"region_resource_types":{"r1":{"A":1,"B":1,"D":1},"r2":{"B":1,"C":1,"D":1},"r3":{"D":1,"A":1,"E":1}}})", "",
       {{"r1", {"A", "B", "D"}}, {"r2", {"B", "C", "D"}}, {"r3", {"A", "D", "E"}}}},
      {R"({"region_resource_types":{"r":{"T":true,}}})",
       "region_resource_types must be valid JSON: trailing comma at line 1 column 41", {}},
      {R"({"region_resource_types":{"r":{"T":tru}}})",
       "region_resource_types must be valid JSON: expected ident at line 1 column 39", {}},
      {"{\"region_resource_types\":{\"r\":{\"T\xff\":true}}}",
       "region_resource_types must be valid JSON: invalid unicode code point at line 1 column 35", {}},
  };
  for (const Case& c : cases) {
    // New tables for each case, so that regions from an earlier text do not count in the size
    // check.
    StoreTables tables;
    // With T present beforehand, the sets must point at this existing entry, while the other names
    // have to be added during the load.
    tables.type_names.insert("T");  // a name the tables know already
    auto error = load_region_data(tables, c.text);
    EXPECT_EQ(error.value_or(""), c.error) << c.text;
    if (error) continue;
    ASSERT_EQ(tables.region_resource_types.size(), c.sets.size()) << c.text;
    for (const auto& [region, names] : c.sets) {
      const auto& set = tables.region_resource_types.at(region);
      std::vector<std::string> got(set.begin(), set.end());
      // Sorting makes the comparison independent of the order in which the set yields its names:
      // r3 is written D, A, E in the text and expected as A, D, E.
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, names) << c.text;
      // Every view points at the tables' own copy of the name.
      for (std::string_view name : set) {
        // Equal text is not enough, since the set holds views: a view into the document would
        // dangle once that text was gone. For the same reason type_names must keep its strings in
        // place while it grows.
        EXPECT_EQ(tables.type_names.find(std::string(name))->data(), name.data()) << c.text;
      }
    }
  }
}

// Region value lists judged as a JSON tree would hold them: a repeated key
// keeps its last value, and a syntax fault outranks any shape fault.
TEST(SchemaStore, RegionEnumsAsTheTreeHoldsThem) {
  // Wrong shapes share this one text, which names neither a key nor a position, whether a region
  // map is an array or a list entry is a number.
  const std::string shape = "region_enums must be valid JSON: invalid type: expected a map of maps of string lists";
  struct Case {
    std::string_view text;
    std::string error;  // empty: read, giving K/r -> values
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {R"({"K":{"r":[1]},"K":{"r":["a\u0062"]}})", "", {"ab"}},
      {R"({"K":{"r":["x"],"r":["y","z"]}})", "", {"y", "z"}},
      {R"({"K":{"r":["x"]},"L":[]})", shape, {}},
      {R"({"K":{"r":[1e-400]}})", shape, {}},
      // Syntax faults: the tree reader's own report.
      {R"({"K":{"r":["x"]},"L":[],"M":})", "json", {}},
      {R"([{"K":1},])", "json", {}},
      {"{\"K\":{\"r\":[\"\xff\"]}}", "json", {}},
      {R"({"K":{}})", "region_enums entries must not be empty", {}},
  };
  for (const Case& c : cases) {
    auto r = parse_region_enums(c.text);
    std::string error = c.error;
    // The word json stands for whatever the tree reader reports on the same text. Taking the
    // message from it keeps the two readers in step without spelling out its wording here.
    if (error == "json") {
      auto tree = template_model::json_reader::parse_json(c.text);
      ASSERT_FALSE(tree.ok()) << c.text;
      error = "region_enums must be valid JSON: " + tree.error().to_string();
    }
    // A successful read counts as an empty error, so an unexpected fault and an unexpected success
    // both show up in this comparison.
    EXPECT_EQ(r.ok() ? "" : r.error(), error) << c.text;
    if (r.ok()) {
      EXPECT_EQ(r->at("K").at("r"), c.values) << c.text;
    }
  }
}

TEST(SchemaStore, EmbeddedDocuments) {
  SchemaStore s = SchemaStore::load();
  // A lower bound leaves the embedded document free to grow without a change here.
  EXPECT_GT(s.schema_count(), 1000u);
  EXPECT_EQ(s.ref_return_type("AWS::S3::Bucket"), "string");
  EXPECT_FALSE(s.ref_return_type("aws::s3::bucket"));
  EXPECT_NE(s.schema("AWS::S3::Bucket"), nullptr);
  EXPECT_EQ(s.schema("aws::s3::bucket"), nullptr);
  EXPECT_TRUE(s.getatt_attribute_type("AWS::S3::Bucket", "Arn").has_value());
  // An unknown attribute of a known type and an unknown type both give no value, not an exception.
  EXPECT_FALSE(s.getatt_attribute_type("AWS::S3::Bucket", "NoSuchAttribute"));
  EXPECT_FALSE(s.getatt_attribute_type("Custom::Nope", "Arn"));
  EXPECT_FALSE(s.is_known_in_any_region("Custom::Nope"));
  EXPECT_EQ(s.extension_fragments("Aws::Ec2::Instance"), nullptr);

  // Every store shares the process-wide tables and GetAtt data.
  SchemaStore t = SchemaStore::load();
  // The addresses are compared, not the contents: a second load must not build a second copy.
  EXPECT_EQ(s.getatt().get(), t.getatt().get());
  EXPECT_EQ(s.schema("AWS::S3::Bucket"), t.schema("AWS::S3::Bucket"));

  auto instance_types = s.region_enum_values("AWS::EC2::Instance", "InstanceType", "us-east-1");
  ASSERT_TRUE(instance_types.has_value());
  EXPECT_FALSE(instance_types->empty());
  auto all_regions = s.region_enum_values("AWS::EC2::Instance", "InstanceType", std::nullopt);
  ASSERT_TRUE(all_regions.has_value());
  EXPECT_TRUE(std::is_sorted(all_regions->begin(), all_regions->end()));
  // adjacent_find finds equal neighbours, and in a sorted list equal values are neighbours, so
  // reaching the end proves that there are no repeats.
  EXPECT_EQ(std::adjacent_find(all_regions->begin(), all_regions->end()), all_regions->end());

  const auto& overrides = catalog::getatt_return_type_overrides();
  EXPECT_EQ(overrides.at("AWS::DocDB::DBCluster").at("Port"), "string");
}

// The built-in document takes the reader's fast pass; the cursor must read the
// same schemas from it.
TEST(SchemaStore, EmbeddedSchemasReadAlikeByBothPasses) {
  std::string_view text = data_source::compiled_schemas();
  auto fast = read_compiled_schemas(text);
  auto cursor = detail::read_compiled_schemas_with_cursor(text);
  // Both results must hold a value before they are read below.
  ASSERT_TRUE(fast.ok() && cursor.ok());
  EXPECT_EQ(fast->size(), cursor->size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole tables; the sizes above
  // give a first hint instead.
  EXPECT_TRUE(fast.value() == cursor.value());
}

// The embedded documents checked whole, as SchemaStore::load would check them
// if it read everything at once; the store it builds (schemas read on first
// lookup, region sets on first query) answers as the tables read whole do.
TEST(SchemaStore, EmbeddedDocumentsCheckedWholeAndReadLazilyAlike) {
  const StoreTables whole = StoreTables::read(StoreDocuments::embedded());
  const SchemaStore lazy = SchemaStore::load();
  ASSERT_EQ(lazy.schema_count(), whole.schemas.size());
  // Counts the records that were really compared, since a failed ASSERT inside the lambda leaves
  // just that call and the loop goes on to the next name.
  std::size_t compared = 0;
  whole.schemas.for_each_name([&](std::string_view name) {
    // Asking for each name in turn sends each schema through the store's first-lookup path.
    const CompiledSchema* read = lazy.schema(name);
    ASSERT_NE(read, nullptr) << name;
    EXPECT_TRUE(*read == *whole.schemas.find(name)) << name;
    ++compared;
  });
  EXPECT_EQ(compared, whole.schemas.size());
  const StoreTables lazy_tables = StoreTables::read_lazily(StoreDocuments::embedded());
  EXPECT_EQ(lazy_tables.regions(), whole.region_resource_types);
  // Without this check two empty tables would pass as equal; the enumerations get the same check
  // below.
  EXPECT_FALSE(whole.region_resource_types.empty());
  EXPECT_EQ(lazy_tables.enums(), whole.region_enums);
  EXPECT_FALSE(whole.region_enums.empty());
}

// A schema read on first lookup: a faulty record is found when its type is
// asked for, each time it is asked for, and leaves the other types alone.
TEST(SchemaTable, IndexReadsEachSchemaOnFirstLookup) {
  // Static storage keeps the text in place while the table reads records from it on later lookups.
  // A occurs twice and B has a number as its type_name, which makes B faulty.
  static const std::string text =
      R"({"A":{"type_name":"A","properties":{"P":{"type":"string"}}}, "B":{"type_name":7}, "A":{"type_name":"A2"}})";
  SchemaTable table = SchemaTable::index(text);
  // The repeated A counts once. Neither size nor contains reads a record, so the faulty B is
  // counted and found without an exception.
  EXPECT_EQ(table.size(), 2u);
  EXPECT_TRUE(table.contains("B"));
  EXPECT_EQ(table.find("C"), nullptr);
  const CompiledSchema* a = table.find("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type_name, "A2");  // a repeated member replaces the earlier one
  // The same address on the second lookup shows that the record is kept after its first read, so
  // pointers handed out earlier stay good.
  EXPECT_EQ(table.find("A"), a);
  // Two rounds show that a failed read leaves nothing behind: the second lookup must throw again
  // and not return null or a half-read record.
  for (int i = 0; i < 2; ++i) {
    try {
      table.find("B");
      // Reached when find returns normally. Without it a lookup that did not throw would pass
      // unnoticed.
      ADD_FAILURE() << "no fault";
    } catch (const data_source::EmbeddedDataError& e) {
      // rfind with start position 0 can match at the very beginning only, which makes this a test
      // for the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Embedded compiled schemas must be valid JSON: ", 0), 0u) << e.what();
    }
  }
  // Faults of the whole text are found at once, with the texts of a whole read.
  struct Case {
    std::string text;
    std::string fault;
  };
  // These faults come from index itself, before a lookup: an empty object, a wrong outermost
  // shape, and an object that is not closed.
  for (const Case& c : std::vector<Case>{{"{}", "Embedded compiled schemas must not be empty"},
                                         {"[]", "Embedded compiled schemas must be valid JSON"},
                                         {R"({"A":{})", "Embedded compiled schemas must be valid JSON"}}) {
    std::string fault;
    try {
      SchemaTable::index(c.text);
    } catch (const data_source::EmbeddedDataError& e) {
      fault = e.what();
    }
    EXPECT_EQ(fault.substr(0, c.fault.size()), c.fault) << c.text;
  }
}

// Regional enumerations read key by key: each key's lists as a whole read
// gives them; a faulty entry is reported when its key is looked up, with the
// text a whole read reports; a text the scan cannot index is read whole.
TEST(StoreTables, EnumerationsReadOnFirstLookup) {
  struct Case {
    std::string text;
    std::string key;
    // Empty both for a key that is not in the document and for a faulty one; the fault field tells
    // the two apart.
    std::optional<std::vector<std::string>> us_east;  // the key's us-east-1 list
    std::string fault;                                // prefix of the fault, if any
  };
  // Ends with an opening quote because the reader's own message is quoted inside the store's
  // message.
  const std::string prefix = "Embedded region_enums data must be valid and populated: \"";
  const std::vector<Case> cases = {
      {R"({"A::P":{"us-east-1":["a","b"]}, "B::P":{"us-east-1":["c"]}})", "B::P", std::vector<std::string>{"c"}, ""},
      {R"({"A::P":{"us-east-1":["a"]}, "A::P":{"us-east-1":["z"]}})", "A::P", std::vector<std::string>{"z"}, ""},
      {R"({"A::P":{"us-east-1":["a"]}})", "C::P", std::nullopt, ""},
      // Brackets and quotes inside strings do not end a value.
      {R"({"Y::_":{"eu-west-1":["}]"]},"A::P":{"us-east-1":["a]}{[\"","Y_y}"], "yY_":["x"]}})", "A::P",
       std::vector<std::string>{"a]}{[\"", "Y_y}"}, ""},
      // A faulty entry, found when its own key is asked for.
      {R"({"A::P":{"us-east-1":["a"]}, "B::P":{"us-east-1":[1]}})", "A::P", std::vector<std::string>{"a"}, ""},
      {R"({"A::P":{"us-east-1":["a"]}, "B::P":{"us-east-1":[1]}})", "B::P", std::nullopt,
       prefix + "region_enums must be valid JSON: "},
      {R"({"A::P":{"us-east-1":[]}})", "A::P", std::nullopt, prefix + "region_enums entries must not be empty"},
      {R"({"A::P":{"us-east-1":["a"], "us-west-2":[]}, "B::P":{}})", "A::P", std::nullopt,
       prefix + "region_enums entries must not be empty"},
      // Texts the scan does not index: read whole.
      {"{}", "A::P", std::nullopt, prefix + "region_enums must not be empty"},
      {R"({"A::P":{"us-east-1":["a"]}, "B::P":7})", "A::P", std::nullopt, prefix + "region_enums must be valid JSON: "},
      {R"({"A\u003aP":{"us-east-1":["a"]}})", "A:P", std::vector<std::string>{"a"}, ""},
  };
  for (const Case& c : cases) {
    // Declared before the tables and so destroyed after them, which keeps the text in place while
    // keys are looked up.
    Docs d;
    d.region_enums = c.text;
    StoreDocuments docs = d.view();
    docs.lasting = true;
    // Outside the try block on purpose: even for the faulty texts building the tables must not
    // throw, and the fault has to come from enum_lists.
    const StoreTables t = StoreTables::read_lazily(docs);
    for (int i = 0; i < 2; ++i) {  // a fault is reported again on a later lookup
      std::string fault;
      std::optional<std::vector<std::string>> got;
      try {
        const auto* lists = t.enum_lists(c.key);
        // enum_lists gives null for a key that is not there, as with C::P, so the pointer is
        // tested before the region is looked up.
        if (lists != nullptr && lists->contains("us-east-1")) got = lists->at("us-east-1");
      } catch (const data_source::EmbeddedDataError& e) {
        fault = e.what();
      }
      EXPECT_EQ(fault.substr(0, c.fault.size()), c.fault) << c.text << " -> " << fault;
      // Needed beside the prefix check, because an empty expected prefix would accept whatever
      // fault was thrown.
      EXPECT_EQ(fault.empty(), c.fault.empty()) << c.text << " -> " << fault;
      EXPECT_EQ(got, c.us_east) << c.text;
    }
  }
}

// Every embedded enumeration read key by key equals the whole read.
TEST(StoreTables, EmbeddedEnumerationsReadByKeyAlike) {
  const StoreTables whole = StoreTables::read(StoreDocuments::embedded());
  const StoreTables lazy = StoreTables::read_lazily(StoreDocuments::embedded());
  // An empty table would skip the loop and let the test pass without a comparison.
  ASSERT_FALSE(whole.region_enums.empty());
  for (const auto& [key, lists] : whole.region_enums) {
    const auto* read = lazy.enum_lists(key);
    ASSERT_NE(read, nullptr) << key;
    EXPECT_EQ(*read, lists) << key;
  }
  // A type and property without an enumeration give null, not a fault.
  EXPECT_EQ(lazy.enum_lists("AWS::S3::Bucket::BucketName"), nullptr);
}

// Concurrent first lookups read a schema once; every thread sees the same record.
TEST(SchemaTable, ConcurrentFirstLookupsShareOneRecord) {
  const SchemaStore store = SchemaStore::load();
  // Sized in advance, so the vector does not reallocate while the threads write, and each thread
  // has a slot to itself. No lock is needed.
  std::vector<const CompiledSchema*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, i] { seen[i] = store.schema("AWS::Lambda::Function"); });
  }
  // Joining makes the writes visible here and must come before the slots are read.
  for (auto& t : threads) t.join();
  // Rules out the case where the lookups agree because they all returned null.
  ASSERT_NE(seen[0], nullptr);
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(SchemaStore, OverlayLayerLeavesTheBaseAlone) {
  SchemaStore s = SchemaStore::load();
  // The second store is the control: it is not changed, so a change that reached the shared tables
  // would show in it.
  SchemaStore other = SchemaStore::load();
  std::uint32_t count = s.schema_count();
  CompiledSchema custom;
  custom.type_name = "Org::Demo::Widget";
  s.put_schema("Org::Demo::Widget", custom);
  EXPECT_EQ(s.schema_count(), count + 1);
  // Putting a name that exists, whether added before or built in, replaces its record, so the
  // count stays at count + 1 through both calls.
  s.put_schema("Org::Demo::Widget", custom);
  // Stored under a name other than its type_name on purpose: the odd type_name marks which record
  // a later lookup returns.
  s.put_schema("AWS::S3::Bucket", custom);
  EXPECT_EQ(s.schema_count(), count + 1);
  EXPECT_EQ(s.schema("AWS::S3::Bucket")->type_name, "Org::Demo::Widget");
  EXPECT_EQ(other.schema("AWS::S3::Bucket")->type_name, "AWS::S3::Bucket");
  EXPECT_EQ(other.schema_count(), count);

  // An empty value removes the answer in this store; the lookup does not fall back to the built-in
  // one.
  s.set_ref_return_type("AWS::S3::Bucket", std::nullopt);
  EXPECT_FALSE(s.ref_return_type("AWS::S3::Bucket"));
  EXPECT_EQ(other.ref_return_type("AWS::S3::Bucket"), "string");

  // Asking for mutable data gives this store GetAtt data of its own, as the differing pointers
  // below confirm. Writing to the shared data would change the answers of other stores.
  s.mutable_getatt().getatt_attribute_types["AWS::S3::Bucket"]["Arn"] = "integer";
  EXPECT_EQ(s.getatt_attribute_type("AWS::S3::Bucket", "Arn"), "integer");
  EXPECT_NE(other.getatt_attribute_type("AWS::S3::Bucket", "Arn"), "integer");
  EXPECT_NE(s.getatt().get(), other.getatt().get());
}

TEST(GetattData, ReadingRulesAndErrors) {
  // The member x has no place in the model and is ignored.
  auto ok = read_getatt_data(R"({"getatt_attributes":{"T":["A"]},"getatt_attribute_types":{"T":{"A":"string"}},"x":1})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->getatt_attributes.at("T"), std::vector<std::string>{"A"});

  // One empty table is enough for the fault: here the attributes are filled and just their types
  // are missing, yet the message names getatt_attributes.
  auto empty = read_getatt_data(R"({"getatt_attributes":{"T":["A"]},"getatt_attribute_types":{}})");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(), "Embedded getatt_attributes must not be empty");
  EXPECT_EQ(load_error_debug(empty.error()), "Empty");

  auto missing = read_getatt_data(R"({"getatt_attribute_types":{"T":{}}})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().display().find("Failed to parse embedded getatt_attributes: missing field `getatt_attributes`"),
            std::string::npos);

  // A repeated field is a fault in this document, unlike the region documents, where the last
  // value replaces the earlier one.
  auto twice = read_getatt_data(R"({"getatt_attributes":{},"getatt_attributes":{}})");
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.error().display().find("duplicate field `getatt_attributes`"), std::string::npos);

  // Positional form, escapes, and a value the fast pass leaves to the cursor.
  auto positional = read_getatt_data(R"([{"T\u0031":["A"]},{"T1":{"A":"str\ting"}}])");
  ASSERT_TRUE(positional.ok());
  // The JSON escape \t must arrive as a real tab, which is what this ordinary string literal
  // holds. The positional form is an array with the two tables in the order of the fields,
  // attributes first.
  EXPECT_EQ(positional->getatt_attribute_types.at("T1").at("A"), "str\ting");
  auto tiny = read_getatt_data(R"({"x":1e-400,"getatt_attributes":{"T":["A"]},"getatt_attribute_types":{"T":{"A":"s"}}})");
  EXPECT_TRUE(tiny.ok());
  // Columns count from 1. In the first text column 29 is the comma after the second element, where
  // a third one follows; in the second it is the bracket after the comma, and in the third the
  // number 1 itself.
  const std::pair<std::string_view, std::string_view> faults[] = {
      {R"([{"T":["A"]},{"T":{"A":"s"}},{}])", "invalid length 3, expected struct GetattData with 2 elements at line 1 column 29"},
      {R"({"getatt_attributes":{"T":["A",]}})", "trailing comma at line 1 column 32"},
      {R"({"getatt_attributes":{"T":["A"]},"getatt_attribute_types":{"T":{"A":1}}})", "invalid type: integer `1`, expected a string at line 1 column 69"},
  };
  for (const auto& [text, fault] : faults) {
    auto r = read_getatt_data(text);
    ASSERT_FALSE(r.ok()) << text;
    // The parser's message is compared in full, without the introduction that display() puts
    // before it.
    EXPECT_EQ(r.error().parse.to_string(), fault) << text;
  }
}

TEST(SchemaMetadata, ReadingRules) {
  auto doc = read_schema_metadata(R"({"schema_metadata":{"T":{
      "properties":["A"],"deprecated_properties":["Old"],
      "property_enums":{"A":["x",1]},
      "property_constraints":{"A":{"minimum":0.5,"maximum":3,"pattern":null,"note":true}}}}})");
  ASSERT_TRUE(doc.ok()) << doc.error().display();
  const auto& e = doc->schema_metadata.at("T");
  // A member the model has no field for is kept in extra, at the level of the type as well as
  // within a single constraint.
  EXPECT_TRUE(e.extra.contains("deprecated_properties"));
  EXPECT_TRUE(e.property_enums.at("A")[1].is_uint());
  const auto& c = e.property_constraints.at("A");
  // Numbers keep the kind they were written in: 0.5 is a float, while 3 stays an unsigned integer
  // although both are bounds of the same property.
  EXPECT_TRUE(c.minimum->is_float());
  EXPECT_TRUE(c.maximum->is_uint());
  // A null constraint reads as if it were not there, whereas null for the properties list is one
  // of the faults below.
  EXPECT_FALSE(c.pattern);
  EXPECT_TRUE(c.extra.contains("note"));

  // In order: an array in place of a type's record, a negative length, a null list, and a document
  // without its one required member.
  for (const char* bad : {R"({"schema_metadata":{"T":[]}})",
                          R"({"schema_metadata":{"T":{"property_constraints":{"A":{"minLength":-1}}}}})",
                          R"({"schema_metadata":{"T":{"properties":null}}})", R"({})"}) {
    auto r = read_schema_metadata(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().display().rfind("Failed to parse embedded schema_metadata: ", 0), 0u) << bad;
  }
  auto empty = read_schema_metadata(R"({"schema_metadata":{}})");
  ASSERT_FALSE(empty.ok());
  // An empty table is a fault of its own, without the parse prefix checked above.
  EXPECT_EQ(empty.error().display(), "Embedded schema_metadata must not be empty");
}

// The embedded metadata takes the reader's fast pass; the cursor must read
// the same records from it.
TEST(SchemaMetadata, EmbeddedDocumentReadAlikeByBothPasses) {
  std::string_view text = data_source::schema_metadata();
  auto fast = read_schema_metadata(text);
  auto cursor = detail::read_schema_metadata_with_cursor(text);
  ASSERT_TRUE(fast.ok() && cursor.ok());
  EXPECT_EQ(fast->schema_metadata.size(), cursor->schema_metadata.size());
  EXPECT_TRUE(fast->schema_metadata == cursor->schema_metadata);
}

// The tables the engines see read each type's records on first lookup from
// the split documents; they hold what the whole documents hold.
TEST(SharedRecords, TablesReadPerTypeHoldTheWholeDocuments) {
  auto whole_metadata = read_schema_metadata(data_source::schema_metadata());
  auto metadata = schema_metadata();
  ASSERT_TRUE(whole_metadata.ok() && metadata.ok());
  // Comparing the whole tables brings in the records of every type, so a record lost when the
  // documents were split would show here.
  EXPECT_TRUE(metadata.value()->schema_metadata == whole_metadata->schema_metadata);
  auto whole_getatt = read_getatt_data(data_source::getatt_attributes());
  auto getatt = getatt_data();
  ASSERT_TRUE(whole_getatt.ok() && getatt.ok());
  EXPECT_TRUE(getatt.value()->getatt_attributes == whole_getatt->getatt_attributes);
  EXPECT_TRUE(getatt.value()->getatt_attribute_types == whole_getatt->getatt_attribute_types);
}

// A copy of a table shares the built-in records; its own entries (as
// caller schemas make them) replace, add or remove records of its own only.
TEST(SharedRecords, OwnEntriesLayerOverTheBuiltInRecords) {
  auto base = getatt_data().value();
  EntryTable<std::vector<std::string>> t = base->getatt_attributes;
  // Copied by value before the change below; a reference could end up showing the changed entry.
  const std::vector<std::string> bucket = t.at("AWS::S3::Bucket");
  // Writing through [] starts from the built-in content, so the list grows by one and does not
  // begin empty.
  t["AWS::S3::Bucket"].push_back("Zzz");
  EXPECT_EQ(t.at("AWS::S3::Bucket").size(), bucket.size() + 1);
  EXPECT_EQ(base->getatt_attributes.at("AWS::S3::Bucket"), bucket);
  // erase returns how many entries it removed: 1 the first time, then 0, since the copy remembers
  // that this built-in name is gone. contains and find must agree with that.
  EXPECT_EQ(t.erase("AWS::SQS::Queue"), 1u);
  EXPECT_EQ(t.erase("AWS::SQS::Queue"), 0u);
  EXPECT_FALSE(t.contains("AWS::SQS::Queue"));
  EXPECT_EQ(t.find("AWS::SQS::Queue"), t.end());
  EXPECT_TRUE(base->getatt_attributes.contains("AWS::SQS::Queue"));
  // A removed name can be set again, and the lookup then gives the new list and not the built-in
  // one.
  t.insert_or_assign("AWS::SQS::Queue", {"Arn"});
  EXPECT_EQ(t.at("AWS::SQS::Queue"), std::vector<std::string>{"Arn"});
  t.insert_or_assign("New::Type::X", {});
  // Replacing the bucket's list leaves the size alone, removing and setting the queue cancel out,
  // and the new type adds one although its list is empty.
  EXPECT_EQ(t.size(), base->getatt_attributes.size() + 1);
  // An unknown name throws, as with std::map.
  EXPECT_THROW(t.at("No::Such::Type"), std::out_of_range);
  EXPECT_FALSE(t == base->getatt_attributes);
}

TEST(SharedRecords, OneReadPerProcessAndOneRecordForAllThreads) {
  std::vector<std::shared_ptr<const GetattData>> seen(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Each thread writes to its own slot of a vector sized beforehand, so the threads share no
    // element.
    threads.emplace_back([&, i] { seen[i] = getatt_data().value(); });
  }
  for (auto& t : threads) t.join();
  for (auto& p : seen) EXPECT_EQ(p.get(), seen[0].get());
  // The count is noted first and compared after one more call, so the test does not depend on how
  // many reads were made before.
  auto reads = detail::getatt_reads();
  EXPECT_EQ(getatt_data().value().get(), seen[0].get());
  EXPECT_EQ(detail::getatt_reads(), reads);

  auto m1 = schema_metadata();
  ASSERT_TRUE(m1.ok()) << m1.error().display();
  EXPECT_EQ(m1.value().get(), schema_metadata().value().get());
  // An exact count holds here whichever tests ran earlier in the process, because the first result
  // is kept and handed out again.
  EXPECT_EQ(detail::schema_metadata_reads(), 1u);
}

// The embedded compiled schemas read into the compiled schema model.
TEST(EmbeddedCompiledSchemas, ReadIntoTheModel) {
  auto schemas = read_compiled_schemas(data_source::compiled_schemas());
  ASSERT_TRUE(schemas.ok()) << schemas.error().to_string();
  EXPECT_GE(schemas->size(), 1500u);
  // Counting the schemas with definitions catches a reader that drops that member without a fault.
  std::size_t with_definitions = 0;
  for (const auto& [name, schema] : *schemas) {
    // The key in the document and the type_name inside the record are written separately and must
    // agree.
    EXPECT_EQ(schema.type_name, name);
    EXPECT_FALSE(schema.properties.empty()) << name;
    if (!schema.definitions.empty()) ++with_definitions;
  }
  EXPECT_GE(with_definitions, 1000u);

  const CompiledSchema& bucket = schemas->at("AWS::S3::Bucket");
  EXPECT_EQ(*bucket.properties.at("BucketName").type, PropType::single("string"));
  EXPECT_EQ(bucket.primary_identifier, std::vector<std::string>{"BucketName"});
  // The value is optional, so it must be both stated and false; an unstated one would not do.
  EXPECT_EQ(*bucket.additional_properties, false);
  EXPECT_FALSE(bucket.read_only_properties.empty());
  // A reference to a definition of the same schema.
  const auto& lifecycle = bucket.properties.at("LifecycleConfiguration");
  ASSERT_TRUE(lifecycle.ref_name);
  // ref_name is the bare key of the definition and not a path, so it can be looked up as it
  // stands.
  EXPECT_TRUE(bucket.definitions.contains(*lifecycle.ref_name));

  const CompiledSchema& role = schemas->at("AWS::IAM::Role");
  EXPECT_EQ(role.required, std::vector<std::string>{"AssumeRolePolicyDocument"});
  const auto& handler = schemas->at("AWS::Lambda::Function").properties.at("Handler");
  // With the C++ escape undone the pattern is ^[^\s]+$, the text that must come out of the JSON
  // string.
  EXPECT_EQ(*handler.pattern, "^[^\\s]+$");
  EXPECT_EQ(*handler.max_length, 128u);
  const auto& group_name = schemas->at("AWS::Logs::LogGroup").properties.at("LogGroupName");
  EXPECT_EQ(*group_name.min_length, 1u);
  EXPECT_TRUE(group_name.pattern);
  EXPECT_EQ(*schemas->at("AWS::Lambda::Function").properties.at("Timeout").minimum, 1.0);
  EXPECT_FALSE(schemas->contains("AWS::Serverless::Function"));
}

}  // namespace
}  // namespace stackvet::schema_validator::store
