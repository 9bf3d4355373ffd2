/*
 * Evaluates one declarative rule against one resource by matching the expression's text to fixed
 * forms and appending findings to the caller's vector. evaluate_rule builds a short-lived RuleRun,
 * whose run tries the form methods in turn until one claims the text. Forms that depend on
 * template conditions ask the model for the scenarios of a property path, drop the unsatisfiable
 * ones and attach the conditions of the others to the findings. Findings start in make_finding
 * from the rule's own texts, and some forms then rewrite the message or path. Separately,
 * load_generated_rules parses a rule document and groups its rules by resource type.
 */
#include "cel-engine/src/rule_evaluator.h"

#include <algorithm>
#include <cmath>

#include "data-source/src/embedded_data.h"
#include "diagnostics/src/builder.h"
#include "fmt/format.h"
#include "re2/re2.h"
#include "rules/src/registry.h"
#include "support/src/log.h"
#include "template-model/src/conditions/satisfiability.h"
#include "template-model/src/json/reader.h"
#include "template-model/src/json/writer.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "template-model/src/values/coerce.h"
#include "template-model/src/values/pattern.h"

namespace stackvet::cel_engine::rule_evaluator {

using diagnostics::builder::DiagnosticBuilder;
using template_model::model::JsonScenario;

namespace {

constexpr std::string_view kLogTarget = "cel_engine::rule_evaluator";

constexpr std::string_view kAnd = " && ";
constexpr std::string_view kHas = "has_property(name, \"";       // 20
constexpr std::string_view kNotHas = "!has_property(name, \"";   // 21

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Yields at least one piece: text without `sep` comes back whole, and a trailing `sep` adds an
// empty last piece. `sep` must not be empty, since the search moves on by its length. The pieces
// are views into `text`.
std::vector<std::string_view> split_all(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

// The text between `prefix` and a final `")`.
std::optional<std::string_view> quoted_argument(std::string_view part, std::string_view prefix) {
  // The length test keeps the prefix's closing quote from doubling as the quote of the final `")`.
  // For `has_property(name, ")` the length is 21 and 20 + 2 is needed, so it is refused before the
  // subtraction below could wrap around.
  if (!part.starts_with(prefix) || part.size() < prefix.size() + 2 || !part.ends_with("\")")) return std::nullopt;
  return part.substr(prefix.size(), part.size() - prefix.size() - 2);
}

// The rest after `prefix`, cut at the first `sep`: (before, after).
std::optional<std::pair<std::string_view, std::string_view>> cut(std::string_view text, std::string_view prefix,
                                                                  std::string_view sep) {
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view rest = text.substr(prefix.size());
  std::size_t at = rest.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, at), rest.substr(at + sep.size())};
}

std::string_view drop_suffix(std::string_view text, std::string_view suffix) {
  if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

template_model::conditions::ConditionAssignment to_assignment(const std::pair<const std::string, bool>& entry) {
  return {entry.first, entry.second};
}

// Evaluation of one rule for one resource.
class RuleRun {
 public:
  RuleRun(std::vector<Finding>& findings, const ModelQueries& q, std::string_view logical_id,
          std::string_view resource_type, const RuleDescriptor& rule)
      : findings_(findings), q_(q), id_(logical_id), type_(resource_type), rule_(rule) {}

  void run() {
    const std::string_view e = rule_.expression;
    if (e == "true") {
      emit(std::nullopt);
      return;
    }
    // A form returns true once it recognises the text, even if it found nothing to report, and
    // that stops the search. An expression such as `resolve_val_eq(...) && !has_property(name,
    // "A")` is looked at by all_absent first, which declines because the first part is not an
    // absence test, so it reaches resolve_val.
    if (absent_one(e) || present_and_absent(e) || both_present(e) || all_absent(e) || unknown_properties(e) ||
        scenario_check(e) || scenario_enum_check(e) || scenario_pattern_check(e) || array_item_missing_key(e) ||
        array_item_dependency(e) || resolve_val(e) || runtime_in_list(e)) {
      return;
    }
  }

 private:
  // ---- helpers

  const template_model::model::ResolvedResource* resource() const { return q_.model().resource(id_); }
  // For a logical id the model does not know this is false, so absence tests hold and presence
  // tests fail.
  bool has(std::string_view name) const {
    const auto* r = resource();
    return r != nullptr && r->properties.contains(absl::string_view(name.data(), name.size()));
  }

  // The reference points into the vector and may dangle after the next emit, so callers adjust the
  // finding at once and do not keep it.
  Finding& emit(const std::optional<ConditionScenario>& assignment) {
    findings_.push_back(make_finding(rule_, q_, id_, type_, assignment));
    return findings_.back();
  }

  // The scenario's assignment when it names at least one condition.
  static std::optional<ConditionScenario> attachment(const JsonScenario& s) {
    // A scenario without conditions holds regardless of them, so its finding carries no scenario
    // at all rather than an empty one.
    if (s.conditions.empty()) return std::nullopt;
    return ConditionScenario(s.conditions.begin(), s.conditions.end());
  }

  // Feasible scenarios of the path that pass the satisfiability test again.
  template <typename F>
  void for_each_accepted(std::string_view path, F&& f) const {
    auto scenarios = q_.feasible_scenarios_shared(id_, path);
    for (const JsonScenario& s : *scenarios) {
      if (scenario_satisfiable(q_, ConditionScenario(s.conditions.begin(), s.conditions.end()))) f(s);
    }
  }

  // ---- forms (true: the form was taken)

  bool absent_one(std::string_view e) {
    // quoted_argument looks only at the two ends of the text, so without this test
    // `!has_property(name, "A") && !has_property(name, "B")` would pass as one call with a very
    // long name.
    if (contains(e, kAnd)) return false;
    auto a = quoted_argument(e, kNotHas);
    if (!a) return false;
    if (!has(*a)) emit(std::nullopt);
    return true;
  }

  bool present_and_absent(std::string_view e) {
    if (!e.starts_with(kHas) || !contains(e, " && !has_property(name, \"")) return false;
    auto parts = split_all(e, kAnd);
    // A conjunction of three or more parts is left to the forms that follow.
    if (parts.size() != 2) return false;
    auto a = quoted_argument(parts[0], kHas);
    auto b = quoted_argument(parts[1], kNotHas);
    if (!a || !b) return false;
    if (has(*a) && !has(*b)) emit(std::nullopt);
    return true;
  }

  bool both_present(std::string_view e) {
    if (!e.starts_with(kHas) || !contains(e, " && has_property(name, \"")) return false;
    auto parts = split_all(e, kAnd);
    if (parts.size() != 2) return false;
    auto a = quoted_argument(parts[0], kHas);
    auto b = quoted_argument(parts[1], kHas);
    if (!a || !b) return false;
    if (has(*a) && has(*b)) emit(std::nullopt);
    return true;
  }

  bool all_absent(std::string_view e) {
    if (!contains(e, kNotHas) || contains(e, "scenario_")) return false;
    std::vector<std::string_view> names;
    // One part of another kind makes the whole form decline, so a mixed conjunction is not judged
    // on its absence tests alone.
    for (std::string_view part : split_all(e, kAnd)) {
      auto name = quoted_argument(part, kNotHas);
      if (!name) return false;
      names.push_back(*name);
    }
    if (std::none_of(names.begin(), names.end(), [&](std::string_view n) { return has(n); })) emit(std::nullopt);
    return true;
  }

  bool unknown_properties(std::string_view e) {
    constexpr std::string_view kPrefix = "has_unknown_properties(name, ";
    if (!e.starts_with(kPrefix) || e.size() <= kPrefix.size() || !e.ends_with(")")) return false;
    // Cuts off the prefix and the closing parenthesis, so `has_unknown_properties(name, ["A",
    // "B"])` leaves `["A", "B"]` to parse. The names collected below are views into this result,
    // which therefore has to stay alive until the loop over the properties ends.
    auto allowed = template_model::json_reader::parse_json(e.substr(kPrefix.size(), e.size() - kPrefix.size() - 1));
    if (!allowed.ok() || !allowed->is_array()) return false;
    std::vector<std::string_view> names;
    for (const JsonData& item : allowed->as_array()) {
      if (!item.is_string()) return false;
      names.push_back(item.as_string());
    }
    const auto* r = resource();
    if (r == nullptr) return true;
    // Property names in byte order, so that the findings do not follow hashing.
    std::vector<std::string_view> present;
    for (const auto& [name, _] : r->properties) present.push_back(name);
    std::sort(present.begin(), present.end());
    for (std::string_view name : present) {
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      Finding& f = emit(std::nullopt);
      // Message, path and fix are replaced to name the property, but the source span is still the
      // one make_finding looked up from the rule's prop_path.
      f.message = fmt::format("Unknown property '{}' for {}", name, type_);
      f.property_path = fmt::format("Properties.{}", name);
      f.suggested_fix = fmt::format("Remove the unknown property '{}'", name);
    }
    return true;
  }

  bool scenario_check(std::string_view e) {
    auto parts = cut(e, "scenario_check(name, \"", "\", |val| ");
    if (!parts) return false;
    std::string_view path = parts->first, lambda = parts->second;
    // Removes only the parenthesis that closes scenario_check itself: `is_object(val))` becomes
    // `is_object(val)`.
    if (e.ends_with(")") && !lambda.empty()) lambda.remove_suffix(1);

    if (contains(path, "{}")) {
      // Splits the path around the first `{}`. `Properties.Rules.{}.Port` gives the list path
      // `Properties.Rules` and the tail `.Port`, and element 0 is then queried as
      // `Properties.Rules.0.Port`. A second `{}` stays in the tail unexpanded.
      std::size_t dot = path.find(".{}");
      std::string_view list_path = dot == std::string_view::npos ? path : path.substr(0, dot);
      std::string_view tail = path.substr(path.find("{}") + 2);
      std::optional<ResolvedValue> v = q_.property_value(id_, list_path);
      std::size_t count = 0;
      if (v) {
        if (const auto* c = v->if_concrete(); c && c->value.is_array()) count = c->value.as_array().size();
        else if (const auto* l = v->if_list()) count = l->items.size();
      }
      // A value that is missing, empty or not a list leaves the count at 0, and the path is then
      // queried below as written, braces included.
      if (count > 0) {
        for (std::size_t i = 0; i < count; ++i) {
          std::string element_path = fmt::format("{}.{}{}", list_path, i, tail);
          for_each_accepted(element_path, [&](const JsonScenario& s) {
            if (!evaluate_value_lambda(lambda, &s.value)) return;
            emit(attachment(s)).property_path = element_path;
          });
        }
        return true;
      }
    }
    bool any = false;
    auto scenarios = q_.feasible_scenarios_shared(id_, path);
    for (const JsonScenario& s : *scenarios) {
      // Set before the satisfiability test, so the fallback below runs only when the path has no
      // scenarios whatsoever, not when they were all ruled out.
      any = true;
      if (!scenario_satisfiable(q_, ConditionScenario(s.conditions.begin(), s.conditions.end()))) continue;
      if (evaluate_value_lambda(lambda, &s.value)) emit(attachment(s));
    }
    // A partly resolved map may yield no scenario although its keys are known. value_shape turns
    // it into an object with those keys, which is enough for lambdas that begin by asking for an
    // object. No scenario is attached, since none was found.
    if (!any && !contains(path, "{}") && lambda.starts_with("is_object(val)")) {
      std::optional<ResolvedValue> v = q_.property_value(id_, path);
      if (v) {
        JsonData shape = value_shape(*v);
        if (evaluate_value_lambda(lambda, &shape)) emit(std::nullopt);
      }
    }
    return true;
  }

  bool scenario_enum_check(std::string_view e) {
    auto parts = cut(e, "scenario_enum_check(name, \"", "\", ");
    if (!parts) return false;
    std::string_view path = parts->first, json = parts->second;
    if (e.ends_with(")")) json = drop_suffix(json, ")");
    auto allowed = template_model::json_reader::parse_json(json);
    // An allowed list that cannot be parsed still counts as this form, and the rule reports
    // nothing.
    if (!allowed.ok() || !allowed->is_array()) return true;
    for_each_accepted(path, [&](const JsonScenario& s) {
      // A null value is passed over rather than reported as not allowed.
      if (s.value.is_null()) return;
      for (const JsonData& a : allowed->as_array()) {
        if (enum_matches(a, s.value)) return;
      }
      emit(attachment(s)).message = fmt::format("{} got '{}'", rule_.message, template_model::to_json(s.value));
    });
    return true;
  }

  // The type of the allowed entry decides how the value is compared. Numbers and strings go
  // through coercion first, so a value of another JSON type can match; booleans need a real
  // boolean; null, arrays and objects need plain equality.
  static bool enum_matches(const JsonData& allowed, const JsonData& value) {
    if (allowed.is_bool()) return value.is_bool() && value.as_bool() == allowed.as_bool();
    if (allowed.is_number()) {
      auto x = template_model::coerce::to_number(value);
      // The tolerance is absolute and the comparison strict. From 2 upwards neighbouring doubles
      // lie at least this far apart, so there it amounts to exact equality.
      return x && std::abs(*x - allowed.number_as_double()) < 2.220446049250313e-16;
    }
    if (allowed.is_string()) {
      auto text = template_model::coerce::to_string(value);
      return text && *text == allowed.as_string();
    }
    return allowed == value;
  }

  bool scenario_pattern_check(std::string_view e) {
    auto parts = cut(e, "scenario_pattern_check(name, \"", "\", \"");
    if (!parts) return false;
    std::string_view path = parts->first, written = parts->second;
    if (written.size() >= 2 && written.ends_with("\")")) written.remove_suffix(2);
    std::string pattern;
    // Turns each written pair of backslashes into one, so `\\d+` becomes `\d+`; a single backslash
    // is kept.
    for (std::size_t i = 0; i < written.size(); ++i) {
      pattern += written[i];
      if (written[i] == '\\' && i + 1 < written.size() && written[i + 1] == '\\') ++i;
    }
    std::string unescaped;
    // Runs on the result of the first pass and drops a backslash that stands before a quote.
    // Because the passes are separate, a written `\\"` first becomes `\"` and then ends as a bare
    // quote.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == '"') continue;
      unescaped += pattern[i];
    }
    auto compiled = template_model::pattern::compile_standard(unescaped);
    // A pattern that does not compile makes the rule report nothing.
    if (!compiled.regex) return true;
    for_each_accepted(path, [&](const JsonScenario& s) {
      auto text = template_model::coerce::to_string(s.value);
      // Text that still holds `${` contains a placeholder, and the regex would judge the
      // placeholder instead of the final value.
      if (!text || contains(*text, "${")) return;
      // The match may lie anywhere in the text, so `[0-9]+` accepts `ab12`; a pattern meant for
      // the whole value needs its own `^` and `$`.
      if (!re2::RE2::PartialMatch(*text, *compiled.regex)) emit(attachment(s));
    });
    return true;
  }

  bool array_item_missing_key(std::string_view e) {
    auto parts = cut(e, "array_item_missing_key(name, \"", "\", \"");
    if (!parts) return false;
    std::string_view path = parts->first, key = parts->second;
    key = drop_suffix(key, "\")");
    for_each_accepted(path, [&](const JsonScenario& s) {
      if (!s.value.is_array()) return;
      for (const JsonData& item : s.value.as_array()) {
        const auto* object = item.if_object();
        // Items that are not objects are passed over, and so are objects with a `__conditional` or
        // `__dynamic` member, whatever other keys they have.
        if (object == nullptr || object->contains("__conditional") || object->contains("__dynamic") ||
            object->contains(key)) {
          continue;
        }
        // Emitted per item: two items without the key in one scenario give two findings that do
        // not say which item is meant.
        emit(attachment(s));
      }
    });
    return true;
  }

  bool array_item_dependency(std::string_view e) {
    DependencyMode mode = DependencyMode::Excluded;
    std::string_view rest;
    if (e.starts_with("array_item_dep_excluded(name, \"")) {
      // 31 is the length of the prefix just matched. `excluded` and `required` have eight letters
      // each, so both branches cut at the same place.
      rest = e.substr(31);
    } else if (e.starts_with("array_item_dep_required(name, \"")) {
      mode = DependencyMode::Required;
      rest = e.substr(31);
    } else {
      return false;
    }
    auto pieces = split_all(rest, "\", \"");
    if (pieces.size() < 3) return false;
    std::string_view path = pieces[0];
    std::string_view a = pieces[1];
    // The 8 stands for two separators of four characters. With `P", "A", "B")` the cut is at 1 + 1
    // + 8 = 10, leaving `B")`. Anything after the second separator belongs to b, even if split_all
    // found more pieces.
    std::string_view b = rest.substr(path.size() + a.size() + 8);
    b = drop_suffix(b, "\")");
    // Reads the value itself instead of its scenarios, which is why these findings carry no
    // conditions.
    std::optional<ResolvedValue> v = q_.property_value(id_, path);
    if (!v) return true;
    walk_array_item_dependency(*v, a, b, mode, [&] { emit(std::nullopt); });
    return true;
  }

  bool resolve_val(std::string_view e) {
    if (!contains(e, "resolve_val_in(") && !contains(e, "resolve_val_eq(")) return false;
    std::size_t and_at = e.find(kAnd);
    if (and_at == std::string_view::npos) {
      if (evaluate_resolve_val(q_, id_, e)) emit(std::nullopt);
      return true;
    }
    std::string_view first = e.substr(0, and_at);
    std::string_view second = e.substr(and_at + kAnd.size());
    // The value test comes first; if it fails, the absence test cannot change the outcome and the
    // form ends without a finding.
    if (!evaluate_resolve_val(q_, id_, first)) return true;
    auto name = not_has_property_name(second);
    // A second part that is not a `!has_property` call gives no name and so no finding.
    if (name && !has(*name)) emit(std::nullopt);
    return true;
  }

  bool runtime_in_list(std::string_view e) {
    constexpr std::string_view kPrefix = "runtime_in_list(name, ";
    if (!e.starts_with(kPrefix)) return false;
    std::string_view json = e.substr(kPrefix.size());
    if (e.ends_with(")")) json = drop_suffix(json, ")");
    auto listed = template_model::json_reader::parse_json(json);
    if (!listed.ok() || !listed->is_array()) return true;
    std::vector<std::string_view> runtimes;
    for (const JsonData& item : listed->as_array()) {
      // One entry that is not a string voids the whole list, and no runtime is reported.
      if (!item.is_string()) return true;
      runtimes.push_back(item.as_string());
    }
    // Only the wording depends on the rule identifier; the matching is the same for each rule that
    // uses this form.
    std::string_view suffix = rule_.rule_id == "E2533" ? "is end-of-life and cannot be updated" : "is deprecated";
    for_each_accepted("Properties.Runtime", [&](const JsonScenario& s) {
      if (!s.value.is_string()) return;
      const std::string& runtime = s.value.as_string();
      if (std::find(runtimes.begin(), runtimes.end(), runtime) == runtimes.end()) return;
      emit(attachment(s)).message = fmt::format("Lambda runtime '{}' {}", runtime, suffix);
    });
    return true;
  }

  // References and views only: the caller's objects must outlive the run, which evaluate_rule
  // ensures by using the object within a single call.
  std::vector<Finding>& findings_;
  const ModelQueries& q_;
  std::string_view id_;
  std::string_view type_;
  const RuleDescriptor& rule_;
};

}  // namespace

