# FromPort and ToPort against the IP protocol: required for TCP, UDP and
# ICMP, ignored for protocols without ports (such as "-1").
package resources

import rego.v1

_sg_port_required_protocols := {"1", "icmp", "6", "tcp", "17", "udp", "TCP", "UDP", "ICMP"}

_sg_port_required_numbers := {1, 6, 17}

_sg_port_meaningful_protocols := _sg_port_required_protocols | {"58", "icmpv6", "ICMPv6", "ICMPV6"}

_sg_port_meaningful_numbers := {1, 6, 17, 58}

_sg_protocol_requires_ports(proto) if {
	is_string(proto)
	proto in _sg_port_required_protocols
}

_sg_protocol_requires_ports(proto) if {
	is_number(proto)
	proto in _sg_port_required_numbers
}

_sg_protocol_ignores_ports(proto) if {
	is_string(proto)
	not proto in _sg_port_meaningful_protocols
}

_sg_protocol_ignores_ports(proto) if {
	is_number(proto)
	not proto in _sg_port_meaningful_numbers
}

_sg_has_port(rule) if object.get(rule, "FromPort", null) != null

_sg_has_port(rule) if object.get(rule, "ToPort", null) != null

_sg_has_standalone_port(name) if has_property(name, "FromPort")

_sg_has_standalone_port(name) if has_property(name, "ToPort")

# Rule elements of the security groups' inline lists: {name, idx, rule}.
_sg_inline_rules(direction) := {{"name": name, "idx": idx, "rule": rule} |
	some name in resources_of_type("AWS::EC2::SecurityGroup")
	rules := input.resources[name].properties[direction]
	is_array(rules)
	some idx, rule in rules
	is_object(rule)
}

_sg_standalone_resources(rtype) := {name |
	some name in resources_of_type(rtype)
	_ = input.resources[name]
}

_sg_ports_required_message(proto) := sprintf("['FromPort', 'ToPort'] are required properties when using 'IpProtocol' value %s", [proto])

_sg_ports_ignored_message(proto) := sprintf("['FromPort', 'ToPort'] are ignored when using 'IpProtocol' value '%s'", [proto])

violation contains make_diag_full("E3687", "ERROR", item.name, sprintf("Properties.SecurityGroupIngress.%d", [item.idx]), _sg_ports_required_message(proto), "", "") if {
	cfn_rule_active("E3687")
	some item in _sg_inline_rules("SecurityGroupIngress")
	proto := object.get(item.rule, "IpProtocol", null)
	_sg_protocol_requires_ports(proto)
	not _sg_has_port(item.rule)
}

violation contains make_diag_full("E3687", "ERROR", item.name, sprintf("Properties.SecurityGroupEgress.%d", [item.idx]), _sg_ports_required_message(proto), "", "") if {
	cfn_rule_active("E3687")
	some item in _sg_inline_rules("SecurityGroupEgress")
	proto := object.get(item.rule, "IpProtocol", null)
	_sg_protocol_requires_ports(proto)
	not _sg_has_port(item.rule)
}

violation contains make_diag_full("E3687", "ERROR", name, "Properties", _sg_ports_required_message(proto), "", "") if {
	cfn_rule_active("E3687")
	some name in _sg_standalone_resources("AWS::EC2::SecurityGroupIngress")
	proto := resolve(name, "Properties.IpProtocol")
	_sg_protocol_requires_ports(proto)
	not _sg_has_standalone_port(name)
}

violation contains make_diag_full("E3687", "ERROR", name, "Properties", _sg_ports_required_message(proto), "", "") if {
	cfn_rule_active("E3687")
	some name in _sg_standalone_resources("AWS::EC2::SecurityGroupEgress")
	proto := resolve(name, "Properties.IpProtocol")
	_sg_protocol_requires_ports(proto)
	not _sg_has_standalone_port(name)
}

violation contains make_diag_full("W3687", "WARN", item.name, sprintf("Properties.SecurityGroupIngress.%d.FromPort", [item.idx]), _sg_ports_ignored_message(proto), "", "") if {
	cfn_rule_active("W3687")
	some item in _sg_inline_rules("SecurityGroupIngress")
	proto := object.get(item.rule, "IpProtocol", null)
	_sg_protocol_ignores_ports(proto)
	_sg_has_port(item.rule)
}

violation contains make_diag_full("W3687", "WARN", item.name, sprintf("Properties.SecurityGroupEgress.%d.FromPort", [item.idx]), _sg_ports_ignored_message(proto), "", "") if {
	cfn_rule_active("W3687")
	some item in _sg_inline_rules("SecurityGroupEgress")
	proto := object.get(item.rule, "IpProtocol", null)
	_sg_protocol_ignores_ports(proto)
	_sg_has_port(item.rule)
}

violation contains make_diag_full("W3687", "WARN", name, "Properties.FromPort", _sg_ports_ignored_message(proto), "", "") if {
	cfn_rule_active("W3687")
	some name in _sg_standalone_resources("AWS::EC2::SecurityGroupIngress")
	proto := resolve(name, "Properties.IpProtocol")
	_sg_protocol_ignores_ports(proto)
	_sg_has_standalone_port(name)
}

violation contains make_diag_full("W3687", "WARN", name, "Properties.FromPort", _sg_ports_ignored_message(proto), "", "") if {
	cfn_rule_active("W3687")
	some name in _sg_standalone_resources("AWS::EC2::SecurityGroupEgress")
	proto := resolve(name, "Properties.IpProtocol")
	_sg_protocol_ignores_ports(proto)
	_sg_has_standalone_port(name)
}
