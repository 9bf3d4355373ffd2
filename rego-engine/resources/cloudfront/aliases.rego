# CloudFront aliases are lower-case domain names, with a wildcard only as
# the first label.
package resources

import rego.v1

_cloudfront_aliases contains [name, i, alias] if {
	some name in resources_of_type("AWS::CloudFront::Distribution")
	aliases := resolve(name, "Properties.DistributionConfig.Aliases")
	is_array(aliases)
	some i, alias in aliases
	is_string(alias)
}

violation contains make_diag_at("E3013", "ERROR", name, sprintf("Properties.DistributionConfig.Aliases.%d", [i]), sprintf("CloudFront alias '%s' is not a valid domain name", [alias])) if {
	cfn_rule_active("E3013")
	some [name, i, alias] in _cloudfront_aliases
	not regex.match(`^(?:[a-z0-9\*](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z0-9][a-z0-9-]{0,61}[a-z0-9]$`, alias)
}

violation contains make_diag_at("E3013", "ERROR", name, sprintf("Properties.DistributionConfig.Aliases.%d", [i]), sprintf("CloudFront alias '%s' has wildcard in invalid position", [alias])) if {
	cfn_rule_active("E3013")
	some [name, i, alias] in _cloudfront_aliases
	regex.match(`\.\*\.`, alias)
}
