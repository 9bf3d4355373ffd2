#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "schema-validator/src/store/compiled_schema.h"
#include "template-model/src/json/fast_cursor.h"

namespace stackvet::schema_validator::store {
namespace {

using template_model::json_reader::FastCursor;

PropSchema prop(std::string_view text) {
  auto r = PropSchema::from_json(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? std::move(r).value() : PropSchema{};
}

std::string prop_error(std::string_view text) {
  auto r = PropSchema::from_json(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? "" : r.error().description;
}

TEST(CompiledSchemaReader, EmptyObjects) {
  PropSchema p = prop("{}");
  EXPECT_FALSE(p.ref_name || p.type || p.const_value || p.items || p.minimum);
  EXPECT_TRUE(p.properties.empty() && p.enum_values.empty() && p.if_then_else.empty());

  auto s = CompiledSchema::from_json(" {} \n");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->type_name, "");
  EXPECT_TRUE(s->properties.empty() && s->definitions.empty() && s->required.empty());
  EXPECT_FALSE(s->additional_properties);
}

TEST(CompiledSchemaReader, PropTypeVariants) {
  EXPECT_EQ(*prop(R"({"type":"string"})").type, PropType::single("string"));
  EXPECT_EQ(*prop(R"({"type":["object","string"]})").type, PropType::multiple({"object", "string"}));
  EXPECT_EQ(*prop(R"({"type":[]})").type, PropType::multiple({}));
  EXPECT_FALSE(prop(R"({"type":null})").type);
  for (std::string_view bad : {R"({"type":5})", R"({"type":["string",3]})", R"({"type":{}})",
                               R"({"type":true})"}) {
    EXPECT_EQ(prop_error(bad), "data did not match any variant of untagged enum PropType") << bad;
  }
  auto t = prop_type_from_json(R"(["integer","string"])");
  ASSERT_TRUE(t.ok());
  EXPECT_FALSE((*t)->names_object());
  EXPECT_TRUE(PropType::multiple({"string", "object"}).names_object());
}

TEST(CompiledSchemaReader, NumbersAndCounts) {
  PropSchema p = prop(R"({"minimum":5,"maximum":-1.5,"min_length":2,"max_items":18446744073709551615})");
  EXPECT_EQ(*p.minimum, 5.0);
  EXPECT_EQ(*p.maximum, -1.5);
  EXPECT_EQ(*p.min_length, 2u);
  EXPECT_EQ(*p.max_items, 18446744073709551615u);
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"minimum":"5"})", "invalid type: string \"5\", expected f64"},
      {R"({"min_length":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"min_length":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"min_length":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"min_length":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
  };
  for (const Case& c : cases) EXPECT_EQ(prop_error(c.text), c.message) << c.text;
}

TEST(CompiledSchemaReader, ConstEnumAndOptionalFields) {
  EXPECT_FALSE(prop(R"({"const":null})").const_value);
  EXPECT_EQ(*prop(R"({"const":0})").const_value, JsonData(0));
  EXPECT_EQ(*prop(R"({"const":""})").const_value, JsonData(""));
  PropSchema e = prop(R"({"enum":["a",1,-2,2.5,true,null,{"k":[1]}]})");
  ASSERT_EQ(e.enum_values.size(), 7u);
  EXPECT_TRUE(e.enum_values[1].is_uint());
  EXPECT_TRUE(e.enum_values[2].is_int());
  EXPECT_TRUE(e.enum_values[3].is_float());
  EXPECT_TRUE(e.enum_values[6].is_object());
  EXPECT_FALSE(prop(R"({"additional_properties":null})").additional_properties);
  EXPECT_FALSE(prop(R"({"items":null})").items);
  EXPECT_EQ(prop_error(R"({"enum":null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(prop_error(R"({"enum_case_insensitive":true})"),
            "invalid type: boolean `true`, expected a sequence");
  EXPECT_EQ(prop_error(R"({"additional_properties":{}})"), "invalid type: map, expected a boolean");
  EXPECT_EQ(prop_error(R"({"items":"x"})"), "invalid type: string \"x\", expected struct PropSchema");
}

TEST(CompiledSchemaReader, KeysUnknownDuplicateAndRepeated) {
  PropSchema p = prop(R"({"description":{"deep":[1,{"x":null}]},"type":"string"})");
  EXPECT_EQ(*p.type, PropType::single("string"));
  auto dup = CompiledSchema::from_json(R"({"properties":{"A":{"type":"string","type":"integer"}}})");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().description, "duplicate field `type`");
  EXPECT_EQ(dup.error().to_string().rfind("duplicate field `type` at line 1 column ", 0), 0u);

  PropSchema m = prop(R"({"properties":{"A":{"type":"string"},"A":{"type":"integer"}},"required":["A","A"]})");
  ASSERT_EQ(m.properties.size(), 1u);
  EXPECT_EQ(*m.properties.at("A").type, PropType::single("integer"));
  EXPECT_EQ(m.required, (std::vector<std::string>{"A", "A"}));
  // Escaped member names are compared after unescaping.
  EXPECT_EQ(*prop(R"({"t\u0079pe":"boolean"})").type, PropType::single("boolean"));
  // Member maps are ordered whatever order their names come in, escaped or
  // not, by the whole-document reader too; a repeated name keeps its last
  // schema.
  const std::string maps =
      R"({"S":{"properties":{"b":{"type":"1"},"a\u0061":{"type":"2"},"a":{"type":"3"},"c":{"type":"4"}},)"
      R"("definitions":{"a":{},"b\u0062":{"type":"5"},"c":{}},)"
      // long escaped names, the second far longer (the decoding buffer is
      // replaced under the first)
      R"("all_of":[{"properties":{"An escaped name \u0041 of some length":{},"An escaped name \u0042)" +
      std::string(200, 'x') + R"(":{},"B":{}}}]}})";
  for (const auto& read : {read_compiled_schemas, read_lasting_compiled_schemas}) {
    auto all = read(maps);
    ASSERT_TRUE(all.ok());
    const CompiledSchema& s = all.value().at("S");
    std::vector<std::string> names;
    for (const auto& [name, schema] : s.properties) names.emplace_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "aa", "b", "c"}));
    EXPECT_EQ(*s.properties.at("aa").type, PropType::single("2"));
    EXPECT_EQ(*s.properties.at("c").type, PropType::single("4"));
    ASSERT_NE(s.definitions.find("bb"), s.definitions.end());
    EXPECT_EQ(*s.definitions.at("bb").type, PropType::single("5"));
    ASSERT_EQ(s.all_of.size(), 1u);
    EXPECT_EQ(s.all_of[0].properties.size(), 3u);
    EXPECT_NE(s.all_of[0].properties.find("B"), s.all_of[0].properties.end());
  }
}