// The rule's own resource_type is not compared with `resource_type`, which only goes into the
// texts and the entity of the finding. Choosing rules that apply to the resource is up to the
// caller.
void evaluate_rule(std::vector<Finding>& findings, const ModelQueries& queries, std::string_view logical_id,
                   std::string_view resource_type, const RuleDescriptor& rule) {
  RuleRun(findings, queries, logical_id, resource_type, rule).run();
}

// An identifier the registry does not know is not excluded, whatever the set holds. Otherwise the
// set must contain the exact text that category_name returns.
bool category_excluded(std::string_view rule_id, const std::set<std::string>& excluded_categories) {
  if (excluded_categories.empty()) return false;
  const rules::registry::RuleDefinition* def = rules::registry::lookup_rule(rule_id);
  if (def == nullptr) return false;
  return excluded_categories.contains(std::string(rules::registry::category_name(def->category)));
}

// The text must be a single call, because only its beginning and end are checked.
std::optional<std::string_view> not_has_property_name(std::string_view text) {
  return quoted_argument(text, kNotHas);
}

bool scenario_satisfiable(const ModelQueries& queries, const ConditionScenario& assignment) {
  // With no conditions there is nothing to contradict, so the analysis is not asked.
  if (assignment.empty()) return true;
  std::vector<template_model::conditions::ConditionAssignment> list;
  list.reserve(assignment.size());
  for (const auto& entry : assignment) list.push_back(to_assignment(entry));
  return template_model::conditions::is_satisfiable(queries.model().condition_model, list);
}

