/*
 * Feeds rule texts to parse_rules_file and checks the outcome without evaluating any rule. A
 * result has three outcomes that the tests keep apart: an error with a message and a position,
 * success with no rules, and success with a RulesFile. Tables of short texts cover what is
 * accepted and what is refused, while the tree tests walk from a rule to its block, clauses,
 * queries and query parts. The last tests build very large texts to probe nesting depth and long
 * chains of rule references.
 */
#include <gtest/gtest.h>

#include <string>

#include "lang/guard/src/parser.h"

namespace stackvet::lang::guard {
namespace {

// Returns a reference into r, so the result must outlive every use of the returned file. Because
// the function returns a value it cannot use ASSERT_TRUE, so a failure is recorded with
// EXPECT_TRUE and a shared empty file is returned. Callers therefore assert the number of rules
// before they index into them.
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
      // Blocks inside filters.
      "rule r { Resources.*[ Type == 'AWS::EC2::SecurityGroup' some Properties.SecurityGroupIngress[*] "
      "{ CidrIp != '0.0.0.0/0' } ] empty }",
      "let b = Resources.*[ Properties { Name exists << named >> \n Tags[*] { Key exists } } ]\nrule r { %b exists }",
      // Variables as keys.
      "let p = Resources.*.Properties.Password.Ref\nrule r { Parameters.%p.NoEcho == true \n Parameters.%p { Type exists } }",
      // White space (and comments) between a query and its filter.
      "rule r { Properties.Origins [ Id exists ] !empty \n %o [*] exists \n A # note\n [ B exists ] exists }\nlet o = 1",
      // A quoted name starting a query (inside a filter and outside).
      "rule r { Resources.*.Metadata[ \"AWS::CloudFormation::Authentication\".*.accessKeyId exists ] empty \n "
      "'Fn::If'[0] exists \n \"a\\\"b\".c exists }",
  };
  for (const char* t : texts) {
    // An accepted text must also yield rules: ok() alone would pass for a text that was read as
    // holding none, so the optional is checked as well.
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
  // A bare name with no operator is read as a reference to a rule, which is why "A" and the "B"
  // after "A exists" complain about a missing rule and not about syntax. Loops are caught through
  // conditions, parameterized calls, filters and blocks, not only through direct references. In
  // the text that ends in a backslash, the escape has no character after it, so the scanner must
  // stop at the end of the input.
  const Case cases[] = {
      {"rule r { A exists", "expected '}'"},
      {"rule r { A }", "no rule named 'A'"},
      {"rule r { %v exists }", "variable 'v' is not assigned"},
      {"rule r { A == /unterminated }", "unterminated regex"},
      {"rule r { A == /(/ }", "invalid regex"},
      {"rule r { A == }", "expected a query or a value"},
      {"rule r { A exists << never closed }", "unterminated custom message"},
      {"rule r { A == 'open }", "unterminated string"},
      {"rule r { A[ B exists }", "expected ']' to close the filter"},
      {"rule r { frob(A) }", "no parameterized rule named 'frob'"},
      {"rule r { count(A, B) == 1 }", "takes 1 argument"},
      {"rule p(x) { %x exists }\nrule r { p(A, B) }", "takes 1 argument"},
      {"rule p(x) { %x exists }\nrule r { p }", "needs arguments"},
      {"rule a { b }\nrule b { c }\nrule c { a }", "refers to itself"},
      {"rule a when a { A exists }", "refers to itself"},
      {"rule p(x) { p(%x) }\nrule r { p(A) }", "refers to itself"},
      {"\"\">/\\", "unterminated regex"},
      {"rule r { A exists B }", "no rule named 'B'"},
      {"rule r { Parameters.%nope exists }", "variable 'nope' is not assigned"},
      {"rule r { Parameters.% exists }", "expected a variable name"},
      {"rule r { A[ B { C exists } }", "expected ']' to close the filter"},
      {"rule a { A[ b ] exists }\nrule b { B[ C { a } ] exists }", "refers to itself"},
      {"rule a { A exists }\nrule r { 'a' }", "expected an operator"},  // a quoted name is no rule reference
  };
  for (const auto& c : cases) {
    auto r = parse_rules_file(c.text, "t.guard");
    ASSERT_FALSE(r.ok()) << c.text;
    // Only a part of the message is compared, since the full message also carries the position.
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.text << "\n-> " << r.error().message;
    // Lines count from 1, so 0 would mean that the error was given no position.
    EXPECT_GT(r.error().location.line, 0u) << c.text;
  }
}

TEST(GuardParser, ErrorsCarryTheirPosition) {
  struct Case {
    const char* text;
    std::uint32_t line;
    std::uint32_t column;
  };
  // Lines and columns count from 1, and leading spaces count too. In the first case "  B == /(/"
  // has B at column 3, the operator at 5 and the opening slash at 8. An unassigned variable is
  // reported at the start of its clause, column 3, not at the % in column 5. A missing ']' is
  // reported at the next token, here the '}' on the following line, because white space is skipped
  // first.
  const Case cases[] = {
      {"rule r {\n  A exists\n  B == /(/\n}", 3, 8},                           // the regex
      {"rule r {\n  A[ B { C == /(/ } ] exists\n}", 2, 15},                    // inside a filter's block
      {"rule r {\n  A.%v exists\n}", 2, 3},                                   // the clause
      {"rule a { b }\n\nrule b {\n  a\n}", 1, 1},                               // the rule that closes the loop
      {"rule r {\n  A [ B exists\n}", 3, 1},                                   // where ']' is missing
  };
  for (const auto& c : cases) {
    auto r = parse_rules_file(c.text, "t.guard");
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().location.line, c.line) << c.text << "\n-> " << r.error().message;
    EXPECT_EQ(r.error().location.column, c.column) << c.text << "\n-> " << r.error().message;
    // The position must also stand in the message text, so that a caller who prints only the
    // message still shows it.
    std::string at = " at line " + std::to_string(c.line) + ", column " + std::to_string(c.column);
    EXPECT_NE(r.error().message.find(at), std::string::npos) << r.error().message;
  }
}