TEST(CompiledSchemaReader, ArrayForms) {
  PropSchema p = prop(R"(["Tag"])");
  EXPECT_EQ(*p.ref_name, "Tag");
  EXPECT_FALSE(p.type);
  auto too_long = ConditionSchema::from_json("[{}, [], [], null, [], [], null, 1]");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().description, "invalid length 8, expected struct ConditionSchema with 7 elements");

  auto ite = IfThenElse::from_json(R"([{}, null, {"required":["A"]}])");
  ASSERT_TRUE(ite.ok());
  EXPECT_TRUE(ite->condition.empty());
  EXPECT_FALSE(ite->then_schema);
  ASSERT_TRUE(ite->else_schema);
  EXPECT_EQ(ite->else_schema->required, std::vector<std::string>{"A"});
  EXPECT_FALSE(ite->from_overlay);
  auto empty = IfThenElse::from_json("[]");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().description, "invalid length 0, expected struct IfThenElse with 3 elements");
}

TEST(ConditionalReader, Conditionals) {
  auto ite = IfThenElse::from_json(
      R"({"condition":{},"then_schema":{"enum":[10,30,60]},"else_schema":{"multiple_of":60.0}})");
  ASSERT_TRUE(ite.ok());
  EXPECT_TRUE(ite->condition.empty());
  EXPECT_EQ(ite->then_schema->enum_values.size(), 3u);
  EXPECT_EQ(*ite->else_schema->multiple_of, 60.0);

  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case rejected[] = {
      {R"({"then_schema":{}})", "missing field `condition`"},
      {R"({"condition":{},"condition":{}})", "duplicate field `condition`"},
      {R"({"condition":"x"})", "invalid type: string \"x\", expected struct ConditionSchema"},
      {R"({"condition":null})", "invalid type: null, expected struct ConditionSchema"},
      {R"({"condition":{"any_of":null}})", "invalid type: null, expected a sequence"},
      {R"({"condition":{"properties":null}})", "invalid type: null, expected a map"},
      {R"({"condition":{"required":"A"}})", "invalid type: string \"A\", expected a sequence"},
      {R"({"condition":{"type":7}})", "data did not match any variant of untagged enum PropType"},
      {R"("x")", "invalid type: string \"x\", expected struct IfThenElse"},
  };
  for (const Case& c : rejected) {
    auto r = IfThenElse::from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().description, c.message) << c.text;
  }

  auto t = IfThenElse::from_json(R"({"condition":{"if":{"x":1},"required":["A"]},"then_schema":null})");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->condition.required, std::vector<std::string>{"A"});
  EXPECT_FALSE(t->then_schema);

  auto c = ConditionSchema::from_json(R"({"any_of":[],"not":null})");
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->empty());
  auto n = ConditionSchema::from_json(
      R"({"required":["VirtualName"],"not":{"required":["Ebs"]},"type":["integer","string"],
          "one_of":[{"required":["A"]},{"required":["B"]}],"properties":{"T":{"const":"S3"}},"absent":["X"]})");
  ASSERT_TRUE(n.ok()) << n.error().to_string();
  EXPECT_EQ(n->not_condition->required, std::vector<std::string>{"Ebs"});
  EXPECT_EQ(n->one_of.size(), 2u);
  EXPECT_EQ(*n->properties.at("T").const_value, JsonData("S3"));
  EXPECT_EQ(n->absent, std::vector<std::string>{"X"});
  EXPECT_FALSE(n->type->names_object());
}

TEST(CompiledSchemaReader, WholeDocumentSyntax) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"{} {}", "trailing characters"},
      {R"({"A":{"type_name":"A"},})", "trailing comma"},
      {R"({"A":{"properties":{"B":{"pattern":"unterminated}}})", "EOF while parsing a string"},
      {R"({"A":{"type_name":"A","x":[1,2}})", "expected `,` or `]`"},
      {R"({"A":{"type_name":null}})", "invalid type: null, expected a string"},
      {"[]", "invalid type: sequence, expected a map"},
  };
  for (const Case& c : cases) {
    auto r = read_compiled_schemas(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().description, c.message) << c.text;
  }
  auto ok = read_compiled_schemas(
      "{\n \"A\": {\"type_name\": \"A\", \"properties\": {\"P\": {\"ref_name\": \"D\"}}},\n"
      " \"B\": {\"type_name\": \"B\", \"definitions\": {\"D\": {\"items\": {\"type\": \"string\"}}}}\n}\n");
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ(*ok->at("A").properties.at("P").ref_name, "D");
  EXPECT_EQ(*ok->at("B").definitions.at("D").items->type, PropType::single("string"));
}

