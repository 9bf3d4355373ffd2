# A CodeBuild service role given by Ref names the role, not its ARN; with a
# Path other than "/" the name does not resolve.
package resources

import rego.v1

violation contains make_diag_full("E3050", "ERROR", name, "Properties.ServiceRole", sprintf("Ref to IAM role '%s' with Path '%s' - use GetAtt %s.Arn instead", [role, path, role]), "Switch from Ref to !GetAtt <Role>.Arn when Path is not '/'", "") if {
	cfn_rule_active("E3050")
	some name in resources_of_type("AWS::CodeBuild::Project")
	role := follow_ref(name, "Properties.ServiceRole")
	record := get_resource(role)
	record.resourceType == "AWS::IAM::Role"
	path := object.get(object.get(record, "properties", {}), "Path", "/")
	is_string(path)
	path != "/"
}
