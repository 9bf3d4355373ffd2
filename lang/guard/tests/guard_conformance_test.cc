// Runs the Guard conformance fixtures (rule files, data files and the
// verdicts recorded in their expected outputs) and compares every rule's
// verdict. Fixtures that are out of scope are listed, with a reason, in
// conformance_skip.txt; every other file of the fixture folder must be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lang/guard/src/eval.h"
#include "lang/guard/src/parser.h"
#include "lang/guard/src/value.h"

namespace stackvet::lang::guard {
namespace {

namespace fs = std::filesystem;

// The static is built on the first call and then shared. Fixture names elsewhere are relative to
// this folder and written with forward slashes.
const fs::path& root() {
  static const fs::path r = fs::path(STACKVET_SHARED_DIR) / "conformance" / "guard";
  return r;
}

// Binary mode hands the parsers the file's bytes without newline translation. A file that cannot
// be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The match is exact and case-sensitive. An empty result lets each caller decide what an unknown
// word means: run_out_fixture skips the line, run_test_spec records a failure.
std::optional<Status> parse_status(std::string_view s) {
  if (s == "PASS") return Status::Pass;
  if (s == "FAIL") return Status::Fail;
  if (s == "SKIP") return Status::Skip;
  return std::nullopt;
}

// Gathers the results of the whole test. Mismatches are recorded instead of asserted, so one bad
// fixture does not hide the ones after it; the test asserts on the counters at the end.
class Runner {
 public:
  // Paths relative to root(). The final sweep looks files up here by string, so a path must be
  // spelled exactly as the sweep spells it.
  std::set<std::string> used;
  // Counts checks, not files: a rule compared in two fixtures counts twice.
  int passed = 0;
  int failed = 0;
  std::vector<std::string> failures;

  void use(const std::string& rel) { used.insert(rel); }

  // Parses a rules file (once), or records why it does not parse.
  const RulesFile* rules(const std::string& rel) {
    // Marked before parsing, so a file that does not parse is not reported a second time as
    // unused.
    use(rel);
    auto it = rules_.find(rel);
    // Parse errors are cached as well. A later call for the same bad file does not parse again but
    // does record another failure.
    if (it == rules_.end()) {
      auto r = parse_rules_file(slurp(root() / rel), fs::path(rel).filename().string());
      Parsed p;
      if (!r.ok()) {
        p.error = r.error().message;
      } else if (!*r) {
        // A parse can succeed and still hold no rules, as with a blank file. Callers of this
        // method need rules to evaluate, so that counts as a failure here; the test checks blank
        // files through parse_rules_file instead.
        p.error = "no rules";
      } else {
        p.file = std::move(**r);
      }
      it = rules_.emplace(rel, std::move(p)).first;
    }
    if (!it->second.file) {
      fail(rel, "does not parse: " + it->second.error);
      return nullptr;
    }
    // Points into a std::map node, which stays put when other files are inserted, so the pointer
    // is good for as long as the Runner lives.
    return &*it->second.file;
  }

  // Unlike rules(), this loads the file anew on each call. Null means the failure is already
  // recorded and the caller just moves on.
  ValuePtr data(const std::string& rel) {
    use(rel);
    auto d = load_document(slurp(root() / rel));
    if (!d.ok()) {
      fail(rel, "does not load: " + d.error().message);
      return nullptr;
    }
    return d.value();
  }

  // Rule statuses of `file` over `doc`, by rule name.
  std::optional<std::map<std::string, Status>> run(const std::string& fixture, const RulesFile& file,
                                                   const ValuePtr& doc) {
    // The document is evaluated twice. This full run supplies the statuses returned below; the
    // second run exists to compare summaries.
    auto r = evaluate(file, doc, fixture);
    if (!r.ok()) {
      fail(fixture, "evaluation error: " + r.error().message);
      return std::nullopt;
    }
    auto s = summarize(*r->record);
    if (!s.ok()) {
      fail(fixture, "summary error: " + s.error());
      return std::nullopt;
    }
    // Keeping only the records of failures gives the same summary.
    EvaluationOptions lean;
    lean.failures_only = true;
    auto l = evaluate(file, doc, fixture, lean);
    // An evaluation error is wrapped as a summary error, so the single check below covers a failed
    // run, a failed summary and a differing text.
    auto ls = l.ok() ? summarize(*l->record) : Result<Summary, std::string>(Err{l.error().message});
    if (!ls.ok() || summary_text(*ls) != summary_text(*s)) {
      // No return here: the statuses of the full run are still valid and go on to be compared with
      // the expected verdicts.
      fail(fixture, "summary of the failures alone differs: " + (ls.ok() ? summary_text(*ls) : ls.error()));
    }
    std::map<std::string, Status> out;
    for (const auto& [name, st] : r->rule_statuses) out.emplace(name, st);
    return out;
  }

