# Key schemas against attribute definitions of DynamoDB tables.
package resources

import rego.v1

_format_attribute_names(label, names) := sprintf("%s: [%s]", [label, concat(", ", names)]) if {
	count(names) > 0
} else := ""

violation contains make_diag_full("E3039", "ERROR", name, "Properties", sprintf("AttributeDefinitions does not match KeySchema attributes. %s", [concat("; ", parts)]), "", "") if {
	cfn_rule_active("E3039")
	some name in resources_of_type("AWS::DynamoDB::Table")
	some mismatch in dynamodb_scenario_analysis(name).attribute_mismatches
	parts := [text |
		some text in [
			_format_attribute_names("missing definitions", mismatch.missing),
			_format_attribute_names("unused definitions", mismatch.unused),
		]
		text != ""
	]
}
