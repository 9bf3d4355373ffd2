# Ref: targets that do not exist, and resources whose identifier format the
# destination property cannot take.
package intrinsics

import rego.v1

pseudo_params := {
	"AWS::AccountId",
	"AWS::NotificationARNs",
	"AWS::NoValue",
	"AWS::Partition",
	"AWS::Region",
	"AWS::StackId",
	"AWS::StackName",
	"AWS::URLSuffix",
}

_is_parameter(name) if _ = input.parameters[name]

# Each resource's references other than its DependsOn entries, in their
# order. No rule of this package judges a DependsOn entry and a template
# can list very many, so one pass drops them for every rule that walks a
# resource's references.
_resource_refs[name] := [edge | some edge in resource.outgoingRefs; edge.kind != "DependsOn"] if {
	some name, resource in input.resources
}

# Each resource's distinct [kind, target] pairs of those references. A rule
# first picks from these the targets it can judge and walks the references
# only when there are any: a template can repeat one reference very many
# times, and most rules judge none of its references.
_ref_pairs[name] := {[edge.kind, edge.target] | some edge in resource.outgoingRefs; edge.kind != "DependsOn"} if {
	some name, resource in input.resources
}

# For each kind, the resources with references of that kind and their
# distinct targets of it. A rule about one kind walks only these resources:
# a template can have very many resources, most of them without references.
_targets_by_kind[kind][name] := {pair[1] | some pair in pairs; pair[0] == kind} if {
	some name, pairs in _ref_pairs
	some kind in {pair[0] | some pair in pairs}
}

# Fn::ForEach collections known only at deployment leave generated logical
# ids unknown.
_has_unexpanded_foreach if {
	some name, _ in input.resources
	contains(name, "Fn::ForEach")
}

_all_valid_targets := sort(array.concat(
	array.concat([name | some name, _ in input.resources], [name | some name, _ in input.parameters]),
	[name | some name in pseudo_params]
))

_ref_format_suffixes := [
	["VpcId", "AWS::EC2::VPC.Id"],
	["SubnetId", "AWS::EC2::Subnet.Id"],
	["NetworkInterfaceId", "AWS::EC2::NetworkInterface.Id"],
	["SecurityGroupId", "AWS::EC2::SecurityGroup.Id"],
]

# The identifier format a destination property expects (the suffixes cannot
# both end one path).
_ref_format_for_prop(path) := format if {
	some pair in _ref_format_suffixes
	endswith(path, pair[0])
	format := pair[1]
} else := ""

_ref_type_formats := {
	"AWS::EC2::VPC": "AWS::EC2::VPC.Id",
	"AWS::EC2::Subnet": "AWS::EC2::Subnet.Id",
	"AWS::EC2::SecurityGroup": "AWS::EC2::SecurityGroup.Id",
	"AWS::EC2::NetworkInterface": "AWS::EC2::NetworkInterface.Id",
}

default _ref_type_ok(_, _) := false

_ref_type_ok(type, format) if _ref_type_formats[type] == format

_ref_fix := "Check that the Ref target exists as a resource, parameter, or pseudo-parameter"

violation contains make_diag_full("F1010", "FATAL", name, "", msg, _ref_fix, "") if {
	cfn_rule_active("F1010")
	some name, ref_targets in _targets_by_kind.Ref
	some target in ref_targets
	not _is_resource(target)
	not _is_parameter(target)
	not target in pseudo_params
	not target in input.samImplicitResources
	msg := sprintf("Ref '%s' does not reference a valid resource, parameter, or pseudo-parameter", [target])
}

violation contains make_diag_full("F1020", "FATAL", name, entry.path, msg, _ref_fix, "") if {
	cfn_rule_active("F1020")
	not input.hasParseErrors == true
	not _has_unexpanded_foreach
	some name, resource in input.resources
	some entry in resource.invalidRefs
	entry.target != ""
	not entry.target in input.samImplicitResources
	msg := sprintf("'%s' is not one of %s", [entry.target, render_list(_all_valid_targets)])
}

_e1041_fix := "Use a Ref to a resource whose type matches the expected format"

violation contains make_diag_full("E1041", "ERROR", name, edge.sourcePath, msg, _e1041_fix, "") if {
	cfn_rule_active("E1041")
	some name, ref_targets in _targets_by_kind.Ref
	targets := {target | some target in ref_targets; _is_resource(target)}
	count(targets) > 0
	some edge in _resource_refs[name]
	edge.kind == "Ref"
	edge.target in targets
	type := input.resources[edge.target].resourceType
	format := _ref_format_for_prop(edge.sourcePath)
	format != ""
	not _ref_type_ok(type, format)
	msg := sprintf("{'Ref': '%s'} does not match destination format of '%s'", [edge.target, format])
}

violation contains make_diag_full("E1041", "ERROR", name, edge.sourcePath, msg, _e1041_fix, "") if {
	cfn_rule_active("E1041")
	some name, ref_targets in _targets_by_kind.Ref
	targets := {target | some target in ref_targets; input.resources[target].resourceType == "AWS::EC2::SecurityGroup"}
	count(targets) > 0
	some edge in _resource_refs[name]
	edge.kind == "Ref"
	edge.target in targets
	input.resources[edge.target].resourceType == "AWS::EC2::SecurityGroup"
	endswith(edge.sourcePath, "SecurityGroupId")
	not has_property(edge.target, "VpcId")
	msg := sprintf("{'Ref': '%s'} with formats ['AWS::EC2::SecurityGroup.Name'] does not match destination format of 'AWS::EC2::SecurityGroup.Id'", [edge.target])
}
