# Inverted FromPort/ToPort ranges on security groups and their stand-alone
# ingress and egress rules.
package resources

import rego.v1

_sg_protocol_has_ordered_port_range(proto) if {
	lower(coerce_to_string(proto)) in {"tcp", "udp", "6", "17"}
}

_sg_inverted_port_range_message(from_port, to_port) := sprintf("FromPort %v is greater than ToPort %v", [from_port, to_port])

_sg_inverted_port_range_fix := "Set FromPort to a value less than or equal to ToPort"

violation contains make_diag_full("E9002", "ERROR", name, sprintf("Properties.%s.%d", [direction, idx]), _sg_inverted_port_range_message(from_port, to_port), _sg_inverted_port_range_fix, "") if {
	cfn_rule_active("E9002")
	some name in resources_of_type("AWS::EC2::SecurityGroup")
	some direction in ["SecurityGroupIngress", "SecurityGroupEgress"]
	rules := input.resources[name].properties[direction]
	is_array(rules)
	some idx, rule in rules
	is_object(rule)
	_sg_protocol_has_ordered_port_range(object.get(rule, "IpProtocol", null))
	from_port := coerce_to_integer(rule.FromPort)
	to_port := coerce_to_integer(rule.ToPort)
	from_port > to_port
}

violation contains make_diag_full("E9002", "ERROR", name, "Properties.FromPort", _sg_inverted_port_range_message(from_port, to_port), _sg_inverted_port_range_fix, "") if {
	cfn_rule_active("E9002")
	some rtype in ["AWS::EC2::SecurityGroupIngress", "AWS::EC2::SecurityGroupEgress"]
	some name in resources_of_type(rtype)
	_sg_protocol_has_ordered_port_range(resolve(name, "Properties.IpProtocol"))
	from_port := coerce_to_integer(resolve(name, "Properties.FromPort"))
	to_port := coerce_to_integer(resolve(name, "Properties.ToPort"))
	from_port > to_port
}
