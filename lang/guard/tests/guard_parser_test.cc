#include <gtest/gtest.h>

#include <string>

#include "lang/guard/src/parser.h"

namespace stackvet::lang::guard {
namespace {

const RulesFile& parsed(const Result<std::optional<RulesFile>, ParseError>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  static RulesFile empty;
  if (!r.ok() || !r.value()) return empty;
  return *r.value();
}

TEST(GuardParser, AcceptsTheLanguage) {
  // Each text must parse; comments say which construct it exercises.
  const char* texts[] = {
      "rule r { Resources exists }",
      "rule r when Resources.*[ Type == 'AWS::S3::Bucket' ] !empty { Properties.X == 1 }",
      "let x = Resources.*[ Type == \"A\"\n  Metadata.y not exists or\n  Metadata.y.* != 'Z'\n]\nrule r when %x !empty { %x.Properties.P exists }",
      "let c := 1\nrule r { %c == 1 }",                                   // := assignment
      "rule r { Resources.'Fn::If'[0].\"a b\"[*][-1].*.this exists }",  // quoted keys, indexes
      "rule r { Tags[ keys == /^(?i)name$/ ] !empty }",                  // keys filter
      "rule r { some Tags[*].Key == 'x' }",                              // some
      "rule r { A IN ['a', /b/, 1, 2.5, true, null, {k: 'v', \"q\": [1]}] }",
      "rule r { A not IN r[1, 5) \n B !IN r(0,1] }",                    // ranges, negated IN
      "rule r { A < 1 \n A <= 1 \n A > 1 \n A >= 1 \n A != 1 \n A not == 1 }",
      "rule r { A is_string \n A !is_list \n A is_struct \n A is_bool \n A is_int \n A is_float \n A is_null \n A EMPTY }",
      "rule r { A exists or B exists OR C exists }",
      "rule a { A exists }\nrule b when a { a \n not a \n !a }",           // named rule clauses
      "rule p(x, y) { %x == %y }\nrule r { p(A, 'v') \n not p(count(A), 1) }",
      "rule r { AWS::S3::Bucket { Properties.X exists } }",              // type block
      "rule r { AWS::S3::Bucket when Properties.Y exists { Properties.X exists } }",
      "rule r { when A exists { B exists } }",                           // when block
      "rule r { Properties { X exists \n Y { Z exists } } }",            // query blocks
      "rule r { A exists << Violation: #1\n fix it >> }",                // custom message with #
      "let j = json_parse(A)\nrule r { join(%j, ',') == 'a' \n \"a\" == to_lower(B) }",
      "A exists\nB == /x\\/y/",                                           // clauses outside rules
      "rule r { NotKey != /(?<![A-Z0-9])[A-Z0-9]{20}(?![A-Z0-9])/ }",    // look-around
      "rule r { this.spec.containers[*] {\n this.cpu exists \n } }",
  };
  for (const char* t : texts) {
    auto r = parse_rules_file(t, "t.guard");
    ASSERT_TRUE(r.ok()) << t << "\n-> " << r.error().message;
    EXPECT_TRUE(r.value().has_value()) << t;
  }
}

TEST(GuardParser, RejectsMalformedRules) {
  struct Case {
    const char* text;
    const char* message;  // a part of the error
  };
  const Case cases[] = {
      {"rule r { A exists", "expected '}'"},
      {"rule r { A }", "no rule named 'A'"},
      {"rule r { %v exists }", "variable 'v' is not assigned"},
      {"rule r { A == /unterminated }", "unterminated regex"},
      {"rule r { A == /(/ }", "invalid regex"},
      {"rule r { A == }", "expected a query or a value"},
      {"rule r { A exists << never closed }", "unterminated custom message"},
      {"rule r { A == 'open }", "unterminated string"},
      {"rule r { A[ B exists }", "expected a query"},
      {"rule r { frob(A) }", "no parameterized rule named 'frob'"},
      {"rule r { count(A, B) == 1 }", "takes 1 argument"},
      {"rule p(x) { %x exists }\nrule r { p(A, B) }", "takes 1 argument"},
      {"rule p(x) { %x exists }\nrule r { p }", "needs arguments"},
      {"rule a { b }\nrule b { c }\nrule c { a }", "refers to itself"},
      {"rule a when a { A exists }", "refers to itself"},
      {"rule p(x) { p(%x) }\nrule r { p(A) }", "refers to itself"},
      {"\"\">/\\", "unterminated regex"},
      {"rule r { A exists B }", "no rule named 'B'"},
  };
  for (const auto& c : cases) {
    auto r = parse_rules_file(c.text, "t.guard");
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.text << "\n-> " << r.error().message;
    EXPECT_GT(r.error().location.line, 0u) << c.text;
  }
}

TEST(GuardParser, ErrorsCarryTheirPosition) {
  auto r = parse_rules_file("rule r {\n  A exists\n  B == /(/\n}", "t.guard");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().location.line, 3u);
  EXPECT_EQ(r.error().location.column, 8u);
}

TEST(GuardParser, TextsWithoutRulesGiveNothing) {
  for (const char* t : {"", "   \n", "# only a comment\n", "let x = 1\n"}) {
    auto r = parse_rules_file(t, "t.guard");
    ASSERT_TRUE(r.ok()) << t;
    EXPECT_FALSE(r.value().has_value()) << t;
  }
}

TEST(GuardParser, BuildsTheExpectedTree) {
  auto r = parse_rules_file(
      "let s = Resources.*[ Type == 'T' ]\n"
      "A exists\n"
      "rule first when %s !empty {\n"
      "  %s.Properties.P in ['a'] or B empty\n"
      "  <<\n  msg\n  >>\n"
      "  C { D.E == 1 << inner >> }\n"
      "}\n"
      "F exists\n",
      "x.guard");
  const RulesFile& f = parsed(r);
  ASSERT_EQ(f.rules.size(), 2u);
  EXPECT_EQ(f.rules[0].name, "default");  // placed where its first clause appears
  EXPECT_EQ(f.rules[0].block.conjunctions.size(), 2u);
  const Rule& first = f.rules[1];
  EXPECT_EQ(first.name, "first");
  ASSERT_TRUE(first.conditions);
  ASSERT_EQ(first.block.conjunctions.size(), 2u);
  const Disjunction& d = first.block.conjunctions[0];
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].kind, ClauseKind::Access);
  EXPECT_EQ(d[0].op, CmpOp::In);
  EXPECT_EQ(d[0].context, "%s.Properties.P in ['a']");
  EXPECT_FALSE(d[0].custom_message.has_value());
  EXPECT_EQ(d[1].custom_message.value_or(""), "\n  msg\n  ");
  EXPECT_EQ(d[0].lhs.query.text(), "%s.Properties.P");
  EXPECT_EQ(d[0].lhs.query.text(1), "Properties.P");
  const Clause& block = first.block.conjunctions[1][0];
  EXPECT_EQ(block.kind, ClauseKind::QueryBlock);
  ASSERT_TRUE(block.block);
  EXPECT_EQ(block.block->conjunctions[0][0].custom_message.value_or(""), " inner ");
  EXPECT_EQ(f.lets[0].value.query.text(), "Resources.*[ Type == 'T' ]");
}

