# Unknown AWS resource types.
package resources

import rego.v1

# The serverless transform replaces AWS::Serverless:: types before
# deployment, so a template that declares it may use them.
_transformed_serverless_type(rtype) if {
	startswith(rtype, "AWS::Serverless::")
	has_transform("AWS::Serverless-2016-10-31")
}

violation contains make_diag("F3006", "FATAL", name, sprintf("Unknown resource type '%s'", [rtype])) if {
	cfn_rule_active("F3006")
	some name, res in input.resources
	rtype := res.resourceType
	is_string(rtype)
	startswith(rtype, "AWS::")
	not endswith(rtype, "::MODULE")
	not rtype in data.known_resource_types
	not _transformed_serverless_type(rtype)
}
