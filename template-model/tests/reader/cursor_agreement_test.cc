// The JSON template reader reads well-formed text with a fast cursor and
// falls back to the JSON cursor on anything else; both readings must give
// the same template (every node, span, index entry and finding, in order)
// or the same error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "template-model/src/reader/authored_template.h"
#include "template-model/src/json/writer.h"
#include "template-model/src/reader/json.h"
#include "template-model/tests/reader/test_util.h"

namespace stackvet::template_model {
namespace {

using reader_test::describe_template;
using reader_test::span_text;

std::string nested(int levels, const std::string& inner) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += i % 2 == 0 ? "{\"k\": " : "[";
  s += inner;
  for (int i = levels - 1; i >= 0; --i) s += i % 2 == 0 ? "}" : "]";
  return s;
}

std::string wide_object(int keys, const std::string& repeat) {
  std::string s = "{";
  for (int i = 0; i < keys; ++i) s += "\"key" + std::to_string(i) + "\": [\"v" + std::to_string(i) + "\", {}], ";
  return s + repeat + "\"last\": 1}";
}

TEST(ReaderCursorAgreement, SameTemplateOrSameError) {
  const std::string indent(40, ' ');
  const std::string cases[] = {
      // Escapes in strings and keys (keys with escapes place spans by the text scan).
      R"({"s": "a\"b\\c\/d\b\f\n\r\t", "u": "\u00e9\u65e5\ud83d\ude00",
          "long": "0123456789abcdef\n0123456789abcdef\u0041"})",
      R"({"k\u0041": 1, "kA": 2, "X": {"\n": [1, "x"]}})",
      R"({"": 1, "a": {"": [2]}})",
      // Repeated keys: small and large objects, nested, with container values.
      R"({"a": 1, "b": [2], "a": {"c": 3, "c": [4, "s"]}, "b": 5, "a": null})",
      wide_object(20, "\"key3\": \"again\", \"key19\": [true], \"key0\": {\"x\": 1, \"x\": 2}, "),
      wide_object(40, "\"key39\": 0, \"key39\": 1, "),
      R"({"L": [{"K": 1, "K": [2, "s"]}, {"K": 3}], "M": {"N": 1, "N": 2, "N": 3}})",
      // Every number kind.
      R"({"n": [0, -0, 7, -7, 0.5, -0.0, 1e300, 1E-300, 2.5e+3, 12e0, 9223372036854775807, 9223372036854775808,
          18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809,
          123456789012345678901234567890, 0.1e1]})",
      // Non-ASCII text, raw.
      "{\"Description\": \"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\", \"\xC3\xA9\": [\"\xE2\x82\xAC\"]}",
      // Layout: no whitespace, CRLF, tabs, long indentation, space before colons.
      R"({"a":[1,"b",{"c":[]}],"d":{}})",
      "{\r\n\t\"a\" :\t[\r\n\t\t\"b\" ,\r\n\t\t{ }\r\n\t] ,\r\n\t\"c\"\r\n:\r\n\"d\"\r\n}\r\n",
      "{\n" + indent + "\"a\": {\n" + indent + indent + "\"b\": [\n" + indent + indent + indent + "\"c\"\n" + indent +
          "]}\n" + indent + "}   \n\n",
      R"( [ "top", { "a" : [ ] } , [ [ "x" ] ] , true , false , null ] )",
      "\"just a string\"",
      "  42  ",
      // Intrinsics and sections, the shapes the builder checks.
      R"({"AWSTemplateFormatVersion": "2010-09-09", "Description": "d", "Transform": ["T", {"Name": "X"}],
          "Parameters": {"Env": {"Type": "String"}},
          "Conditions": {"C": {"Fn::Equals": [{"Ref": "Env"}, "prod"]}},
          "Resources": {"Q": {"Type": "AWS::SQS::Queue", "Condition": "C", "DependsOn": ["B"],
            "Properties": {"N": {"Fn::Sub": "${AWS::StackName}-q"}, "D": {"Fn::If": ["C", 0, 5]},
              "T": [{"Key": "K", "Value": {"Fn::Join": ["-", [{"Ref": "AWS::StackName"}, "q"]]}}],
              "A": {"Fn::GetAtt": ["B", "Arn"]}, "R": {"Ref": []}}}},
          "Outputs": {"O": {"Value": {"Fn::GetAtt": "B.Arn"}}}})",
      // Deepest nesting accepted, and one level more.
      nested(127, "1"),
      nested(128, "1"),
      // Faults, reported by the JSON cursor wherever they are.
      "",
      "   \n ",
      "{\"a\": [1,]}",
      "{\"a\": 1,}",
      "{\"a\" 1}",
      "{\"a\": 1 \"b\": 2}",
      "{\"a\": \"unterminated",
      "{\"a\": \"tab\tinside\"}",
      "{\"a\": \"\\x\"}",
      "{\"a\": \"\\u12G4\"}",
      "{\"a\": \"\\ud800\"}",
      "{\"a\": \"\\udc00\\ud800\"}",
      "{\"a\": 01}",
      "{\"a\": 1.}",
      "{\"a\": -}",
      "{\"a\": +1}",
      "{\"a\": 1e}",
      "{\"a\": 1e400}",
      "{\"a\": NaN}",
      "{\"a\": tru}",
      "{\"a\": nul}",
      "{\"a\": [}",
      "{\"a\": ]}",
      "{\"a\": {}}}",
      "{\"a\": {}} x",
      "{\"a\": 1}\f",
      "\f{}",
      "{'a': 1}",
      "{\"a\": [\"x\"\n\"y\"]}",
      "[" + std::string(200, '[') + std::string(200, ']') + "]",
  };
  for (const std::string& text : cases) {
    auto fast = parser::json::read_template(text);
    auto cursor = parser::json::read_template_with_cursor(text);
    ASSERT_EQ(fast.ok(), cursor.ok()) << text;
    if (!fast.ok()) {
      EXPECT_EQ(fast.error(), cursor.error()) << text;
      EXPECT_EQ(fast.error().display(), cursor.error().display()) << text;
      continue;
    }
    EXPECT_EQ(describe_template(fast.value()), describe_template(cursor.value())) << text;
  }
}