void walk_array_item_dependency(const ResolvedValue& value, std::string_view a, std::string_view b,
                                DependencyMode mode, const std::function<void()>& offending) {
  // An item without A is never offending. An item with A alone offends under Required, and one
  // with both A and B offends under Excluded.
  auto judge = [&](bool has_a, bool has_b) {
    if (has_a && (mode == DependencyMode::Excluded ? has_b : !has_b)) offending();
  };
  // Depth first in element order, with an explicit stack.
  std::vector<const ResolvedValue*> stack{&value};
  while (!stack.empty()) {
    const ResolvedValue* v = stack.back();
    stack.pop_back();
    if (const auto* c = v->if_concrete()) {
      if (!c->value.is_array()) continue;
      // Only the direct elements of a concrete array are judged; arrays nested inside it are not
      // entered.
      for (const JsonData& item : c->value.as_array()) {
        if (const auto* o = item.if_object()) judge(o->contains(a), o->contains(b));
      }
    } else if (const auto* l = v->if_list()) {
      // Pushed in reverse because the stack returns the last one first, so items [x, y] are
      // visited as x, then y.
      for (auto it = l->items.rbegin(); it != l->items.rend(); ++it) stack.push_back(&*it);
    } else if (const auto* m = v->if_map()) {
      auto has_key = [&](std::string_view key) {
        return std::any_of(m->entries.begin(), m->entries.end(), [&](const auto& entry) { return entry.key == key; });
      };
      // The map counts as one item, judged by its keys; the values under them are not walked.
      judge(has_key(a), has_key(b));
    }
  }
}

