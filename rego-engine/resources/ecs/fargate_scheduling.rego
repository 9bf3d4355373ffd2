# Fargate services cannot use the DAEMON scheduling strategy.
package resources

import rego.v1

violation contains make_diag_full("E3044", "ERROR", name, "Properties.SchedulingStrategy", "Fargate launch type does not support DAEMON scheduling strategy", "Use REPLICA scheduling strategy with Fargate", "") if {
	cfn_rule_active("E3044")
	some name in resources_of_type("AWS::ECS::Service")
	resolve(name, "Properties.LaunchType") == "FARGATE"
	resolve(name, "Properties.SchedulingStrategy") == "DAEMON"
}