// The operands of a call written as a list, by position: (node, i) for the
// operand at P/<key>/i.
std::vector<std::pair<ir::NodeRef, std::size_t>> list_operands(const ir::Intrinsic& call) {
  using I = ir::Intrinsic;
  std::vector<std::pair<ir::NodeRef, std::size_t>> out;
  auto add = [&](std::initializer_list<ir::NodeRef> refs) {
    std::size_t i = 0;
    for (ir::NodeRef r : refs) out.emplace_back(r, i++);
  };
  if (const auto* c = call.as<I::Join>()) add({c->delimiter, c->values});
  if (const auto* c = call.as<I::Select>()) add({c->index, c->list});
  if (const auto* c = call.as<I::Split>()) add({c->delimiter, c->source});
  if (const auto* c = call.as<I::Equals>()) add({c->left, c->right});
  if (const auto* c = call.as<I::Cidr>()) add({c->ip_block, c->count, c->cidr_bits});
  if (const auto* c = call.as<I::FindInMap>()) add({c->map_name, c->top_level_key, c->second_level_key});
  if (const auto* c = call.as<I::IfExpr>()) add({c->condition, c->if_true, c->if_false});
  if (const auto* c = call.as<I::Not>()) add({c->condition});
  if (const auto* c = call.as<I::If>()) {
    out.emplace_back(c->if_true, 1);
    out.emplace_back(c->if_false, 2);
  }
  for (const auto* list : {call.as<I::And>() ? &call.as<I::And>()->conditions : nullptr,
                           call.as<I::Or>() ? &call.as<I::Or>()->conditions : nullptr})
    if (list != nullptr)
      for (std::size_t i = 0; i < list->size(); ++i) out.emplace_back((*list)[i], i);
  return out;
}

