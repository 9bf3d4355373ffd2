# IAM policy documents that allow everything but the listed actions.
package best_practices

import rego.v1

_iam_policy_not_action_msg := "IAM policy uses NotAction which grants all actions except those listed - consider using Action instead"

_policy_document_types := {
	"AWS::IAM::Policy",
	"AWS::IAM::ManagedPolicy",
	"AWS::SQS::QueuePolicy",
	"AWS::SNS::TopicPolicy",
	"AWS::S3::BucketPolicy",
}

_inline_policy_types := {"AWS::IAM::Role", "AWS::IAM::User", "AWS::IAM::Group"}

violation contains make_diag("W2512", "WARN", name, _iam_policy_not_action_msg) if {
	cfn_rule_active("W2512")
	some name, resource in input.resources
	resource.resourceType in _policy_document_types
	iam_policy_has_allow_not_action(name, "Properties.PolicyDocument")
}

violation contains make_diag("W2512", "WARN", name, _iam_policy_not_action_msg) if {
	cfn_rule_active("W2512")
	some name, resource in input.resources
	resource.resourceType in _inline_policy_types
	some path in iam_inline_policy_document_paths(name, "Properties.Policies")
	iam_policy_has_allow_not_action(name, path)
}

violation contains make_diag("W2512", "WARN", name, _iam_policy_not_action_msg) if {
	cfn_rule_active("W2512")
	some name in resources_of_type("AWS::SSO::PermissionSet")
	_ = input.resources[name]
	iam_policy_has_allow_not_action(name, "Properties.InlinePolicy")
}
