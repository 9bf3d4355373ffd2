# Arguments of Fn::GetAZs and Fn::ImportValue.
package intrinsics

import rego.v1

# Every invalid region text given to Fn::GetAZs inside a value, at any depth
# (a set, so one value may hold several). Values whose text has no Fn::GetAZs
# are not walked.
_invalid_getazs_regions(value) := {region |
	not is_string(value)
	contains(json.marshal(value), `"Fn::GetAZs"`)
	walk(value, [_, node])
	is_object(node)
	region := node["Fn::GetAZs"]
	is_string(region)
	region != ""
	not is_valid_region(region)
}

violation contains make_diag("E1015", "ERROR", name, msg) if {
	cfn_rule_active("E1015")
	some name, resource in input.resources
	some value in resource.properties
	some region in _invalid_getazs_regions(value)
	msg := sprintf("Fn::GetAZs parameter '%s' is not a valid region", [region])
}

_imports_stack_name(edge) if {
	edge.kind == "Ref"
	edge.target == "AWS::StackName"
	contains(edge.sourcePath, "Fn::ImportValue")
}

violation contains make_diag_at("E1016", "ERROR", name, edge.sourcePath, "Fn::ImportValue cannot use Ref to 'AWS::StackName'") if {
	cfn_rule_active("E1016")
	some name, ref_targets in _targets_by_kind.Ref
	"AWS::StackName" in ref_targets
	some edge in _resource_refs[name]
	_imports_stack_name(edge)
}

# The same in an output, reported at the output's path.
violation contains make_diag_at("E1016", "ERROR", "", edge.sourcePath, "Fn::ImportValue cannot use Ref to 'AWS::StackName'") if {
	cfn_rule_active("E1016")
	some edge in input.edges
	edge.kind == "Ref"
	startswith(edge.source, "__output__")
	_imports_stack_name(edge)
}
