// Behaviour of the language layer beyond the conformance files: limits for
// untrusted expressions, called-name listing, activations and added
// functions, map keys, max/min.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lang/cel/src/cel.h"

namespace stackvet::lang::cel {
namespace {

Result<Value, Error> eval(std::string_view text, const Activation& vars = Activation(),
                          const EvalOptions& options = {}) {
  auto program = compile(text);
  if (!program) return Err{Error{"compile: " + program.error().message}};
  return program->evaluate(vars, options);
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string fmt_depth(std::uint32_t depth) { return "nested deeper than " + std::to_string(depth) + " levels"; }

TEST(CelCompile, NestingBeyondTheLimitIsACompileError) {
  struct Case {
    std::string text;
    bool ok;
  };
  // 100,000 levels of each kind of nesting; the text limit is raised so that
  // the depth limit is what stops them.
  constexpr int kDeep = 100000;
  const Case cases[] = {
      {repeat("(", 100) + "1" + repeat(")", 100), true},
      {repeat("(", kDeep) + "1" + repeat(")", kDeep), false},
      {repeat("[", kDeep) + repeat("]", kDeep), false},
      {repeat("{1:", kDeep) + "1" + repeat("}", kDeep), false},
      {repeat("f(", kDeep) + repeat(")", kDeep), false},
      {repeat("x.map(y, ", kDeep) + "y" + repeat(")", kDeep), false},
      {repeat("!", kDeep) + "true", false},
      {repeat("-", kDeep) + "1", false},
      {"1" + repeat(" + 1", kDeep), false},   // left-deep chain without parser recursion
      {"a" + repeat(".b", kDeep), false},
      {"a" + repeat("[0]", kDeep), false},
      {"a" + repeat(".f()", kDeep), false},
      {repeat("true ? 1 : ", kDeep) + "2", false},
      {"x" + repeat(" || x", kDeep), true},  // flat: one node with many operands
  };
  CompileOptions options;
  options.max_length = 1 << 23;
  for (const Case& c : cases) {
    auto p = compile(c.text, options);
    EXPECT_EQ(p.ok(), c.ok) << c.text.substr(0, 40);
    if (!p.ok()) {
      EXPECT_NE(p.error().message.find("nested deeper than 128 levels"), std::string::npos) << p.error().message;
      EXPECT_NE(p.error().message.find("line 1 column"), std::string::npos) << p.error().message;
    }
    // At the default text limit the same texts are refused before parsing.
    if (c.text.size() > CompileOptions().max_length) {
      EXPECT_FALSE(compile(c.text).ok());
    }
  }
}

TEST(CelCompile, DepthLimitIsSettableUpToItsCeiling) {
  const std::string nested_200 = repeat("[", 200) + repeat("]", 200);
  EXPECT_FALSE(compile(nested_200).ok());
  CompileOptions options;
  options.max_depth = 220;
  EXPECT_TRUE(compile(nested_200, options).ok());
  // A depth above the ceiling counts as the ceiling, so deep text still ends
  // in the limit error rather than in deep recursion.
  options.max_depth = 1000000;
  options.max_length = 1 << 22;
  auto deep = compile(repeat("(", 1000000) + "1" + repeat(")", 1000000), options);
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().message.find(fmt_depth(CompileOptions::kDepthCeiling)), std::string::npos)
      << deep.error().message;
}

TEST(CelCompile, LiteralPatternsShareACompileBudget) {
  // Each pattern compiles to about 36,000 instructions.
  const std::string heavy = "x.matches('\\\\pL{30}')";
  const std::string six = heavy + repeat(" || " + heavy, 5);
  auto p = compile(six);
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().message.find("compile to more than 200000 instructions in all"), std::string::npos)
      << p.error().message;
  EXPECT_NE(p.error().message.find("line 1 column "), std::string::npos) << p.error().message;
  CompileOptions options;
  options.max_pattern_instructions = 400000;
  EXPECT_TRUE(compile(six, options).ok());
  // A pattern too large to compile counts in full and fails when evaluated.
  auto too_large = compile("'a'.matches('\\\\pL{1000}')");
  ASSERT_TRUE(too_large.ok()) << too_large.error().message;
  auto r = too_large->evaluate(Activation());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("invalid regular expression: pattern too large"), std::string::npos)
      << r.error().message;
}

