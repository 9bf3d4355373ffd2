# Resource types that are deprecated.
package best_practices

import rego.v1

violation contains make_diag_full("W9009", "WARN", name, "", msg, fix, "") if {
	cfn_rule_active("W9009")
	some type in resource_types()
	type in data.deprecated_resource_types
	some name in resources_of_type(type)
	_ = input.resources[name]
	msg := sprintf("Resource type '%s' is deprecated - consider using a newer alternative", [type])
	fix := sprintf("Replace %s with a supported alternative", [type])
}
