# Instance classes of DB instances and clusters offered in the configured
# region (or in any region when none is configured).
package resources

import rego.v1

_rds_engine_props(name) := {key: value |
	some key in ["Engine", "LicenseModel"]
	value := resolve_first(name, concat("", ["Properties.", key]))
	is_string(value)
}

violation contains make_diag_full("E3025", "ERROR", name, "Properties.DBInstanceClass", message, "", "") if {
	cfn_rule_active("E3025")
	some name in resources_of_type("AWS::RDS::DBInstance")
	class := resolve_first(name, "Properties.DBInstanceClass")
	is_string(class)
	message := region_conditional_invalid(data.aws_rds_dbinstance_dbinstanceclass_enum, "DBInstanceClass", true, class, _rds_engine_props(name))
}

violation contains make_diag_full("E3694", "ERROR", name, "Properties.DBClusterInstanceClass", message, "", "") if {
	cfn_rule_active("E3694")
	some name in resources_of_type("AWS::RDS::DBCluster")
	class := resolve_first(name, "Properties.DBClusterInstanceClass")
	is_string(class)
	message := region_conditional_invalid(data.aws_rds_dbcluster_dbclusterinstanceclass_enum, "DBClusterInstanceClass", false, class, _rds_engine_props(name))
}