// The whole-document reader takes a fast pass over well-formed text and leaves
// anything else to the cursor: both must give the same schemas, and the same
// error with the same position.
TEST(CompiledSchemaReader, FastPassReadsAsTheCursorDoes) {
  const std::string_view documents[] = {
      // escapes in keys and values, surrogate pairs, an escaped slash
      R"({"A\u00e9":{"type_name":"A\"q\"","properties":{"K\n\t\/":{"pattern":"^\\d+\ud83d\ude00$","enum":["x\u0000y"]}}}})",
      // numbers of every kind the cursor tells apart
      R"({"A":{"type_name":"A","properties":{"N":{"minimum":-0,"maximum":1e2,"multiple_of":2.5,"exclusive_minimum":-9223372036854775808,
          "exclusive_maximum":18446744073709551616,"max_length":18446744073709551615,"enum":[-0,0,-1,1.0,1E-2,"s",true,null,{"b":1,"a":[2,{}],"b":3},[[]]],
          "const":{"k":[1,-2.5e-3]}}}}})",
      // nulls, unknown keys with nested values, unsorted and repeated members
      R"({"B":{"type_name":"B","x":{"y":[1,{"z":null}]},"properties":{"Z":{"ref_name":null,"type":null,"items":null},
          "A":{"type":["string","null"],"additional_properties":false},"Z":{"type":"integer"}}},
          "A":{"type_name":"A1"},"A":{"type_name":"A2","dependent_required":{"b":["x"],"a":["y"],"b":["z"]}}})",
      // records in positional form, conditionals and lists of branches
      R"({"A":{"type_name":"A","if_then_else":[[{"required":["P"],"not":{"absent":["Q"]}},{"min_items":1},null]],
          "properties":{"P":["R",null,[1]]},"all_of":[{"required_or":["a","b"]}],"one_of":[{},{"unique_items":true}]}})",
      " \n\t{ \"A\" : { \"type_name\" : \"A\" , \"required\" : [ \"x\" , \"y\" ] } } \r\n",
      // long texts: escapes and faults past the first block of bytes scanned at once
      R"({"A":{"type_name":"A","properties":{"AVeryLongPropertyNameWith\"Quote\"AndMoreText":{"pattern":"^[a-z]{1,64}\\.example\\.com$"}}}})",
      "{\"A\":{\"type_name\":\"A\",\"properties\":{\"P\":{\"pattern\":\"0123456789abcdefghijklmnopqrstu\x01vwxyz\"}}}}",
      // texts decoded between escapes: escapes first, last, back to back, and
      // plain runs longer than a block of bytes scanned at once
      R"({"A":{"type_name":"A","properties":{"P":{"pattern":"\\","format":"\"\"x\/\u0041\\\\\b\f\n\r\t",)"
      R"("ref_name":"\u00e9 a plain run of more than sixteen bytes \ud83d\ude00 and another plain run after it\n"}}}})",
      "{\"A\":{\"type_name\":\"A\",\"properties\":{\"P\":{\"pattern\":\"\\\\d\x01\"}}}}",
      R"({"A":{"type_name":"A","properties":{"P":{"pattern":"abc\)",
      R"({"A":{"type_name":"A","properties":{"P":{"pattern":"abc\q"}}}})",
      // faults: each must come out as the cursor reports it
      R"({"A":{"type_name":"A","properties":{"P":{"minimum":1e400}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"min_length":-1}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"type":"string","type":"string"}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"pattern":"\ud800"}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"pattern":"\x"}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"enum":[01]}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"type":7}}}})",
      R"({"A":{"type_name":"A","if_then_else":[{"then_schema":{}}]}})",
      R"({"A":{"type_name":"A","properties":{"P":["R",null,[1],null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]}}})",
      R"({"A":{"type_name":"A"}} x)",
      R"({"A":{"type_name":"A",}})",
      R"({"A":{"type_name":"A" "x":1}})",
      R"({"A":{"type_name":"A"})",
      "{\"A\":{\"type_name\":\"A\xff\"}}",
      "{\"A\":{\"type_name\":\"A\x01\"}}",
      // empty containers before further members and elements (the first
      // member of the container around them is behind)
      R"({"A":{"x":{},"type_name":"A","y":[],"properties":{},"required":[],"definitions":{"D":{"properties":{},)"
      R"("enum":[[],{},[{}],{"a":[]},[[],[]]],"required":[]},"E":{}}},"B":{}})",
      // whitespace between every token, numbers ended by whitespace and brackets
      " {\"A\" :\t{ \"type_name\" : \"A\" , \"properties\" : { \"P\" : { \"min_length\" : 3 , \"minimum\" : -1.5e+3 ,"
      " \"maximum\" : 7 , \"enum\" : [ 1 , \"x\" , { \"k\" : [ ] } , null , false ] , \"type\" : [ \"string\" , \"null\" ] ,"
      " \"unique_items\" : true , \"ref_name\" : null } } } }\n",
      // counts of 18 to 20 digits, on either side of the largest held in place
      R"({"A":{"type_name":"A","properties":{"P":{"min_length":123456789012345678,"max_length":1234567890123456789,)"
      R"("min_items":9223372036854775807,"max_items":9223372036854775808,"min_properties":0}}}})",
      // faults in numbers, literals, separators and brackets
      R"({"A":{"type_name":"A","properties":{"P":{"min_length":1.5}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"min_length":1e2}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"min_length":18446744073709551616}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"minimum":1-2}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"minimum":-}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"minimum":.5}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"minimum":1.}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"enum":[1 2]}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"enum":[1,]}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"enum":[,1]}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"unique_items":tru}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"ref_name":nul}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"required":["a" "b"]}}}})",
      R"({"A":{"type_name" "A"}})",
      R"({"A":{"type_name":"A"}:1})",
      R"({"A":{"x":{},}})",
      R"({"A":{"x":[]]}})",
      R"({"A":{"x":{"y":[}}})",
      R"({"A":{"type_name":"A","properties":{"P\u00":{}}}})",
      // bytes other than ASCII (checked as UTF-8 by the fast pass itself):
      // in short and long names and texts, before and after escapes, in
      // skipped values; then broken sequences in each place and one outside
      // any string
      "{\"A\":{\"type_name\":\"A\xc3\xa9\",\"x\":[\"\xe2\x82\xac\"],\"properties\":{\"P\xc3\xa9\":{\"pattern\":\"^\xc3\xa9+\\\\d\xf0\x9f\x98\x80$\","
      "\"enum\":[\"\xf0\x9f\x98\x80\",\"a long value with \xc3\xa9 in the middle of it\"],\"format\":\"\xe2\x82\xac\"},"
      "\"a long property name \xc3\xa9 that runs past sixteen bytes\":{\"ref_name\":\"0123456789abcdef\xc3\xa9\"}}}}",
      "{\"A\":{\"type_name\":\"A\",\"properties\":{\"P\xc3\":{}}}}",
      "{\"A\":{\"type_name\":\"A\",\"properties\":{\"P\":{\"ref_name\":\"0123456789abcdefghij\xff\"}}}}",
      "{\"A\":{\"type_name\":\"A\",\"properties\":{\"P\":{\"pattern\":\"\\\\d\xed\xa0\x80\"}}}}",
      "{\"A\":{\"type_name\":\"A\",\"x\":{\"y\":\"\xc0\x80\"}}}",
      "{\"A\":{\"type_name\":\"A\"}\xc3\xa9}",
      // records that are or start with one type or reference name (read at
      // once when written without whitespace): short and long names, empty
      // ones, in maps, items and branches, with members after them
      R"({"A":{"type_name":"A","properties":{"P":{"type":"string"},"Q":{"ref_name":"AReferenceNameOfMoreThanSixteenBytes"},)"
      R"("R":{"type":""},"S":{"ref_name":""},"T":{"type":"array","items":{"type":"integer"},"min_items":1},)"
      R"("U":{"type":"object","properties":{"V":{"ref_name":"W"}},"additional_properties":false},)"
      R"("X":{"ref_name":"W","type":"string"},"Y":{"type":"string","type_name":"unknown key"}},)"
      R"("definitions":{"W":{"type":"AVeryLongTypeNameOfMoreThanSixteenBytes","one_of":[{"type":"string"},{"ref_name":"W"}]}}}})",
      // the same read as usual: whitespace, escapes, bytes other than ASCII
      // or other bytes next to the name
      R"({"A":{"type_name":"A","properties":{"P":{ "type":"string"},"Q":{"type": "string"},"R":{"type":"string" },)"
      R"("S":{"type":"string" ,"min_length":1},"T":{"type":"string"},"U":{"ref_name":"a"b","min_length":1},)"
      R"("V":{"type":"a\b"},"W":{"type":["string"]},"X":{"type":null},"Y":{"ref_name":null}}}})",
      "{\"A\":{\"type_name\":\"A\",\"properties\":{\"P\":{\"type\":\"\xc3\xa9\"},\"Q\":{\"ref_name\":\"\xc3\xa9\",\"type\":\"x\"}}}}",
      // faults in and after such a record
      R"({"A":{"type_name":"A","properties":{"P":{"type":"string","x":1,"type":"object"}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"type":"string","ref_name":"R","ref_name":"S"}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"ref_name":"R","min_length":1,"ref_name":"S"}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"type":"string":1}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"type":"string"]}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"type":"string",}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"type":"string","}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"ref_name":"R",}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"type":"string"})",
      R"({"A":{"type_name":"A","properties":{"P":{"type":"string")",
      R"({"A":{"type_name":"A","properties":{"P":{"type":"str)",
      "{\"A\":{\"type_name\":\"A\",\"properties\":{\"P\":{\"type\":\"a\x01\"}}}}",
      "{\"A\":{\"type_name\":\"A\",\"properties\":{\"P\":{\"type\":\"\xff\",\"min_length\":1}}}}",
      // member names in order, out of order and repeated around names with
      // escapes (whose order the map checks itself)
      R"({"A":{"type_name":"A","properties":{"a":{},"bb":{},"c":{}},"definitions":{"b":{},"aa":{},"a":{},"c":{}}}})",
      R"({"A":{"type_name":"A","properties":{"Key":{},"Keys":{},"Kex":{},"LongerNameOfSixteen":{},"LongerNameOfSixteen":{"type":"x"}}}})",
  };
  for (std::string_view text : documents) {
    auto fast = read_compiled_schemas(text);
    auto cursor = detail::read_compiled_schemas_with_cursor(text);
    auto lasting = read_lasting_compiled_schemas(text);
    ASSERT_EQ(fast.ok(), cursor.ok()) << text;
    ASSERT_EQ(lasting.ok(), cursor.ok()) << text;
    // The fast pass reads every well-formed document by itself and leaves
    // every faulty one to the cursor.
    auto fast_only = detail::read_compiled_schemas_fast_pass(text);
    ASSERT_EQ(fast_only.has_value(), cursor.ok()) << text;
    if (fast.ok()) {
      EXPECT_TRUE(fast.value() == cursor.value()) << text;
      EXPECT_TRUE(lasting.value() == cursor.value()) << text;
      EXPECT_TRUE(*fast_only == cursor.value()) << text;
    } else {
      EXPECT_EQ(fast.error(), cursor.error()) << text << ": " << fast.error().to_string();
      EXPECT_EQ(lasting.error(), cursor.error()) << text;
    }
  }
  std::string deep = R"({"A":{"type_name":"A","properties":{"P":)";
  for (int i = 0; i < 200; ++i) deep += R"({"items":)";
  deep += "{}" + std::string(200, '}') + "}}}";
  auto fast = read_compiled_schemas(deep);
  ASSERT_FALSE(fast.ok());
  EXPECT_EQ(fast.error(), detail::read_compiled_schemas_with_cursor(deep).error());
  EXPECT_EQ(fast.error().description, "recursion limit exceeded");
  // Records read at once (a type name, alone or first) nested around the
  // limit, after one such record at the top: both passes draw the line at
  // the same depth.
  for (std::string_view innermost : {R"({"type":"string"})", R"({"type":"string","min_length":1})"}) {
    bool some_ok = false;
    bool some_failed = false;
    for (std::size_t wrappers = template_model::json_reader::kMaxDepth - 7;
         wrappers <= template_model::json_reader::kMaxDepth - 2; ++wrappers) {
      std::string text = R"({"A":{"type_name":"A","properties":{"O":{"type":"string","min_length":1},"P":)";
      for (std::size_t i = 0; i < wrappers; ++i) text += R"({"items":)";
      text += std::string(innermost) + std::string(wrappers, '}') + "}}}";
      auto cursor = detail::read_compiled_schemas_with_cursor(text);
      (cursor.ok() ? some_ok : some_failed) = true;
      EXPECT_EQ(detail::read_compiled_schemas_fast_pass(text).has_value(), cursor.ok()) << text;
      auto r = read_compiled_schemas(text);
      ASSERT_EQ(r.ok(), cursor.ok()) << text;
      if (r.ok()) {
        EXPECT_TRUE(r.value() == cursor.value());
      } else {
        EXPECT_EQ(r.error(), cursor.error());
      }
    }
    EXPECT_TRUE(some_ok && some_failed) << "the limit lies outside the depths tried";
  }
  // Nesting up to the limit and one past it, in a skipped value and in an
  // enum value: both passes draw the line at the same depth.
  for (std::string_view key : {"x", "enum"}) {
    for (std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
      // The document, its schema, its property map and the record hold four
      // levels.
      std::size_t arrays = template_model::json_reader::kMaxDepth - 4 + extra;
      std::string text = R"({"A":{"type_name":"A","properties":{"P":{")" + std::string(key) + R"(":[)" +
                         std::string(arrays - 1, '[') + std::string(arrays, ']') + "}}}}";
      auto cursor = detail::read_compiled_schemas_with_cursor(text);
      EXPECT_EQ(cursor.ok(), extra == 0) << key << " " << extra;
      EXPECT_EQ(detail::read_compiled_schemas_fast_pass(text).has_value(), cursor.ok()) << key << " " << extra;
      auto r = read_compiled_schemas(text);
      ASSERT_EQ(r.ok(), cursor.ok()) << key << " " << extra;
      if (r.ok()) {
        EXPECT_TRUE(r.value() == cursor.value());
      } else {
        EXPECT_EQ(r.error(), cursor.error());
      }
    }
  }
}

