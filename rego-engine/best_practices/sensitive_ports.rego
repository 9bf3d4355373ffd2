# Security group rules open to the whole internet on sensitive ports.
package best_practices

import rego.v1

# The open range of a rule; a rule open on both address families names the
# IPv4 one.
open_cidr(rule) := "0.0.0.0/0" if {
	object.get(rule, "CidrIp", null) == "0.0.0.0/0"
} else := "::/0" if {
	object.get(rule, "CidrIpv6", null) == "::/0"
}

# IpProtocol -1 (text or number) opens every protocol and port.
_all_protocols(rule) if coerce_to_string(object.get(rule, "IpProtocol", null)) == "-1"

# The ingress rule objects of a security group's SecurityGroupIngress list,
# each judged on its own.
_group_ingress_rules contains {"name": name, "rule": rule} if {
	some name in resources_of_type("AWS::EC2::SecurityGroup")
	some rule in input.resources[name].properties.SecurityGroupIngress
	is_object(rule)
}

# Stand-alone ingress resources, whose properties are the rule.
_standalone_ingress_rules contains {"name": name, "rule": resource.properties} if {
	some name in resources_of_type("AWS::EC2::SecurityGroupIngress")
	resource := input.resources[name]
	is_object(resource.properties)
}

# The rule's port range, both ends read as integers.
_port_range(rule) := [from, to] if {
	from := coerce_to_integer(object.get(rule, "FromPort", null))
	to := coerce_to_integer(object.get(rule, "ToPort", null))
}

# The sensitive ports inside the range of a rule that names one protocol.
_ports_in_range(rule) := {port |
	not _all_protocols(rule)
	[from, to] := _port_range(rule)
	some port in data.sensitive_ports
	from <= port
	port <= to
}

_range_msg(cidr, port, rule) := sprintf("Security group allows %s access to sensitive port %d (range %d-%d)", [cidr, port, from, to]) if {
	[from, to] := _port_range(rule)
}

_all_traffic_msg(cidr, port) := sprintf("Security group allows all traffic from %s - sensitive port %d is exposed", [cidr, port])

_range_fix := "Restrict the CIDR range to specific IP addresses"

_all_traffic_fix := "Restrict the CIDR range or limit the protocol"

violation contains make_diag_full("W2508", "WARN", entry.name, "Properties.SecurityGroupIngress", _range_msg(cidr, port, entry.rule), _range_fix, "") if {
	cfn_rule_active("W2508")
	some entry in _group_ingress_rules
	cidr := open_cidr(entry.rule)
	some port in _ports_in_range(entry.rule)
}

violation contains make_diag_full("W2508", "WARN", entry.name, "Properties.SecurityGroupIngress", _all_traffic_msg(cidr, port), _all_traffic_fix, "") if {
	cfn_rule_active("W2508")
	some entry in _group_ingress_rules
	cidr := open_cidr(entry.rule)
	_all_protocols(entry.rule)
	some port in data.sensitive_ports
}

violation contains make_diag_full("W2508", "WARN", entry.name, "Properties", _range_msg(cidr, port, entry.rule), _range_fix, "") if {
	cfn_rule_active("W2508")
	some entry in _standalone_ingress_rules
	cidr := open_cidr(entry.rule)
	some port in _ports_in_range(entry.rule)
}

violation contains make_diag_full("W2508", "WARN", entry.name, "Properties", _all_traffic_msg(cidr, port), _all_traffic_fix, "") if {
	cfn_rule_active("W2508")
	some entry in _standalone_ingress_rules
	cidr := open_cidr(entry.rule)
	_all_protocols(entry.rule)
	some port in data.sensitive_ports
}
