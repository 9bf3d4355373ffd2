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

# A variable "Name.Attribute" whose Name the serverless transform generates:
# its attribute must be one the generated type has, when the type and its
# attributes are known.
_generated_attribute(variable) if {
	i := indexof(variable, ".")
	i >= 0
	name := substring(variable, 0, i)
	name in input.samImplicitResources
	_generated_attribute_exists(name, substring(variable, i + 1, -1))
}

_generated_attribute_exists(name, _) if not input.samGeneratedTypes[name]

_generated_attribute_exists(name, _) if not data.getatt_attributes[input.samGeneratedTypes[name]]

_generated_attribute_exists(name, attr) if attr in data.getatt_attributes[input.samGeneratedTypes[name]]

violation contains make_diag_full("F1018", "FATAL", name, edge.sourcePath, msg, "", "") if {
	cfn_rule_active("F1018")
	some name, sub_targets in _targets_by_kind.Sub
	targets := {target | some target in sub_targets; not _is_resource(target); not _is_parameter(target)}
	count(targets) > 0
	some edge in _resource_refs[name]
	edge.kind == "Sub"
	edge.target in targets
	not _is_resource(edge.target)
	not _is_parameter(edge.target)
	not edge.target in pseudo_params_sub
	not edge.target in input.samImplicitResources
	not _generated_attribute(edge.target)
	msg := sprintf("Fn::Sub variable '${%s}' does not reference a valid resource, parameter, or pseudo-parameter", [edge.target])
}
