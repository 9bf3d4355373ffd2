# Resource types that are deprecated.
package best_practices

import rego.v1

violation contains make_diag_full("W9009", "WARN", name, "", msg, fix, "") if {
	cfn_rule_active("W9009")
	some name, resource in input.resources
	type := resource.resourceType
	type in data.deprecated_resource_types
	msg := sprintf("Resource type '%s' is deprecated - consider using a newer alternative", [type])
	fix := sprintf("Replace %s with a supported alternative", [type])
}
