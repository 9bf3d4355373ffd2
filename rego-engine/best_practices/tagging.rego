# Resources whose type supports Tags but that carry none.
package best_practices

import rego.v1

# A condition assignment some deployment of the resource can take: with the
# resource's own Condition (if any) true.
_tag_scenario_reachable(name, conditions) if {
	resource_condition(name) == null
	is_satisfiable(conditions)
}

_tag_scenario_reachable(name, conditions) if {
	condition := resource_condition(name)
	condition != null
	object.get(conditions, condition, true) != false
	is_satisfiable(object.union(conditions, {condition: true}))
}

violation contains make_diag_full("I9040", "INFO", name, "Properties.Tags", msg, "Add Tags to improve resource organization and cost tracking", "") if {
	cfn_rule_active("I9040")
	some name, resource in input.resources
	type := resource.resourceType
	is_string(type)
	not endswith(type, "::MODULE")
	"Tags" in schema_properties(type)
	some scenario in properties_scenarios(name, ["Tags"])
	_tag_scenario_reachable(name, scenario.conditions)
	object.get(scenario.properties, "Tags", null) == null
	msg := sprintf("Resource '%s' of type '%s' supports Tags but none are configured", [name, type])
}
