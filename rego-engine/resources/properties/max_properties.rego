# At most 50 properties per resource.
package resources

import rego.v1

violation contains make_diag_at("E3010", "ERROR", name, "Properties", sprintf("Resource '%s' has %d properties, exceeding maximum 50", [name, n])) if {
	cfn_rule_active("E3010")
	some name, res in input.resources
	n := count(object.keys(res.properties))
	n > 50
}
