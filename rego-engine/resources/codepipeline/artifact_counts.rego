# Input and output artifact counts per action type.
package resources

import rego.v1

violation contains make_diag("E3702", "ERROR", name, issue.message) if {
	cfn_rule_active("E3702")
	some name in resources_of_type("AWS::CodePipeline::Pipeline")
	some issue in pipeline_artifact_count_issues(name).issues
}
