# Resources that a satisfiable condition assignment gives the same primary
# identifier at once.
package resources

import rego.v1

_e3019_path(identifier_properties) := concat("", ["Properties.", identifier_properties[0]]) if {
	count(identifier_properties) == 1
} else := "Properties"

violation contains make_diag_at("E3019", "ERROR", name, _e3019_path(identifiers), conflict.message) if {
	cfn_rule_active("E3019")
	types := {res.resourceType | some res in input.resources}
	some rtype in types
	identifiers := data.primary_identifiers[rtype]
	some conflict in primary_identifier_conflicts(rtype, identifiers)
	some name in conflict.resources
}
