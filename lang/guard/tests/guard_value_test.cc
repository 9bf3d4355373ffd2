/*
 * Checks the value tree that JSON and YAML texts are loaded into, and that ValueBuilder can also
 * assemble by hand. Most tests load a short text and compare to_text() with the expected compact
 * form, so loader and printer are tested together. Others look at what nodes carry besides their
 * data, namely paths, lines and key order, or at inputs that must be refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "lang/guard/src/value.h"

namespace stackvet::lang::guard {
namespace {

TEST(GuardValue, JsonRoundTripsThroughText) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {R"({"a": [1, -2, 2.5, true, null, "x"]})", R"({"a":[1,-2,2.5,true,null,"x"]})"},
      {R"("\u00e9\ud83d\ude00\n")", "\"\xc3\xa9\xf0\x9f\x98\x80\\n\""},
      {"1e400", "inf"},
      {"9223372036854775808", "9.223372036854776e+18"},
      {R"({"k": 1, "k": 2})", R"({"k":2})"},
      {R"({"a": 1, "b": 2, "a": 3, "c": 4, "b": 5})", R"({"a":3,"b":5,"c":4})"},
      {"  [ ]  ", "[]"},
  };
  for (const auto& c : cases) {
    auto v = load_json(c.json);
    ASSERT_TRUE(v.ok()) << c.json << ": " << v.error().message;
    EXPECT_EQ(v.value()->to_text(), c.text) << c.json;
  }
}

TEST(GuardValue, JsonRejectsMalformedText) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "{\"a\":1,}", "01", "1.", "\"\\x\"", "\"\\ud800\"",
                          "[1] 2", "tru", "{1: 2}", "\"a\nb\""}) {
    EXPECT_FALSE(load_json(bad).ok()) << bad;
  }
}

TEST(GuardValue, NodesKnowTheirPaths) {
  auto v = load_json(R"({"Resources": {"A/B": {"Tags": [{"Key": "k"}]}}})");
  ASSERT_TRUE(v.ok());
  const Value* key = v.value()->find("Resources")->find("A/B")->find("Tags")->items()[0]->find("Key");
  ASSERT_NE(key, nullptr);
  // Keys and list indexes are joined with '/' and not escaped, so the single key "A/B" looks like
  // two steps. A path is for display and cannot be split back into keys reliably.
  EXPECT_EQ(key->path(), "/Resources/A/B/Tags/0/Key");
  EXPECT_EQ(v.value()->path(), "");
  // A new path for a node must reach its descendants too: Tags now starts from /x.
  auto moved = v.value()->find("Resources")->with_path("/x");
  EXPECT_EQ(moved->find("A/B")->find("Tags")->path(), "/x/A/B/Tags");
}

TEST(GuardValue, LargeMapsFindEveryKey) {
  std::string json = "{";
  // The comma goes before every entry but the first: i = 0 adds "k0":0 and i = 1 adds ,"k1":1.
  for (int i = 0; i < 100; ++i) json += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  json += "}";
  auto v = load_json(json);
  ASSERT_TRUE(v.ok());
  for (int i = 0; i < 100; ++i) {
    const Value* x = v.value()->find("k" + std::to_string(i));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->as_int(), i);
  }
  EXPECT_EQ(v.value()->find("k100"), nullptr);
  EXPECT_EQ(v.value()->entries()[0].key, "k0");  // insertion order kept
}

TEST(GuardValue, NestingDeeperThanTheLimitIsRejected) {
  // The limit is inclusive: exactly kMaxValueDepth nested lists still load.
  std::string ok(kMaxValueDepth, '[');
  ok += std::string(kMaxValueDepth, ']');
  EXPECT_TRUE(load_json(ok).ok());
  std::string deep(100000, '[');
  // The brackets are balanced, so depth is the only ground for refusing this text.
  deep += std::string(100000, ']');
  EXPECT_FALSE(load_json(deep).ok());
  std::string yaml;
  for (int i = 0; i < 100000; ++i) yaml += "[";
  EXPECT_FALSE(load_yaml(yaml).ok());
}

TEST(GuardValue, YamlScalarsResolveLikeTheCoreSchema) {
  auto v = load_yaml(
      "a: 1\nb: -2\nc: 1.5\nd: true\ne: ~\nf: null\ng: '1'\nh: 2010-09-09\ni: 0x1f\nj: .inf\nk: yes\n"
      "l: \"true\"\nm:\nn: 1e3\n");
  ASSERT_TRUE(v.ok()) << v.error().message;
  // The words yes and 2010-09-09 stay strings, quoted scalars are never converted, and a key with
  // nothing after it is null. 0x1f gives 1 * 16 + 15 = 31, and 1e3 prints as 1000.0 because it is
  // a float.
  EXPECT_EQ(v.value()->to_text(),
            R"({"a":1,"b":-2,"c":1.5,"d":true,"e":null,"f":null,"g":"1","h":"2010-09-09","i":31,"j":inf,)"
            R"("k":"yes","l":"true","m":null,"n":1000.0})");
}

TEST(GuardValue, YamlShortFormTagsBecomeLongForm) {
  auto v = load_yaml(
      "r: !Ref Bucket\n"
      "s: !Sub '${AWS::Region}-x'\n"
      "g: !GetAtt Bucket.Arn\n"
      "l: !GetAtt [Bucket, Arn]\n"
      "j: !Join [',', [a, b]]\n"
      "c: !Condition IsProd\n"
      "i: !If [C, !Ref A, !Ref B]\n");
  ASSERT_TRUE(v.ok()) << v.error().message;
  // Ref and Condition become keys without the "Fn::" prefix that the other tags get. The scalar
  // Bucket.Arn is split at the dot, so both ways to write !GetAtt give the same list.
  EXPECT_EQ(v.value()->to_text(),
            R"({"r":{"Ref":"Bucket"},"s":{"Fn::Sub":"${AWS::Region}-x"},"g":{"Fn::GetAtt":["Bucket","Arn"]},)"
            R"("l":{"Fn::GetAtt":["Bucket","Arn"]},"j":{"Fn::Join":[",",["a","b"]]},"c":{"Condition":"IsProd"},)"
            R"("i":{"Fn::If":["C",{"Ref":"A"},{"Ref":"B"}]}})");
  // The key that a tag adds is a real step in the path, here Fn::If before index 1.
  EXPECT_EQ(v.value()->find("i")->find("Fn::If")->items()[1]->find("Ref")->path(), "/i/Fn::If/1/Ref");
  EXPECT_EQ(v.value()->find("r")->line(), 1u);
  EXPECT_EQ(v.value()->find("l")->line(), 4u);
}

TEST(GuardValue, YamlErrorsAndEdges) {
  auto empty = load_yaml("");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value()->is_null());
  EXPECT_FALSE(load_yaml("a: [1, 2").ok());
  EXPECT_FALSE(load_yaml("a: &x [1]\nb: *x\n").ok());  // aliases are rejected
  EXPECT_FALSE(load_yaml("? [a]\n: 1\n").ok());         // complex keys
  // Only the first document of a stream is loaded; the second is ignored without an error.
  auto first = load_yaml("a: 1\n---\nb: 2\n");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value()->to_text(), R"({"a":1})");
}

TEST(GuardValue, LoadDocumentPicksTheFormat) {
  EXPECT_EQ(load_document(R"( {"a": 1})").value()->to_text(), R"({"a":1})");
  EXPECT_EQ(load_document("a: 1").value()->to_text(), R"({"a":1})");
  // A leading '{' does not settle the format, as the unquoted key is invalid in JSON.
  EXPECT_EQ(load_document("{a: 1}").value()->to_text(), R"({"a":1})");  // flow YAML, not JSON
}

TEST(GuardValue, EqualityIgnoresPathsKeyOrderAndNumberKind) {
  auto a = load_json(R"({"x": [1, 2.0], "y": "s"})").value();
  auto b = load_yaml("y: s\nx: [1.0, 2]\n").value();
  EXPECT_TRUE(values_equal(*a, *b));
  auto c = load_json(R"({"x": [1, 2.0], "y": "t"})").value();
  EXPECT_FALSE(values_equal(*a, *c));
  // Numbers compare across integer and float, but a string never equals a number.
  EXPECT_FALSE(values_equal(*Value::string("1"), *Value::integer(1)));
}

TEST(GuardValue, BuilderReportsMisuse) {
  ValueBuilder b;
  b.begin_map();
  // A value in a map needs a key first. The mistake is reported by finish(), not by the call that
  // makes it.
  b.string("no key");
  EXPECT_FALSE(b.finish().ok());
  ValueBuilder unbalanced;
  unbalanced.begin_list();
  EXPECT_FALSE(unbalanced.finish().ok());
  ValueBuilder nested;
  nested.begin_map();
  nested.key("a");
  // The inserted tree was loaded as a root of its own, so its nodes need new paths below "a".
  nested.value(*load_json("[1, {\"b\": 2}]").value());
  nested.end_map();
  auto r = nested.finish();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()->find("a")->items()[1]->find("b")->path(), "/a/1/b");
}

TEST(GuardValue, TextCanBeCut) {
  auto v = load_json(R"(["aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"])").value();
  // The limit counts the kept characters, a bracket, a quote and eight letters, and the dots come
  // on top.
  EXPECT_EQ(v->to_text(10), "[\"aaaaaaaa...");
}

}  // namespace
}  // namespace stackvet::lang::guard
