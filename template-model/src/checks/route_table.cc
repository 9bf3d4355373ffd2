#include "template-model/src/checks/route_table.h"

#include <utility>

namespace stackvet::template_model::route_table {

namespace {

constexpr std::string_view kAssociation = "AWS::EC2::SubnetRouteTableAssociation";

void take_identity(const checks::ModelView& model, std::string_view id, const resolver::ResolvedValue& value,
                   const std::optional<std::string>& resource_condition, const std::optional<std::string>& label,
                   const std::string& path, std::vector<SubnetAlternative>& out) {
  std::optional<std::string> identity = model.value_fingerprint(id, path, value);
  if (!identity) return;
  SubnetAlternative alt{resource_condition, label, std::move(*identity)};
  for (const SubnetAlternative& existing : out)
    if (existing == alt) return;
  out.push_back(std::move(alt));
}

bool is_conditional(const SubnetAlternative& a) { return a.resource_condition || a.branch_label; }

}  // namespace

std::string extend_branch_label(const std::optional<std::string>& label, std::string_view condition, bool value) {
  std::string literal = value ? std::string(condition) : "!" + std::string(condition);
  if (!label) return literal;
  return *label + "," + literal;
}

std::vector<checks::ConditionAssignment> alternative_literals(const std::optional<std::string>& resource_condition,
                                                              const std::optional<std::string>& branch_label) {
  std::vector<checks::ConditionAssignment> out;
  if (resource_condition) out.push_back({*resource_condition, true});
  if (!branch_label) return out;
  std::string_view rest = *branch_label;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    if (!piece.empty()) {
      if (piece[0] == '!') out.push_back({std::string(piece.substr(1)), false});
      else out.push_back({std::string(piece), true});
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

void collect_subnet_alternatives(const checks::ModelView& model, std::string_view logical_id,
                                 const resolver::ResolvedValue& value,
                                 const std::optional<std::string>& resource_condition,
                                 const std::optional<std::string>& branch_label, const std::string& path,
                                 std::vector<SubnetAlternative>& out) {
  // Explicit stack over nested Fn::If branches; true branches first.
  struct Item {
    const resolver::ResolvedValue* value;
    std::optional<std::string> label;
    std::string path;
  };
  std::vector<Item> stack;
  stack.push_back({&value, branch_label, path});
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const resolver::ResolvedValue& v = *item.value;
    if (const resolver::Conditional* c = v.if_conditional()) {
      stack.push_back({c->if_false.get(), extend_branch_label(item.label, c->condition, false), item.path + ".Fn::If.2"});
      stack.push_back({c->if_true.get(), extend_branch_label(item.label, c->condition, true), item.path + ".Fn::If.1"});
      continue;
    }
    bool take = false;
    if (const resolver::Concrete* k = v.if_concrete()) take = k->value.is_string();
    else if (v.if_enum() != nullptr || v.if_reference() != nullptr || v.if_typed_dynamic() != nullptr) take = true;
    else if (v.if_dynamic() != nullptr) take = model.is_from_intrinsic(logical_id, item.path);
    if (take) take_identity(model, logical_id, v, resource_condition, item.label, item.path, out);
  }
}

std::vector<SubnetAssociationFinding> duplicate_subnet_route_table_associations(const checks::ModelView& model) {
  struct Association {
    std::string logical_id;
    std::vector<SubnetAlternative> alternatives;
  };
  std::vector<Association> associations;
  for (std::string& id : model.resources_of_type(kAssociation)) {
    Association a{std::move(id), {}};
    if (const resolver::ResolvedValue* subnet = model.top_level_property(a.logical_id, "SubnetId"))
      collect_subnet_alternatives(model, a.logical_id, *subnet, model.resource_condition(a.logical_id), std::nullopt,
                                  "Properties.SubnetId", a.alternatives);
    associations.push_back(std::move(a));
  }

  std::vector<SubnetAssociationFinding> out;
  for (std::size_t ai = 0; ai < associations.size(); ++ai) {
    const Association& a = associations[ai];
    for (const SubnetAlternative& y : a.alternatives) {
      std::vector<std::string_view> conflicting;
      for (std::size_t bi = 0; bi < associations.size(); ++bi) {
        if (bi == ai) continue;
        for (const SubnetAlternative& r : associations[bi].alternatives) {
          if (r.identity != y.identity) continue;
          if (!is_conditional(y) && is_conditional(r)) continue;
          std::vector<checks::ConditionAssignment> list = alternative_literals(y.resource_condition, y.branch_label);
          for (auto& lit : alternative_literals(r.resource_condition, r.branch_label)) list.push_back(std::move(lit));
          if (model.check_satisfiability(list) != checks::Satisfiability::Satisfiable) continue;
          if (conflicting.empty() || conflicting.back() != associations[bi].logical_id)
            conflicting.push_back(associations[bi].logical_id);
          break;
        }
      }
      if (conflicting.empty()) continue;
      std::string message = "SubnetId in " + a.logical_id + " is also associated with ";
      for (std::size_t i = 0; i < conflicting.size(); ++i) {
        if (i > 0) message += ", ";
        message.append(conflicting[i]);
      }
      out.push_back({a.logical_id, std::move(message)});
    }
  }
  return out;
}

}  // namespace stackvet::template_model::route_table
