# Parameter types, Number defaults and allowed values, DeletionPolicy values,
# and parameters used as image ids without an image-id type.
package structure

import rego.v1

_valid_param_types := {t | some t in data.rule_tables.valid_parameter_types}

_ssm_value_prefix := "AWS::SSM::Parameter::Value<"

# The text between a prefix and a closing ">", when there is any.
_wrapped_inner(t, prefix) := inner if {
	startswith(t, prefix)
	endswith(t, ">")
	inner := substring(t, count(prefix), (count(t) - count(prefix)) - 1)
	inner != ""
}

_parameter_type_inner(t) := _wrapped_inner(t, _ssm_value_prefix)

_parameter_type_inner(t) := _wrapped_inner(t, "List<")

_list_type_inner(t) := _wrapped_inner(t, "List<")

_aws_specific_parameter_type(t) if {
	segments := split(t, "::")
	count(segments) >= 3
	segments[0] == "AWS"
	every segment in segments {
		segment != ""
	}
}

_accepted_undocumented_param_type(t) if _aws_specific_parameter_type(_parameter_type_inner(t))

_accepted_undocumented_param_type(t) if _aws_specific_parameter_type(_list_type_inner(_parameter_type_inner(t)))

_number_text := `^-?[0-9]+(\.[0-9]+)?$`

violation contains make_diag_at("F2002", "FATAL", "", concat("", ["Parameters/", name, "/Type"]), msg) if {
	cfn_rule_active("F2002")
	some name, parameter in input.parameters
	parameter.type != null
	not parameter.type in _valid_param_types
	not _accepted_undocumented_param_type(parameter.type)
	msg := sprintf("Parameter '%s' has invalid Type '%s'", [name, parameter.type])
}

violation contains make_diag_at("W2002", "WARN", "", concat("", ["Parameters/", name, "/Type"]), msg) if {
	cfn_rule_active("W2002")
	some name, parameter in input.parameters
	not parameter.type in _valid_param_types
	_accepted_undocumented_param_type(parameter.type)
	msg := sprintf(
		"Parameter '%s' Type '%s' is accepted by CloudFormation but is not officially documented; CloudFormation will not validate its values",
		[name, parameter.type]
	)
}

violation contains make_diag_at("F0015", "FATAL", "", concat("", ["Parameters/", name, "/Default"]), msg) if {
	cfn_rule_active("F0015")
	some name, parameter in input.parameters
	parameter.type == "Number"
	is_string(parameter.default)
	not regex.match(_number_text, parameter.default)
	msg := sprintf("Parameter '%s' Default '%s' is not a valid number", [name, parameter.default])
}

violation contains make_diag_at("F0016", "FATAL", "", concat("", ["Parameters/", name, "/AllowedValues"]), msg) if {
	cfn_rule_active("F0016")
	some name, parameter in input.parameters
	parameter.type == "Number"
	is_array(parameter.allowedValues)
	some entry in parameter.allowedValues
	is_string(entry)
	not regex.match(_number_text, entry)
	msg := sprintf("Parameter '%s' AllowedValues entry '%s' is not a valid number", [name, entry])
}

# DeletionPolicy: every value the attribute can take in a reachable deployment.
_deletion_policies := {"Delete", "Retain", "RetainExceptOnCreate"}

_deletion_policies_with_snapshot := {"Delete", "Retain", "RetainExceptOnCreate", "Snapshot"}

_snapshot_capable_types := {t | some t in data.rule_tables.snapshot_capable_resource_types}

_deletion_policy_values contains {"name": name, "type": resource.resourceType, "value": value} if {
	some name, resource in input.resources
	some value in lifecycle_policy_scenarios(name, "DeletionPolicy")
}

violation contains make_diag_full("F3016", "FATAL", name, "DeletionPolicy", msg, "", "") if {
	cfn_rule_active("F3016")
	some policy in _deletion_policy_values
	name := policy.name
	type := policy.type
	value := policy.value
	type in _snapshot_capable_types
	is_string(value)
	not value in _deletion_policies_with_snapshot
	msg := sprintf("DeletionPolicy must be one of Delete, Retain, RetainExceptOnCreate, Snapshot, got '%s'", [value])
}

violation contains make_diag_full("F3016", "FATAL", name, "DeletionPolicy", msg, "", "") if {
	cfn_rule_active("F3016")
	some policy in _deletion_policy_values
	name := policy.name
	type := policy.type
	value := policy.value
	not type in _snapshot_capable_types
	is_string(value)
	not value in _deletion_policies
	msg := sprintf("DeletionPolicy must be one of Delete, Retain, RetainExceptOnCreate, got '%s'", [value])
}

violation contains make_diag_full("F3016", "FATAL", name, "DeletionPolicy", msg, "", "") if {
	cfn_rule_active("F3016")
	some policy in _deletion_policy_values
	name := policy.name
	type := policy.type
	value := policy.value
	type in _snapshot_capable_types
	not is_string(value)
	shape := policy_value_shape(value)
	msg := sprintf("DeletionPolicy must be one of Delete, Retain, RetainExceptOnCreate, Snapshot, got %s", [shape])
}

violation contains make_diag_full("F3016", "FATAL", name, "DeletionPolicy", msg, "", "") if {
	cfn_rule_active("F3016")
	some policy in _deletion_policy_values
	name := policy.name
	type := policy.type
	value := policy.value
	not type in _snapshot_capable_types
	not is_string(value)
	shape := policy_value_shape(value)
	msg := sprintf("DeletionPolicy must be one of Delete, Retain, RetainExceptOnCreate, got %s", [shape])
}

# Image-id property paths per resource type, as patterns over reference
# source paths ("*" stands for a list index).
_image_id_param_types := {t | some t in data.rule_tables.image_id_parameter_types}

_path_table_pattern(text) := {"type": parts[1], "pattern": pattern} if {
	parts := split(text, "/")
	count(parts) > 2
	parts[0] == "Resources"
	segments := [s | some part in array.slice(parts, 2, count(parts)); s := _pattern_segment(part)]
	pattern := concat("", ["^", concat(`\.`, segments), "$"])
}

_pattern_segment(part) := "[0-9]+" if part == "*"

_pattern_segment(part) := part if part != "*"

_image_id_slots := {type: patterns |
	some entry in _image_id_entries
	type := entry.type
	patterns := {e.pattern | some e in _image_id_entries; e.type == type}
}

_image_id_entries contains _path_table_pattern(text) if {
	some text in data.rule_tables.image_id_property_paths
}

violation contains make_diag_at("W2506", "WARN", "", concat("", ["Parameters/", edge.target]), msg) if {
	cfn_rule_active("W2506")
	some resource in input.resources
	patterns := _image_id_slots[resource.resourceType]
	some edge in resource.outgoingRefs
	edge.kind == "Ref"
	some pattern in patterns
	regex.match(pattern, edge.sourcePath)
	parameter := input.parameters[edge.target]
	parameter.type != null
	not parameter.type in _image_id_param_types
	msg := sprintf(
		"Parameter '%s' is used as an ImageId but has Type '%s' - consider using 'AWS::EC2::Image::Id'",
		[edge.target, parameter.type]
	)
}
