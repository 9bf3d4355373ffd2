# Managed policy statements with Action but neither Resource nor NotResource.
package resources

import rego.v1

_statement_lacks_resource(stmt) if {
	is_object(stmt)
	object.get(stmt, "Action", null) != null
	object.get(stmt, "Resource", null) == null
	object.get(stmt, "NotResource", null) == null
}

violation contains make_diag_at("W3037", "WARN", name, "Properties.PolicyDocument", "IAM policy statement has Action but no Resource") if {
	cfn_rule_active("W3037")
	some name in resources_of_type("AWS::IAM::ManagedPolicy")
	doc := _policy_document(name, "Properties.PolicyDocument")
	is_object(doc)
	statements := object.get(doc, "Statement", [])
	is_array(statements)
	some stmt in statements
	_statement_lacks_resource(stmt)
	not _completed_at_deployment(name, "Properties.PolicyDocument")
}