TEST(CelCompile, SyntaxErrorsNameLineAndColumn) {
  struct Case {
    const char* text;
    const char* fragment;
  };
  const Case cases[] = {
      {"1 +", "line 1 column 4"},
      {"a.b(\n  ,)", "line 2 column 3"},
      {"9223372036854775808", "out of range"},
      {"18446744073709551616u", "out of range"},
      {"'abc", "unterminated"},
      {"'a\nb'", "line break"},
      {"'\\ud800'", "invalid code point"},
      {"if", "reserved"},
      {"has(a)", "has()"},
      {"[1].all(1, true)", "variable name"},
      {"a = b", "unexpected character"},
      {"Msg{a: 1}", "not supported"},
      {"\xff", "UTF-8"},
  };
  for (const Case& c : cases) {
    auto p = compile(c.text);
    ASSERT_FALSE(p.ok()) << c.text;
    EXPECT_NE(p.error().message.find(c.fragment), std::string::npos) << c.text << ": " << p.error().message;
  }
}

TEST(CelCompile, ListsCalledFunctionsAndMacrosAsWritten) {
  auto p = compile(
      "has(a.b) && a.b.size() > 3 && a.c.exists(x, x.startsWith('p')) && "
      "[1].existsOne(y, y == 1) && lowerAscii(a.d) == 'x' && -(1 + 2) < 0 && x in [1] && "
      "timestamp(a.t).getHours('+01:00') == 1 && [1].map(z, z * 2).size() == 1");
  ASSERT_TRUE(p.ok()) << p.error().message;
  std::vector<std::string> want = {"exists",   "existsOne", "getHours", "has",
                                   "lowerAscii", "map",     "size",     "startsWith",
                                   "timestamp"};
  EXPECT_EQ(p->called_functions(), want);
}

TEST(CelCompile, ListsReferencedNames) {
  auto p = compile("has(resource.properties.X) && size(name) > 1 && tags.all(t, t.Key != other) && int(v) == 1");
  ASSERT_TRUE(p.ok()) << p.error().message;
  // Macro variables (t) are listed too; functions and fields are not.
  std::vector<std::string> want = {"name", "other", "resource", "t", "tags", "v"};
  EXPECT_EQ(p->referenced_names(), want);
  auto constant = compile("1 + 2 == 3");
  ASSERT_TRUE(constant.ok());
  EXPECT_TRUE(constant->referenced_names().empty());
}

