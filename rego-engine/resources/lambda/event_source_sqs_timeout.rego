# An SQS event source whose visibility timeout is shorter than the function
# timeout.
package resources

import rego.v1

_existing_target(name, path, rtype) := [target, record] if {
	target := follow_ref(name, path)
	record := get_resource(target)
	record.resourceType == rtype
}

violation contains make_diag_full("E3505", "ERROR", queue, "Properties.VisibilityTimeout", sprintf("Queue visibility timeout (%v) is less than Function timeout (%v) seconds", [visibility, timeout]), "Set the SQS VisibilityTimeout to at least the Lambda function Timeout", "") if {
	cfn_rule_active("E3505")
	some name in resources_of_type("AWS::Lambda::EventSourceMapping")
	[_, function] := _existing_target(name, "Properties.FunctionName", "AWS::Lambda::Function")
	[queue, queue_record] := _existing_target(name, "Properties.EventSourceArn", "AWS::SQS::Queue")
	timeout := coerce_to_integer(object.get(object.get(function, "properties", {}), "Timeout", 3))
	visibility := coerce_to_integer(object.get(object.get(queue_record, "properties", {}), "VisibilityTimeout", 30))
	visibility < timeout
}
