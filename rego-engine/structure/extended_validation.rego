# Counts approaching the section limits, and the forms and lengths of
# parameter, output and mapping names.
package structure

import rego.v1

_alphanumeric := `^[a-zA-Z0-9]+$`

violation contains make_diag("I2010", "INFO", "", sprintf("Template has %d parameters, approaching limit of 200", [n])) if {
	cfn_rule_active("I2010")
	n := count(input.parameters)
	n > 180
	n <= 200
}

violation contains make_diag("I6010", "INFO", "", sprintf("Template has %d outputs, approaching limit of 200", [n])) if {
	cfn_rule_active("I6010")
	n := count(input.outputs)
	n > 180
	n <= 200
}

violation contains make_diag("I7010", "INFO", "", sprintf("Template has %d mappings, approaching limit of 200", [n])) if {
	cfn_rule_active("I7010")
	n := count(input.mappings)
	n > 180
	n <= 200
}

violation contains make_diag_at("F2003", "FATAL", "", concat("", ["Parameters/", name]), msg) if {
	cfn_rule_active("F2003")
	some name, _ in input.parameters
	not regex.match(_alphanumeric, name)
	msg := sprintf("Parameter name '%s' must be alphanumeric", [name])
}

violation contains make_diag_at("F2011", "FATAL", "", concat("", ["Parameters/", name]), msg) if {
	cfn_rule_active("F2011")
	some name, _ in input.parameters
	count(name) > 255
	msg := sprintf("Parameter name '%s' exceeds maximum length of 255", [name])
}

violation contains make_diag_at("I2011", "INFO", "", concat("", ["Parameters/", name]), msg) if {
	cfn_rule_active("I2011")
	some name, _ in input.parameters
	count(name) >= 230
	count(name) <= 255
	msg := sprintf("Parameter name '%s' is approaching maximum length of 255", [name])
}

violation contains make_diag_at("F6004", "FATAL", "", concat("", ["Outputs/", name]), msg) if {
	cfn_rule_active("F6004")
	some name, _ in input.outputs
	not regex.match(_alphanumeric, name)
	not startswith(name, "Fn::ForEach::")
	msg := sprintf("Output name '%s' must be alphanumeric", [name])
}

violation contains make_diag_at("F6011", "FATAL", "", concat("", ["Outputs/", name]), msg) if {
	cfn_rule_active("F6011")
	some name, _ in input.outputs
	count(name) > 255
	msg := sprintf("Output name '%s' exceeds maximum length of 255", [name])
}

violation contains make_diag_at("I6011", "INFO", "", concat("", ["Outputs/", name]), msg) if {
	cfn_rule_active("I6011")
	some name, _ in input.outputs
	count(name) >= 230
	count(name) <= 255
	msg := sprintf("Output name '%s' is approaching maximum length of 255", [name])
}

violation contains make_diag_at("F7002", "FATAL", "", concat("", ["Mappings/", name]), msg) if {
	cfn_rule_active("F7002")
	some name, _ in input.mappings
	count(name) > 255
	msg := sprintf("Mapping name '%s' exceeds maximum length of 255", [name])
}

violation contains make_diag_at("I7002", "INFO", "", concat("", ["Mappings/", name]), msg) if {
	cfn_rule_active("I7002")
	some name, _ in input.mappings
	count(name) >= 230
	count(name) <= 255
	msg := sprintf("Mapping name '%s' is approaching maximum length of 255", [name])
}

violation contains make_diag("F3007", "FATAL", name, msg) if {
	cfn_rule_active("F3007")
	some name, _ in input.parameters
	name in object.keys(input.resources)
	msg := sprintf("'%s' is used as both a parameter and resource logical ID", [name])
}