TEST(CelEval, LiteralsOperatorsAndErrors) {
  struct Case {
    const char* text;
    const char* want;  // debug form of the result, or "error: <fragment>"
  };
  const Case cases[] = {
      {"0x1F + 0X10", "47"},
      {"0xFFFFFFFFFFFFFFFFu", "18446744073709551615u"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"--9223372036854775807", "9223372036854775807"},
      {".5 + 1e1 + 2E-1", "10.7"},
      {"[1, 2,][1]", "2"},
      {"1 + 1u", "error: no matching overload for '_+_' applied to (int, uint)"},
      {"1 + 1.0", "error: no matching overload"},
      {"9223372036854775807 + 1", "error: overflow"},
      {"-(-9223372036854775807 - 1)", "error: overflow"},
      {"0u - 1u", "error: overflow"},
      {"1 / 0", "error: division by zero"},
      {"1 % 0", "error: modulus by zero"},
      {"1.0 / 0.0", "inf"},
      {"1 == 1u && 1 == 1.0 && 1u == 1.0 && [1] == [1.0] && {1: 'a'} == {1u: 'a'}", "true"},
      {"1 == 'a' || null == false || [1] == [1, 2]", "false"},
      {"1 < 1.5 && 2u > 1 && -1 < 0u && 'a' < 'b' && b'\\x01' < b'\\xff' && false < true", "true"},
      {"'a' < 1", "error: no matching overload for '_<_'"},
      {"(1 / 0 > 1) && false", "false"},
      {"false && (1 / 0 > 1)", "false"},
      {"(1 / 0 > 1) || true", "true"},
      {"true && (1 / 0 > 1)", "error: division by zero"},
      {"(1 / 0 > 1) || ('a' < 1)", "error: division by zero"},
      {"1 || true", "true"},
      {"1 && true", "error: no matching overload for '_&&_'"},
      {"1 ? 2 : 3", "error: no matching overload"},
      {"true ? 1 : 1 / 0", "1"},
      {"has({'a': 1}.a) && !has({'a': 1}.b)", "true"},
      {"has([1].a)", "error: has()"},
      {"{'a': 1}.b", "error: no such key: 'b'"},
      {"[1, 2][2]", "error: index 2 out of range"},
      {"[1, 2][-1]", "error: out of range"},
      {"[1, 2][1u] + [1, 2][1.0]", "4"},
      {"'a' in {'a': 1} && 2 in [1, 2.0] && !(3 in [1, 2])", "true"},
      {"size('héllo') + size(b'h\\xc3\\xa9') + size([1]) + size({1: 2}) + 'abc'.size()", "13"},
      {"{'b': 1, 'a': 2}.map(k, k)", "[\"b\", \"a\"]"},
      {"[1, 2, 3].map(x, x > 1, x * 10)", "[20, 30]"},
      {"[1, 2, 3].filter(x, x != 2)", "[1, 3]"},
      {"[1, 2, 3].exists_one(x, x > 2) && ![1, 2, 3].existsOne(x, x > 1)", "true"},
      {"[1, 'a'].all(x, x > 0)", "error: no matching overload for '_>_' applied to (string, int)"},
      {"[1, 'a'].exists(x, x > 0)", "true"},
      {"{1: 2, 1u: 3}", "error: Failed with repeated key"},
      {"{1.5: 2}", "error: unsupported key type"},
      {"'abc'.matches('^a.c$') && 'xbc'.matches('b') && !'abc'.matches('^b')", "true"},
      {"'abc'.matches('(')", "error: invalid regular expression"},
      {"int('  1')", "error: cannot convert"},
      {"int('+7') + int(-7.9) + int(uint('8'))", "8"},
      {"uint(-1)", "error: uint out of range"},
      {"int(9.3e18)", "error: int out of range"},
      {"string(1.0) + string(1e16) + string(true) + string(2u)", "\"1.01e+16true2\""},
      {"string(duration('1h1m1.5s')) + ' ' + string(duration('-1ms'))", "\"3661.5s -0.001s\""},
      {"timestamp('2024-02-29T12:00:00+02:00').getDayOfYear()", "59"},
      {"timestamp('2023-02-29T00:00:00Z')", "error: invalid timestamp"},
      {"timestamp('2009-02-13T23:31:30Z') - duration('24h') < timestamp('2009-02-13T00:00:00Z')", "true"},
      {"type(1) == int && type('a') == string && type(type(1)) == type", "true"},
      {"dyn", "error: undeclared reference to 'dyn'"},
      {"unknown_var", "error: undeclared reference to 'unknown_var'"},
  };
  for (const Case& c : cases) {
    auto r = eval(c.text);
    std::string got = r.ok() ? r->debug_string() : "error: " + r.error().message;
    std::string_view want = c.want;
    if (want.starts_with("error: ")) {
      EXPECT_TRUE(!r.ok() && got.find(want.substr(7)) != std::string::npos) << c.text << " -> " << got;
    } else {
      EXPECT_EQ(got, want) << c.text;
    }
  }
}

