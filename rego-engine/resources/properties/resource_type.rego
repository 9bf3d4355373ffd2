# Unknown AWS resource types.
package resources

import rego.v1

# The serverless transform replaces the AWS::Serverless:: types it defines
# before deployment, so a template that declares it may use them; other
# AWS::Serverless:: names pass through it and are unknown.
_serverless_types := {
	"AWS::Serverless::Api",
	"AWS::Serverless::Application",
	"AWS::Serverless::CapacityProvider",
	"AWS::Serverless::Connector",
	"AWS::Serverless::Function",
	"AWS::Serverless::GraphQLApi",
	"AWS::Serverless::HttpApi",
	"AWS::Serverless::LayerVersion",
	"AWS::Serverless::MicrovmImage",
	"AWS::Serverless::NetworkConnector",
	"AWS::Serverless::SimpleTable",
	"AWS::Serverless::StateMachine",
	"AWS::Serverless::WebFunction",
	"AWS::Serverless::WebSocketApi",
}

_transformed_serverless_type(rtype) if {
	rtype in _serverless_types
	has_transform("AWS::Serverless-2016-10-31")
}

violation contains make_diag("F3006", "FATAL", name, sprintf("Unknown resource type '%s'", [rtype])) if {
	cfn_rule_active("F3006")
	some rtype in resource_types()
	startswith(rtype, "AWS::")
	not endswith(rtype, "::MODULE")
	not rtype in data.known_resource_types
	not _transformed_serverless_type(rtype)
	some name in resources_of_type(rtype)
	_ = input.resources[name]
}
