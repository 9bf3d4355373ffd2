// Runs the public Rego conformance cases (YAML files under conformance/rego/
// and conformance/rego-more/) against the interpreter. Cases listed in
// conformance_skip.txt (note, tab, reason) are out of scope and skipped;
// every other case must pass, and every failure is printed with its reason.
#include <yaml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lang/rego/src/interpreter.h"

namespace stackvet::lang::rego {
namespace {

namespace fs = std::filesystem;

// ---- a small YAML tree ---------------------------------------------------------

struct Node {
  enum Type { Scalar, Seq, Map } type = Scalar;
  std::string text;
  bool plain = true;
  std::vector<std::unique_ptr<Node>> items;                          // Seq
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> members;  // Map

  const Node* get(const std::string& key) const {
    for (const auto& [k, v] : members) {
      if (k == key) return v.get();
    }
    return nullptr;
  }
};

std::vector<std::unique_ptr<Node>> load_yaml(const std::string& text) {
  std::vector<std::unique_ptr<Node>> docs;
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::vector<Node*> stack;
  std::vector<std::string> pending_key;  // per open mapping: key waiting for its value
  std::vector<bool> have_key;
  std::unique_ptr<Node> root;
  bool done = false;
  auto attach = [&](std::unique_ptr<Node> n) -> Node* {
    Node* raw = n.get();
    if (stack.empty()) {
      root = std::move(n);
    } else if (stack.back()->type == Node::Seq) {
      stack.back()->items.push_back(std::move(n));
    } else {
      stack.back()->members.emplace_back(pending_key.back(), std::move(n));
      have_key.back() = false;
    }
    return raw;
  };
  while (!done) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser, &ev)) {
      ADD_FAILURE() << "YAML error: " << (parser.problem ? parser.problem : "?");
      break;
    }
    switch (ev.type) {
      case YAML_STREAM_END_EVENT:
        done = true;
        break;
      case YAML_DOCUMENT_END_EVENT:
        if (root) docs.push_back(std::move(root));
        break;
      case YAML_SCALAR_EVENT: {
        std::string s(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        if (!stack.empty() && stack.back()->type == Node::Map && !have_key.back()) {
          pending_key.back() = s;
          have_key.back() = true;
          break;
        }
        auto n = std::make_unique<Node>();
        n->text = s;
        n->plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        attach(std::move(n));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        auto n = std::make_unique<Node>();
        n->type = ev.type == YAML_SEQUENCE_START_EVENT ? Node::Seq : Node::Map;
        Node* raw = attach(std::move(n));
        stack.push_back(raw);
        pending_key.emplace_back();
        have_key.push_back(false);
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        stack.pop_back();
        pending_key.pop_back();
        have_key.pop_back();
        break;
      default:
        break;
    }
    yaml_event_delete(&ev);
  }
  yaml_parser_delete(&parser);
  return docs;
}

Value scalar_value(const Node& n) {
  if (!n.plain) return Value::string(n.text);
  const std::string& t = n.text;
  if (t == "null" || t == "~" || t.empty()) return Value::null();
  if (t == "true") return Value::boolean(true);
  if (t == "false") return Value::boolean(false);
  auto parsed = Value::from_json(t);
  if (parsed.ok() && parsed.value().is_number()) return parsed.value();
  return Value::string(t);
}

Value to_value(const Node& n) {
  switch (n.type) {
    case Node::Scalar:
      return scalar_value(n);
    case Node::Seq: {
      Array items;
      for (const auto& i : n.items) items.push_back(to_value(*i));
      return Value::array(std::move(items));
    }
    case Node::Map: {
      ObjectEntries entries;
      for (const auto& [k, v] : n.members) entries.emplace_back(Value::string(k), to_value(*v));
      return Value::object(std::move(entries));
    }
  }
  return Value();
}

// JSON form of a result (sets become arrays, non-string keys their JSON text).
Value normalise(const Value& v) { return Value::from_json(v.to_json().value()).value(); }

Value sort_arrays(const Value& v) {
  if (v.is_array()) {
    Array items;
    for (const auto& e : v.items()) items.push_back(sort_arrays(e));
    std::sort(items.begin(), items.end(), ValueLess{});
    return Value::array(std::move(items));
  }
  if (v.is_object()) {
    ObjectEntries entries;
    for (const auto& [k, e] : v.entries()) entries.emplace_back(k, sort_arrays(e));
    return Value::object_sorted(std::move(entries));
  }
  return v;
}

struct Outcome {
  bool pass = false;
  std::string reason;
};

Outcome run_case(const Node& c) {
  Interpreter rego;
  const Node* strict = c.get("strict_error");
  if (strict && strict->text == "true") rego.set_strict_builtin_errors(true);
  if (const Node* mods = c.get("modules")) {
    int i = 0;
    for (const auto& m : mods->items) {
      auto st = rego.add_module("test-" + std::to_string(i++) + ".rego", m->text);
      if (!st.ok()) {
        if (c.get("want_error") || c.get("want_error_code")) {
          const Node* we = c.get("want_error");
          if (!we || st.error().find(we->text) != std::string::npos) return {true, ""};
        }
        return {false, "module rejected: " + st.error()};
      }
    }
  }
  if (const Node* d = c.get("data")) {
    Value data = to_value(*d);
    if (data.is_object()) {
      auto st = rego.add_data(data);
      if (!st.ok()) return {false, "data rejected: " + st.error()};
    }
  }
  if (const Node* in = c.get("input")) rego.set_input(to_value(*in));
  if (const Node* term = c.get("input_term")) {
    // The input written as a Rego term: its value is the input.
    auto v = Interpreter().eval_query("__input__ := " + term->text);
    if (!v.ok() || v.value().size() != 1) return {false, "input_term does not evaluate to one value"};
    rego.set_input(*v.value()[0].find("__input__"));
  }
  const Node* q = c.get("query");
  auto res = rego.eval_query(q ? q->text : "");
  const Node* want_error = c.get("want_error");
  const Node* want_code = c.get("want_error_code");
  if (want_error || want_code) {
    if (res.ok()) return {false, "expected an error, got " + std::to_string(res.value().size()) + " result(s)"};
    if (want_error && res.error().find(want_error->text) == std::string::npos) {
      return {false, "error text differs: got '" + res.error() + "', want '" + want_error->text + "'"};
    }
    if (want_code && res.error().find(want_code->text) == std::string::npos) {
      return {false, "error code differs: got '" + res.error() + "', want code '" + want_code->text + "'"};
    }
    return {true, ""};
  }
  if (!res.ok()) return {false, "unexpected error: " + res.error()};
  const Node* want = c.get("want_result");
  if (!want) return {false, "case has no expectation"};
  bool sort = c.get("sort_bindings") && c.get("sort_bindings")->text == "true";
  std::vector<Value> got_rows, want_rows;
  for (const auto& w : want->items) {
    Value row = to_value(*w);
    want_rows.push_back(sort ? sort_arrays(row) : row);
  }
  for (const auto& r : res.value()) {
    ObjectEntries entries;
    for (const auto& [name, v] : r.bindings) {
      // Only the variables that the expectation names are compared.
      bool named = want->items.empty();
      for (const auto& w : want->items) named = named || w->get(name) != nullptr;
      if (named) entries.emplace_back(Value::string(name), normalise(v));
    }
    Value row = Value::object(std::move(entries));
    got_rows.push_back(sort ? sort_arrays(row) : row);
  }
  std::sort(got_rows.begin(), got_rows.end(), ValueLess{});
  std::sort(want_rows.begin(), want_rows.end(), ValueLess{});
  if (got_rows != want_rows) {
    std::string got = Value::array(got_rows).to_json().value();
    std::string exp = Value::array(want_rows).to_json().value();
    return {false, "result differs: got " + got.substr(0, 300) + ", want " + exp.substr(0, 300)};
  }
  return {true, ""};
}

std::map<std::string, std::string> load_skip_list() {
  std::map<std::string, std::string> skip;
  std::ifstream in(std::string(STACKVET_SOURCE_DIR) + "/lang/rego/tests/conformance_skip.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    skip[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return skip;
}

TEST(RegoConformance, InScopeCasesPass) {
  std::vector<fs::path> files;
  for (const char* folder : {"rego", "rego-more"}) {
    fs::path root = fs::path(STACKVET_SHARED_DIR) / "conformance" / folder;
    ASSERT_TRUE(fs::exists(root)) << root;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && e.path().extension() == ".yaml") files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  auto skip = load_skip_list();
  std::set<std::string> seen;
  int passed = 0, failed = 0, skipped = 0;
  std::vector<std::string> failures;
  for (const auto& file : files) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    for (const auto& doc : load_yaml(ss.str())) {
      const Node* cases = doc->get("cases");
      if (!cases) continue;
      for (const auto& c : cases->items) {
        const Node* note = c->get("note");
        std::string name = note ? note->text : file.string();
        seen.insert(name);
        if (skip.count(name)) {
          ++skipped;
          continue;
        }
        Outcome o = run_case(*c);
        if (o.pass) {
          ++passed;
        } else {
          ++failed;
          failures.push_back(name + " [" + file.filename().string() + "]: " + o.reason);
        }
      }
    }
  }
  for (const auto& f : failures) std::cout << "FAILED " << f << "\n";
  for (const auto& [name, reason] : skip) {
    EXPECT_TRUE(seen.count(name)) << "stale skip entry: " << name;
  }
  std::cout << "rego conformance: passed " << passed << ", failed " << failed << ", skipped " << skipped << "\n";
  EXPECT_GT(passed, 0);
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace stackvet::lang::rego