TEST(CelEval, StepBudgetEndsEvaluationAndIsNotAbsorbed) {
  EvalOptions small;
  small.max_steps = 1000;
  // A range of 100 with 100 nested iterations each: about 10,000 steps.
  const char* expr = "[" "0,1,2,3,4,5,6,7,8,9,0,1,2,3,4,5,6,7,8,9,0,1,2,3,4,5,6,7,8,9,0,1,2,3,4,5,6,7,8,9"
                     "].all(i, [0,1,2,3,4,5,6,7,8,9,0,1,2,3,4,5,6,7,8,9].all(j, j >= 0))";
  auto full = eval(expr);
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_TRUE(full->as_bool());
  for (std::string text : {std::string(expr), std::string(expr) + " || true", "true && (" + std::string(expr) + ")",
                           "[1].exists(k, " + std::string(expr) + ") || true"}) {
    auto r = eval(text, Activation(), small);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().message.find("budget"), std::string::npos) << r.error().message;
  }
  // What an evaluation spent: its steps, whether they ended it (another
  // limit ending it first is not running out of steps), and which limit
  // ended it (none for an error of the expression's own).
  struct Case {
    std::string text;
    EvalOptions options;
    bool out_of_steps;
    EvalLimit limit;
  };
  EvalOptions short_lists;
  short_lists.max_list_size = 3;
  EvalOptions short_strings;
  short_strings.max_string_size = 3;
  EvalOptions short_ranges;
  short_ranges.max_comprehension_size = 3;
  const Case cases[] = {
      {expr, EvalOptions{}, false, EvalLimit::None},
      {expr, small, true, EvalLimit::Steps},
      {"[1, 2] + [3, 4]", short_lists, false, EvalLimit::ListSize},
      {"'ab' + 'cd' == ''", short_strings, false, EvalLimit::StringSize},
      {"[1, 2, 3, 4].all(x, x > 0)", short_ranges, false, EvalLimit::ComprehensionSize},
      {"size(1, 2) == 0", EvalOptions{}, false, EvalLimit::None},
  };
  for (const Case& c : cases) {
    auto program = compile(c.text);
    ASSERT_TRUE(program.ok());
    EvalStats stats;
    (void)program->evaluate(Activation(), c.options, stats);
    EXPECT_EQ(stats.out_of_steps, c.out_of_steps) << c.text;
    EXPECT_EQ(stats.limit, c.limit) << c.text;
    EXPECT_GT(stats.steps, 0u) << c.text;
    EXPECT_LE(stats.steps, c.options.max_steps) << c.text;
  }
}

TEST(CelEval, ComprehensionSizeLimit) {
  std::vector<Value> items(50, Value::from_int(1));
  Activation vars;
  vars.bind("xs", Value::from_list(items));
  EvalOptions opts;
  opts.max_comprehension_size = 40;
  auto r = eval("xs.exists(x, x == 1) || true", vars, opts);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("limit of 40"), std::string::npos) << r.error().message;
  opts.max_comprehension_size = 50;
  EXPECT_TRUE(eval("xs.all(x, x == 1)", vars, opts).ok());
}

TEST(CelEval, LargeConcatenationCostsSteps) {
  Activation vars;
  vars.bind("s", Value::from_string(std::string(1 << 18, 'a')));
  EvalOptions opts;
  opts.max_steps = 100000;
  // Each iteration copies half a megabyte; the budget stops it early.
  auto r = eval("[" + repeat("0,", 999) + "0].all(i, size(s + s) > 0)", vars, opts);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("budget"), std::string::npos);
}

