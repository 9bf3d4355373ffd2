# Parameters, conditions and mappings that nothing uses.
package structure

import rego.v1

_no_transforms if object.get(input.template, "transforms", null) == null

_no_transforms if count(input.template.transforms) == 0

_has_foreach_resource if {
	some name, _ in input.resources
	contains(name, "Fn::ForEach")
}

# A Conditions section written but empty leaves the analysis in doubt.
_empty_conditions_section if {
	"Conditions" in input.template.rawTopLevelKeys
	count(input.conditions) == 0
}

# The edges hold every resource's references (its outgoingRefs) too.
_referenced_parameters contains edge.target if {
	some edge in input.edges
	edge.kind in {"Ref", "Sub"}
}

_referenced_parameters contains sub.variable if {
	some resource in input.resources
	some sub in resource.simpleSubs
}

_referenced_parameters contains name if some name in input.conditionParamRefs

_referenced_parameters contains name if some name in input.paramsReferencedInDefinitions

_referenced_parameters contains name if some name in input.globalsParamRefs

violation contains make_diag_at("W2001", "WARN", "", concat("", ["Parameters/", name]), msg) if {
	cfn_rule_active("W2001")
	_no_transforms
	not _has_foreach_resource
	not _empty_conditions_section
	some name, _ in input.parameters
	not name in _referenced_parameters
	msg := sprintf("Parameter '%s' is not referenced anywhere in the template", [name])
}

_used_conditions contains resource.condition if {
	some resource in input.resources
	resource.condition != null
}

_used_conditions contains name if some name in input.fnIfConditions

_used_conditions contains output.condition if {
	some output in input.outputs
	output.condition != null
}

_used_conditions contains name if {
	some resource in input.resources
	some name in resource.conditionRefs
}

_used_conditions contains name if {
	some output in input.outputs
	some name in output.conditionRefs
}

# Conditions used by another condition, whether or not that one is used
# itself: one pass over every condition's dependencies.
_used_by_other_conditions contains name if {
	some other, condition in input.conditions
	some name in condition.deps
	name != other
}

violation contains make_diag_at("W8001", "WARN", "", concat("", ["Conditions/", name]), msg) if {
	cfn_rule_active("W8001")
	some name, _ in input.conditions
	not name in _used_conditions
	not name in _used_by_other_conditions
	msg := sprintf("Condition '%s' is not used by any resource or Fn::If", [name])
}

violation contains make_diag_at("W7001", "WARN", "", concat("", ["Mappings/", name]), msg) if {
	cfn_rule_active("W7001")
	input.hasDynamicFindinmapName != true
	some name, _ in input.mappings
	not name in input.findInMapNames
	msg := sprintf("Mapping '%s' is not referenced by any Fn::FindInMap", [name])
}