// Decoded member names and list texts keep their own text while later
// strings with escapes are decoded (both passes, and a single record).
TEST(CompiledSchemaReader, DecodedNamesAndTextsKeepTheirText) {
  const std::string_view doc =
      R"({"A":{"type_name":"A","required":["r\u0031","r\u0032"],"properties":{)"
      R"("k\u0031":{"required":["a\n","b\n"],"properties":{"n\u0031":{},"n\u0032":{}}},)"
      R"("k\u0032":{"type":"string"},"plain":{}}}})";
  const std::vector<std::string> keys = {"k1", "k2", "plain"};
  for (bool fast : {true, false}) {
    auto r = fast ? read_compiled_schemas(doc) : detail::read_compiled_schemas_with_cursor(doc);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    const CompiledSchema& s = r.value().at("A");
    EXPECT_EQ(s.required, (std::vector<std::string>{"r1", "r2"}));
    std::vector<std::string> got;
    for (const auto& [k, v] : s.properties) got.emplace_back(k);
    EXPECT_EQ(got, keys) << fast;
    const PropSchema& k1 = s.properties.at("k1");
    EXPECT_EQ(k1.required, (std::vector<std::string>{"a\n", "b\n"}));
    ASSERT_EQ(k1.properties.size(), 2u);
    EXPECT_EQ(k1.properties.begin()->first, "n1");
    EXPECT_EQ((k1.properties.begin() + 1)->first, "n2");
  }
  PropSchema p = prop(R"({"properties":{"x\u0031":{},"x\u0032":{}},"required":["x\u0031","x\u0032"]})");
  EXPECT_TRUE(p.properties.contains("x1") && p.properties.contains("x2"));
  EXPECT_EQ(p.required, (std::vector<std::string>{"x1", "x2"}));
}