// Rules written to exhaust time or memory: each ends in the error of one
// limit, whatever && and || around it would absorb.
TEST(CelEval, HostileExpressionsEndInALimit) {
  Activation vars;
  std::vector<Value> numbers;
  std::vector<std::pair<std::string, Value>> entries;
  for (int i = 0; i < 100000; ++i) {
    numbers.push_back(Value::from_int(i));
    entries.emplace_back("k" + std::to_string(i), Value::from_int(i));
  }
  vars.bind("big", Value::from_list(std::move(numbers)));
  vars.bind("bigmap", Value::from_string_map(std::move(entries)));
  // A thousand equal lists of a thousand ones, and a list that differs from
  // them in its last element only.
  std::vector<Value> ones(1000, Value::from_int(1));
  vars.bind("nested", Value::from_list(std::vector<Value>(1000, Value::from_list(ones))));
  ones.back() = Value::from_int(2);
  vars.bind("needle", Value::from_list(std::move(ones)));
  vars.bind("half", Value::from_string(std::string(1 << 19, 'h')));
  vars.bind("longkey", Value::from_string(std::string(1 << 20, 'k')));

  auto chain = [](std::string start, std::string step) {
    for (int i = 0; i < 80; ++i) start += step;
    return start;
  };
  struct Case {
    std::string text;
    const char* fragment;
  };
  const std::string budget = "evaluation exceeded its budget of 1000000 steps";
  const std::string string_limit = "more than the limit of 1048576 bytes";
  const Case cases[] = {
      // Doubling through chained macros: 2^80 bytes or elements unless stopped.
      {chain("['ab']", ".map(s, s + s)"), string_limit.c_str()},
      {chain("[b'ab']", ".map(s, s + s)"), string_limit.c_str()},
      {chain("['ab']", ".map(s, s + s)") + ".size() > 0 || true", string_limit.c_str()},
      {chain("[[1]]", ".map(l, l + l)"), "more than the limit of 100000 elements"},
      {chain("[[1]]", ".map(l, l + l + l + l)"), "more than the limit of 100000 elements"},
      // Products of macros over large ranges.
      {"big.map(a, big.map(b, big.map(c, a)))", budget.c_str()},
      {"big.filter(a, big.filter(b, b >= a).size() > 0).size() > 0", budget.c_str()},
      {"big.exists(a, big.exists_one(b, b < 0)) || true", budget.c_str()},
      {"bigmap.all(a, !bigmap.exists(b, b == 'none'))", budget.c_str()},
      // Many large strings, each under the size limit.
      {"big.map(i, half + half).size()", budget.c_str()},
      // Operations whose single step reads a large value.
      {"big.all(i, nested == nested)", budget.c_str()},
      {"big.exists(i, needle in nested)", budget.c_str()},
      {"big.all(i, max(big) >= 0)", budget.c_str()},
      {"big.all(i, !(longkey in bigmap))", budget.c_str()},
      {"big.all(i, has(bigmap.k1) && bigmap[longkey] == 1 || true)", budget.c_str()},
      {"big.all(i, {longkey: i}.size() == 1)", budget.c_str()},
      {"big.map(i, bytes(longkey)).size() > 0 && big.all(i, string(bytes(longkey)) != '')", budget.c_str()},
      // A pattern whose automaton outgrows the engine's cache is searched by
      // simulation, text length times program size: charged before it runs.
      {"big.exists(i, half.matches('(a|b)*a(a|b){1000}x'))", budget.c_str()},
      {"big.exists(i, half.matches('(a|b)*a(a|b){1000}' + 'x'))", budget.c_str()},
      // Patterns compiled at run time cost by the size of their programs.
      {"big.exists(i, 'x'.matches('\\\\pL{30}' + string(i)))", budget.c_str()},
      {"big.exists(i, 'x'.matches('\\\\pL{1000}' + string(i)) || false)", budget.c_str()},
  };
  for (const Case& c : cases) {
    auto r = eval(c.text, vars);
    ASSERT_FALSE(r.ok()) << c.text.substr(0, 60) << " -> " << r->debug_string().substr(0, 60);
    EXPECT_NE(r.error().message.find(c.fragment), std::string::npos) << c.text.substr(0, 60) << ": " << r.error().message;
  }
}