TEST(GuardParser, ReadsTheConstructsOfPublishedRuleFiles) {
  auto r = parse_rules_file(
      "let p = Resources.*.Properties.MasterUserPassword.Ref\n"
      "rule r {\n"
      "  Resources.*[ Type == 'T'\n"
      "    some Properties.Ingress[*] { CidrIp == '0.0.0.0/0' << open >> }\n"
      "  ].Properties.Origins [ \"Auth\".*.key exists ] exists\n"
      "  Parameters.%p.NoEcho == true\n"
      "}\n",
      "x.guard");
  const RulesFile& f = parsed(r);
  ASSERT_EQ(f.rules.size(), 1u);
  ASSERT_EQ(f.rules[0].block.conjunctions.size(), 2u);
  const Query& q = f.rules[0].block.conjunctions[0][0].lhs.query;
  // The six parts are Resources, *, the filter, Properties, Origins and the second filter, so the
  // filters sit at indexes 2 and 5. The space before the second '[' must not end the query.
  ASSERT_EQ(q.parts.size(), 6u);
  // The filter's second clause is a `some` query block.
  ASSERT_EQ(q.parts[2].kind, QueryPartKind::Filter);
  // The outer list holds clauses that must all hold, and each inner list holds alternatives joined
  // by "or". The line break after 'T' starts a new outer entry, so the block is at [1][0].
  const Conjunctions& filter = *q.parts[2].filter;
  ASSERT_EQ(filter.size(), 2u);
  const Clause& block = filter[1][0];
  EXPECT_EQ(block.kind, ClauseKind::QueryBlock);
  // The word "some" clears match_all and is not kept in the text of the query.
  EXPECT_FALSE(block.match_all);
  EXPECT_EQ(block.lhs.query.text(), "Properties.Ingress[*]");
  ASSERT_TRUE(block.block);
  // The message keeps the spaces inside the << >> marks. With value_or a missing message shows up
  // as a failed comparison, and the test goes on.
  EXPECT_EQ(block.block->conjunctions[0][0].custom_message.value_or(""), " open ");
  // The filter after white space, and the quoted name that starts its query.
  ASSERT_EQ(q.parts[5].kind, QueryPartKind::Filter);
  const Query& inner = (*q.parts[5].filter)[0][0].lhs.query;
  ASSERT_EQ(inner.parts.size(), 3u);
  EXPECT_EQ(inner.parts[0].kind, QueryPartKind::Key);
  EXPECT_EQ(inner.parts[0].name, "Auth");
  // The variable used as a key.
  const Query& keyed = f.rules[0].block.conjunctions[1][0].lhs.query;
  // The name is stored without its % sign and text() puts it back. The argument of text() is the
  // index of the first part to print, so text(1) drops "Parameters" and starts at "%p".
  ASSERT_EQ(keyed.parts.size(), 3u);
  EXPECT_EQ(keyed.parts[1].kind, QueryPartKind::VariableKey);
  EXPECT_EQ(keyed.parts[1].name, "p");
  EXPECT_EQ(keyed.text(), "Parameters.%p.NoEcho");
  EXPECT_EQ(keyed.text(1), "%p.NoEcho");
  // A quoted name that starts a clause is the first key of its query, in a
  // block, a condition and a filter alike; a quoted text written as a value
  // (a right-hand side, a list item, an assignment) is a string.
  auto strings = parse_rules_file(
      "let s = 'a'\nrule r when 'Env' == 'prod' { 'a b' == A \n A IN [\"b\", 'c'] \n B[ \"k\" exists ] exists }",
      "y.guard");
  const RulesFile& g = parsed(strings);
  ASSERT_EQ(g.rules.size(), 1u);
  EXPECT_EQ(g.lets[0].value.kind, Expr::Kind::Literal);
  // Conditions have the same and/or nesting as a block body, so [0][0] is the first alternative of
  // the first condition.
  const Clause& condition = (*g.rules[0].conditions)[0][0];
  ASSERT_EQ(condition.lhs.kind, Expr::Kind::Query);
  EXPECT_EQ(condition.lhs.query.text(), "Env");
  EXPECT_EQ(condition.rhs->kind, Expr::Kind::Literal);
  const Conjunctions& body = g.rules[0].block.conjunctions;
  ASSERT_EQ(body[0][0].lhs.kind, Expr::Kind::Query);
  EXPECT_EQ(body[0][0].lhs.query.parts[0].name, "a b");
  EXPECT_EQ(body[1][0].rhs->kind, Expr::Kind::Literal);
  // Part 0 of this query is the key B and part 1 its filter, whose only clause starts with the
  // quoted name.
  const Clause& in_filter = (*body[2][0].lhs.query.parts[1].filter)[0][0];
  ASSERT_EQ(in_filter.lhs.kind, Expr::Kind::Query);
  EXPECT_EQ(in_filter.lhs.query.parts[0].name, "k");
  // A quoted name followed by '{' heads a block over that key; in `when`
  // conditions the '{' after the conditions opens the guarded block.
  auto blocks = parse_rules_file(
      "rule r { 'Resources' { this exists } \n DomainName { \"Fn::GetAtt\" { this[1] == 'DomainName' } } }\n"
      "rule w when Env == 'prod' { A exists }",
      "z.guard");
  const RulesFile& h = parsed(blocks);
  ASSERT_EQ(h.rules.size(), 2u);
  const Clause& head = h.rules[0].block.conjunctions[0][0];
  EXPECT_EQ(head.kind, ClauseKind::QueryBlock);
  ASSERT_EQ(head.lhs.query.parts.size(), 1u);
  EXPECT_EQ(head.lhs.query.parts[0].name, "Resources");
  // The path goes through the DomainName block, the second clause of the rule, to the first clause
  // inside it.
  const Clause& nested = h.rules[0].block.conjunctions[1][0].block->conjunctions[0][0];
  EXPECT_EQ(nested.kind, ClauseKind::QueryBlock);
  EXPECT_EQ(nested.lhs.query.parts[0].name, "Fn::GetAtt");
  ASSERT_TRUE(h.rules[1].conditions);
  // Here 'prod' stands directly before a '{' and must still be a plain value. Were it taken as the
  // head of a block, the rule would lose its body.
  EXPECT_EQ((*h.rules[1].conditions)[0][0].rhs->kind, Expr::Kind::Literal);
}