// Reading a lasting text, texts over fifteen bytes point into it unless they
// were decoded from escapes; the owning reader copies every one of them. A
// copy of a record keeps the form of each text, and copies of borrowed texts
// still read the same once the original records are gone.
TEST(CompiledSchemaReader, LastingTextsAreBorrowedOthersCopied) {
  const std::string doc =
      R"({"A":{"type_name":"A","properties":{"PropertyNameOverFifteen":{"ref_name":"DefinitionNameOverFifteen",)"
      R"("pattern":"^[a-z]{1,64}[.]example$","format":"format-name-over-fifteen","type":"type-name-over-fifteen"},)"
      R"("Escaped\u0041PropertyName":{"ref_name":"Short"}}}})";
  auto in_doc = [&](const Text& t) {
    return t.data() >= doc.data() && t.data() + t.size() <= doc.data() + doc.size();
  };
  struct Case {
    bool lasting;
    std::string_view key;
    bool borrowed;  // every long text of the property, key included
  } cases[] = {
      {true, "PropertyNameOverFifteen", true},
      {false, "PropertyNameOverFifteen", false},
      {true, "EscapedAPropertyName", false},  // decoded: its key is copied
      {false, "EscapedAPropertyName", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.lasting ? " lasting" : " owning"));
    auto r = c.lasting ? read_lasting_compiled_schemas(doc) : read_compiled_schemas(doc);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    auto copy = std::make_unique<CompiledSchemaMap>(r.value());
    for (const CompiledSchemaMap* m : {&r.value(), copy.get()}) {
      auto it = m->at("A").properties.find(c.key);
      ASSERT_NE(it, m->at("A").properties.end());
      EXPECT_EQ(it->first.borrowed(), c.borrowed);
      EXPECT_EQ(in_doc(it->first), c.borrowed);
      const PropSchema& p = it->second;
      if (p.pattern) {
        for (const Text* t : {&*p.ref_name, &*p.pattern, &*p.format, &std::get<PropType::Single>(p.type->value).name}) {
          EXPECT_EQ(t->borrowed(), c.borrowed) << *t;
          EXPECT_EQ(in_doc(*t), c.borrowed) << *t;
        }
      } else {
        EXPECT_FALSE(p.ref_name->borrowed());  // short: held in place
      }
    }
    r = CompiledSchemaMap{};
    const PropSchema& p = copy->at("A").properties.at(c.key);
    EXPECT_EQ(p.ref_name.value_or(""), c.key == "PropertyNameOverFifteen" ? "DefinitionNameOverFifteen" : "Short");
  }
}

