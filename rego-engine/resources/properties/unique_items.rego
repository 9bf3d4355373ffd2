# Duplicate entries in list properties that must hold distinct values.
package resources

import rego.v1

unique_array_properties := {"AvailabilityZones", "SecurityGroupIds", "SecurityGroups", "SubnetIds", "Subnets", "RequiresCompatibilities", "PlacementConstraints"}

violation contains make_diag_at("W9007", "WARN", name, concat("", ["Properties.", property]), sprintf("Array property '%s' contains duplicate values", [property])) if {
	cfn_rule_active("W9007")
	some name, res in input.resources
	some property, value in res.properties
	property in unique_array_properties
	is_array(value)
	count(value) > 1
	identities := [value_identity(name, sprintf("Properties.%s.%d", [property, i])) | some i, _ in value]
	count(identities) == count(value)
	count({id | some id in identities}) < count(identities)
}
