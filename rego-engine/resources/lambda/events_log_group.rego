# At most two subscription filters per CloudWatch Logs group.
package resources

import rego.v1

_subscription_filters := resources_of_type("AWS::Logs::SubscriptionFilter")

_log_group_name_groups[group_name] := filters if {
	some name in _subscription_filters
	group_name := resolve(name, "Properties.LogGroupName")
	is_string(group_name)
	filters := sort([other |
		some other in _subscription_filters
		resolve(other, "Properties.LogGroupName") == group_name
	])
}

_log_group_ref_groups[target] := filters if {
	some name in _subscription_filters
	target := follow_ref(name, "Properties.LogGroupName")
	target != null
	filters := sort([other |
		some other in _subscription_filters
		follow_ref(other, "Properties.LogGroupName") == target
	])
}

violation contains make_diag_full("E2529", "ERROR", filters[0], "Properties.LogGroupName", sprintf("CloudWatch Log Group has more than 2 subscription filters (found %d)", [count(filters)]), "Reduce the number of subscription filters to 2 or fewer per log group", "") if {
	cfn_rule_active("E2529")
	some filters in _log_group_name_groups
	count(filters) > 2
}

violation contains make_diag_full("E2529", "ERROR", filters[0], "Properties.LogGroupName", sprintf("CloudWatch Log Group has more than 2 subscription filters (found %d)", [count(filters)]), "Reduce the number of subscription filters to 2 or fewer per log group", "") if {
	cfn_rule_active("E2529")
	some filters in _log_group_ref_groups
	count(filters) > 2
}
