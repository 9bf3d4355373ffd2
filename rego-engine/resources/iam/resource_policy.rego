# Resource-based policies need a Statement; the 2008-10-17 policy language
# version is outdated. A document written as JSON text is judged by the
# object it holds.
package resources

import rego.v1

# A key is missing when it is absent or false.
_resource_policy_key_missing(doc, key) if not key in object.keys(doc)

_resource_policy_key_missing(doc, key) if doc[key] == false

_resource_policy_checks contains {"type": parts[1], "path": concat(".", array.slice(parts, 2, count(parts)))} if {
	some entry in data.rule_tables.resource_policy_paths
	parts := split(entry, "/")
	count(parts) > 2
	parts[0] == "Resources"
}

_policy_version_paths := [
	{"type": "AWS::S3::BucketPolicy", "path": "Properties.PolicyDocument.Version"},
	{"type": "AWS::SNS::TopicPolicy", "path": "Properties.PolicyDocument.Version"},
	{"type": "AWS::SQS::QueuePolicy", "path": "Properties.PolicyDocument.Version"},
	{"type": "AWS::IAM::Policy", "path": "Properties.PolicyDocument.Version"},
	{"type": "AWS::IAM::ManagedPolicy", "path": "Properties.PolicyDocument.Version"},
	{"type": "AWS::KMS::Key", "path": "Properties.KeyPolicy.Version"},
	{"type": "AWS::IAM::Role", "path": "Properties.AssumeRolePolicyDocument.Version"},
]

violation contains make_diag_full("E3512", "ERROR", name, check.path, "Resource-based policy must have a Statement property", "Add a Statement array to the policy document", "") if {
	cfn_rule_active("E3512")
	some check in _resource_policy_checks
	some name in resources_of_type(check.type)
	doc := _policy_document(name, check.path)
	is_object(doc)
	_resource_policy_key_missing(doc, "Statement")
	not _completed_at_deployment(name, check.path)
}

_policy_version_outdated(name, path) if {
	some scenario in resolve_scenarios(name, path)
	scenario.value == "2008-10-17"
}

# A document written as JSON text holds its Version inside the text.
_policy_version_outdated(name, path) if {
	_policy_text_document(name, trim_suffix(path, ".Version")).Version == "2008-10-17"
}

violation contains make_diag_full("W2511", "WARN", name, check.path, "IAM Policy Version should be updated to '2012-10-17'", "Update the policy document Version to '2012-10-17'", "") if {
	cfn_rule_active("W2511")
	some check in _policy_version_paths
	some name in resources_of_type(check.type)
	_policy_version_outdated(name, check.path)
}