TEST(CelEval, GrowthLimitsAreSettable) {
  EvalOptions opts;
  opts.max_string_size = 8;
  opts.max_list_size = 3;
  struct Case {
    const char* text;
    const char* fragment;  // nullptr when the expression evaluates
  };
  const Case cases[] = {
      {"'abcd' + 'abcd'", nullptr},
      {"'abcd' + 'abcde'", "concatenation would make a string of 9 bytes, more than the limit of 8 bytes"},
      {"b'abcd' + b'abcde'", "concatenation would make a bytes value of 9 bytes"},
      {"[1] + [2, 3]", nullptr},
      {"[1, 2] + [3, 4]", "concatenation would make a list of 4 elements, more than the limit of 3 elements"},
      {"false && ([1, 2] + [3, 4]).size() > 0", nullptr},
      {"true || ([1, 2] + [3, 4]).size() > 0", nullptr},
      {"([1, 2] + [3, 4]).size() > 0 || true", "limit of 3 elements"},
  };
  for (const Case& c : cases) {
    auto r = eval(c.text, Activation(), opts);
    if (!c.fragment) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().message.find(c.fragment), std::string::npos) << c.text << ": " << r.error().message;
  }
}

TEST(CelEval, WorkOnLargeValuesCostsSteps) {
  std::vector<Value> items;
  for (int i = 0; i < 20000; ++i) items.push_back(Value::from_int(i));
  Activation vars;
  vars.bind("big", Value::from_list(std::move(items)));
  vars.bind("text", Value::from_string(std::string(1 << 20, 'a') + "b"));
  vars.bind("needle", Value::from_string(std::string(1 << 19, 'a') + "b"));
  EvalOptions opts;
  opts.max_steps = 100000;
  // Each would be cheap in steps without a size-based cost, but quadratic in time.
  for (const char* text : {"big.all(x, x in big)", "big.all(x, big == big)",
                           "big.all(x, text.contains(needle))"}) {
    auto r = eval(text, vars, opts);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().message.find("budget"), std::string::npos) << text;
  }
  auto once = eval("text.contains(needle) && !needle.contains(text) && text.contains('ab')", vars);
  ASSERT_TRUE(once.ok()) << once.error().message;
  EXPECT_TRUE(once->as_bool());
}

TEST(CelEval, ActivationsChainAndShadow) {
  Activation document;
  document.bind("resources", Value::from_string_map({{"A", Value::from_int(1)}}));
  document.bind("name", Value::from_string("doc"));
  Activation per_resource(&document);
  per_resource.bind("name", Value::from_string("A"));
  per_resource.bind("name", Value::from_string("B"));  // a later binding replaces
  auto r = eval("name == 'B' && resources.A == 1 && [1].all(name, name == 1)", per_resource);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->as_bool());
  auto unknown = eval("missing == 1", per_resource);
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message.find("missing"), std::string::npos);
}

TEST(CelEval, DottedVariableNamesResolveLongestFirst) {
  Activation vars;
  vars.bind("a.b", Value::from_string_map({{"c", Value::from_int(1)}}));
  vars.bind("a", Value::from_string_map({{"b", Value::from_string_map({{"c", Value::from_int(2)}})}}));
  auto r = eval("a.b.c", vars);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->as_int(), 1);
  // Inside a macro the iteration variable wins over the dotted name.
  r = eval("[{'b': {'c': 3}}].map(a, a.b.c)[0]", vars);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->as_int(), 3);
}

