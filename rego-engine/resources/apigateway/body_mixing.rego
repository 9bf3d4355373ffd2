# REST APIs defined inline (Body or BodyS3Location) while other resources of
# the template also describe them.
package resources

import rego.v1

_apigw_mixing_types := {t | some t in data.rule_tables.api_gateway_mixing_resource_types}

# A set, so that an API with both Body and BodyS3Location reports both.
_apigw_body_properties(api_id) := {p |
	some p in ["Body", "BodyS3Location"]
	has_property(api_id, p)
}

violation contains make_diag_at("W3660", "WARN", api_id, concat("", ["Properties.", body]), sprintf("Defining '%s' with a relation to resource '%s' of type '%s' may result in drift and orphaned resources", [body, name, rtype])) if {
	cfn_rule_active("W3660")
	some rtype in _apigw_mixing_types
	some name in resources_of_type(rtype)
	api_id := follow_ref(name, "Properties.RestApiId")
	api_id != null
	some body in _apigw_body_properties(api_id)
}
