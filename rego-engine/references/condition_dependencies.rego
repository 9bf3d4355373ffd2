# References and DependsOn entries between resources whose conditions do
# not go together.
package references

import rego.v1

_is_resource(name) if _ = input.resources[name]

violation contains make_diag_related("W2503", "WARN", source, edge.sourcePath, msg, related) if {
	cfn_rule_active("W2503")
	some source, resource in input.resources
	# Only a conditional source has a condition to compare: the references of
	# the others (a template can list very many) are not walked.
	_ = input.resourceConditionMap[source]
	some edge in resource.outgoingRefs
	edge.kind in {"Ref", "GetAtt"}
	target := edge.target
	_is_resource(target)
	source_condition := resource_condition(source)
	target_condition := resource_condition(target)
	source_condition != null
	target_condition != null
	source_condition != target_condition
	not condition_implies(source_condition, target_condition)
	not conditions_compatible(source, target)
	not _never_made(source_condition, edge)
	msg := sprintf("Resource '%s' (condition '%s') references '%s' (condition '%s'), but these conditions are mutually exclusive - this reference will always fail", [source, source_condition, target, target_condition])
	related := [{
		"resource": target,
		"path": "",
		"message": sprintf("Conditional resource '%s' (condition '%s')", [target, target_condition]),
	}]
}

# No scenario makes the reference: the source's own condition together with
# the Fn::If branches around it (when they are known) cannot hold, so the
# reference is never resolved and cannot fail.
_never_made(source_condition, edge) if {
	context := object.get(edge, "conditionContext", "")
	is_string(context)
	contexts_cover(concat(",", [context, source_condition]), [])
}

_never_made(source_condition, edge) if {
	not is_string(object.get(edge, "conditionContext", ""))
	contexts_cover(source_condition, [])
}

violation contains make_diag_full("W2502", "WARN", source, "DependsOn", msg, fix, "") if {
	cfn_rule_active("W2502")
	some source, resource in input.resources
	some dependency in resource.dependsOn
	is_string(dependency)
	_is_resource(dependency)
	# Only a conditional target has a condition to ask for.
	_ = input.resourceConditionMap[dependency]
	target_condition := resource_condition(dependency)
	target_condition != null
	not condition_implies(resource_condition(source), target_condition)
	# A target whose condition always holds always exists.
	not _always_holds(target_condition)
	msg := sprintf("Resource '%s' has DependsOn '%s' which is conditional (condition '%s'), but '%s' does not have a matching condition", [source, dependency, target_condition, source])
	fix := sprintf("Add Condition: %s to resource '%s'", [target_condition, source])
}
