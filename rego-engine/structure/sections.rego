# Top-level sections, the template format version, the description and
# logical-id forms.
package structure

import rego.v1

valid_sections := {
	"AWSTemplateFormatVersion",
	"Description",
	"Metadata",
	"Parameters",
	"Rules",
	"Mappings",
	"Conditions",
	"Transform",
	"Resources",
	"Outputs",
	"Globals",
}

# Fn::ForEach keys are logical ids only once the language extensions expand them.
_is_foreach_with_language_extensions(name) if {
	startswith(name, "Fn::ForEach::")
	has_transform("AWS::LanguageExtensions")
}

_resources_required_msg := "Resources section must exist and be non-empty"

violation contains make_diag("F0001", "FATAL", "", _resources_required_msg) if {
	cfn_rule_active("F0001")
	not input.resources
}

violation contains make_diag("F0001", "FATAL", "", _resources_required_msg) if {
	cfn_rule_active("F0001")
	count(input.resources) == 0
}

violation contains make_diag_full("F0002", "FATAL", "", "AWSTemplateFormatVersion", msg, "", "") if {
	cfn_rule_active("F0002")
	version := input.template.formatVersion
	version != null
	version != "2010-09-09"
	msg := sprintf("AWSTemplateFormatVersion must be '2010-09-09', got '%s'", [version])
}

violation contains make_diag_full("F0005", "FATAL", "", key, msg, "", "") if {
	cfn_rule_active("F0005")
	some key in input.template.rawTopLevelKeys
	not key in valid_sections
	msg := sprintf("'%s' is not a valid top-level template section", [key])
}

violation contains make_diag("F0011", "FATAL", "", msg) if {
	cfn_rule_active("F0011")
	description := input.template.description
	description != null
	count(description) > 1024
	msg := sprintf("Description length %d exceeds maximum 1024", [count(description)])
}

violation contains make_diag("I1003", "INFO", "", msg) if {
	cfn_rule_active("I1003")
	description := input.template.description
	description != null
	length := count(description)
	length > 921
	length <= 1024
	msg := sprintf("Description length %d is approaching maximum of 1024", [length])
}

violation contains make_diag("F0006", "FATAL", name, msg) if {
	cfn_rule_active("F0006")
	some name, _ in input.resources
	is_string(name)
	not regex.match(`^[a-zA-Z0-9]+$`, name)
	name != "Fn::Transform"
	not _is_foreach_with_language_extensions(name)
	msg := sprintf("Logical ID '%s' must be alphanumeric (A-Za-z0-9)", [name])
}
