# Alias records take no TTL and do not apply to NS and SOA records.
package resources

import rego.v1

violation contains make_diag_at("E3029", "ERROR", name, "Properties.TTL", "TTL must not be set when AliasTarget is specified") if {
	cfn_rule_active("E3029")
	some name in resources_of_type("AWS::Route53::RecordSet")
	some s in properties_scenarios(name, ["AliasTarget", "TTL"])
	_route53_scenario_reachable(name, s.conditions)
	object.get(s.properties, "AliasTarget", null) != null
	object.get(s.properties, "TTL", null) != null
}

violation contains make_diag_at("E3029", "ERROR", name, "Properties.AliasTarget", sprintf("AliasTarget cannot be used with record type '%s'", [record_type])) if {
	cfn_rule_active("E3029")
	some name in resources_of_type("AWS::Route53::RecordSet")
	some s in properties_scenarios(name, ["AliasTarget", "Type"])
	_route53_scenario_reachable(name, s.conditions)
	object.get(s.properties, "AliasTarget", null) != null
	record_type := s.properties.Type
	record_type in {"NS", "SOA"}
}
