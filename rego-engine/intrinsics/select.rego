# Fn::Select with a negative index: the rule input document lists each
# among its resource's references, with kind "Select" and the index.
package intrinsics

import rego.v1

violation contains make_diag("F1050", "FATAL", name, "Fn::Select index must be a non-negative integer") if {
	cfn_rule_active("F1050")
	some name, _ in _targets_by_kind.Select
	some ref in _resource_refs[name]
	ref.kind == "Select"
	is_number(ref.index)
	ref.index < 0
}
