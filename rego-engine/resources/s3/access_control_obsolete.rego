# The legacy AccessControl property of buckets.
package resources

import rego.v1

_has_effective_ownership_controls(name) if {
	rules := resolve(name, "Properties.OwnershipControls.Rules")
	is_array(rules)
	count(rules) > 0
}

violation contains make_diag_full("W3045", "WARN", name, "Properties.AccessControl", "AccessControl property is deprecated. Use bucket policies instead", "Remove AccessControl and use an AWS::S3::BucketPolicy resource", "") if {
	cfn_rule_active("W3045")
	some name in resources_of_type("AWS::S3::Bucket")
	has_property(name, "AccessControl")
}

violation contains make_diag_full("E3045", "ERROR", name, "Properties", "A bucket with 'AccessControl' set should also have at least one 'OwnershipControl' configured", "Add OwnershipControls to the bucket when using AccessControl", "") if {
	cfn_rule_active("E3045")
	some name in resources_of_type("AWS::S3::Bucket")
	acl := resolve(name, "Properties.AccessControl")
	is_string(acl)
	not acl in {"Private", "BucketOwnerFullControl", "BucketOwnerRead"}
	not _has_effective_ownership_controls(name)
}
