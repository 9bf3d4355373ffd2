# Trust policies of IAM roles: a Statement, and per statement Effect,
# Principal and Action or NotAction.
package resources

import rego.v1

# A key is missing when it is absent or false.
_trust_key_missing(doc, key) if not key in object.keys(doc)

_trust_key_missing(doc, key) if doc[key] == false

# A document known only in part before deployment is not checked; one
# written as JSON text is judged by the object it holds.
_trust_policies contains [name, doc] if {
	some name in resources_of_type("AWS::IAM::Role")
	doc := _policy_document(name, "Properties.AssumeRolePolicyDocument")
	is_object(doc)
	not _completed_at_deployment(name, "Properties.AssumeRolePolicyDocument")
}

_trust_statements contains [name, sprintf("Properties.AssumeRolePolicyDocument.Statement.%d", [i]), stmt] if {
	some [name, doc] in _trust_policies
	statements := doc.Statement
	is_array(statements)
	some i, stmt in statements
	is_object(stmt)
}

violation contains make_diag_full("E3530", "ERROR", name, "Properties.AssumeRolePolicyDocument", "'Statement' is a required property", "Add a Statement array to the AssumeRolePolicyDocument", "") if {
	cfn_rule_active("E3530")
	some [name, doc] in _trust_policies
	_trust_key_missing(doc, "Statement")
}

violation contains make_diag_full("E3530", "ERROR", name, path, "'Effect' is a required property in trust policy statement", "Add Effect (Allow or Deny) to the statement", "") if {
	cfn_rule_active("E3530")
	some [name, path, stmt] in _trust_statements
	_trust_key_missing(stmt, "Effect")
}

violation contains make_diag_full("E3530", "ERROR", name, path, "'Principal' is a required property in trust policy statement", "Add Principal to the statement", "") if {
	cfn_rule_active("E3530")
	some [name, path, stmt] in _trust_statements
	_trust_key_missing(stmt, "Principal")
}

violation contains make_diag_full("E3530", "ERROR", name, path, "'Action' or 'NotAction' is a required property in trust policy statement", "Add Action or NotAction to the statement", "") if {
	cfn_rule_active("E3530")
	some [name, path, stmt] in _trust_statements
	_trust_key_missing(stmt, "Action")
	_trust_key_missing(stmt, "NotAction")
}
