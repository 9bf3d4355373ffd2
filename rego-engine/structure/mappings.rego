# Mapping structure (two levels of maps), key counts and key forms.
package structure

import rego.v1

_second_level_key := `^[a-zA-Z0-9.\-]+$`

violation contains make_diag_at("F0050", "FATAL", "", concat("", ["Mappings/", name]), msg) if {
	cfn_rule_active("F0050")
	some name, mapping in input.mappings
	not is_object(mapping)
	msg := sprintf("Mapping '%s' must be a map, not %s", [name, type_name(mapping)])
}

violation contains make_diag_at("F0050", "FATAL", "", concat("", ["Mappings/", name, "/", key]), msg) if {
	cfn_rule_active("F0050")
	some name, mapping in input.mappings
	is_object(mapping)
	some key, level2 in mapping
	not is_object(level2)
	msg := sprintf("Mapping '%s' has invalid structure - second level key '%s' must be a map", [name, key])
}

violation contains make_diag_at("F0050", "FATAL", "", concat("", ["Mappings/", name]), msg) if {
	cfn_rule_active("F0050")
	some name, mapping in input.mappings
	is_object(mapping)
	count(mapping) > 200
	msg := sprintf("Mapping '%s' has %d top-level keys, maximum is 200", [name, count(mapping)])
}

violation contains make_diag_at("F0050", "FATAL", "", concat("", ["Mappings/", name, "/", key]), msg) if {
	cfn_rule_active("F0050")
	some name, mapping in input.mappings
	is_object(mapping)
	some key, level2 in mapping
	is_object(level2)
	count(level2) > 200
	msg := sprintf("Mapping '%s'.'%s' has %d attributes, maximum is 200", [name, key, count(level2)])
}

violation contains make_diag_at("E7001", "ERROR", "", concat("", ["Mappings/", name]), msg) if {
	cfn_rule_active("E7001")
	some name, _ in input.mappings
	not regex.match(`^[a-zA-Z0-9]+$`, name)
	msg := sprintf("Mapping name '%s' does not match format '^[a-zA-Z0-9]+$'", [name])
}

violation contains make_diag_at("E7001", "ERROR", "", concat("", ["Mappings/", name, "/", key]), msg) if {
	cfn_rule_active("E7001")
	some name, mapping in input.mappings
	is_object(mapping)
	some key, _ in mapping
	not regex.match(_second_level_key, key)
	msg := sprintf("Mapping '%s' key '%s' does not match format '^[a-zA-Z0-9.-]+$'", [name, key])
}

violation contains make_diag_at("E7001", "ERROR", "", concat("", ["Mappings/", name, "/", key, "/", attribute]), msg) if {
	cfn_rule_active("E7001")
	some name, mapping in input.mappings
	is_object(mapping)
	some key, level2 in mapping
	is_object(level2)
	some attribute, _ in level2
	not regex.match(`^[a-zA-Z0-9]+$`, attribute)
	msg := sprintf("Mapping '%s'.'%s' key '%s' does not match format '^[a-zA-Z0-9]+$'", [name, key, attribute])
}
