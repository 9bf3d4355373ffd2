#include "schema-validator/src/validate/context.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <variant>

#include "template-model/src/conditions/satisfiability.h"

namespace stackvet::schema_validator::validate {

template_model::conditions::Satisfiability CheckContext::satisfiability(const ConditionScenario& scenario) const {
  namespace conditions = template_model::conditions;
  if (scenario.empty()) return conditions::Satisfiability::Satisfiable;
  // The scenarios of one value come in runs of the same truth values (the
  // alternatives of one leaf): a question asked again is answered before
  // building its key. Only a remembered answer is given so: each question
  // asked afresh draws on the model's satisfiability work total as before.
  if (last_question_ && *last_question_ == scenario) return last_answer_;
  // Length-prefixed names, so that no two scenarios share a key.
  std::string key;
  for (const auto& [name, value] : scenario) {
    key += std::to_string(name.size());
    key += ':';
    key += name;
    key += value ? '1' : '0';
  }
  auto it = answers_.find(key);
  if (it == answers_.end()) {
    std::vector<conditions::ConditionAssignment> assignments;
    assignments.reserve(scenario.size());
    for (const auto& [name, value] : scenario) assignments.push_back({name, value});
    const auto answer = conditions::satisfiability(model.condition_model, assignments);
    if (answers_.size() >= kMaxRememberedAnswers) {
      last_question_.reset();
      return answer;
    }
    it = answers_.emplace(std::move(key), answer).first;
  }
  if (last_question_) {
    *last_question_ = scenario;  // reuses the map's nodes
  } else {
    last_question_.emplace(scenario);
  }
  last_answer_ = it->second;
  return it->second;
}

const std::vector<std::string>* CheckContext::region_values(std::string_view resource_type,
                                                            std::string_view path) const {
  std::string key(resource_type);
  key += '\n';
  key += path;
  auto it = region_values_.find(key);
  if (it == region_values_.end()) {
    auto values = store.region_enum_values(resource_type, path, region);
    if (values) std::sort(values->begin(), values->end());
    it = region_values_.emplace(std::move(key), std::move(values)).first;
  }
  return it->second ? &*it->second : nullptr;
}

const std::vector<const template_model::resolver::ResolverEdge*>& CheckContext::open_parameter_refs(
    std::string_view logical_id) const {
  if (open_refs_of_ == logical_id) return open_refs_;
  open_refs_.clear();
  for (const auto& edge : model.reference_graph.outgoing_edges(logical_id)) {
    if (edge.kind.tag != template_model::resolver::RefKind::Tag::Ref) continue;
    const auto parameter = model.parameters.find(edge.target);
    if (parameter == model.parameters.end() || parameter->second.default_value || parameter->second.allowed_values)
      continue;
    open_refs_.push_back(&edge);
  }
  std::stable_sort(open_refs_.begin(), open_refs_.end(),
                   [](const auto* a, const auto* b) { return a->source_path < b->source_path; });
  open_refs_of_.emplace(logical_id);
  return open_refs_;
}

std::optional<bool> pattern_search(const template_model::pattern::CompiledPattern& pattern, std::string_view text) {
  // The single place where checks ask a pattern; an undecided answer of the
  // engine must come back as nothing.
  switch (pattern.match(text)) {
    case template_model::pattern::MatchResult::Match:
      return true;
    case template_model::pattern::MatchResult::NoMatch:
      return false;
    case template_model::pattern::MatchResult::Undecided:
      break;
  }
  return std::nullopt;
}

std::string number_text(double value) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  std::string out(buf, end);
  return out;
}

std::uint64_t char_count(std::string_view text) {
  std::uint64_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string child_path(std::string_view base, std::string_view name) {
  std::string out;
  if (base.empty()) {
    out.assign(name);
    return out;
  }
  out.reserve(base.size() + 1 + name.size());
  out.append(base);
  out.push_back('.');
  out.append(name);
  return out;
}

std::vector<std::string_view> type_names(const PropType& type) {
  std::vector<std::string_view> out;
  if (const auto* s = std::get_if<PropType::Single>(&type.value)) {
    out.push_back(s->name.view());
  } else {
    for (const auto& n : std::get<PropType::Multiple>(type.value).names) out.push_back(n);
  }
  return out;
}

}  // namespace stackvet::schema_validator::validate
