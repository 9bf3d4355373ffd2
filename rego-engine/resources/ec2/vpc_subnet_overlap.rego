# Overlapping subnet CIDR blocks within one VPC.
package resources

import rego.v1

violation contains make_diag_related("E3060", "ERROR", record.subnetId, "Properties.CidrBlock", record.message, [{"resource": record.earlierSubnetId, "message": record.earlierSubnetMessage}]) if {
	cfn_rule_active("E3060")
	some record in overlapping_subnet_findings()
}
