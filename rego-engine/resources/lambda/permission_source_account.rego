# Permissions whose SourceArn carries no account id should name the
# SourceAccount.
package resources

import rego.v1

_permissions_without_source_account contains name if {
	some name in resources_of_type("AWS::Lambda::Permission")
	not has_property(name, "SourceAccount")
}

violation contains make_diag_full("W3663", "WARN", name, "Properties", "Lambda Permission with a SourceArn that has no account id should also specify SourceAccount", "Add SourceAccount property", "") if {
	cfn_rule_active("W3663")
	some name in _permissions_without_source_account
	target := follow_ref(name, "Properties.SourceArn")
	input.resources[target].resourceType == "AWS::S3::Bucket"
}

violation contains make_diag_full("W3663", "WARN", name, "Properties", "Lambda Permission with a SourceArn that has no account id should also specify SourceAccount", "Add SourceAccount property", "") if {
	cfn_rule_active("W3663")
	some name in _permissions_without_source_account
	not is_from_intrinsic(name, "Properties.SourceArn")
	arn := resolve(name, "Properties.SourceArn")
	is_string(arn)
	not regex.match(`:\d{12}:`, arn)
}
