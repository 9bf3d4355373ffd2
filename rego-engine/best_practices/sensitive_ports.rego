# Security group rules open to the whole internet on sensitive ports.
package best_practices

import rego.v1

# The open CIDR of a rule; a rule open on both address families reports
# each (a set, so one rule may give both).
open_cidrs(rule) := {cidr |
	some key, cidr in {"CidrIp": "0.0.0.0/0", "CidrIpv6": "::/0"}
	object.get(rule, key, null) == cidr
}

open_cidr(rule) := cidr if {
	cidrs := open_cidrs(rule)
	count(cidrs) == 1
	some cidr in cidrs
}

# The ingress rule objects of a security group's SecurityGroupIngress list.
_group_ingress_rules contains {"name": name, "rule": rule} if {
	some name, resource in input.resources
	resource.resourceType == "AWS::EC2::SecurityGroup"
	some rule in resource.properties.SecurityGroupIngress
	is_object(rule)
}

# Stand-alone ingress resources, whose properties are the rule.
_standalone_ingress_rules contains {"name": name, "rule": resource.properties} if {
	some name, resource in input.resources
	resource.resourceType == "AWS::EC2::SecurityGroupIngress"
	is_object(resource.properties)
}

# The sensitive ports inside the rule's port range.
_ports_in_range(rule) := {port |
	from := to_number(rule.FromPort)
	to := to_number(rule.ToPort)
	some port in data.sensitive_ports
	from <= port
	port <= to
}

_range_msg(cidr, port, rule) := sprintf("Security group allows %s access to sensitive port %d (range %d-%d)", [cidr, port, to_number(rule.FromPort), to_number(rule.ToPort)])

_all_traffic_msg(cidr, port) := sprintf("Security group allows all traffic from %s - sensitive port %d is exposed", [cidr, port])

_range_fix := "Restrict the CIDR range to specific IP addresses"

_all_traffic_fix := "Restrict the CIDR range or limit the protocol"

violation contains make_diag_full("W2508", "WARN", entry.name, "Properties.SecurityGroupIngress", _range_msg(cidr, port, entry.rule), _range_fix, "") if {
	cfn_rule_active("W2508")
	some entry in _group_ingress_rules
	some cidr in open_cidrs(entry.rule)
	some port in _ports_in_range(entry.rule)
}

violation contains make_diag_full("W2508", "WARN", entry.name, "Properties.SecurityGroupIngress", _all_traffic_msg(cidr, port), _all_traffic_fix, "") if {
	cfn_rule_active("W2508")
	some entry in _group_ingress_rules
	some cidr in open_cidrs(entry.rule)
	entry.rule.IpProtocol == "-1"
	some port in data.sensitive_ports
}

violation contains make_diag_full("W2508", "WARN", entry.name, "Properties", _range_msg(cidr, port, entry.rule), _range_fix, "") if {
	cfn_rule_active("W2508")
	some entry in _standalone_ingress_rules
	some cidr in open_cidrs(entry.rule)
	some port in _ports_in_range(entry.rule)
}

violation contains make_diag_full("W2508", "WARN", entry.name, "Properties", _all_traffic_msg(cidr, port), _all_traffic_fix, "") if {
	cfn_rule_active("W2508")
	some entry in _standalone_ingress_rules
	some cidr in open_cidrs(entry.rule)
	entry.rule.IpProtocol == "-1"
	some port in data.sensitive_ports
}
