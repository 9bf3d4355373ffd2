# CreationPolicy and UpdatePolicy on resource types that support them.
package resources

import rego.v1

valid_creation_policy_types := {"AWS::AutoScaling::AutoScalingGroup", "AWS::CloudFormation::WaitCondition", "AWS::EC2::Instance", "AWS::AppStream::Fleet"}

_update_policy_types := {t | some t in data.rule_tables.update_policy_resource_types}

violation contains make_diag_full("E3055", "ERROR", name, "CreationPolicy", sprintf("CreationPolicy is not supported on resource type '%s'", [res.resourceType]), sprintf("Remove CreationPolicy or change resource type to one of: %s", [concat(", ", valid_creation_policy_types)]), "") if {
	cfn_rule_active("E3055")
	some name in resources_with_attribute("CreationPolicy")
	res := input.resources[name]
	lifecycle_attribute_status(name, "CreationPolicy").mayBePresent == true
	not res.resourceType in valid_creation_policy_types
}

violation contains make_diag_full("E3016", "ERROR", name, "UpdatePolicy", sprintf("UpdatePolicy is not supported on resource type '%s'", [res.resourceType]), sprintf("Remove UpdatePolicy or change resource type to one of: %s", [concat(", ", sort(_update_policy_types))]), "") if {
	cfn_rule_active("E3016")
	some name in resources_with_attribute("UpdatePolicy")
	res := input.resources[name]
	lifecycle_attribute_status(name, "UpdatePolicy").mayBePresent == true
	not res.resourceType in _update_policy_types
}

violation contains make_diag_full("E3016", "ERROR", name, "UpdatePolicy", sprintf("%s is not of type 'object'", [invalid]), "", "") if {
	cfn_rule_active("E3016")
	some name in resources_with_attribute("UpdatePolicy")
	input.resources[name].resourceType in _update_policy_types
	invalid := lifecycle_attribute_status(name, "UpdatePolicy").invalidValue
	invalid != ""
}