TEST(GuardParser, ContextsLeaveOutComments) {
  auto r = parse_rules_file(
      "rule r {\n"
      "  Resources.*[ Type == 'T' # only T\n"
      "    Name == '#x' ] exists # trailing\n"
      "}\n",
      "c.guard");
  const RulesFile& f = parsed(r);
  ASSERT_EQ(f.rules.size(), 1u);
  const Clause& c = f.rules[0].block.conjunctions[0][0];
  EXPECT_EQ(c.context, "Resources.*[ Type == 'T' \n    Name == '#x' ] exists");
  EXPECT_EQ(c.lhs.query.parts[2].filter_text, "Type == 'T' \n    Name == '#x'");
}

TEST(GuardParser, DeepNestingIsAnErrorNotACrash) {
  for (const std::string& open : {std::string("A["), std::string("A {"), std::string("["), std::string("count(")}) {
    std::string text = "rule r { ";
    for (int i = 0; i < 100000; ++i) text += open;
    auto r = parse_rules_file(text, "deep.guard");
    ASSERT_FALSE(r.ok()) << open;
    EXPECT_NE(r.error().message.find("nested too deeply"), std::string::npos) << r.error().message;
  }
}

TEST(GuardParser, LongRuleChainsAreChecked) {
  // A chain of references is fine; closing it into a loop is not.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "rule r" + std::to_string(i) + " { r" + std::to_string(i + 1) + " }\n";
  EXPECT_FALSE(parse_rules_file(text + "rule r2000 { r0 }\n", "chain.guard").ok());
  EXPECT_TRUE(parse_rules_file(text + "rule r2000 { A exists }\n", "chain.guard").ok());
}

}  // namespace
}  // namespace stackvet::lang::guard
