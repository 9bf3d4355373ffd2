# Secrets Manager dynamic references in properties that expect the secret's
# ARN rather than its value.
package intrinsics

import rego.v1

violation contains make_diag_full("W1051", "WARN", name, path, msg, "Use the secret ARN directly or retrieve it from Fn::GetAtt instead of using a resolve reference", "") if {
	cfn_rule_active("W1051")
	some name, resource in input.resources
	some path in resource.secretsmanagerRefPaths
	some segment in split(path, ".")
	segment in data.secretsmanager_arn_fields
	msg := "Dynamic reference resolves the secret value but this property expects the secret ARN"
}
