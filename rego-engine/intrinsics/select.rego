# Fn::Select with a negative index, in a top-level property value.
package intrinsics

import rego.v1

violation contains make_diag("F1050", "FATAL", name, "Fn::Select index must be a non-negative integer") if {
	cfn_rule_active("F1050")
	some name, resource in input.resources
	some value in resource.properties
	is_object(value)
	arguments := value["Fn::Select"]
	is_array(arguments)
	index := arguments[0]
	is_number(index)
	index < 0
}
