# Attributes that module resources may not carry.
package resources

import rego.v1

violation contains make_diag_at("E5001", "ERROR", name, "Properties.Tags", msg) if {
	cfn_rule_active("E5001")
	some name, resource in input.resources
	endswith(resource.resourceType, "::MODULE")
	has_property(name, "Tags")
	msg := sprintf("Tags is not permitted within Module resource '%s'", [name])
}

violation contains make_diag_at("E5001", "ERROR", name, "CreationPolicy", msg) if {
	cfn_rule_active("E5001")
	some name, resource in input.resources
	endswith(resource.resourceType, "::MODULE")
	resource.creationPolicy != null
	msg := sprintf("CreationPolicy is not permitted within Module resource '%s'", [name])
}

violation contains make_diag_at("E5001", "ERROR", name, "UpdatePolicy", msg) if {
	cfn_rule_active("E5001")
	some name, resource in input.resources
	endswith(resource.resourceType, "::MODULE")
	resource.updatePolicy != null
	msg := sprintf("UpdatePolicy is not permitted within Module resource '%s'", [name])
}
