# Repeated scalar values in list properties that allow duplicates.
package resources

import rego.v1

# Sorting [value, index] pairs puts equal values next to each other, in
# index order; an element whose value occurs again is followed by an equal
# value.
_first_duplicate_scalar(arr) := arr[min(repeated)] if {
	pairs := sort([[x, i] | some i, x in arr; _is_scalar(x)])
	repeated := {pairs[k - 1][1] |
		some k, pair in pairs
		k > 0
		pair[0] == pairs[k - 1][0]
	}
	count(repeated) > 0
}

_is_scalar(x) if is_string(x)

_is_scalar(x) if is_number(x)

_is_scalar(x) if is_boolean(x)

_format_item(x) := sprintf("\"%s\"", [x]) if is_string(x)

_format_item(x) := sprintf("%v", [x]) if is_number(x)

_format_item(x) := "true" if x == true

_format_item(x) := "false" if x == false

violation contains make_diag_at("I3037", "INFO", name, path, sprintf("Array property '%s' contains duplicate value: %s", [property, _format_item(duplicate)])) if {
	cfn_rule_active("I3037")
	some name, res in input.resources
	some property, _ in res.properties
	property != "Command"
	property in schema_properties(res.resourceType)
	not schema_requires_unique_items(res.resourceType, property)
	path := concat("", ["Properties.", property])
	not is_from_intrinsic(name, path)
	value := resolve(name, path)
	is_array(value)
	not _has_unknown_element(name, path, value)
	duplicate := _first_duplicate_scalar(value)
}

# An element given by an intrinsic function, or one whose value is not known
# (iteration passes over those), leaves the list's values open.
_has_unknown_element(name, path, value) if {
	count([x | some x in value]) < count(value)
}

_has_unknown_element(name, path, value) if {
	some i, _ in value
	is_from_intrinsic(name, sprintf("%s.%d", [path, i]))
}
