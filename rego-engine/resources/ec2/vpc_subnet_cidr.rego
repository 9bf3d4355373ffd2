# Subnet CIDR blocks outside every network of their VPC.
package resources

import rego.v1

violation contains make_diag_at("E3059", "ERROR", record.subnetId, "Properties.CidrBlock", record.message) if {
	cfn_rule_active("E3059")
	some record in subnets_outside_vpc_findings()
}