TEST(CelEval, AddedFunctionReplacesStandardOne) {
  Activation vars;
  vars.add_function("type", [](std::span<const Value> args) -> Result<Value, std::string> {
    if (args.size() != 1) return Err{std::string("type() takes one argument")};
    return Value::from_string(std::string(kind_name(args[0].kind())));
  });
  vars.add_function("fails", [](std::span<const Value>) -> Result<Value, std::string> {
    return Err{std::string("custom failure")};
  });
  Activation child(&vars);
  auto r = eval("type(1) == 'int' && type([]) == 'list' && type(null) == 'null' && 1u.type() == 'uint'", child);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->as_bool());
  auto arity = eval("type(1, 2)", child);
  ASSERT_FALSE(arity.ok());
  EXPECT_EQ(arity.error().message, "type() takes one argument");
  EXPECT_EQ(eval("fails()", child).error().message, "custom failure");
  EXPECT_TRUE(eval("fails() || true", child).ok());
  // Without the added function, the standard one gives type values.
  EXPECT_TRUE(eval("type(1) == int").value().as_bool());
}

TEST(CelEval, UnknownFunctionIsAnEvaluationError) {
  auto r = eval("lowerAscii('A')");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("lowerAscii"), std::string::npos);
}

TEST(CelEval, MaxAndMin) {
  struct Case {
    const char* text;
    const char* want;  // debug form, or nullptr for an error
  };
  const Case cases[] = {
      {"max(1, 5, 3)", "5"},
      {"min(1, 5, 3)", "1"},
      {"max([2u, 7u])", "7u"},
      {"max(1, 2u, 1.5)", "2u"},
      {"min(1, -2.5, 0u)", "-2.5"},
      {"max(3)", "3"},
      {"max(1, 1.0)", "1"},
      {"max([1, 2.0 / 0.0 - 2.0 / 0.0])", "NaN"},
      {"max([])", nullptr},
      {"max()", nullptr},
      {"max(1, 'a')", nullptr},
      {"min(['a'])", nullptr},
  };
  for (const Case& c : cases) {
    auto r = eval(c.text);
    if (!c.want) {
      EXPECT_FALSE(r.ok()) << c.text;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->debug_string(), c.want) << c.text;
  }
}

TEST(CelEval, TimeZonesAreFixedOffsets) {
  EXPECT_EQ(eval("timestamp('2009-02-13T23:31:30Z').getHours('+05:30')").value().as_int(), 5);
  EXPECT_EQ(eval("timestamp('2009-02-13T23:31:30Z').getMinutes('-00:30')").value().as_int(), 1);
  auto named = eval("timestamp('2009-02-13T23:31:30Z').getHours('Europe/Paris')");
  ASSERT_FALSE(named.ok());
  EXPECT_NE(named.error().message.find("time zone"), std::string::npos);
}

TEST(CelValue, MapKeys) {
  // A repeated key keeps its first position and takes the later value, in
  // small (scanned) and large (indexed) maps alike.
  for (int n : {2, 40}) {
    std::vector<std::pair<std::string, Value>> entries;
    for (int i = 0; i < n; ++i) entries.emplace_back("k" + std::to_string(i), Value::from_int(i));
    entries.emplace_back("k0", Value::from_int(-1));
    auto m = Value::from_string_map(std::move(entries));
    ASSERT_EQ(m.map().size(), static_cast<std::size_t>(n)) << n;
    EXPECT_EQ(m.map().entries()[0].first.as_string(), "k0");
    EXPECT_EQ(m.map().entries()[0].second.as_int(), -1);
    ASSERT_NE(m.map().find_string("k0"), nullptr);
    EXPECT_EQ(m.map().find_string("k0")->as_int(), -1);
    EXPECT_EQ(m.map().find(Value::from_string("k1"))->as_int(), 1);
    EXPECT_EQ(m.map().find_string("k"), nullptr);
  }

  EXPECT_FALSE(Value::from_map({{Value::from_int(1), Value()}, {Value::from_uint(1), Value()}}).ok());
  EXPECT_FALSE(Value::from_map({{Value::from_double(1.0), Value()}}).ok());
  EXPECT_FALSE(Value::from_map({{Value::from_list({}), Value()}}).ok());

  // Small maps are scanned, larger ones indexed; lookups agree either way.
  for (int n : {3, 40}) {
    std::vector<std::pair<Value, Value>> entries;
    for (int i = 0; i < n; ++i) entries.emplace_back(Value::from_uint(static_cast<std::uint64_t>(i)), Value::from_int(i));
    entries.emplace_back(Value::from_int(-5), Value::from_int(-5));
    entries.emplace_back(Value::from_string("k"), Value::from_int(100));
    auto map = Value::from_map(std::move(entries));
    ASSERT_TRUE(map.ok());
    const MapValue& mv = map->map();
    ASSERT_NE(mv.find(Value::from_int(2)), nullptr) << n;
    EXPECT_EQ(mv.find(Value::from_int(2))->as_int(), 2);
    ASSERT_NE(mv.find(Value::from_double(2.0)), nullptr);
    EXPECT_EQ(mv.find(Value::from_double(2.5)), nullptr);
    ASSERT_NE(mv.find(Value::from_double(-5.0)), nullptr);
    EXPECT_EQ(mv.find(Value::from_int(-5))->as_int(), -5);
    EXPECT_EQ(mv.find(Value::from_bool(true)), nullptr);
    ASSERT_NE(mv.find_string("k"), nullptr);
    EXPECT_EQ(mv.find_string("j"), nullptr);
  }
}