// Member, element and call operand paths are taken from the reading where
// it placed them already; each must still be the object's own path and the
// key (a list's path, "/" and the position; a call's path, its key, "/" and
// the position), in objects at the root, in lists (the root list too), under
// intrinsic arguments (and refused calls), after repeated keys, and with
// keys that hold a slash.
TEST(ReaderCursorAgreement, MemberPathsAreObjectPathAndKey) {
  const std::string cases[] = {
      R"([{"a": [{"b": 1}, [2, {"c": [3]}]]}, [[{"d": 4}]], "s"])",
      R"({"a": {"b": {"c": 1}}, "l": [{"k": 1}, [{"k": [{"m": 2}]}]]})",
      R"({"a": 1, "a": {"x": {"y": 2}}, "b": {"x": 1, "x": {"z": 3}}})",
      R"({"a/b": {"c": 1}, "a": {"b/c": {"d": 2}}})",
      R"({"Resources": {"R": {"Properties": {
          "I": {"Fn::If": [{"Fn::Equals": [{"Ref": "E"}, {"k": 1}]}, {"t": {"u": 1}}, [{"f": 2}]]},
          "J": {"Fn::Join": ["-", [{"o": {"p": 1}}, "q"]]},
          "S": {"Fn::Sub": ["${x}", {"x": {"y": {"z": 1}}}]},
          "M": {"Fn::FindInMap": ["m", "t", "s", {"DefaultValue": {"d": {"e": 1}}}]},
          "B": {"Fn::Base64": {"b": {"c": 1}}},
          "X": {"Fn::Join": {"not": {"a": "list"}}},
          "G": {"Fn::GetStackOutput": {"StackName": {"s": 1}, "OutputName": "o"}},
          "T": {"Fn::Transform": {"Name": "n", "Parameters": {"p": {"q": 1}}}}}}}})",
      // Call operands that are strings, lists and calls, in lists and at the root.
      R"({"Fn::If": ["c", "a", ["b", {"Fn::Join": ["-", ["x", {"Ref": "r"}, "y"]]}]]})",
      R"([{"Fn::Select": ["0", ["x", "y"]]}, {"Fn::Split": [",", "a,b"]}, "s"])",
      R"({"Conditions": {"C": {"Fn::And": [{"Fn::Equals": ["a", "b"]}, {"Fn::Not": [{"Condition": "D"}]},
                                          {"Fn::Or": [{"Condition": "E"}, {"Fn::Equals": [{"Ref": "P"}, "q"]}]}]}},
          "Resources": {"R": {"Properties": {
          "C": {"Fn::Cidr": ["10.0.0.0/16", "4", "8"]}, "M": {"Fn::FindInMap": ["m", "t", "s"]},
          "L": [{"Fn::If": [{"Fn::Equals": ["x", "y"]}, "t", "f"]}, {"Fn::If": ["c", ["t"], "f"]}],
          "J": {"Fn::Join": ["", ["a", "b"]], "Fn::Join": ["-", ["c"]]}}}}})",
  };
  for (const std::string& text : cases) {
    for (bool fast : {true, false}) {
      auto read = fast ? parser::json::read_template(text) : parser::json::read_template_with_cursor(text);
      ASSERT_TRUE(read.ok()) << text;
      const parser::ParsedTemplate& t = read.value();
      const auto& nodes = t.arena.nodes();
      for (const auto& node : nodes) {
        if (const ir::NodeList* items = node.value.if_array()) {
          for (std::size_t i = 0; i < items->size(); ++i)
            EXPECT_EQ(nodes[(*items)[i]].path, std::string(node.path) + "/" + std::to_string(i)) << text;
        }
        if (const ir::Intrinsic* call = node.value.if_intrinsic()) {
          const std::string base = (node.path.empty() ? "" : std::string(node.path) + "/") + std::string(call->name());
          for (const auto& [operand, i] : list_operands(*call))
            EXPECT_EQ(nodes[operand].path, base + "/" + std::to_string(i)) << text;
        }
        const ir::IrMembers* members = node.value.if_object();
        if (members == nullptr) continue;
        for (const ir::IrMember& m : *members) {
          const std::string expected = node.path.empty() ? m.key : std::string(node.path) + "/" + m.key;
          EXPECT_EQ(nodes[m.node].path, expected) << text;
          EXPECT_TRUE(t.path_index.find(expected) != t.path_index.end()) << expected << " in " << text;
        }
      }
    }
  }
}

}  // namespace
}  // namespace stackvet::template_model
