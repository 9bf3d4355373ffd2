# UpdateReplacePolicy values, and the shape names that policy messages use
# for values that are not texts.
package structure

import rego.v1

_update_policies := {"Delete", "Retain"}

_update_policies_with_snapshot := {"Delete", "Retain", "Snapshot"}

_snapshot_capable_update_types := {t | some t in data.rule_tables.snapshot_capable_resource_types}

# An object standing for a value only known at deployment.
_is_value_marker(value) if {
	some key in ["__dynamic", "__ref", "__enum", "__conditional"]
	object.get(value, key, false) != false
}

# How a policy value that is not a text is named in a message; texts and
# markers have no shape.
policy_value_shape(value) := "a list" if is_array(value)

policy_value_shape(value) := "an object" if {
	is_object(value)
	not _is_value_marker(value)
}

policy_value_shape(value) := "a number" if is_number(value)

policy_value_shape(value) := "a boolean" if is_boolean(value)

policy_value_shape(value) := "null" if is_null(value)

_update_replace_policy_values contains {"name": name, "type": resource.resourceType, "value": value} if {
	some name, resource in input.resources
	some value in lifecycle_policy_scenarios(name, "UpdateReplacePolicy")
}

violation contains make_diag_full("F0018", "FATAL", name, "UpdateReplacePolicy", msg, "", "") if {
	cfn_rule_active("F0018")
	some policy in _update_replace_policy_values
	name := policy.name
	type := policy.type
	value := policy.value
	type in _snapshot_capable_update_types
	is_string(value)
	not value in _update_policies_with_snapshot
	msg := sprintf("UpdateReplacePolicy must be one of Delete, Retain, Snapshot, got '%s'", [value])
}

violation contains make_diag_full("F0018", "FATAL", name, "UpdateReplacePolicy", msg, "", "") if {
	cfn_rule_active("F0018")
	some policy in _update_replace_policy_values
	name := policy.name
	type := policy.type
	value := policy.value
	not type in _snapshot_capable_update_types
	is_string(value)
	not value in _update_policies
	msg := sprintf("UpdateReplacePolicy must be one of Delete, Retain, got '%s'", [value])
}

violation contains make_diag_full("F0018", "FATAL", name, "UpdateReplacePolicy", msg, "", "") if {
	cfn_rule_active("F0018")
	some policy in _update_replace_policy_values
	name := policy.name
	type := policy.type
	value := policy.value
	type in _snapshot_capable_update_types
	not is_string(value)
	shape := policy_value_shape(value)
	msg := sprintf("UpdateReplacePolicy must be one of Delete, Retain, Snapshot, got %s", [shape])
}

violation contains make_diag_full("F0018", "FATAL", name, "UpdateReplacePolicy", msg, "", "") if {
	cfn_rule_active("F0018")
	some policy in _update_replace_policy_values
	name := policy.name
	type := policy.type
	value := policy.value
	not type in _snapshot_capable_update_types
	not is_string(value)
	shape := policy_value_shape(value)
	msg := sprintf("UpdateReplacePolicy must be one of Delete, Retain, got %s", [shape])
}
