# A permission's SourceArn must refer to the kind of resource its service
# principal expects.
package resources

import rego.v1

_permission_source_targets contains [name, target, record.resourceType] if {
	some name in resources_of_type("AWS::Lambda::Permission")
	target := follow_ref(name, "Properties.SourceArn")
	record := get_resource(target)
}

violation contains make_diag_at("W3664", "WARN", name, "Properties.SourceArn", sprintf("SourceArn references '%s' (type '%s') but Principal 'sns.amazonaws.com' expects an SNS Topic", [target, rtype])) if {
	cfn_rule_active("W3664")
	some [name, target, rtype] in _permission_source_targets
	resolve(name, "Properties.Principal") == "sns.amazonaws.com"
	rtype != "AWS::SNS::Topic"
}

violation contains make_diag_at("W3664", "WARN", name, "Properties.SourceArn", sprintf("SourceArn references '%s' (type '%s') but Principal 's3.amazonaws.com' expects an S3 Bucket", [target, rtype])) if {
	cfn_rule_active("W3664")
	some [name, target, rtype] in _permission_source_targets
	resolve(name, "Properties.Principal") == "s3.amazonaws.com"
	rtype != "AWS::S3::Bucket"
}
