# Fn::FindInMap calls that name a mapping the template does not have.
package intrinsics

import rego.v1

_mapping_exists(name) if _ = object.get(input, "mappings", {})[name]

violation contains make_diag("F1012", "FATAL", name, msg) if {
	cfn_rule_active("F1012")
	some name, resource in input.resources
	some mapping in resource.findInMapRefs
	not _mapping_exists(mapping)
	msg := sprintf("Fn::FindInMap references non-existent mapping '%s'", [mapping])
}
