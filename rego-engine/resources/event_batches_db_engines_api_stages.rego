# Event source batch sizes, DB engines of instances and their clusters, and
# API Gateway authorizers, stages and deployments against each other.
package resources

import rego.v1

_auth_type_expected := {"CUSTOM": ["TOKEN", "REQUEST"], "COGNITO_USER_POOLS": ["COGNITO_USER_POOLS"]}

# Whether two resources name different REST APIs; unknown on either side
# counts as the same.
_rest_api_ids_conflict(first_name, second_name) if {
	first := _rest_api_named(first_name)
	second := _rest_api_named(second_name)
	first != second
}

# What a resource's RestApiId names: the resource a reference to it names
# (Ref, GetAtt, or an Fn::Sub of "${Api}" or "${Api.RestApiId}": one REST API
# id however it is written), or else its literal value.
_rest_api_named(name) := ["resource", target] if {
	target := follow_ref(name, "Properties.RestApiId")
} else := ["resource", form.Ref] if {
	form := authored_form(name, "Properties.RestApiId")
	is_string(form.Ref)
} else := ["resource", form["Fn::GetAtt"][0]] if {
	form := authored_form(name, "Properties.RestApiId")
	is_string(form["Fn::GetAtt"][0])
} else := ["value", authored_form(name, "Properties.RestApiId")]

violation contains make_diag_at("E3705", "ERROR", name, "Properties.BatchSize", sprintf("BatchSize %d exceeds maximum of 10 for SQS FIFO queue event source", [batch_size])) if {
	cfn_rule_active("E3705")
	some name in resources_of_type("AWS::Lambda::EventSourceMapping")
	queue := follow_ref(name, "Properties.EventSourceArn")
	get_resource(queue).resourceType == "AWS::SQS::Queue"
	coerce_to_string(resolve(queue, "Properties.FifoQueue")) == "true"
	batch_size := coerce_to_integer(resolve(name, "Properties.BatchSize"))
	batch_size > 10
}

violation contains make_diag_related("E3707", "ERROR", name, "Properties.Engine", sprintf("DBInstance Engine '%s' does not match DBCluster Engine '%s'", [engine, cluster_engine]), [{"resource": cluster, "path": "Properties.Engine", "message": "cluster engine"}]) if {
	cfn_rule_active("E3707")
	some name in resources_of_type("AWS::RDS::DBInstance")
	cluster := follow_ref(name, "Properties.DBClusterIdentifier")
	get_resource(cluster)
	engine := resolve(name, "Properties.Engine")
	cluster_engine := resolve(cluster, "Properties.Engine")
	is_string(engine)
	is_string(cluster_engine)
	engine != cluster_engine
}

violation contains make_diag_at("E3708", "ERROR", authorizer, "Properties.Type", sprintf("'%s' is not one of %s", [authorizer_type, render_list(expected)])) if {
	cfn_rule_active("E3708")
	some name in resources_of_type("AWS::ApiGateway::Method")
	authorizer := follow_ref(name, "Properties.AuthorizerId")
	get_resource(authorizer)
	auth_type := resolve(name, "Properties.AuthorizationType")
	is_string(auth_type)
	expected := _auth_type_expected[auth_type]
	authorizer_type := resolve(authorizer, "Properties.Type")
	is_string(authorizer_type)
	not authorizer_type in expected
}

violation contains make_diag_at("E3698", "ERROR", deployment, "Properties.RestApiId", sprintf("%s was expected", [render_value(authored_form(name, "Properties.RestApiId"))])) if {
	cfn_rule_active("E3698")
	some name in resources_of_type("AWS::ApiGateway::Stage")
	deployment := follow_ref(name, "Properties.DeploymentId")
	get_resource(deployment)
	_rest_api_ids_conflict(name, deployment)
}

violation contains make_diag_at("E3699", "ERROR", authorizer, "Properties.RestApiId", sprintf("%s was expected", [render_value(authored_form(name, "Properties.RestApiId"))])) if {
	cfn_rule_active("E3699")
	some name in resources_of_type("AWS::ApiGateway::Method")
	authorizer := follow_ref(name, "Properties.AuthorizerId")
	get_resource(authorizer)
	_rest_api_ids_conflict(name, authorizer)
}
