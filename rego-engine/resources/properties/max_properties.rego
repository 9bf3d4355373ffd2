# At most 50 properties per resource. A custom resource's properties go to
# its provider, which sets its own bounds.
package resources

import rego.v1

_custom_resource_type(type) if {
	is_string(type)
	startswith(type, "Custom::")
}

_custom_resource_type("AWS::CloudFormation::CustomResource")

violation contains make_diag("E3010", "ERROR", name, sprintf("Resource has %d properties, maximum is 50", [n])) if {
	cfn_rule_active("E3010")
	some name, res in input.resources
	not _custom_resource_type(res.resourceType)
	n := count(res.properties)
	n > 50
}
