# Scenario reachability shared by the resource modules: a condition
# assignment is reachable for a resource when it is satisfiable together
# with the resource's own Condition.
package resources

import rego.v1

_resource_scenario_reachable(name, conditions) if {
	input.resources[name].condition == null
	is_satisfiable(conditions)
}

_resource_scenario_reachable(name, conditions) if {
	condition := input.resources[name].condition
	is_string(condition)
	object.get(conditions, condition, true) != false
	is_satisfiable(object.union(conditions, {condition: true}))
}

_scenario_conditions_compatible(name, left, right) if {
	every key, value in left {
		object.get(right, key, value) == value
	}
	_resource_scenario_reachable(name, object.union(left, right))
}