Finding make_finding(const RuleDescriptor& rule, const ModelQueries& queries, std::string_view logical_id,
                     std::string_view resource_type, const std::optional<ConditionScenario>& assignment) {
  // A rule without a prop_path asks with an empty path. The span is fixed here, so a form that
  // later changes property_path does not move it.
  template_model::SourceSpan span = queries.property_span(logical_id, rule.prop_path.value_or(""));
  DiagnosticBuilder builder(rule.rule_id, rule.message);
  // An empty logical id means there is no resource to name, so the finding gets no entity.
  if (!logical_id.empty()) {
    builder.entity = diagnostics::diagnostic::Entity{std::string(logical_id), rules::EntityType::Resource,
                                                     std::string(resource_type)};
  }
  builder.suggested_fix = rule.suggested_fix;
  if (!span.is_unset()) builder.span = span;
  if (assignment) builder = std::move(builder).with_condition_scenario(*assignment);
  if (rule.prop_path && !rule.prop_path->empty()) builder.property_path = rule.prop_path;
  return std::move(builder).build();
}

Result<GeneratedRules, EngineError> load_generated_rules(std::string_view document) {
  auto file = read_rule_file(document);
  if (!file.ok()) return Err{EngineError::message(fmt::format("Failed to parse generated rules: {}", file.error()))};
  GeneratedRules out;
  std::size_t count = 0;
  for (RuleDescriptor& rule : file->rules) {
    ++count;
    if (rule.resource_type.empty()) {
      out.global_rules.push_back(std::move(rule));
    } else {
      // The type is copied before the rule is moved into the list, so the map key does not depend
      // on a moved-from string.
      std::string type = rule.resource_type;
      out.rules_by_type[type].push_back(std::move(rule));
    }
  }
  log::info(kLogTarget, "Loaded {} generated CEL rules ({} resource types, {} global)", count,
            out.rules_by_type.size(), out.global_rules.size());
  return out;
}

Result<GeneratedRules, EngineError> load_generated_rules() {
  return load_generated_rules(data_source::generated_rules());
}

}  // namespace stackvet::cel_engine::rule_evaluator
