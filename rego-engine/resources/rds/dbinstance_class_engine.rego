# DB instance classes offered for the instance's engine and version.
package resources

import rego.v1

violation contains make_diag_at("E3062", "ERROR", name, "Properties.DBInstanceClass", sprintf("DBInstanceClass '%s' is not valid for Engine '%s' EngineVersion '%s'", [class, engine, version])) if {
	cfn_rule_active("E3062")
	some name in resources_of_type("AWS::RDS::DBInstance")
	engine := resolve(name, "Properties.Engine")
	is_string(engine)
	version := sprintf("%v", [resolve(name, "Properties.EngineVersion")])
	class := resolve(name, "Properties.DBInstanceClass")
	is_string(class)
	some entry in data.aws_rds_dbinstance_db_instance_class.allOf
	entry["if"].properties.Engine.const == engine
	regex.match(entry["if"].properties.EngineVersion.pattern, version)
	not class in entry["then"].properties.DBInstanceClass.enum
}
