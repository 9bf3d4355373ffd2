# Fn::If branches that no combination of condition values can reach.
package references

import rego.v1

violation contains make_diag_full("W1028", "WARN", branch.resourceId, branch.path, branch.message, "", "") if {
	cfn_rule_active("W1028")
	some name, _ in input.resources
	some branch in unreachable_if_branches(name)
}

violation contains make_diag_full("W1028", "WARN", branch.resourceId, branch.path, branch.message, "", "") if {
	cfn_rule_active("W1028")
	some name, _ in input.outputs
	some branch in unreachable_if_branches(concat("", ["__output__", name]))
}
