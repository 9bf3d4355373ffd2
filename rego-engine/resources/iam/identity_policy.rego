# Structural findings on identity policy documents, from the IAM builtin.
package resources

import rego.v1

violation contains make_diag_at_source("E3510", "ERROR", name, record.effective_path, record.source_path, record.message) if {
	cfn_rule_active("E3510")
	some name in resources_of_type("AWS::IAM::Policy")
	some record in iam_identity_policy_findings(name, "Properties.PolicyDocument")
}

violation contains make_diag_at_source("E3510", "ERROR", name, record.effective_path, record.source_path, record.message) if {
	cfn_rule_active("E3510")
	some name in resources_of_type("AWS::IAM::ManagedPolicy")
	some record in iam_identity_policy_findings(name, "Properties.PolicyDocument")
}

violation contains make_diag_at_source("E3510", "ERROR", name, record.effective_path, record.source_path, record.message) if {
	cfn_rule_active("E3510")
	some name in resources_of_type("AWS::IAM::UserPolicy")
	some record in iam_identity_policy_findings(name, "Properties.PolicyDocument")
}

violation contains make_diag_at_source("E3510", "ERROR", name, record.effective_path, record.source_path, record.message) if {
	cfn_rule_active("E3510")
	some name in resources_of_type("AWS::IAM::RolePolicy")
	some record in iam_identity_policy_findings(name, "Properties.PolicyDocument")
}

violation contains make_diag_at_source("E3510", "ERROR", name, record.effective_path, record.source_path, record.message) if {
	cfn_rule_active("E3510")
	some name in resources_of_type("AWS::IAM::GroupPolicy")
	some record in iam_identity_policy_findings(name, "Properties.PolicyDocument")
}

violation contains make_diag_at_source("E3510", "ERROR", name, record.effective_path, record.source_path, record.message) if {
	cfn_rule_active("E3510")
	some name in resources_of_type("AWS::SSO::PermissionSet")
	some record in iam_identity_policy_findings(name, "Properties.InlinePolicy")
}

violation contains make_diag_at_source("E3510", "ERROR", name, record.effective_path, record.source_path, record.message) if {
	cfn_rule_active("E3510")
	some name in resources_of_type("AWS::IAM::Role")
	some path in iam_inline_policy_document_paths(name, "Properties.Policies")
	some record in iam_identity_policy_findings(name, path)
}

violation contains make_diag_at_source("E3510", "ERROR", name, record.effective_path, record.source_path, record.message) if {
	cfn_rule_active("E3510")
	some name in resources_of_type("AWS::IAM::User")
	some path in iam_inline_policy_document_paths(name, "Properties.Policies")
	some record in iam_identity_policy_findings(name, path)
}

violation contains make_diag_at_source("E3510", "ERROR", name, record.effective_path, record.source_path, record.message) if {
	cfn_rule_active("E3510")
	some name in resources_of_type("AWS::IAM::Group")
	some path in iam_inline_policy_document_paths(name, "Properties.Policies")
	some record in iam_identity_policy_findings(name, path)
}
