# ARNs written literally into properties named ...Arn.
package best_practices

import rego.v1

violation contains make_diag_at("W9002", "WARN", name, path, msg) if {
	cfn_rule_active("W9002")
	some name, resource in input.resources
	some property, _ in resource.properties
	endswith(property, "Arn")
	path := concat("", ["Properties.", property])
	value := resolve_first(name, path)
	is_string(value)
	startswith(value, "arn:")
	not is_dynamic(name, path)
	# Text built from parameters or pseudo parameters (read as their
	# Defaults) is given by the stack, not written in the template.
	value_fixed_by_template(name, path)
	msg := sprintf("Property '%s' has a hardcoded ARN - use Ref, GetAtt, or a parameter instead", [property])
}
