# Fn::Sub calls without any variable.
package best_practices

import rego.v1

violation contains make_diag_at("W1020", "WARN", name, path, "Fn::Sub isn't needed because there are no variables") if {
	cfn_rule_active("W1020")
	not has_transform("AWS::Serverless-2016-10-31")
	some name, resource in input.resources
	some path in resource.redundantSubs
}
