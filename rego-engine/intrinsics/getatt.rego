# Fn::GetAtt: attributes the target type does not have, targets that do not
# exist, and attributes whose format the destination property cannot take.
package intrinsics

import rego.v1

_skip_getatt_types := {
	"AWS::CloudFormation::Stack",
	"AWS::CloudFormation::CustomResource",
	"AWS::CloudFormation::Macro",
}

# Members of a provisioned product's open-ended Outputs map.
_is_map_member_attr(type, attr) if {
	type == "AWS::ServiceCatalog::CloudFormationProvisionedProduct"
	startswith(attr, "Outputs.")
}

_is_resource(name) if _ = input.resources[name]

# The type of a GetAtt target: a resource's, else the type of a name the
# serverless transform generates, when known.
_getatt_target_type(name) := type if {
	type := input.resources[name].resourceType
} else := type if {
	not _is_resource(name)
	type := input.samGeneratedTypes[name]
}

_getatt_formats := {
	"AWS::EC2::SecurityGroup": {"GroupId": "AWS::EC2::SecurityGroup.Id", "GroupName": "AWS::EC2::SecurityGroup.Name"},
	"AWS::EC2::VPC": {"DefaultSecurityGroup": "AWS::EC2::SecurityGroup.Id"},
	"AWS::Logs::LogGroup": {"Arn": "AWS::Logs::LogGroup.Arn"},
}

_getatt_format(type, attr) := object.get(object.get(_getatt_formats, type, {}), attr, "")

# The format a destination property expects; "GroupSet" is checked first so
# that one path gives one format.
_property_format(path) := "AWS::EC2::SecurityGroup.Id" if {
	contains(path, "GroupSet")
} else := "AWS::Logs::LogGroup.Name" if {
	contains(path, "awslogs-group")
} else := ""

violation contains make_diag_full("E9004", "ERROR", name, edge.sourcePath, msg, "Check the resource type documentation for valid GetAtt attributes", "") if {
	cfn_rule_active("E9004")
	some name, _ in _targets_by_kind.GetAtt
	some edge in _resource_refs[name]
	edge.kind == "GetAtt"
	type := _getatt_target_type(edge.target)
	not type in _skip_getatt_types
	not startswith(type, "Custom::")
	attributes := data.getatt_attributes[type]
	attributes != null
	not edge.attr in attributes
	not _is_map_member_attr(type, edge.attr)
	msg := sprintf("'%s' is not one of %s", [edge.attr, render_list(attributes)])
}

violation contains make_diag_full("F1020", "FATAL", name, "", msg, "Check that the GetAtt target resource exists in the template", "") if {
	cfn_rule_active("F1020")
	not input.hasParseErrors == true
	some name, getatt_targets in _targets_by_kind.GetAtt
	some target in getatt_targets
	not _is_resource(target)
	not target in input.samImplicitResources
	msg := sprintf("Fn::GetAtt references non-existent resource '%s'", [target])
}

violation contains make_diag_full("E1040", "ERROR", name, edge.sourcePath, msg, "Use the correct GetAtt attribute", "") if {
	cfn_rule_active("E1040")
	some name, getatt_targets in _targets_by_kind.GetAtt
	targets := {target | some target in getatt_targets; _is_resource(target)}
	count(targets) > 0
	some edge in _resource_refs[name]
	edge.kind == "GetAtt"
	edge.target in targets
	type := input.resources[edge.target].resourceType
	source_format := _getatt_format(type, edge.attr)
	source_format != ""
	destination := _property_format(edge.sourcePath)
	destination != ""
	source_format != destination
	msg := sprintf("{'Fn::GetAtt': ['%s', '%s']} does not match destination format of '%s'", [edge.target, edge.attr, destination])
}
