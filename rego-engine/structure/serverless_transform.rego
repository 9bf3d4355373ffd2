# Serverless resource types need the serverless transform.
package structure

import rego.v1

has_serverless_transform if {
	some transform in input.template.transforms
	transform == "AWS::Serverless-2016-10-31"
}

violation contains make_diag("E3038", "ERROR", name, msg) if {
	cfn_rule_active("E3038")
	some name, resource in input.resources
	startswith(resource.resourceType, "AWS::Serverless::")
	not has_serverless_transform
	msg := sprintf("Resource type '%s' requires the AWS::Serverless-2016-10-31 transform", [resource.resourceType])
}
