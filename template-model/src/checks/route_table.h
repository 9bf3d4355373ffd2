// Subnets associated with more than one route table: SubnetRouteTableAssociation
// resources whose SubnetId can denote the same subnet as another
// association's in a situation that can occur. SubnetIds are compared per
// Fn::If branch; two alternatives conflict only when the associations'
// Conditions and the branch conditions are proven satisfiable together.
//
//   for (const auto& f : route_table::duplicate_subnet_route_table_associations(model))
//     // f.logical_id "AssocA", f.message "SubnetId in AssocA is also associated with AssocB"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template-model/src/checks/model_view.h"

namespace stackvet::template_model::route_table {

struct SubnetAlternative {
  std::optional<std::string> resource_condition;
  // The Fn::If choices leading here, outermost first: "C" for a true
  // branch, "!C" for a false one, joined by ","; none without Fn::If.
  std::optional<std::string> branch_label;
  std::string identity;
  friend bool operator==(const SubnetAlternative&, const SubnetAlternative&) = default;
};

struct SubnetAssociationFinding {
  std::string logical_id;
  std::string message;
  friend bool operator==(const SubnetAssociationFinding&, const SubnetAssociationFinding&) = default;
};

std::vector<SubnetAssociationFinding> duplicate_subnet_route_table_associations(const checks::ModelView& model);

// Appends the alternatives of a SubnetId value at `path`.
void collect_subnet_alternatives(const checks::ModelView& model, std::string_view logical_id,
                                 const resolver::ResolvedValue& value,
                                 const std::optional<std::string>& resource_condition,
                                 const std::optional<std::string>& branch_label, const std::string& path,
                                 std::vector<SubnetAlternative>& out);

std::string extend_branch_label(const std::optional<std::string>& label, std::string_view condition, bool value);

std::vector<checks::ConditionAssignment> alternative_literals(const std::optional<std::string>& resource_condition,
                                                              const std::optional<std::string>& branch_label);

}  // namespace stackvet::template_model::route_table
