# Fn::Sub variables that name nothing the template defines.
package intrinsics

import rego.v1

pseudo_params_sub := {
	"AWS::AccountId",
	"AWS::NotificationARNs",
	"AWS::NoValue",
	"AWS::Partition",
	"AWS::Region",
	"AWS::StackId",
	"AWS::StackName",
	"AWS::URLSuffix",
}

violation contains make_diag_full("F1018", "FATAL", name, edge.sourcePath, msg, "", "") if {
	cfn_rule_active("F1018")
	some name, resource in input.resources
	some edge in resource.outgoingRefs
	edge.kind == "Sub"
	not _is_resource(edge.target)
	not _is_parameter(edge.target)
	not edge.target in pseudo_params_sub
	not edge.target in input.samImplicitResources
	msg := sprintf("Fn::Sub variable '${%s}' does not reference a valid resource, parameter, or pseudo-parameter", [edge.target])
}
