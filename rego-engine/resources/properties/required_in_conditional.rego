# Keys that stay required when a value is chosen by a condition: tag keys,
# and the default cache behaviour of CloudFront distributions.
package resources

import rego.v1

_tag_without_key(name) if {
	tags := input.resources[name].properties.Tags
	is_array(tags)
	some tag in tags
	is_object(tag)
	object.get(tag, "Value", null) != null
	object.get(tag, "Key", null) == null
}

violation contains make_diag_full("E3024", "ERROR", name, "Properties.Tags", "'Key' is a required property", "Tag Key cannot be null or AWS::NoValue", "") if {
	cfn_rule_active("E3024")
	some name, _ in input.resources
	_tag_without_key(name)
}

violation contains make_diag_full("E3003", "ERROR", name, "Properties.Tags", "'Key' is a required property", "Tag Key cannot be null or AWS::NoValue", "") if {
	cfn_rule_active("E3003")
	some name, _ in input.resources
	_tag_without_key(name)
}

_default_cache_behavior_scenarios contains [name, s.value] if {
	some name in resources_of_type("AWS::CloudFront::Distribution")
	some s in resolve_scenarios(name, "Properties.DistributionConfig.DefaultCacheBehavior")
	is_satisfiable(s.conditions)
}

violation contains make_diag_full("E3003", "ERROR", name, "Properties.DistributionConfig", "'DefaultCacheBehavior' is a required property", "Add DefaultCacheBehavior to the Fn::If branch", "") if {
	cfn_rule_active("E3003")
	some [name, value] in _default_cache_behavior_scenarios
	value == null
}

violation contains make_diag_full("E3003", "ERROR", name, "Properties.DistributionConfig.DefaultCacheBehavior.Fn::If.2", "'TargetOriginId' is a required property", "Add TargetOriginId to the DefaultCacheBehavior", "") if {
	cfn_rule_active("E3003")
	some [name, value] in _default_cache_behavior_scenarios
	is_object(value)
	object.get(value, "TargetOriginId", null) == null
}

violation contains make_diag_full("E3003", "ERROR", name, "Properties.DistributionConfig.DefaultCacheBehavior.Fn::If.2", "'ViewerProtocolPolicy' is a required property", "Add ViewerProtocolPolicy to the DefaultCacheBehavior", "") if {
	cfn_rule_active("E3003")
	some [name, value] in _default_cache_behavior_scenarios
	is_object(value)
	object.get(value, "ViewerProtocolPolicy", null) == null
}
