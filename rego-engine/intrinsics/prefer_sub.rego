# Fn::Join with an empty delimiter, which Fn::Sub writes more plainly.
package intrinsics

import rego.v1

_prefer_sub_msg := "Prefer using Fn::Sub over Fn::Join with an empty delimiter"

violation contains make_diag_full("I1022", "INFO", name, path, _prefer_sub_msg, "", "") if {
	cfn_rule_active("I1022")
	some name, resource in input.resources
	some path in resource.emptyJoins
}

violation contains make_diag_full("I1022", "INFO", "", path, _prefer_sub_msg, "", "") if {
	cfn_rule_active("I1022")
	some path in input.outputEmptyJoins
}