// Success without a value differs from an error: a file that is blank, holds only comments or only
// assigns variables is valid but has nothing to check.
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
  // The clauses "A exists" and "F exists" stand outside any rule, on both sides of "first". They
  // are gathered into one rule named "default", which gives two rules in all, and it comes first
  // because "A exists" precedes "first".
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
  // The context is the source text of one alternative: it stops before "or" and takes in neither
  // the next alternative nor the message.
  EXPECT_EQ(d[0].context, "%s.Properties.P in ['a']");
  // A message belongs to the clause directly before it, not to the whole "or" group, so only the
  // second alternative has one. Its line breaks and indentation are kept as written.
  EXPECT_FALSE(d[0].custom_message.has_value());
  EXPECT_EQ(d[1].custom_message.value_or(""), "\n  msg\n  ");
  EXPECT_EQ(d[0].lhs.query.text(), "%s.Properties.P");
  EXPECT_EQ(d[0].lhs.query.text(1), "Properties.P");
  const Clause& block = first.block.conjunctions[1][0];
  EXPECT_EQ(block.kind, ClauseKind::QueryBlock);
  ASSERT_TRUE(block.block);
  EXPECT_EQ(block.block->conjunctions[0][0].custom_message.value_or(""), " inner ");
  // The text of a query includes its filter, with the spacing inside the brackets as in the
  // source.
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
  // Only the comment goes: the space before "# only T" and the line break after it stay, which
  // explains the blank before \n. The '#' in '#x' is inside quotes and so starts no comment. The
  // blank before the trailing comment is trimmed.
  EXPECT_EQ(c.context, "Resources.*[ Type == 'T' \n    Name == '#x' ] exists");
  // The filter is part 2, after Resources and *. Its text leaves out the brackets and the blanks
  // next to them.
  EXPECT_EQ(c.lhs.query.parts[2].filter_text, "Type == 'T' \n    Name == '#x'");
}

// Each opener makes the parser go one level deeper, and 100000 levels could exhaust the stack of a
// recursive parser, so a depth limit must answer first. The openers cover filters, blocks, lists
// and function calls, and the last two alternate filters with blocks, so that nesting which
// switches between constructs is limited as well.
TEST(GuardParser, DeepNestingIsAnErrorNotACrash) {
  for (const std::string& open : {std::string("A["), std::string("A {"), std::string("["), std::string("count("),
                                   std::string("A[ B {"), std::string("A [ some B[*] {")}) {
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
  // Rule r0 refers to r1, and so on up to r1999, which refers to r2000. Every reference points
  // forward, so names can only be resolved once the later rules are known. The last rule, added
  // below, decides the outcome: referring back to r0 closes a loop of 2001 rules, while a plain
  // check ends the chain.
  for (int i = 0; i < 2000; ++i) text += "rule r" + std::to_string(i) + " { r" + std::to_string(i + 1) + " }\n";
  EXPECT_FALSE(parse_rules_file(text + "rule r2000 { r0 }\n", "chain.guard").ok());
  EXPECT_TRUE(parse_rules_file(text + "rule r2000 { A exists }\n", "chain.guard").ok());
}

}  // namespace
}  // namespace stackvet::lang::guard
