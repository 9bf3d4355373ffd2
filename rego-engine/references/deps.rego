# DependsOn entries that name no resource, or a resource that may not exist
# when the dependent one does.
package references

import rego.v1

_missing_dependencies contains {"name": name, "entry": entry} if {
	some name, resource in input.resources
	some entry in resource.dependsOn
	is_string(entry)
	not _is_resource(entry)
	not _generated_logical_id(entry)
}

# A logical id the serverless transform generates; its referenceable
# properties ("Fn.Alias") are no logical ids to depend on.
_generated_logical_id(name) if {
	name in input.samImplicitResources
	not contains(name, ".")
}

violation contains make_diag("E3005", "ERROR", dependency.name, msg) if {
	cfn_rule_active("E3005")
	some dependency in _missing_dependencies
	not contains(dependency.entry, "{{resolve:")
	msg := sprintf("DependsOn target '%s' does not exist as a resource", [dependency.entry])
}

violation contains make_diag("E3005", "ERROR", dependency.name, msg) if {
	cfn_rule_active("E3005")
	some dependency in _missing_dependencies
	contains(dependency.entry, "{{resolve:")
	msg := sprintf("DependsOn must be a resource logical ID, not a dynamic reference: '%s'", [dependency.entry])
}

violation contains make_diag_full("E3005", "ERROR", name, "DependsOn", msg, fix, "") if {
	cfn_rule_active("E3005")
	some name, resource in input.resources
	some entry in resource.dependsOn
	is_string(entry)
	_is_resource(entry)
	# Only a conditional target has a condition to ask for.
	_ = input.resourceConditionMap[entry]
	condition := resource_condition(entry)
	condition != null
	not condition_implies(resource_condition(name), condition)
	# A target whose condition always holds always exists.
	not _always_holds(condition)
	msg := sprintf("'%s' will not exist when condition '%s' is False", [entry, condition])
	fix := sprintf("Add a Condition to '%s' that implies '%s'", [name, condition])
}