// The fast pass's UTF-8 check agrees with the reader's on every text,
// whatever the alignment of the non-ASCII bytes.
TEST(CompiledSchemaReader, FastUtf8CheckAgreesWithTheReader) {
  const std::string_view samples[] = {
      "", "\xc3\xa9", "\xf0\x9f\x98\x80", "\xe2\x82\xac", "\xff", "\xc3", "\xc0\x80", "\xed\xa0\x80",
      "\xf4\x90\x80\x80", "\x80", "\xe2\x82", "\xc3\xa9\xc3",
  };
  for (std::string_view sample : samples) {
    for (std::size_t lead = 0; lead < 20; ++lead) {
      for (std::string_view tail : {std::string_view(""), std::string_view("x"), std::string_view("0123456789abcdef")}) {
        std::string text = std::string(lead, 'a') + std::string(sample) + std::string(tail);
        EXPECT_EQ(FastCursor::valid_utf8(text), !template_model::json_reader::validate_utf8(text).has_value())
            << lead << " " << text;
      }
    }
  }
}

TEST(CompiledSchemaReader, NestingIsBounded) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += R"({"items":)";
  deep += "{}";
  for (int i = 0; i < 5000; ++i) deep += "}";
  EXPECT_EQ(prop_error(deep), "recursion limit exceeded");
  // Skipped values are bounded by the same limit.
  std::string skipped = R"({"description":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(PropSchema::from_json(skipped).ok());
  std::string too_deep = R"({"description":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(prop_error(too_deep), "recursion limit exceeded");
}

}  // namespace
}  // namespace stackvet::schema_validator::store

namespace stackvet::schema_validator::store {
namespace {

using template_model::json_reader::FastCursor;

// The flat member map against std::map: entries inserted out of order (which
// moves entries within the block and grows it), assigned, erased, read from
// an unordered list with repeated keys, copied and moved. Keys over fifteen
// bytes are heap strings, so moving them inside the block is covered.
TEST(FlatMapContainer, BehavesLikeAnOrderedMap) {
  struct Op {
    char kind;  // 'i' try_emplace, 'a' insert_or_assign, 'e' erase, 'x' operator[] on an own key
    std::string key;
    int value;
  };
  const std::string longk = "a key that is longer than fifteen bytes";
  const std::vector<std::vector<Op>> cases = {
      {{'i', "m", 1}, {'i', "c", 2}, {'i', "x", 3}, {'i', "a", 4}, {'i', "c", 9}, {'i', "b", 5}},
      {{'i', longk + "2", 1}, {'i', longk + "1", 2}, {'a', longk + "2", 3}, {'e', longk + "1", 0},
       {'i', longk + "0", 4}, {'e', "absent", 0}, {'i', "", 5}},
      {{'i', "k1", 1}, {'i', "k0", 2}, {'i', "k3", 3}, {'i', "k2", 4}, {'i', "k5", 5}, {'i', "k4", 6},
       {'x', "k3", 7}, {'e', "k0", 0}, {'e', "k5", 0}, {'a', "k9", 8}},
  };
  using Entries = std::vector<std::pair<std::string, int>>;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    FlatMap<int> flat;
    std::map<std::string, int, std::less<>> expected;
    for (const Op& op : cases[n]) {
      switch (op.kind) {
        case 'i':
          EXPECT_EQ(flat.try_emplace(op.key, op.value).second, expected.try_emplace(op.key, op.value).second);
          break;
        case 'a':
          flat.insert_or_assign(op.key, op.value);
          expected.insert_or_assign(op.key, op.value);
          break;
        case 'e':
          EXPECT_EQ(flat.erase(op.key), expected.erase(op.key));
          break;
        case 'x':
          // The key refers to an entry of the map itself while it may grow.
          flat[flat.find(op.key)->first] = op.value;
          expected[op.key] = op.value;
          break;
      }
    }
    Entries want(expected.begin(), expected.end());
    EXPECT_EQ(Entries(flat.begin(), flat.end()), want) << "case " << n;
    FlatMap<int> copy = flat;
    EXPECT_EQ(copy, flat) << "case " << n;
    FlatMap<int> moved = std::move(copy);
    EXPECT_EQ(moved, flat) << "case " << n;
    EXPECT_TRUE(copy.empty());
    for (const auto& [k, v] : want) EXPECT_EQ(flat.at(k), v);
  }

