// The Rules section: kept as JSON, read into TemplateRules, registered with
// the condition analysis, and checked for shape (F8600-F8610) and for
// unsupported functions (F8611).
#include <string>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "template-model/src/conditions/reader.h"
#include "template-model/src/values/format.h"
#include "template-model/src/values/mappings.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/build_internal.h"

namespace stackvet::template_model::model::detail {
namespace {

std::string_view json_type_name(const JsonData& v) {
  if (v.is_null()) return "null";
  if (v.is_bool()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

ModelDiagnostic rule_finding(std::string_view rule_id, std::string message, std::string_view path = {}) {
  ModelDiagnostic d;
  d.rule_id = std::string(rule_id);
  d.message = std::move(message);
  if (!path.empty()) d.path = std::string(path);
  return d;
}

void check_rule_shapes(const JsonData& section, std::vector<ModelDiagnostic>& out) {
  const JsonObject* rules = section.if_object();
  if (rules == nullptr) {
    out.push_back(rule_finding("F8600", "Rules section must be an object"));
    return;
  }
  const std::string rule_keys = format::quoted_list(std::vector<std::string>{"RuleCondition", "Assertions"});
  const std::string assertion_keys = format::quoted_list(std::vector<std::string>{"Assert", "AssertDescription"});
  for (const JsonMember& rule : *rules) {
    const std::string& n = rule.key;
    const std::string p = fmt::format("Rules/{}", n);
    const JsonObject* body = rule.value.if_object();
    if (body == nullptr) {
      out.push_back(rule_finding("F8601", fmt::format("Rule '{}' must be an object", n), p));
      continue;
    }
    for (const JsonMember& key : *body) {
      if (key.key == "RuleCondition" || key.key == "Assertions") continue;
      out.push_back(rule_finding(
          "W8602", fmt::format("Rule '{}' has unknown property '{}' - expected one of {}", n, key.key, rule_keys),
          fmt::format("{}/{}", p, key.key)));
    }
    const JsonData* assertions = body->find("Assertions");
    if (assertions == nullptr) {
      out.push_back(rule_finding("F8603", fmt::format("Rule '{}' is missing required '{}' property", n, "Assertions"), p));
      continue;
    }
    const std::string ap = fmt::format("{}/Assertions", p);
    const JsonArray* list = assertions->if_array();
    if (list == nullptr) {
      out.push_back(rule_finding("F8604", fmt::format("Rule '{}' {} must be an array", n, "Assertions"), ap));
      continue;
    }
    if (list->empty()) {
      out.push_back(rule_finding("F8605", fmt::format("Rule '{}' {} must not be empty", n, "Assertions"), ap));
      continue;
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string a = fmt::format("Rules/{}/{}/{}", n, "Assertions", i);
      const JsonObject* element = (*list)[i].if_object();
      if (element == nullptr) {
        out.push_back(rule_finding("F8607", fmt::format("Rule '{}' {}[{}] must be an object", n, "Assertions", i), a));
        continue;
      }
      for (const JsonMember& key : *element) {
        if (key.key == "Assert" || key.key == "AssertDescription") continue;
        out.push_back(rule_finding("W8608",
                                   fmt::format("Rule '{}' {}[{}] has unknown property '{}' - expected one of {}", n,
                                               "Assertions", i, key.key, assertion_keys),
                                   fmt::format("{}/{}", a, key.key)));
      }
      const JsonData* assert_value = element->find("Assert");
      if (assert_value == nullptr) {
        out.push_back(rule_finding(
            "F8609", fmt::format("Rule '{}' {}[{}] is missing required '{}' property", n, "Assertions", i, "Assert"),
            a));
      } else if (!assert_value->is_object()) {
        out.push_back(rule_finding("F8610",
                                   fmt::format("Rule '{}' {}[{}] {} must be a condition function (object), not {}", n,
                                               "Assertions", i, "Assert", json_type_name(*assert_value)),
                                   fmt::format("{}/Assert", a)));
      }
    }
    if (const JsonData* c = body->find("RuleCondition"); c != nullptr && !c->is_object()) {
      out.push_back(rule_finding("F8606",
                                 fmt::format("Rule '{}' {} must be a condition function (object), not {}", n,
                                             "RuleCondition", json_type_name(*c)),
                                 fmt::format("{}/RuleCondition", p)));
    }
  }
}

// What the condition analysis registers of the rules: each rule's
// RuleCondition node and its Assert nodes. Assertion positions count every
// element of the authored list, so the Assert nodes come from the arena
// rather than from the kept entries.
std::vector<conditions::RuleConditionNodes> rule_condition_nodes(const ir::IrArena& arena,
                                                                 const std::vector<TemplateRule>& rules,
                                                                 const ir::RuleIndex& index) {
  std::vector<conditions::RuleConditionNodes> registered;
  registered.reserve(rules.size());
  for (const TemplateRule& rule : rules) {
    conditions::RuleConditionNodes r{rule.name, rule.condition_node, {}};
    if (auto it = index.find(rule.name); it != index.end()) {
      if (const ir::IrMember* a = arena.value(it->second).member("Assertions")) {
        if (const auto* items = arena.value(a->node).if_array()) {
          for (ir::NodeRef item : *items) {
            const ir::IrMember* x = arena.value(item).member("Assert");
            r.assertions.push_back(x == nullptr ? ir::NULL_REF : x->node);
          }
        }
      }
    }
    registered.push_back(std::move(r));
  }
  return registered;
}

ir::RuleIndex rule_index(const ir::IrMembers* rule_nodes) {
  ir::RuleIndex index;
  if (rule_nodes != nullptr)
    for (const ir::IrMember& e : *rule_nodes) index.try_emplace(e.key, e.node);
  return index;
}

}  // namespace

conditions::ConditionModel condition_model_with_rules(const SemanticModel& m) {
  const conditions::ConditionModel& from = m.condition_model;
  conditions::ConditionModel model;
  for (const auto& [name, expr] : from.conditions) model.conditions.insert(name, expr);
  model.parameters = from.parameters;
  model.overrides = from.overrides;
  model.mappings = from.mappings;
  model.exhausted_budgets = from.exhausted_budgets;
  model.satisfiability_work.store(from.satisfiability_work.load());
  model.satisfiability_cost.store(from.satisfiability_cost.load());
  if (m.rules_node == ir::NULL_REF) return model;
  const JsonData section = ir::node_to_json(m.arena, m.rules_node);
  const JsonObject* rules = section.if_object();
  if (rules == nullptr) return model;
  const ir::RuleIndex index = rule_index(m.arena.value(m.rules_node).if_object());
  const std::vector<TemplateRule> read = ir::read_rules_section(rules->members(), index, m.arena);
  if (!read.empty()) conditions::register_rule_conditions(model, m.arena, rule_condition_nodes(m.arena, read, index));
  return model;
}

bool has_unconditional_assertions(const SemanticModel& m) {
  if (m.rules_node == ir::NULL_REF) return false;
  const ir::IrMembers* rules = m.arena.value(m.rules_node).if_object();
  if (rules == nullptr) return false;
  for (const ir::IrMember& rule : *rules) {
    const ir::IrValue& body = m.arena.value(rule.node);
    if (body.member("RuleCondition") != nullptr) continue;
    const ir::IrMember* a = body.member("Assertions");
    const auto* items = a != nullptr ? m.arena.value(a->node).if_array() : nullptr;
    if (items == nullptr) continue;
    for (ir::NodeRef item : *items)
      if (m.arena.value(item).member("Assert") != nullptr) return true;
  }
  return false;
}

void carry_condition_work(const conditions::ConditionModel& from, conditions::ConditionModel& to) {
  to.satisfiability_work.store(from.satisfiability_work.load());
  to.satisfiability_cost.store(from.satisfiability_cost.load());
  for (std::string& note : from.budget_notes()) to.record_budget_note(std::move(note));
}

void read_rules_section(SemanticModel& m) {
  if (m.metadata_node != ir::NULL_REF) m.template_metadata = ir::node_to_json(m.arena, m.metadata_node);
  if (m.rules_node == ir::NULL_REF) return;
  m.rules_section = ir::node_to_json(m.arena, m.rules_node);

  const ir::IrMembers* rule_nodes = m.arena.value(m.rules_node).if_object();
  const ir::RuleIndex index = rule_index(rule_nodes);
  if (const JsonObject* rules = m.rules_section->if_object()) m.rules = ir::read_rules_section(rules->members(), index, m.arena);
  if (!m.rules.empty())
    conditions::register_rule_conditions(m.condition_model, m.arena, rule_condition_nodes(m.arena, m.rules, index));

  std::vector<ModelDiagnostic> block;
  check_rule_shapes(*m.rules_section, block);
  if (rule_nodes != nullptr) {
    for (const ir::IrMember& e : *rule_nodes)
      check_rules_section_intrinsics(m.arena, e.node, fmt::format("Rules/{}", e.key), block);
  } else {
    check_rules_section_intrinsics(m.arena, m.rules_node, "", block);
  }
  m.diagnostics.insert(m.diagnostics.end(), std::make_move_iterator(block.begin()),
                       std::make_move_iterator(block.end()));
}

}  // namespace stackvet::template_model::model::detail
