# ECR repository policies need a Statement.
package resources

import rego.v1

# A key is missing when it is absent or false.
_ecr_key_missing(doc, key) if not key in object.keys(doc)

_ecr_key_missing(doc, key) if doc[key] == false

violation contains make_diag_full("E3513", "ERROR", name, "Properties.RepositoryPolicyText", "ECR repository policy must have a Statement property", "Add a Statement array to the RepositoryPolicyText", "") if {
	cfn_rule_active("E3513")
	some name in resources_of_type("AWS::ECR::Repository")
	doc := _policy_document(name, "Properties.RepositoryPolicyText")
	is_object(doc)
	_ecr_key_missing(doc, "Statement")
	not _completed_at_deployment(name, "Properties.RepositoryPolicyText")
}
