# Availability zones written literally into properties.
package best_practices

import rego.v1

violation contains make_diag_at("W3010", "WARN", name, record.path, msg) if {
	cfn_rule_active("W3010")
	some name, resource in input.resources
	is_string(resource.resourceType)
	some record in hardcoded_azs(name, resource.resourceType)
	msg := sprintf("Avoid hardcoding availability zones '%s'", [record.zone])
}