  // Flattens a report and its children, depth first, into one string; the parentheses make nesting
  // part of the comparison. "-" marks an absent field and values are cut at about 80 characters. A
  // childless report of kind 0, name r, context c and remaining query q, flagged unresolved, gives
  // "(0 r c - - - q - u)".
  static void describe(const Report& r, std::string& out) {
    out += "(" + std::to_string(static_cast<int>(r.kind)) + " " + r.name + " " + r.context + " " +
           r.custom_message.value_or("-") + " " + r.error_message.value_or("-") + " " +
           (r.value ? r.value->path() + "=" + r.value->to_text(80) : "-") + " " + r.remaining_query + " " +
           (r.compared_with ? r.compared_with->to_text(80) : "-") + (r.unresolved ? " u" : "") +
           (r.has_value ? " v" : "") + (r.binary ? " b" : "");
    for (const Report& c : r.children) describe(c, out);
    out += ")";
  }
  // Two summaries count as equal when these texts match, so the order of the reports matters too.
  static std::string summary_text(const Summary& s) {
    std::string out = status_name(s.status);
    for (const Report& r : s.non_compliant) describe(r, out);
    return out;
  }

  // Each call adds exactly one pass or one failure. A rule missing from `actual` is a failure, not
  // a skip.
  void verdict(const std::string& fixture, const std::string& rule, Status expected,
               const std::map<std::string, Status>& actual) {
    auto it = actual.find(rule);
    if (it == actual.end()) return fail(fixture, "no rule named " + rule);
    if (it->second != expected) {
      return fail(fixture, rule + ": expected " + status_name(expected) + ", got " + status_name(it->second));
    }
    ++passed;
  }

  // The one place that changes `failed`, which keeps it equal to the size of `failures`. It does
  // not stop anything; callers return or continue themselves.
  void fail(const std::string& fixture, const std::string& why) {
    ++failed;
    failures.push_back(fixture + ": " + why);
  }

