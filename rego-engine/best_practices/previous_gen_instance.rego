# Instance types of previous generations.
package best_practices

import rego.v1

_previous_gen_pattern := data.rule_tables.previous_generation_instance_pattern

# {type, dotted path} pairs from the table's slash paths.
_previous_gen_checks contains {"type": parts[1], "path": concat(".", array.slice(parts, 2, count(parts)))} if {
	some entry in data.rule_tables.previous_generation_instance_property_paths
	parts := split(entry, "/")
	count(parts) > 2
	parts[0] == "Resources"
}

violation contains make_diag_full("I3100", "INFO", name, check.path, msg, "Upgrade to a current generation instance type", "") if {
	cfn_rule_active("I3100")
	some check in _previous_gen_checks
	some name in resources_of_type(check.type)
	not is_from_parameter(name, check.path)
	not is_from_intrinsic(name, check.path)
	value := resolve(name, check.path)
	is_string(value)
	regex.match(_previous_gen_pattern, value)
	msg := sprintf("Previous generation instance type '%s' - consider upgrading", [value])
}
