# Values known in part only at deployment, which the resource modules leave
# alone as the native checks do: a resolved value holding a value marker
# ({"__dynamic": ...}, {"__ref": ...}) or a list element without a value.
package resources

import rego.v1

_known_only_in_part(value) if {
	walk(value, [_, node])
	is_object(node)
	some key in ["__dynamic", "__ref"]
	key in object.keys(node)
}

_known_only_in_part(value) if {
	walk(value, [_, node])
	is_array(node)
	count([x | some x in node]) < count(node)
}