 private:
  // Either `file` is set and `error` is empty, or `file` is empty and `error` says why.
  struct Parsed {
    std::optional<RulesFile> file;
    std::string error;
  };
  std::map<std::string, Parsed> rules_;
};

// An expected output of the validate command: blocks "<data> Status = S"
// followed by "<rules file>/<rule>    STATUS" lines.
struct OutFixture {
  std::string out;
  // Looked up by file name without the folder, first match wins, so names within one list must
  // differ. The same holds for `data`.
  std::vector<std::string> rules;
  std::vector<std::string> data;
  // The output lists failed rules only; every other rule must not fail.
  bool failures_only = false;
};

// Lists one folder without descending into it; `ext` includes the dot. Directory order is
// unspecified, hence the sort.
std::vector<std::string> glob(const std::string& dir, const std::string& ext) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(root() / dir)) {
    if (e.path().extension() == ext) out.push_back(dir + "/" + e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Works in two passes: first each verdict found in the output is checked, then, for outputs that
// list failures only, the rules that were not listed.
void run_out_fixture(Runner& rn, const OutFixture& fx) {
  rn.use(fx.out);
  std::istringstream lines(slurp(root() / fx.out));
  std::string line;
  // Set by a "Status" line and applied to the rule lines below it, until the next such line.
  std::string data_name;
  std::set<std::pair<std::string, std::string>> listed;  // (data name, "file/rule")
  std::vector<std::tuple<std::string, std::string, std::string, Status>> expected;
  while (std::getline(lines, line)) {
    auto st = line.rfind(" Status = ");
    // The first space of the line must be the one that starts " Status = ", so a data name cannot
    // contain spaces. In "a.yaml Status = FAIL" both searches give 6 and the name is "a.yaml".
    if (st != std::string::npos && line.find(' ') == st) {
      data_name = line.substr(0, st);
      continue;
    }
    std::istringstream words(line);
    std::string id, status, extra;
    // Keeps lines of exactly two words; blank lines and prose drop out here or at the status check
    // below.
    if (!(words >> id >> status) || (words >> extra)) continue;
    auto s = parse_status(status);
    auto slash = id.find(".guard/");
    if (!s || slash == std::string::npos || data_name.empty()) continue;
    // For "x.guard/r" the match is at 1: the first 7 characters are the file, "x.guard", and the
    // text from 8 on is the rule, "r".
    expected.emplace_back(data_name, id.substr(0, slash + 6), id.substr(slash + 7), *s);
    listed.emplace(data_name, id);
  }
  auto find = [](const std::vector<std::string>& paths, const std::string& base) -> std::string {
    for (const auto& p : paths) {
      if (fs::path(p).filename().string() == base) return p;
    }
    return {};
  };
  for (const auto& [data, rules_file, rule, status] : expected) {
    std::string name = fx.out + " [" + data + " x " + rules_file + "]";
    std::string rp = find(fx.rules, rules_file);
    std::string dp = find(fx.data, data);
    if (rp.empty() || dp.empty()) {
      // An output that mentions a file absent from the table is a failure, so an incomplete table
      // entry cannot pass unnoticed.
      rn.fail(name, "fixture table does not name this rules or data file");
      continue;
    }
    const RulesFile* f = rn.rules(rp);
    ValuePtr d = rn.data(dp);
    // Both files are fetched before this check, so both are marked used and both get their errors
    // recorded even if the first one fails.
    if (!f || !d) continue;
    if (auto actual = rn.run(name, *f, d)) rn.verdict(name, rule, status, *actual);
  }
  if (!fx.failures_only) return;
  // Runs each rules file against each data file, including pairs the output does not mention at
  // all.
  for (const auto& rp : fx.rules) {
    for (const auto& dp : fx.data) {
      const RulesFile* f = rn.rules(rp);
      ValuePtr d = rn.data(dp);
      if (!f || !d) continue;
      std::string data = fs::path(dp).filename().string();
      std::string file = fs::path(rp).filename().string();
      std::string name = fx.out + " [" + data + " x " + file + "]";
      auto actual = rn.run(name, *f, d);
      if (!actual) continue;
      for (const auto& [rule, st] : *actual) {
        // Listed rules were already compared in the first pass. The key is rebuilt in the form the
        // output uses, such as "x.guard/r". For the others PASS and SKIP are equally acceptable.
        if (listed.count({data, file + "/" + rule})) continue;
        if (st == Status::Fail) {
          rn.fail(name, rule + ": not listed as failing, but FAIL");
        } else {
          ++rn.passed;
        }
      }
    }
  }
}

// structured.json: per data file, the rules that were not compliant,
// not applicable (SKIP) and compliant; rule names "<file>/default" stand for
// a file's clauses outside rules.
void run_structured(Runner& rn, const std::string& rel, const std::vector<std::string>& rule_files,
                    const std::string& data_dir) {
  rn.use(rel);
  auto report = load_json(slurp(root() / rel));
  if (!report.ok()) return rn.fail(rel, "does not load: " + report.error().message);
  // One entry per data file. Lookups are dereferenced directly, so an entry must have "name" and
  // the three lists read below.
  for (const auto& entry : report.value()->items()) {
    std::string data = entry->find("name")->as_string();
    ValuePtr doc = rn.data(data_dir + "/" + data);
    if (!doc) continue;
    std::map<std::string, Status> actual;
    for (const auto& rp : rule_files) {
      const RulesFile* f = rn.rules(rp);
      if (!f) continue;
      auto st = rn.run(rel, *f, doc);
      if (!st) continue;
      std::string file = fs::path(rp).filename().string();
      // Statuses of the rule files are merged into one map. Since "default" can occur in several
      // files it gets the file name in front, as in "x.guard/default"; other names stay bare, and
      // a repeated one takes the status of the later file.
      for (const auto& [name, s] : *st) actual[name == "default" ? file + "/default" : name] = s;
    }
    auto expect = [&](const char* key, Status s) {
      for (const auto& item : entry->find(key)->items()) {
        // An item is either the bare rule name or an object that holds it under Rule, then name.
        std::string name = item->kind() == ValueKind::String ? item->as_string()
                                                             : item->find("Rule")->find("name")->as_string();
        rn.verdict(rel + " [" + data + "]", name, s, actual);
      }
    };
    expect("not_compliant", Status::Fail);
    expect("not_applicable", Status::Skip);
    expect("compliant", Status::Pass);
  }
}

// A test file of the test command: a list of {name, input, expectations: {rules: {NAME: STATUS}}}.
void run_test_spec(Runner& rn, const std::string& rules_rel, const std::string& spec_rel) {
  const RulesFile* f = rn.rules(rules_rel);
  ValuePtr spec = rn.data(spec_rel);
  if (!f || !spec) return;
  for (const auto& c : spec->items()) {
    std::string name = spec_rel + " [" + c->find("name")->as_string() + "]";
    // Inside the spec the first input has the path "/0/input". Re-rooting it makes its nodes read
    // "/Resources" instead of "/0/input/Resources", as if it had been loaded as its own document.
    ValuePtr input = c->find_ptr("input")->with_path("");
    auto actual = rn.run(name, *f, input);
    if (!actual) continue;
    for (const auto& e : c->find("expectations")->find("rules")->entries()) {
      auto s = parse_status(e.value->as_string());
      if (!s) {
        rn.fail(name, "bad expectation " + e.value->as_string());
        continue;
      }
      rn.verdict(name, e.key, *s, *actual);
    }
  }
}

// Reads lines of the form "path | reason", split at the first " | ": in "a/b.yaml | why" the bar
// is at 8 and the reason starts at 11. Lines without the separator are ignored, and the first of
// two entries for a path wins.
std::map<std::string, std::string> skip_list() {
  std::map<std::string, std::string> out;
  std::istringstream lines(slurp(fs::path(STACKVET_SOURCE_DIR) / "lang/guard/tests/conformance_skip.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto bar = line.find(" | ");
    if (bar == std::string::npos) continue;
    out.emplace(line.substr(0, bar), line.substr(bar + 3));
  }
  return out;
}

TEST(GuardConformance, VerdictsMatchExpectedOutputs) {
  // Stops the test here, because the directory iterators below throw when the folder is missing.
  ASSERT_TRUE(fs::is_directory(root())) << root();
  Runner rn;
  const std::string v = "validate";
  std::vector<std::string> rules_dir = glob(v + "/rules-dir", ".guard");
  std::vector<std::string> data_dir = glob(v + "/data-dir", ".yaml");
  auto rd = [&](const std::string& f) { return v + "/rules-dir/" + f; };
  auto dd = [&](const std::string& f) { return v + "/data-dir/" + f; };
  const std::string fn = v + "/functions";
  const std::vector<OutFixture> outs = {
      {v + "/output-dir/advanced_regex_negative_lookbehind_compliant.out",
       {rd("advanced_regex_negative_lookbehind_rule.guard")},
       {dd("advanced_regex_negative_lookbehind_compliant.yaml")}},
      {v + "/output-dir/advanced_regex_negative_lookbehind_non_compliant.out",
       {rd("advanced_regex_negative_lookbehind_rule.guard")},
       {dd("advanced_regex_negative_lookbehind_non_compliant.yaml")}},
      {v + "/output-dir/failing_template_with_slash_in_key.out",
       {rd("s3_bucket_server_side_encryption_enabled.guard")},
       {v + "/failing_template_with_slash_in_key.yaml"}},
      {v + "/output-dir/failing_template_without_resources_at_root.out",
       {v + "/workshop.guard"},
       {v + "/template_where_resources_isnt_root.json"}},
      {v + "/output-dir/rules_dir_against_data_dir.out", rules_dir, data_dir, true},
      {v + "/output-dir/test_single_data_file_single_rules_file_verbose.out",
       {rd("s3_bucket_public_read_prohibited.guard")},
       {dd("s3-public-read-prohibited-template-non-compliant.yaml")}},
      {v + "/output-dir/test_single_data_file_single_rules_file_verbose_compliant.out",
       {rd("s3_bucket_public_read_prohibited.guard")},
       {dd("s3-public-read-prohibited-template-compliant.yaml")}},
      {v + "/output-dir/test_single_data_file_single_rules_file_verbose_non_compliant.out",
       {rd("s3_bucket_public_read_prohibited.guard")},
       {dd("s3-public-read-prohibited-template-non-compliant.yaml")}},
      {fn + "/output/failing_complex_rule.out", {fn + "/rules/failing_complex_rule.guard"}, {fn + "/data/template.yaml"}},
      {fn + "/output/failing_count_show_summary_all.out",
       {fn + "/rules/count_with_message.guard"},
       {fn + "/data/template.yaml"}},
      {fn + "/output/failing_join_show_summary_all.out",
       {fn + "/rules/join_with_message.guard"},
       {fn + "/data/template.yaml"}},
  };
  for (const auto& fx : outs) run_out_fixture(rn, fx);
  // Covers the same rules and data folders as rules_dir_against_data_dir.out, but tells PASS from
  // SKIP, which that output cannot.
  run_structured(rn, v + "/output-dir/structured.json", rules_dir, v + "/data-dir");

  const std::string t = "test-command";
  run_test_spec(rn, t + "/dir/s3_bucket_logging_enabled.guard", t + "/dir/tests/s3_bucket_logging_enabled_tests.yaml");
  run_test_spec(rn, t + "/dir/s3_bucket_server_side_encryption_enabled.guard",
                t + "/dir/tests/s3_bucket_server_side_encryption_enabled.json");
  for (const char* ext : {".yaml", ".json"}) {
    run_test_spec(rn, rd("s3_bucket_logging_enabled.guard"), t + "/data-dir/s3_bucket_logging_enabled_tests" + ext);
    run_test_spec(rn, rd("s3_bucket_server_side_encryption_enabled.guard"),
                  t + "/data-dir/s3_bucket_server_side_encryption_enabled" + ext);
  }
  run_test_spec(rn, t + "/functions/rules/json_parse.guard", t + "/functions/data/template.yaml");

  // Malformed rule files must not parse; blank ones hold no rules.
  for (const std::string& rel : std::vector<std::string>{v + "/malformed-rule.guard", t + "/rule-dir/invalid_rule.guard",
                                                          t + "/rule-dir/invalid_regex.guard"}) {
    // These files are parsed directly because Runner::rules would record the expected error as a
    // failure. That also means marking them as used by hand.
    rn.use(rel);
    auto r = parse_rules_file(slurp(root() / rel), rel);
    if (r.ok()) {
      rn.fail(rel, "parsed, but is malformed");
    } else {
      ++rn.passed;
    }
  }
  for (const std::string& rel : std::vector<std::string>{v + "/blank-rule.guard", v + "/comments.guard"}) {
    rn.use(rel);
    auto r = parse_rules_file(slurp(root() / rel), rel);
    // The parse must succeed and the optional inside the result must be empty.
    if (!r.ok() || r.value()) {
      rn.fail(rel, "expected a file without rules");
    } else {
      ++rn.passed;
    }
  }
  // These are parsed but not evaluated; rules() records the failure when one does not parse.
  for (const auto& rel : glob("parse-tree/rules-dir", ".guard")) {
    if (rn.rules(rel)) ++rn.passed;
  }
  // A malformed template does not load; a blank one is a null document.
  {
    const std::string rel = v + "/malformed-template.yaml";
    rn.use(rel);
    if (load_document(slurp(root() / rel)).ok()) {
      rn.fail(rel, "loaded, but is malformed");
    } else {
      ++rn.passed;
    }
    ValuePtr blank = rn.data(v + "/blank.yaml");
    if (blank && blank->is_null()) ++rn.passed;
  }

  // Every fixture file is either used above or skipped with a reason.
  auto skips = skip_list();
  int skipped = 0;
  std::vector<std::string> all_files;
  for (const auto& e : fs::recursive_directory_iterator(root())) {
    // generic_string gives forward slashes on each platform, matching the spelling in `used` and
    // in the skip list.
    if (e.is_regular_file()) all_files.push_back(fs::relative(e.path(), root()).generic_string());
  }
  std::sort(all_files.begin(), all_files.end());
  for (const auto& rel : all_files) {
    if (rn.used.count(rel)) {
      // A file that has come into use must leave the skip list, or the list would claim something
      // untrue.
      if (skips.count(rel)) rn.fail(rel, "is both used and in the skip list");
      continue;
    }
    auto it = skips.find(rel);
    if (it == skips.end()) {
      rn.fail(rel, "is neither used by a fixture nor in conformance_skip.txt");
      continue;
    }
    ++skipped;
    std::cout << "skipped " << rel << ": " << it->second << "\n";
  }
  // The reverse check: the loop above walks existing files, so it cannot notice an entry whose
  // file is gone.
  for (const auto& [rel, reason] : skips) {
    if (!fs::exists(root() / rel)) rn.fail(rel, "is in the skip list but does not exist");
  }
  for (const auto& f : rn.failures) std::cout << "FAILED " << f << "\n";
  std::cout << "guard conformance: passed " << rn.passed << ", failed " << rn.failed << ", skipped " << skipped
            << "\n";
  EXPECT_EQ(rn.failed, 0);
  // Without this, a run that compared nothing would succeed with zero failures.
  EXPECT_GT(rn.passed, 0);
}

}  // namespace
}  // namespace stackvet::lang::guard
