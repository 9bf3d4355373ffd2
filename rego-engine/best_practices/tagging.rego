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

# Resource types whose schema lists Tags, asked once per type.
_taggable_types contains type if {
	some type in {t | some resource in input.resources; t := resource.resourceType}
	is_string(type)
	not endswith(type, "::MODULE")
	"Tags" in schema_properties(type)
}

# Tags written as a list are there in every scenario.
_always_tagged(resource) if is_array(resource.properties.Tags)

violation contains make_diag_full("I9040", "INFO", name, "Properties.Tags", msg, "Add Tags to improve resource organization and cost tracking", "") if {
	cfn_rule_active("I9040")
	some name, resource in input.resources
	type := resource.resourceType
	type in _taggable_types
	not _always_tagged(resource)
	some scenario in properties_scenarios(name, ["Tags"])
	_tag_scenario_reachable(name, scenario.conditions)
	object.get(scenario.properties, "Tags", null) == null
	msg := sprintf("Resource '%s' of type '%s' supports Tags but none are configured", [name, type])
}