  // Unordered entries with repeated keys: the last of each key stays.
  Entries entries = {{longk, 1}, {"b", 2}, {"a", 3}, {longk, 4}, {"b", 5}};
  FlatMap<int> read = FlatMap<int>::from_entries(std::move(entries));
  EXPECT_EQ(Entries(read.begin(), read.end()), (Entries{{"a", 3}, {longk, 4}, {"b", 5}}));
  EXPECT_TRUE(FlatMap<int>::from_entries({}).empty());
}

// Texts in each form (in place, owned, borrowed) and optional texts: the
// bytes read the same through copies, moves and assignments, and each copy
// keeps the form of its source.
// Counts on either side of the largest held in place (larger ones live on
// the heap) read, copy, move and compare as std::optional does.
TEST(CountContainer, ReadsCopiesAndComparesAsAnOptional) {
  const std::optional<std::uint64_t> values[] = {std::nullopt,
                                                 0,
                                                 1,
                                                 (std::uint64_t{1} << 63) - 1,
                                                 std::uint64_t{1} << 63,
                                                 ~std::uint64_t{0}};
  for (const auto& v : values) {
    SCOPED_TRACE(v ? std::to_string(*v) : "none");
    OptCount c(v);
    EXPECT_EQ(c.has_value(), v.has_value());
    EXPECT_EQ(c.optional(), v);
    EXPECT_EQ(c.value_or(7), v.value_or(7));
    OptCount copy(c);
    EXPECT_TRUE(copy == c);
    EXPECT_TRUE(copy == v);
    OptCount moved(std::move(copy));
    EXPECT_TRUE(moved == v);
    EXPECT_FALSE(copy.has_value());
    OptCount assigned = 5;
    assigned = moved;
    EXPECT_TRUE(assigned == v);
    assigned = OptCount(3);
    EXPECT_TRUE(assigned == 3u);
    for (const auto& w : values) EXPECT_EQ(OptCount(w) == c, w == v);
    c.reset();
    EXPECT_TRUE(c == std::nullopt);
  }
}

TEST(TextContainer, FormsCopiesAndMoves) {
  const std::string source = "a source text that is longer than fifteen bytes";
  struct Case {
    Text text;
    std::string_view expected;
    bool borrowed;
  };
  const Case cases[] = {
      {Text(), "", false},
      {Text("short"), "short", false},
      {Text(std::string(15, 'x')), std::string_view("xxxxxxxxxxxxxxx"), false},
      {Text(source), source, false},
      {Text::borrow(source), source, true},
      {Text::borrow(std::string_view(source).substr(0, 5)), "a sou", false},  // short: copied in place
      {Text(std::string_view("sixteen\0bytes, a", 16)), std::string_view("sixteen\0bytes, a", 16), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const Text& t = c.text;
    EXPECT_EQ(t.view(), c.expected);
    EXPECT_EQ(t.size(), c.expected.size());
    EXPECT_EQ(t.borrowed(), c.borrowed);
    EXPECT_EQ(t.data() == source.data(), c.borrowed);
    Text copy = t;
    EXPECT_EQ(copy, t);
    EXPECT_EQ(copy.borrowed(), c.borrowed);
    // An owned or in-place copy has bytes of its own; a borrowed one shares.
    EXPECT_EQ(copy.data() == t.data(), c.borrowed && !t.empty());
    Text moved = std::move(copy);
    EXPECT_EQ(moved.view(), c.expected);
    EXPECT_TRUE(copy.empty());
    Text assigned("something else, long enough to be owned");
    assigned = moved;
    EXPECT_EQ(assigned, moved);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.view(), c.expected);
    EXPECT_EQ(assigned, std::string(c.expected));
    EXPECT_EQ(fmt::format("<{}>", assigned), fmt::format("<{}>", c.expected));
    EXPECT_EQ(assigned < Text("~"), c.expected < std::string_view("~"));

    OptText unset;
    OptText set = t;
    EXPECT_FALSE(unset.has_value());
    EXPECT_TRUE(set.has_value());
    EXPECT_EQ(set, c.expected);
    EXPECT_NE(set, unset);
    EXPECT_EQ(unset, std::nullopt);
    EXPECT_EQ(set.optional(), std::optional<std::string>(c.expected));
    EXPECT_EQ(unset.optional(), std::nullopt);
    OptText from_optional = std::optional<std::string>(c.expected);
    EXPECT_EQ(from_optional, set);
    OptText moved_opt = std::move(set);
    EXPECT_FALSE(set.has_value());
    EXPECT_EQ(moved_opt, c.expected);
    moved_opt = std::nullopt;
    EXPECT_FALSE(moved_opt.has_value());
    unset.emplace(t);
    EXPECT_EQ(*unset, t);
    EXPECT_EQ(unset->borrowed(), c.borrowed);
  }
}

}  // namespace
}  // namespace stackvet::schema_validator::store

