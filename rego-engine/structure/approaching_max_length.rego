# Logical ids close to the 256-character limit.
package structure

import rego.v1

violation contains make_diag("I3012", "INFO", name, msg) if {
	cfn_rule_active("I3012")
	some name, _ in input.resources
	count(name) > 200
	msg := sprintf("Logical ID '%s' is %d characters - approaching the 256 character limit", [name, count(name)])
}
