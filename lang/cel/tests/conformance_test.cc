// Runs the public CEL conformance files (simple test format) against the
// language layer. Tests of features outside the layer are skipped by the names
// listed in conformance_skip.txt; every other test must pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "lang/cel/src/cel.h"
#include "lang/cel/tests/textproto.h"

namespace stackvet::lang::cel {
namespace {

using testing::TextMessage;
using testing::TextValue;

// Reads in binary mode, so the bytes reach the parser without newline translation. The stream
// state isn't checked: a file that can't be opened comes back as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Holds the skip entries together with a record of which ones matched, so that the test can list
// stale entries at the end.
struct SkipList {
  std::map<std::string, std::string> reasons;  // path -> reason
  std::set<std::string> used;

  bool skips(const std::string& file, const std::string& section, const std::string& test) {
    // Tries the widest key first and stops at the first hit. If both a file and one of its tests
    // are listed, only the file entry is marked used, and the narrower one is later reported as
    // matching no test.
    for (const std::string& key : {file, file + "/" + section, file + "/" + section + "/" + test}) {
      if (reasons.count(key)) {
        used.insert(key);
        return true;
      }
    }
    return false;
  }
};

SkipList read_skip_list(const std::filesystem::path& p) {
  SkipList list;
  std::istringstream in(read_file(p));
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    // Everything before the first '#' is the key and the rest is the reason, so "lists/index #
    // later" gives "lists/index" and " later". Without a '#', the whole line is the key. Blank and
    // comment-only lines end up with an empty key and are dropped.
    std::string key = line.substr(0, hash);
    std::string reason = hash == std::string::npos ? "" : line.substr(hash + 1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    if (key.empty()) continue;
    list.reasons[key] = reason;
  }
  return list;
}

// Conversion of an expected value; throws std::runtime_error for kinds the
// layer does not have (protobuf objects, enums, ...).
Value to_value(const TextMessage& m);

// Unwraps a nested message so that list elements and map keys and values recurse through the
// overload below.
Value to_value(const TextValue& v) {
  if (!v.is_message) throw std::runtime_error("value is not a message");
  return to_value(*v.message);
}

// Base 0 lets the prefix choose the base: "0x10" gives 16 and "-5" gives -5. Text that is no
// number or is out of range makes stoll throw, which the test loop reports as a failure of that
// test.
std::int64_t parse_i64(const std::string& s) { return std::stoll(s, nullptr, 0); }

double parse_double(std::string s) {
  // The special spellings are matched here, and any other text goes to stod, which throws if it
  // finds no number.
  if (s == "inf" || s == "infinity" || s == "Infinity") return INFINITY;
  if (s == "-inf" || s == "-infinity" || s == "-Infinity") return -INFINITY;
  if (s == "nan" || s == "NaN") return NAN;
  return std::stod(s);
}

Value to_value(const TextMessage& m) {
  // The single field's name selects the kind, so an empty message or one with several fields has
  // no clear meaning and is refused.
  if (m.fields.size() != 1) throw std::runtime_error("value with other than one field");
  const auto& [name, v] = m.fields[0];
  if (name == "null_value") return Value();
  if (name == "bool_value") return Value::from_bool(v.scalar == "true");
  if (name == "int64_value") return Value::from_int(parse_i64(v.scalar));
  if (name == "uint64_value") return Value::from_uint(std::stoull(v.scalar, nullptr, 0));
  if (name == "double_value") return Value::from_double(parse_double(v.scalar));
  if (name == "string_value") return Value::from_string(v.scalar);
  if (name == "bytes_value") return Value::from_bytes(v.scalar);
  if (name == "type_value") return Value::from_type_name(v.scalar);
  if (name == "list_value") {
    std::vector<Value> items;
    // An empty list_value message has no "values" fields and becomes an empty list.
    if (v.is_message) {
      for (const TextValue* e : v.message->all("values")) items.push_back(to_value(*e));
    }
    return Value::from_list(std::move(items));
  }
  if (name == "map_value") {
    std::vector<std::pair<Value, Value>> entries;
    if (v.is_message) {
      for (const TextValue* e : v.message->all("entries")) {
        const TextValue* k = e->message->find("key");
        const TextValue* val = e->message->find("value");
        if (!k || !val) throw std::runtime_error("map entry without key or value");
        entries.emplace_back(to_value(*k), to_value(*val));
      }
    }
    // from_map can refuse the entries. Its error is turned into an exception so that it takes the
    // same path as other unsupported data.
    auto r = Value::from_map(std::move(entries));
    if (!r) throw std::runtime_error(r.error());
    return r.value();
  }
  throw std::runtime_error("unsupported value kind " + name);
}

// Exact comparison: kinds must match (1 and 1u differ), NaN matches NaN, map
// order does not matter.
bool same(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Double:
      if (std::isnan(a.as_double()) || std::isnan(b.as_double())) {
        return std::isnan(a.as_double()) && std::isnan(b.as_double());
      }
      // The sign check keeps 0.0 and -0.0 apart, which == alone would treat as equal.
      return a.as_double() == b.as_double() && std::signbit(a.as_double()) == std::signbit(b.as_double());
    case ValueKind::List: {
      if (a.list().size() != b.list().size()) return false;
      for (std::size_t i = 0; i < a.list().size(); ++i) {
        if (!same(a.list()[i], b.list()[i])) return false;
      }
      return true;
    }
    case ValueKind::Map: {
      // With sizes equal and keys unique, finding each key of a in b also shows that b has no
      // extra key, so one direction is enough.
      if (a.map().size() != b.map().size()) return false;
      for (const auto& [k, v] : a.map().entries()) {
        const Value* o = b.map().find(k);
        if (!o || !same(v, *o)) return false;
      }
      return true;
    }
    default: return values_equal(a, b);
  }
}

struct Outcome {
  bool passed;
  std::string detail;
};

// max and min are defined as the math extension's greatest and least, so that
// extension's tests of those two run under our names.
std::string local_names(const std::string& file, std::string expr) {
  // Only math_ext expressions are rewritten. There "math.greatest(1, math.least(2, 3))" becomes
  // "max(1, min(2, 3))".
  if (file != "math_ext") return expr;
  for (auto [from, to] : {std::pair{"math.greatest(", "max("}, std::pair{"math.least(", "min("}}) {
    // The search resumes at the replaced spot. The new text doesn't contain the old name, so the
    // loop ends.
    for (std::size_t at = expr.find(from); at != std::string::npos; at = expr.find(from, at)) {
      expr.replace(at, std::string_view(from).size(), to);
    }
  }
  return expr;
}

// Compiles the expression, binds the variables, evaluates, then compares with the expected error
// or value. Mismatches come back as a failed Outcome, while test data that can't be converted
// throws and is left to the caller.
Outcome run_test(const std::string& file, const TextMessage& t) {
  std::string expr = local_names(file, t.text("expr"));
  auto program = compile(expr);
  bool want_error = t.has("eval_error") || t.has("any_eval_errors");
  // A compile failure passes only when the test wants an error. The detail "compile" is a marker
  // the caller looks for to print such cases.
  if (!program) {
    // An expected error may surface while compiling (a literal out of range).
    if (want_error) return {true, "compile"};
    return {false, "compile error: " + program.error().message};
  }
  Activation vars;
  // Each binding is an entry with a key and a value, and that value is itself a message whose
  // "value" field holds the plain value. An entry with another shape inside fails the test here,
  // before evaluation.
  for (const TextValue* b : t.all("bindings")) {
    const TextMessage& entry = *b->message;
    const TextValue* v = entry.find("value");
    if (!v || !v->is_message) return {false, "binding without value"};
    const TextValue* inner = v->message->find("value");
    if (!inner) return {false, "binding is not a plain value"};
    vars.bind(entry.text("key"), to_value(*inner));
  }
  auto result = program->evaluate(vars);
  // Handled before the expected value is looked up. Any evaluation error satisfies the test, and
  // its text isn't compared with the expected one.
  if (want_error) {
    if (result) return {false, "expected an error, got " + result->debug_string()};
    return {true, ""};
  }
  // A test without a result matcher expects true.
  const TextValue* expected = t.find("value");
  // A typed_result replaces the plain "value" matcher, and only its "result" field is used. If
  // that field is absent, expected is null and the test wants true.
  if (const TextValue* typed = t.find("typed_result"); typed && typed->is_message) {
    expected = typed->message->find("result");
  }
  if (t.has("unknown") || t.has("any_unknowns")) return {false, "unknown results are not supported"};
  Value want = expected ? to_value(*expected) : Value::from_bool(true);
  if (!result) return {false, "error: " + result.error().message + "; expected " + want.debug_string()};
  if (!same(*result, want)) {
    return {false, "got " + result->debug_string() + ", expected " + want.debug_string()};
  }
  return {true, ""};
}

TEST(CelConformance, InScopeTestsPass) {
  const std::filesystem::path dir = std::filesystem::path(STACKVET_SHARED_DIR) / "conformance" / "cel";
  SkipList skip = read_skip_list(std::filesystem::path(STACKVET_SOURCE_DIR) / "lang" / "cel" / "tests" /
                                 "conformance_skip.txt");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".textproto") files.push_back(entry.path());
  }
  // Directory iteration order is unspecified, so sorting keeps the order of the output stable
  // between runs.
  std::sort(files.begin(), files.end());
  // Without this check an empty directory would run zero tests and pass.
  ASSERT_FALSE(files.empty()) << "no conformance files in " << dir;

  int passed = 0, failed = 0, skipped = 0;
  for (const auto& path : files) {
    // The file name without its extension is the first part of each skip key and is also what
    // local_names compares.
    std::string file = path.stem().string();
    TextMessage doc;
    try {
      doc = testing::parse_text_message(read_file(path));
    } catch (const std::exception& e) {
      // ADD_FAILURE marks the test failed but doesn't stop it, so the remaining files still run.
      // An unparsable file isn't included in the failed count.
      ADD_FAILURE() << file << ": " << e.what();
      continue;
    }
    for (const TextValue* s : doc.all("section")) {
      std::string section = s->message->text("name");
      for (const TextValue* tv : s->message->all("test")) {
        const TextMessage& t = *tv->message;
        std::string name = t.text("name");
        // Checked before run_test, so a skipped test is never compiled and its data is never
        // converted.
        if (skip.skips(file, section, name)) {
          ++skipped;
          continue;
        }
        Outcome o;
        try {
          o = run_test(file, t);
        } catch (const std::exception& e) {
          // Catches what to_value and the number parsers throw, so one unsupported test counts as
          // a failure without ending the run.
          o = {false, std::string("unsupported test data: ") + e.what()};
        }
        if (o.passed) {
          ++passed;
          if (o.detail == "compile") std::cout << "error expected, found while compiling: " << file << "/" << section << "/" << name << "\n";
        } else {
          ++failed;
          ADD_FAILURE() << file << "/" << section << "/" << name << " [" << t.text("expr") << "]: " << o.detail;
        }
      }
    }
  }
  // Stale entries are only printed. They don't fail the test.
  for (const auto& [key, reason] : skip.reasons) {
    if (!skip.used.count(key)) std::cout << "skip entry matches no test: " << key << "\n";
  }
  std::cout << "CEL conformance: " << passed << " passed, " << failed << " failed, " << skipped
            << " skipped\n";
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace stackvet::lang::cel