TEST(CelValue, EqualityOfDeeplyNestedValuesDoesNotRecurse) {
  Value a = Value::from_int(1), b = Value::from_int(1);
  for (int i = 0; i < 200000; ++i) {
    a = Value::from_list({a});
    b = Value::from_list({b});
  }
  EXPECT_TRUE(values_equal(a, b));
  // Release iteratively as well: peel one level at a time.
  while (a.kind() == ValueKind::List) {
    Value inner = a.list()[0];
    a = inner;
  }
  while (b.kind() == ValueKind::List) {
    Value inner = b.list()[0];
    b = inner;
  }
}

TEST(CelProgram, BoundValuesAreSharedNotCopied) {
  std::vector<Value> items;
  for (int i = 0; i < 10000; ++i) items.push_back(Value::from_int(i));
  Value doc = Value::from_string_map({{"items", Value::from_list(std::move(items))}});
  const MapValue* storage = &doc.map();
  Activation document;
  document.bind("doc", doc);
  auto p = compile("doc");
  ASSERT_TRUE(p.ok());
  for (int i = 0; i < 100; ++i) {
    Activation per_resource(&document);
    per_resource.bind("resource", doc.map().find_string("items") ? *doc.map().find_string("items") : Value());
    EXPECT_EQ(&per_resource.find_variable("doc")->map(), storage);
    EXPECT_EQ(&per_resource.find_variable("resource")->list(), &doc.map().find_string("items")->list());
    auto r = p->evaluate(per_resource);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(&r->map(), storage);  // the result is the bound value itself
  }
}

TEST(CelProgram, OneProgramEvaluatesConcurrently) {
  auto p = compile("xs.filter(x, x % 2 == 0).size() == 500 && m.exists(k, k.matches('^k99$')) && "
                   "!has(m.missing) && (m.missing == 1 || true) && name == 'shared'");
  ASSERT_TRUE(p.ok()) << p.error().message;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> entries;
  for (int i = 0; i < 1000; ++i) {
    items.push_back(Value::from_int(i));
    entries.emplace_back("k" + std::to_string(i), Value::from_int(i));
  }
  Activation vars;
  vars.bind("xs", Value::from_list(std::move(items)));
  vars.bind("m", Value::from_string_map(std::move(entries)));
  vars.bind("name", Value::from_string("shared"));
  std::vector<std::thread> threads;
  std::vector<int> passed(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        Activation mine(&vars);
        mine.bind("i", Value::from_int(i));
        auto r = p->evaluate(mine);
        if (r.ok() && r->kind() == ValueKind::Bool && r->as_bool()) ++passed[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int n : passed) EXPECT_EQ(n, 50);
}

}  // namespace
}  // namespace stackvet::lang::cel
