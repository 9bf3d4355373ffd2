# References to conditional resources from places that may exist without
# them.
package references

import rego.v1

_w1001_msg(target, condition) := sprintf("Reference to '%s' which is conditional on '%s' - target may not exist", [target, condition])

# A path inside a Fn::If branch: a segment Fn::If followed by the branch
# index 1 or 2 (the path, with a dot at each end, holds ".Fn::If.1." or
# ".Fn::If.2.").
_inside_if_branch(path) if {
	dotted := concat("", [".", path, "."])
	some marker in [".Fn::If.1.", ".Fn::If.2."]
	contains(dotted, marker)
}

# The edge sits under Fn::If conditions that, together with the source's own
# condition, imply the target's condition.
_guarded(edge, source_condition, target_condition) if {
	context := object.get(edge, "conditionContext", "")
	is_string(context)
	context != ""
	some part in split(context, ",")
	part != ""
	conjunction_implies(source_condition, part, target_condition)
}

# Only a reference to a conditional resource can be judged: without one
# no reference (a template can list very many) is walked.
_has_conditional_resource if count(input.resourceConditionMap) > 0

violation contains make_diag_full("W1001", "WARN", name, edge.sourcePath, _w1001_msg(edge.target, target_condition), "Add a Condition to the referencing resource that implies the target's condition", "") if {
	cfn_rule_active("W1001")
	_has_conditional_resource
	some name, resource in input.resources
	some edge in resource.outgoingRefs
	edge.kind in {"Ref", "GetAtt"}
	_ = input.resourceConditionMap[edge.target]
	_is_resource(edge.target)
	target_condition := resource_condition(edge.target)
	target_condition != null
	source_condition := resource_condition(name)
	not condition_implies(source_condition, target_condition)
	not _guarded(edge, source_condition, target_condition)
	not _branch_guarded(_resource_context(source_condition), edge, target_condition)
	not _always_holds(target_condition)
}

# A condition that holds in every deployment (the Rules assertions without a
# RuleCondition can make it so): its resource always exists.
_always_holds(condition) if not is_satisfiable({condition: false})

# The resource's own Condition as a branch context ("" without one).
_resource_context(condition) := condition if {
	is_string(condition)
} else := ""

_output_guarded(output_name, target_condition) if {
	condition := input.outputs[output_name].condition
	is_string(condition)
	condition_implies(condition, target_condition)
}

# The output's own Condition as a branch context ("" without one).
_output_context(output_name) := condition if {
	condition := input.outputs[output_name].condition
	is_string(condition)
} else := ""

# A reference inside an Fn::If branch is made only under that branch's
# conditions: passed over when they, with the referencing resource's or
# output's own Condition (`own`, a branch context), imply the target's
# condition; a branch whose conditions are not known is passed over.
_branch_guarded(_, edge, _) if {
	_inside_if_branch(edge.sourcePath)
	not is_string(object.get(edge, "conditionContext", null))
}

_branch_guarded(own, edge, target_condition) if {
	_inside_if_branch(edge.sourcePath)
	context := edge.conditionContext
	is_string(context)
	contexts_cover(concat(",", [context, own]), [target_condition])
}

# From outputs.
violation contains make_diag_full("W1001", "WARN", "", edge.sourcePath, _w1001_msg(edge.target, target_condition), "Add a Condition to the output that implies the target's condition", "") if {
	cfn_rule_active("W1001")
	_has_conditional_resource
	some edge in input.edges
	edge.kind in {"Ref", "GetAtt"}
	startswith(edge.source, "__output__")
	_ = input.resourceConditionMap[edge.target]
	_is_resource(edge.target)
	target_condition := resource_condition(edge.target)
	target_condition != null
	output_name := trim_prefix(edge.source, "__output__")
	not _output_guarded(output_name, target_condition)
	not _branch_guarded(_output_context(output_name), edge, target_condition)
	not _always_holds(target_condition)
}
