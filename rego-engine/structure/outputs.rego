# Outputs: missing values, and the GetAtt and Fn::Sub references their
# values make.
package structure

import rego.v1

_output_skip_getatt_types := {
	"AWS::CloudFormation::Stack",
	"AWS::CloudFormation::CustomResource",
	"AWS::CloudFormation::Macro",
}

_output_pseudo_parameters := {
	"AWS::AccountId",
	"AWS::NotificationARNs",
	"AWS::NoValue",
	"AWS::Partition",
	"AWS::Region",
	"AWS::StackId",
	"AWS::StackName",
	"AWS::URLSuffix",
}

# Reference edges that start in an output's value, with the output's name,
# in the order of the edges (a list: the rules only walk it, and the
# records they make form a set). An output has no DependsOn, so the kind
# test drops those edges, which a template can list very many of, before
# the source is read.
_output_edges := [{"output": trim_prefix(edge.source, "__output__"), "edge": edge} |
	some edge in input.edges
	edge.kind != "DependsOn"
	startswith(edge.source, "__output__")
]

_output_is_resource(name) if _ = input.resources[name]

_output_is_parameter(name) if _ = input.parameters[name]

# The type of a GetAtt target: a resource's, else the type of a name the
# serverless transform generates, when known.
_output_target_type(name) := type if {
	type := input.resources[name].resourceType
} else := type if {
	not _output_is_resource(name)
	type := input.samGeneratedTypes[name]
}

# A Fn::Sub variable "Name.Attribute" whose Name the serverless transform
# generates: its attribute must be one the generated type has, when the type
# and its attributes are known.
_output_generated_attribute(variable) if {
	i := indexof(variable, ".")
	i >= 0
	name := substring(variable, 0, i)
	name in input.samImplicitResources
	_output_generated_attribute_exists(name, substring(variable, i + 1, -1))
}

_output_generated_attribute_exists(name, _) if not input.samGeneratedTypes[name]

_output_generated_attribute_exists(name, _) if not data.getatt_attributes[input.samGeneratedTypes[name]]

_output_generated_attribute_exists(name, attr) if attr in data.getatt_attributes[input.samGeneratedTypes[name]]

# Module resources and unexpanded Fn::ForEach keys create logical ids the
# template does not spell out.
_may_hide_resources if {
	some resource in input.resources
	endswith(resource.resourceType, "::MODULE")
}

_may_hide_resources if {
	some name, _ in input.resources
	contains(name, "Fn::ForEach")
}

violation contains make_diag_at("F0040", "FATAL", "", concat("", ["Outputs/", name]), msg) if {
	cfn_rule_active("F0040")
	some name, output in input.outputs
	output.value == null
	msg := sprintf("Output '%s' is missing required 'Value' property", [name])
}

violation contains make_diag_at("F6101", "FATAL", "", concat("", [edge.sourcePath, ".1"]), msg) if {
	cfn_rule_active("F6101")
	some entry in _output_edges
	edge := entry.edge
	edge.kind == "GetAtt"
	type := _output_target_type(edge.target)
	not type in _output_skip_getatt_types
	not startswith(type, "Custom::")
	attributes := data.getatt_attributes[type]
	attributes != null
	not edge.attr in attributes
	not _provisioned_product_output(type, edge.attr)
	msg := sprintf("'%s' is not one of %s", [edge.attr, render_list(attributes)])
}

_provisioned_product_output(type, attr) if {
	type == "AWS::ServiceCatalog::CloudFormationProvisionedProduct"
	startswith(attr, "Outputs.")
}

violation contains make_diag_at("F6101", "FATAL", "", edge.sourcePath, msg) if {
	cfn_rule_active("F6101")
	some entry in _output_edges
	edge := entry.edge
	edge.kind == "Sub"
	not _output_is_resource(edge.target)
	not _output_is_parameter(edge.target)
	not edge.target in _output_pseudo_parameters
	not edge.target in input.samImplicitResources
	not _output_generated_attribute(edge.target)
	msg := sprintf("Fn::Sub variable '${%s}' does not reference a valid resource, parameter, or pseudo-parameter", [edge.target])
}

violation contains make_diag_at("F6101", "FATAL", "", concat("", [edge.sourcePath, ".0"]), msg) if {
	cfn_rule_active("F6101")
	not _may_hide_resources
	some entry in _output_edges
	edge := entry.edge
	edge.kind == "GetAtt"
	not _output_is_resource(edge.target)
	not edge.target in input.samImplicitResources
	msg := sprintf("GetAtt '%s.%s' references a resource that does not exist", [edge.target, edge.attr])
}

# The position test comes last: it reads the path's text, and most
# attributes return strings.
violation contains make_diag_at("F6101", "FATAL", "", edge.sourcePath, msg) if {
	cfn_rule_active("F6101")
	some entry in _output_edges
	edge := entry.edge
	edge.kind == "GetAtt"
	type := _output_target_type(edge.target)
	returned := getatt_return_type(type, edge.attr)
	not returned in {"string", "array"}
	_in_string_position(edge.sourcePath)
	msg := sprintf("Output '%s': GetAtt '%s.%s' returns type '%s', not 'string'", [entry.output, edge.target, edge.attr, returned])
}

# Whether a reference in an output's value stands where a string is
# expected: the value itself, or the argument of a function, through any
# number of Fn::If branches. A list index or a map key first means a literal
# container.
_in_string_position(path) if endswith(path, "/Value")

_in_string_position(path) if {
	contains(path, "/Value")
	pieces := split(path, "/Value")
	tail := pieces[count(pieces) - 1]
	tail != ""
	_segments_in_string_position(split(substring(tail, 1, -1), "."))
}

_segments_in_string_position(segments) if {
	rest := array.slice(segments, _if_prefix_end(segments), count(segments))
	_string_position_start(rest)
}

# Where a leading run of (Fn::If, branch index) pairs ends.
_if_prefix_end(segments) := min({i |
	some i in numbers.range_step(0, count(segments), 2)
	segments[i] != "Fn::If"
} | {count(segments)})

_string_position_start(rest) if count(rest) == 0

_string_position_start(rest) if {
	startswith(rest[0], "Fn::")
	rest[0] != "Fn::If"
}
