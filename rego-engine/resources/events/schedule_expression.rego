# Schedule expressions of EventBridge rules: rate(Value Unit) or a cron
# expression of six fields.
package resources

import rego.v1

_is_rate(val) if {
	startswith(val, "rate(")
	endswith(val, ")")
}

_is_cron(val) if {
	startswith(val, "cron(")
	endswith(val, ")")
}

_rate_body(val) := trim_suffix(trim_prefix(val, "rate("), ")")

_cron_body(val) := trim_suffix(trim_prefix(val, "cron("), ")")

_is_digits(value) if {
	is_string(value)
	value != ""
	regex.match(`^[0-9]+$`, value)
}

_amount(value) := to_number(trimmed) if {
	trimmed := trim_left(value, "0")
	trimmed != ""
} else := 0

_valid_units(amount) := {"minute", "hour", "day"} if amount <= 1

_valid_units(amount) := {"minutes", "hours", "days"} if amount > 1

_units_display(amount) := `["minute", "hour", "day"]` if amount <= 1

_units_display(amount) := `["minutes", "hours", "days"]` if amount > 1

_schedule_expressions contains [name, expression] if {
	some name in resources_of_type("AWS::Events::Rule")
	expression := resolve(name, "Properties.ScheduleExpression")
	is_string(expression)
	not is_from_parameter(name, "Properties.ScheduleExpression")
	not is_from_intrinsic(name, "Properties.ScheduleExpression")
}

_rate_parts contains [name, body, split(body, " ")] if {
	some [name, expression] in _schedule_expressions
	_is_rate(expression)
	body := _rate_body(expression)
	body != ""
}

_cron_bodies contains [name, _cron_body(expression)] if {
	some [name, expression] in _schedule_expressions
	_is_cron(expression)
}

violation contains make_diag_at("E3027", "ERROR", name, "Properties.ScheduleExpression", sprintf("'%s' has to be either 'cron()' or 'rate()'", [expression])) if {
	cfn_rule_active("E3027")
	some [name, expression] in _schedule_expressions
	not _is_rate(expression)
	not _is_cron(expression)
}

violation contains make_diag_at("E3027", "ERROR", name, "Properties.ScheduleExpression", "'' is not of type 'string'") if {
	cfn_rule_active("E3027")
	some [name, expression] in _schedule_expressions
	_is_rate(expression)
	_rate_body(expression) == ""
}

violation contains make_diag_at("E3027", "ERROR", name, "Properties.ScheduleExpression", sprintf("'%s' has to be of format rate(Value Unit)", [body])) if {
	cfn_rule_active("E3027")
	some [name, body, parts] in _rate_parts
	count(parts) != 2
}

violation contains make_diag_at("E3027", "ERROR", name, "Properties.ScheduleExpression", sprintf("'%s' is not of type 'integer'", [parts[0]])) if {
	cfn_rule_active("E3027")
	some [name, _, parts] in _rate_parts
	count(parts) == 2
	not _is_digits(parts[0])
}

violation contains make_diag_at("E3027", "ERROR", name, "Properties.ScheduleExpression", sprintf("'%s' is less than the minimum of 0", [parts[0]])) if {
	cfn_rule_active("E3027")
	some [name, _, parts] in _rate_parts
	count(parts) == 2
	_is_digits(parts[0])
	_amount(parts[0]) == 0
}

violation contains make_diag_at("E3027", "ERROR", name, "Properties.ScheduleExpression", sprintf("'%s' is not one of %s", [parts[1], _units_display(amount)])) if {
	cfn_rule_active("E3027")
	some [name, _, parts] in _rate_parts
	count(parts) == 2
	_is_digits(parts[0])
	amount := _amount(parts[0])
	amount != 0
	not parts[1] in _valid_units(amount)
}

violation contains make_diag_at("E3027", "ERROR", name, "Properties.ScheduleExpression", "'' is not of type 'string'") if {
	cfn_rule_active("E3027")
	some [name, body] in _cron_bodies
	body == ""
}

violation contains make_diag_at("E3027", "ERROR", name, "Properties.ScheduleExpression", sprintf("'%s' is not of length 6. (Minutes Hours Day-of-month Month Day-of-week Year)", [fields[0]])) if {
	cfn_rule_active("E3027")
	some [name, body] in _cron_bodies
	body != ""
	fields := split(body, " ")
	count(fields) != 6
}

violation contains make_diag_at("E3027", "ERROR", name, "Properties.ScheduleExpression", sprintf("'%s' specifies both Day-of-month and Day-of-week. (Minutes Hours Day-of-month Month Day-of-week Year)", [substring(body, 0, 1)])) if {
	cfn_rule_active("E3027")
	some [name, body] in _cron_bodies
	fields := split(body, " ")
	count(fields) == 6
	fields[2] != "?"
	fields[4] != "?"
}