namespace stackvet::schema_validator::store {
namespace {

// Maps built in place by MapSlabs: two depths open at once, maps that
// outgrow the room left in their slab (and move once), empty maps, entries
// out of order; the maps outlive the builder, the maps built with them and
// the copies made of them, in any order.
TEST(MapSlabs, MapsBuiltInPlaceOutliveEachOther) {
  struct Case {
    std::vector<std::string> outer;  // keys of the depth-0 map
    std::size_t inner;               // entries of a depth-1 map opened after each outer entry
  } cases[] = {
      {{"a", "b", "c"}, 2},
      {{"c", "a", "b", "a"}, 0},  // out of order, a repeated key: the last one stays
      {{}, 3},
      {{"a key that is longer than fifteen bytes", "b"}, 6000},  // each depth-1 map outgrows a slab
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(n);
    const Case& c = cases[n];
    std::map<std::string, int> expected_outer;
    std::vector<FlatMap<int>> inner_maps;
    FlatMap<int> outer;
    {
      MapSlabs<int> slabs;
      slabs.begin(0);
      int value = 0;
      for (const std::string& k : c.outer) {
        slabs.append(0, Text(k)).second = ++value;
        expected_outer[k] = value;
        slabs.begin(1);
        for (std::size_t i = 0; i < c.inner; ++i) slabs.append(1, Text(fmt::format("{:06}", i))).second = static_cast<int>(i);
        inner_maps.push_back(slabs.end(1));
      }
      outer = slabs.end(0);
    }
    ASSERT_EQ(outer.size(), expected_outer.size());
    for (const auto& [k, v] : expected_outer) EXPECT_EQ(outer.at(k), v) << k;
    EXPECT_TRUE(std::is_sorted(outer.begin(), outer.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    FlatMap<int> outer_copy = outer;
    outer = FlatMap<int>();  // the original goes first
    EXPECT_EQ(outer_copy.size(), expected_outer.size());
    for (std::size_t m = 0; m < inner_maps.size(); ++m) {
      // Every other map is dropped before the others are read.
      if (m % 2 == 1) inner_maps[m] = FlatMap<int>();
    }
    for (std::size_t m = 0; m < inner_maps.size(); m += 2) {
      const FlatMap<int>& inner = inner_maps[m];
      ASSERT_EQ(inner.size(), c.inner);
      for (std::size_t i = 0; i < c.inner; i += 997) EXPECT_EQ(inner.at(fmt::format("{:06}", i)), static_cast<int>(i));
      FlatMap<int> grown = inner;
      grown.try_emplace("zzz", -1);  // a copy grows into a heap block of its own
      EXPECT_EQ(grown.size(), c.inner + 1);
    }
  }
}

// A reading that fails part way leaves its open maps to the builder, which
// frees them with the maps finished before (checked under the leak checker).
TEST(MapSlabs, FailedReadingsFreeTheirMaps) {
  const std::string_view documents[] = {
      R"({"A":{"type_name":"A","properties":{"P":{"properties":{"Q":{"type":"string"},"R":{"minimum":1e400}}}}}})",
      R"({"A":{"type_name":"A","properties":{"P":{"properties":{"Q":{"type":"string"}}},"R":7}}})",
  };
  for (std::string_view text : documents) {
    EXPECT_FALSE(read_lasting_compiled_schemas(text).ok()) << text;
    EXPECT_FALSE(read_compiled_schemas(text).ok()) << text;
  }
}

}  // namespace
}  // namespace stackvet::schema_validator::store

namespace stackvet::schema_validator::store {
namespace {

// Name lists and boxed records placed in slabs of a reading, or on the heap:
// both read the same, outlive the run that placed them, and copy, grow and
// move into heap blocks of their own.
TEST(SlabBlocks, ListsAndBoxesOutliveTheirRun) {
  struct Case {
    std::vector<std::string> names;
    bool in_slab;
  } cases[] = {
      {{"a"}, true},
      {{"a", "a name that is longer than fifteen bytes", "c"}, true},
      {{"a", "a name that is longer than fifteen bytes", "c"}, false},
      {std::vector<std::string>(5000, "n"), true},  // more than a slab holds: a slab of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.size());
    TextList list;
    Boxed<PropSchema> box;
    RareText format;
    {
      detail::SlabRun run;
      std::vector<Text> texts(c.names.begin(), c.names.end());
      list = TextList::from_range(texts.data(), texts.data() + texts.size(), c.in_slab ? &run : nullptr);
      PropSchema& p = c.in_slab ? box.emplace_in(run) : box.emplace();
      p.required = list;
      p.pattern = c.names.front();
      Text::Source last{c.names.back(), false};
      Text& t = c.in_slab ? p.format.emplace_in(run, last) : p.format.emplace(last);
      EXPECT_EQ(t, c.names.back());
      if (c.in_slab) {
        format.emplace_in(run, last);
      } else {
        format.emplace(last);
      }
    }
    EXPECT_EQ(list, c.names);
    EXPECT_EQ(list.strings(), c.names);
    EXPECT_EQ(box->required, c.names);
    EXPECT_EQ(format, c.names.back());
    EXPECT_EQ(box->format.value_or(""), c.names.back());
    Boxed<PropSchema> box_copy = box;
    TextList grown = list;
    grown.push_back(Text("added"));
    list.push_back(Text("added"));  // grows out of its block
    box = Boxed<PropSchema>();
    EXPECT_EQ(list, grown);
    EXPECT_EQ(list.back(), "added");
    EXPECT_EQ(box_copy->required, c.names);
    EXPECT_EQ(box_copy->pattern, c.names.front());
    EXPECT_EQ(box_copy->format, c.names.back());
    EXPECT_TRUE(box_copy->format.optional() == c.names.back());
    Boxed<PropSchema> moved = std::move(box_copy);
    EXPECT_FALSE(box_copy);
    EXPECT_EQ(moved->required.size(), c.names.size());
  }
  // A box given the box inside its own pointee.
  for (bool in_slab : {true, false}) {
    detail::SlabRun run;
    Boxed<PropSchema> outer;
    PropSchema& p = in_slab ? outer.emplace_in(run) : outer.emplace();
    p.items.emplace().pattern = "inner";
    outer = std::move(outer->items);
    EXPECT_EQ(outer->pattern, "inner");
  }
}

}  // namespace
}  // namespace stackvet::schema_validator::store
