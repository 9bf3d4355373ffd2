# Duplicate output artifacts and input artifacts that no earlier action
# produces.
package resources

import rego.v1

violation contains make_diag("E3701", "ERROR", name, issue.message) if {
	cfn_rule_active("E3701")
	some name in resources_of_type("AWS::CodePipeline::Pipeline")
	some issue in pipeline_artifacts(name).issues
}
