# Stateful resources without explicit DeletionPolicy and UpdateReplacePolicy.
package best_practices

import rego.v1

_i3011_excluded := {"AWS::S3::Bucket"}

_stateful_resources contains name if {
	some resource_type in resource_types()
	type := effective_resource_type(resource_type)
	type in data.stateful_resource_types
	not type in _i3011_excluded
	some name in resources_of_type(resource_type)
	_ = input.resources[name]
}

_may_be_present(name, attribute) if lifecycle_attribute_status(name, attribute).mayBePresent == true

_i3011_reason := "(The default action when replacing/removing a resource is to delete it. Set explicit values for stateful resource)"

violation contains make_diag("I3011", "INFO", name, concat(" ", ["'DeletionPolicy' is a required property", _i3011_reason])) if {
	cfn_rule_active("I3011")
	some name in _stateful_resources
	not _may_be_present(name, "DeletionPolicy")
}

violation contains make_diag("I3011", "INFO", name, concat(" ", ["'UpdateReplacePolicy' is a required property", _i3011_reason])) if {
	cfn_rule_active("I3011")
	some name in _stateful_resources
	not _may_be_present(name, "UpdateReplacePolicy")
}
