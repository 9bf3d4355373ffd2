# ${...} variables in plain texts that are not inside Fn::Sub.
package intrinsics

import rego.v1

violation contains make_diag_full("E1029", "ERROR", name, entry.path, msg, "Wrap the string with Fn::Sub", "") if {
	cfn_rule_active("E1029")
	some name, resource in input.resources
	some entry in resource.unsubstitutedVariables
	msg := sprintf("Found an embedded parameter '%s' outside of an 'Fn::Sub' at %s", [entry.variable, entry.path])
}
