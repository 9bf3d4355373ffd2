# Unknown AWS resource types.
package resources

import rego.v1

violation contains make_diag("F3006", "FATAL", name, sprintf("Unknown resource type '%s'", [rtype])) if {
	cfn_rule_active("F3006")
	some name, res in input.resources
	rtype := res.resourceType
	is_string(rtype)
	startswith(rtype, "AWS::")
	not endswith(rtype, "::MODULE")
	not rtype in data.known_resource_types
}
